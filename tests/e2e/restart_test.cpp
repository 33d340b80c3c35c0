// Daemons restarted on their own: the execution daemon waits for the next
// sync before it leaves restricted mode, the network daemon fetches what it
// missed, and a fork once seen is still reported afterwards. A killed
// execution daemon leaves its socket, and starts again only once the
// operator has removed it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/codec.h"
#include "base/time.h"
#include "cmd/quorlet/testing/child_process.h"
#include "tests/e2e/answers.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/node_files.h"
#include "tests/e2e/relay_auth.h"

namespace quorlet::e2e {
namespace {

using Json = nlohmann::json;

std::optional<bool> NodeInfoFlag(DeviceSession& session, std::string_view flag) {
  std::optional<wire::TransportMessage> res = session.Call(1, "node.info");
  if (!res) return std::nullopt;
  const wire::Value* result = ResultOf(*res, 1);
  return result == nullptr ? std::nullopt : FlagOf(*result, flag);
}

class RestartTest : public InStepTest {
 protected:
  // The relay announces the workspace's head, as it does after changes.
  bool AnnounceHead() {
    std::optional<base::Bytes> head = base::DecodeBase64URL(workspace_.Head());
    return head && link_->Send(wire::TrustHeadMessage{
                       .seq = workspace_.Lines().size() - 1,
                       .head = *head,
                       .at = static_cast<uint64_t>(
                           base::UnixMillis(std::chrono::system_clock::now()))});
  }

  // Stops the network daemon, lets `meanwhile` change the workspace, and
  // starts it again; it must log in anew.
  void RestartNet(const std::function<void()>& meanwhile) {
    ASSERT_TRUE(node_->StopNet());
    ASSERT_TRUE(link_->AwaitEnd());
    link_.reset();
    meanwhile();
    node_->StartNet();
    link_ = AcceptNode();
    ASSERT_NE(link_, nullptr);
    ASSERT_TRUE(AuthenticateNode(*link_, workspace_.NodeKeys(), workspace_.Head()));
  }
};

TEST_F(RestartTest, ExecRestartedAloneStaysRestrictedUntilTheNextSync) {
  ASSERT_TRUE(node_->StopExec());
  ASSERT_TRUE(node_->StartExec()) << node_->Stderr();

  auto before_sync = NewSession();
  std::optional<std::string> status = before_sync->Open();
  ASSERT_TRUE(status) << node_->Stderr();
  EXPECT_EQ(Json::parse(*status)["restricted"], true) << *status;
  EXPECT_EQ(NodeInfoFlag(*before_sync, "restricted"), true);

  // The node reads the relay's frames in order: the session that follows
  // the head is admitted after the sync it causes.
  ASSERT_TRUE(AnnounceHead());
  auto after_sync = NewSession();
  status = after_sync->Open();
  ASSERT_TRUE(status) << node_->Stderr();
  EXPECT_EQ(Json::parse(*status)["restricted"], false) << *status;
  EXPECT_EQ(NodeInfoFlag(*after_sync, "restricted"), false);
}

TEST_F(RestartTest, ExecKilledStartsOnlyOnceItsLeftoverSocketIsRemoved) {
  ASSERT_EQ(::kill(node_->ExecPid(), SIGKILL), 0);
  EXPECT_FALSE(node_->StopExec());
  const std::string socket = workspace_.Paths().socket;
  ASSERT_TRUE(std::filesystem::is_socket(socket));

  EXPECT_FALSE(node_->StartExec());
  EXPECT_NE(node_->Stderr().find("bind: address already in use (a file is already at " + socket +
                                 "; if no execution daemon is running, remove it)"),
            std::string::npos)
      << node_->Stderr();
  EXPECT_FALSE(node_->StopExec());

  ASSERT_TRUE(std::filesystem::remove(socket));
  ASSERT_TRUE(node_->StartExec()) << node_->Stderr();
  std::optional<std::string> status = NewSession()->Open();
  ASSERT_TRUE(status) << node_->Stderr();
  EXPECT_EQ(Json::parse(*status)["restricted"], true) << *status;
}

TEST_F(RestartTest, NetRestartedFetchesWhatItMissedAndConverges) {
  ASSERT_NO_FATAL_FAILURE(RestartNet([&] { workspace_.AddSecondDevice(); }));
  EXPECT_EQ(AnswerTrustFetch(*link_, workspace_.Lines()), workspace_.Lines().size() - 1);
  ASSERT_TRUE(AwaitStatus(false)) << node_->Stderr();

  const std::string all = workspace_.Host().Chain().File();
  const cmd::DaemonPaths& paths = workspace_.Paths();
  const std::string exec_trust = ExecTrustPath(paths);
  EXPECT_TRUE(cmd::testing::WaitUntil([&] { return ReadFile(exec_trust) == all; }));
  std::optional<node::net::State> state;
  EXPECT_TRUE(cmd::testing::WaitUntil([&] {
    state = ReadNetState(paths.net_state);
    return state && state->trust_head == workspace_.Head();
  }));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->trust_seq, workspace_.Lines().size() - 1);
}

TEST_F(RestartTest, ForkSurvivesRestartsOfBothDaemons) {
  ASSERT_TRUE(link_->Send(wire::TrustAppendMessage{.entries = {workspace_.ConflictingLine()}}));
  auto forked = [&] {
    return link_->Await<wire::StatusMessage>([](const wire::StatusMessage& s) { return s.forked; });
  };
  ASSERT_TRUE(forked()) << node_->Stderr();

  ASSERT_TRUE(node_->StopExec());
  ASSERT_TRUE(node_->StartExec()) << node_->Stderr();
  ASSERT_NO_FATAL_FAILURE(RestartNet([] {}));
  EXPECT_TRUE(forked()) << node_->Stderr();
  auto session = NewSession();
  std::optional<std::string> status = session->Open();
  ASSERT_TRUE(status) << node_->Stderr();
  EXPECT_EQ(Json::parse(*status)["forked"], true) << *status;
  EXPECT_EQ(NodeInfoFlag(*session, "forked"), true);
}

}  // namespace
}  // namespace quorlet::e2e
