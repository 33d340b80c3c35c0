/*
 * Opens the network daemon's client over the files of a test host, first with good files and then
 * with spoiled ones, and compares the error texts. The fixture enrols the host before each test,
 * and the tests then rewrite or remove single files. Several cases rest on the order in which
 * OpenNetClient reads: key, state, trust copy. A file spoiled earlier in a test may stay spoiled,
 * because a failure in an earlier step hides it.
 */
#include "cmd/quorlet/daemon/net_daemon.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cmd/quorlet/clocks.h"
#include "cmd/quorlet/testing/daemon_host.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::cmd {
namespace {

using testing::DaemonHost;
using trust::testing::ByDevice;
using trust::testing::ChainBuilder;
using trust::testing::TestKey;

// Nothing listens there.
const Endpoints kLoopback{.relay_url = "ws://127.0.0.1:1/v1/node",
                          .release_url = "http://127.0.0.1:1/releases/latest"};

class NetDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { host_.Enrol({"ws://127.0.0.1:1/v1/node"}); }
  // Gives "opened" on success, so a refusal that fails to happen shows up as a plain text
  // mismatch.
  std::string OpenError() {
    auto net = OpenNetClient(clock_, base::Logger(), host_.Paths(), kLoopback);
    return net ? std::string("opened") : net.error().Text();
  }

  DaemonHost host_;
  NodeClock clock_ = SystemNodeClock();
};

TEST_F(NetDaemonTest, ReplaysTheCopy) {
  auto chain = LoadNetTrust(host_.Paths().net_trust, "ws_host", &clock_);
  ASSERT_TRUE(chain.has_value()) << chain.error().Text();
  // Sequence numbers start at 0: the genesis entry is 0 and the added node is 1.
  EXPECT_EQ((*chain)->Snapshot().seq, 1);
  EXPECT_EQ((*chain)->Snapshot().head, host_.Chain().Head());

  auto net = OpenNetClient(clock_, base::Logger(), host_.Paths(), kLoopback);
  ASSERT_TRUE(net.has_value()) << net.error().Text();
  // The endpoints lead nowhere, so this also shows that opening does not depend on reaching the
  // relay.
  EXPECT_NE((*net)->client, nullptr);
  EXPECT_EQ((*net)->chain->Snapshot().seq, 1);
}

TEST_F(NetDaemonTest, ReplaysACopyAheadOfAClockThatWentBack) {
  // The copy's entries were accepted an hour ahead of the clock now.
  ChainBuilder ahead("ws_host", std::chrono::system_clock::now() + std::chrono::hours(1));
  ahead.Genesis(TestKey::FromLabel("a-root"), TestKey::FromLabel("a-recovery"));
  ahead.AddNode(ByDevice(TestKey::FromLabel("a-root")), TestKey::FromLabel("a-node"));
  host_.WriteNetTrust(ahead.File());
  // Holds LoadNetTrust to replaying with ApplyStored, which must accept entries dated after the
  // clock it works with.
  auto chain = LoadNetTrust(host_.Paths().net_trust, "ws_host", &clock_);
  ASSERT_TRUE(chain.has_value()) << chain.error().Text();
  EXPECT_EQ((*chain)->Snapshot().seq, 1);
  EXPECT_EQ((*chain)->Snapshot().head, ahead.Head());
}

TEST_F(NetDaemonTest, RefusedCopies) {
  ChainBuilder& chain = host_.Chain();
  const std::string genesis = chain.Lines()[0];
  const std::string add_node = chain.Lines()[1];
  // Another valid entry at the same sequence number as add_node.
  ChainBuilder fork("ws_host", chain.Now());
  // Sharing the genesis line gives both chains the same head, so the next entry of each has
  // sequence number 1 and the same predecessor.
  fork.Accept(genesis);
  const std::string other = fork.AddNode(ByDevice(host_.RootKey()), TestKey::FromLabel("other"));
  ChainBuilder foreign("ws_foreign", chain.Now());
  foreign.Genesis(TestKey::FromLabel("f-root"), TestKey::FromLabel("f-recovery"));
  // The first two contents fail the check for a final line end. A lone "\n" passes it, leaves one
  // empty line once the suffix is removed, and that line is not JSON; the doubled line end in the
  // fourth does the same in the middle. The last case starts at sequence number 1 where 0 is due.
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"", "daemon net: trust copy is empty or truncated"},
      {genesis + "\n" + add_node, "daemon net: trust copy is empty or truncated"},
      {"\n", "daemon net: trust copy: trust_json"},
      {genesis + "\n\n" + add_node + "\n", "daemon net: trust copy: trust_json"},
      {genesis + "\n" + add_node + "\n" + other + "\n", "daemon net: trust copy: trust_fork"},
      {add_node + "\n", "daemon net: trust copy: trust_sequence"},
  };
  for (const auto& c : cases) {
    host_.WriteNetTrust(c.content);
    auto loaded = LoadNetTrust(host_.Paths().net_trust, "ws_host", &clock_);
    ASSERT_FALSE(loaded.has_value()) << c.content;
    EXPECT_EQ(loaded.error().Text(), c.want);
    // OpenNetClient hands the loader's error on as it is, so the "daemon net:" prefix must appear
    // once, not twice.
    EXPECT_EQ(OpenError(), c.want);
  }
  // A chain that is sound in itself but made for another workspace. Only the start of the error is
  // compared, which leaves the exact trust code open.
  host_.WriteNetTrust(foreign.File());
  EXPECT_TRUE(OpenError().starts_with("daemon net: trust copy: trust_")) << OpenError();

  // The empty name is refused when the chain is created, before a line of the file is applied.
  auto no_workspace = LoadNetTrust(host_.Paths().net_trust, "", &clock_);
  ASSERT_FALSE(no_workspace.has_value());
  EXPECT_EQ(no_workspace.error().Text(), "daemon net: trust copy: trust_state");

  std::filesystem::remove(host_.Paths().net_trust);
  EXPECT_EQ(OpenError(), "daemon net: read trust copy: open " + host_.Paths().net_trust +
                             ": no such file or directory");
}

// The damage adds up through this test: the trust copy stays missing, then the state goes too,
// then the key. Each expected error comes from a step before the files already spoiled.
TEST_F(NetDaemonTest, RefusedKeyOrState) {
  // A state of another node is refused before the trust copy is read.
  std::filesystem::remove(host_.Paths().net_trust);
  node::net::State other = host_.State();
  other.node_id = TestKey::FromLabel("other").node_id;
  host_.WriteState(other);
  EXPECT_EQ(OpenError(), "daemon net: state does not belong to this node key");

  node::net::State unnamed = host_.State();
  unnamed.workspace = "";
  host_.WriteState(unnamed);
  EXPECT_EQ(OpenError(), "daemon net: state does not belong to this node key");

  std::filesystem::remove(host_.Paths().net_state);
  EXPECT_EQ(OpenError(), "daemon net: not enrolled (run `quorlet auth login`): read state file: "
                         "open " + host_.Paths().net_state + ": no such file or directory");
  // A state file that exists but does not parse gets the same "not enrolled" prefix as a missing
  // one; only the wrapped cause differs.
  std::ofstream(host_.Paths().net_state) << "{";
  EXPECT_TRUE(OpenError().starts_with(
      "daemon net: not enrolled (run `quorlet auth login`): unmarshal state file: "))
      << OpenError();

  // The state file is still broken here, yet the key's error is the one reported, because the key
  // is loaded first.
  std::filesystem::remove(host_.Paths().node_key);
  EXPECT_EQ(OpenError(), "daemon net: node key: read node key file: open " +
                             host_.Paths().node_key + ": no such file or directory");
}

}  // namespace
}  // namespace quorlet::cmd
