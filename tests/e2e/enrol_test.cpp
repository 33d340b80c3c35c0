// Enrolment to the first session: `auth login` against the console, which
// slows the polls down and keeps the request pending before it approves;
// the host is then laid out as installation and enrolment leave it, the
// daemons started as the units say reach the relay, and a device session
// gets its answer.
#include <nlohmann/json.hpp>

#include "cmd/quorlet/testing/daemon_host.h"
#include "node/platform/paths/host_paths.h"
#include "tests/e2e/answers.h"
#include "tests/e2e/fresh_host.h"
#include "tests/e2e/node_files.h"
#include "version/version.h"

namespace quorlet::e2e {
namespace {

namespace platform = node::platform;

class EnrolTest : public FreshHostTest {
 protected:
  // Each entry stands for one poll before the approval, so these two make three polls in all. The
  // console answers "slow_down" with HTTP 429 and "pending" with a 200 body. The expected calls
  // below, one "/enroll" and three "/enroll/poll", follow from the length of this list and change
  // with it.
  std::vector<std::string> WaitingPolls() const override { return {"slow_down", "pending"}; }
};

TEST_F(EnrolTest, EnrolmentToFirstSession) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  EXPECT_EQ(console_->Calls(),
            (std::vector<std::string>{"POST /enroll", "POST /enroll/poll", "POST /enroll/poll",
                                      "POST /enroll/poll"}));
  const node::net::NodeKeys keys = EnrolledKeys();
  EXPECT_EQ(console_->EnrolledNode().value("id", ""), keys.node_id);

  struct Case {
    std::string_view path;
    int mode;
    long uid;
  };
  const long service = user_.uid;
  // The net unit runs as User=quorlet, as checked further down, so the 0600 files that carry the
  // service user's ID stay closed to other ordinary users yet readable to that daemon. With uid 0
  // and 0600 an entry is for root alone. The 0644 entries can be read by everyone but written just
  // by their owner.
  const Case files[] = {
      {platform::kNodeKeyPath, 0600, service},     {platform::kExecTrustPath, 0600, 0},
      {platform::kNetTrustPath, 0600, service},    {platform::kNetStatePath, 0644, service},
      {platform::kLedgerPath, 0600, 0},            {platform::kExecUnitPath, 0644, 0},
      {platform::kNetUnitPath, 0644, 0},
  };
  for (const Case& c : files) {
    const cmd::testing::FileMode mode = cmd::testing::ModeOf(Path(c.path));
    EXPECT_EQ(mode.mode, c.mode) << c.path;
    EXPECT_EQ(mode.uid, c.uid) << c.path;
  }
  // The console extended this same chain when it approved, so the files must hold the new node's
  // lines as well, byte for byte. The comparison works only after Enrol.
  EXPECT_EQ(ReadFile(Path(platform::kExecTrustPath)), workspace_.Host().Chain().File());
  EXPECT_EQ(ReadFile(Path(platform::kNetTrustPath)), workspace_.Host().Chain().File());
  std::optional<node::net::State> state = ReadNetState(Path(platform::kNetStatePath));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->node_id, keys.node_id);
  EXPECT_EQ(state->node_name, "web1");
  EXPECT_EQ(state->central_addrs, std::vector<std::string>{relay_->URL()});

  const nlohmann::json ledger = nlohmann::json::parse(ReadFile(Path(platform::kLedgerPath)));
  EXPECT_EQ(ledger["user_created"], true) << ledger;
  // The ledger may list more paths than these, in whatever order, so each is searched for instead
  // of comparing the whole list.
  const std::vector<std::string> created = ledger["created"].get<std::vector<std::string>>();
  for (std::string_view listed : {platform::kExecUnitPath, platform::kNetUnitPath,
                                  std::string_view("/var/lib/quorlet/net")}) {
    EXPECT_NE(std::ranges::find(created, listed), created.end()) << listed << " in " << ledger;
  }
  const std::string exec_unit = ReadFile(Path(platform::kExecUnitPath));
  const std::string net_unit = ReadFile(Path(platform::kNetUnitPath));
  // The newlines at both ends pin whole lines: ExecStart must begin its line, User=root must end
  // its own, and nothing may stand between the two.
  EXPECT_NE(exec_unit.find("\nExecStart=" + executable_ + " daemon exec\nUser=root\n"),
            std::string::npos)
      << exec_unit;
  EXPECT_NE(net_unit.find("\nExecStart=" + executable_ + " daemon net\nUser=quorlet\n"),
            std::string::npos)
      << net_unit;
  const std::string recorded = Recorded();
  // A missing command gives npos, the largest size_t. With start missing, the order check enable <
  // start would still pass, so the presence of each is checked separately.
  const size_t enable = recorded.find("systemctl enable quorlet-exec.service quorlet-net.service\n");
  const size_t start = recorded.find("systemctl start quorlet-exec.service quorlet-net.service\n");
  EXPECT_NE(recorded.find("useradd --system"), std::string::npos) << recorded;
  EXPECT_NE(enable, std::string::npos) << recorded;
  EXPECT_NE(start, std::string::npos) << recorded;
  EXPECT_LT(enable, start) << recorded;

  // This call fills link_, which EnrolledSession dereferences, so it must succeed before a session
  // is made.
  ASSERT_NO_FATAL_FAILURE(StartEnrolled());
  auto session = EnrolledSession();
  ASSERT_TRUE(session->Open()) << node_->Stderr();
  std::optional<wire::TransportMessage> res = session->Call(1, "node.info");
  ASSERT_TRUE(res) << node_->Stderr();
  const wire::Value* info = ResultOf(*res, 1);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(TextOf(*info, "version"), version::ReleaseVersion());
  EXPECT_EQ(FlagOf(*info, "restricted"), false);

  const CommandRun status = Cli({"auth", "status"});
  EXPECT_EQ(status.code, 0) << status.output;
  EXPECT_NE(status.output.find("node ID: " + keys.node_id + "\n"), std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("server name: web1\n"), std::string::npos) << status.output;
  // A second login on an enrolled host exits with 3 and must stop before it reaches the console:
  // the count stays at the four calls of the first login, 1 + 3 polls.
  const CommandRun again = Cli({"auth", "login", "--name", "web1"});
  EXPECT_EQ(again.code, 3) << again.output;
  EXPECT_EQ(console_->Calls().size(), 4u);
}

}  // namespace
}  // namespace quorlet::e2e
