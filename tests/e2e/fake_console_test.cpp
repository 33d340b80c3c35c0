// The scenarios' console against the command line's own console clients:
// an enrolment it approves gives a trust log that verifies with the node
// in it, and its signed calls take only the enrolled node's signatures and
// entries its chain accepts.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "cmd/quorlet/console/central_client.h"
#include "cmd/quorlet/console/errors.h"
#include "cmd/quorlet/console/node_auth_client.h"
#include "node/net/node_keys.h"
#include "tests/e2e/fake_console.h"
#include "tests/e2e/workspace.h"
#include "trust/chain.h"

namespace quorlet::e2e {
namespace {

namespace console = cmd::console;
using trust::testing::TestKey;

// The secrets must belong to the public keys that Enrol sends for the same TestKey, otherwise the
// console cannot verify what these keys sign.
node::net::NodeKeys KeysOf(const TestKey& key) {
  auto keys = node::net::NewNodeKeysFromSecrets(
      secret::Secret(std::string(key.seed.begin(), key.seed.end())),
      secret::Secret(std::string(key.x25519_private.begin(), key.x25519_private.end())));
  EXPECT_TRUE(keys.has_value());
  return *keys;
}

class FakeConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The approver flag is left at its default of true, which the first test relies on. The relay
    // address is merely handed back in the approval; nothing here connects to it.
    console_ = FakeConsole::Start({.chain = &workspace_.Host().Chain(),
                                   .root = workspace_.Host().RootKey(),
                                   .central_addrs = {"127.0.0.1:9"},
                                   .waiting_polls = {"pending", "slow_down"}});
    ASSERT_NE(console_, nullptr);
  }

  // Enrols node_key_ and gives the approval.
  console::EnrollPollResponse Enrol() {
    const console::CentralClient client = console::NewCentralClient("", console_->URL());
    auto answer = client.Enroll(ctx_,
                                {{"id", node_key_.node_id},
                                 {"ed25519", node_key_.pub},
                                 {"x25519", node_key_.x25519_pub},
                                 {"hostname", "web1"},
                                 {"machine_hash", "mh"}},
                                {{"os", "linux"}, {"hostname", "web1"}});
    EXPECT_TRUE(answer.has_value()) << answer.error().Text();
    std::vector<std::string> statuses;
    // Approval comes on the third poll, after the two waiting answers, so four rounds leave one to
    // spare and still end if it never comes. Testing answer in the condition keeps a failed
    // enrolment from being dereferenced.
    for (int i = 0; i < 4 && answer; ++i) {
      auto poll = client.EnrollPoll(ctx_, answer->enroll_id, answer->poll_secret);
      EXPECT_TRUE(poll.has_value()) << poll.error().Text();
      if (!poll) break;
      statuses.push_back(poll->status);
      if (poll->status == "approved") {
        // The 429 reply must reach the caller as an ordinary poll with the status "slow_down", not
        // as an error, or the loop would have ended before this.
        EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "slow_down", "approved"}));
        return *poll;
      }
    }
    ADD_FAILURE() << "no approval";
    // The failure is already recorded; the empty approval lets the calling test run on into its
    // own checks.
    return {};
  }

  base::Context ctx_;
  Workspace workspace_;
  TestKey node_key_ = TestKey::FromLabel("enrolled-node");
  // Declared after workspace_ so that it is destroyed first: the console holds a pointer to the
  // workspace's chain.
  std::unique_ptr<FakeConsole> console_;
};

TEST_F(FakeConsoleTest, ApprovalGivesATrustLogWithTheNodeAsApprover) {
  const console::EnrollPollResponse approval = Enrol();
  EXPECT_EQ(approval.ws, workspace_.Host().Chain().workspace());
  EXPECT_EQ(approval.central_addrs, std::vector<std::string>{"127.0.0.1:9"});
  // A new chain that knows just the workspace has to accept the log from its first line, which
  // shows that the approval is complete and in order without help from the console's replica.
  auto chain = trust::Chain::New(approval.ws, &base::SystemClock());
  ASSERT_TRUE(chain.has_value());
  for (const std::string& line : approval.trust) {
    ASSERT_TRUE((*chain)->Apply(line)) << line;
  }
  const trust::State state = (*chain)->Snapshot();
  ASSERT_TRUE(state.nodes.contains(node_key_.node_id));
  EXPECT_EQ(state.nodes.at(node_key_.node_id).record.ed25519, node_key_.pub);
  // Comes from the second line of the approval, the one SetApprover adds after add_node.
  EXPECT_TRUE(state.nodes.at(node_key_.node_id).approver);
  EXPECT_EQ(console_->Calls(), (std::vector<std::string>{"POST /enroll", "POST /enroll/poll",
                                                          "POST /enroll/poll",
                                                          "POST /enroll/poll"}));
  EXPECT_TRUE(console_->Faults().empty());
}

TEST_F(FakeConsoleTest, SignedCallsNeedTheEnrolledNodeAndAnEntryTheChainTakes) {
  Enrol();
  const TestKey device = TestKey::FromLabel("pending-device");
  console_->AddPending("PAIR1", trust::testing::DeviceRecord(device, base::SystemClock().Now()));
  const console::NodeAuthClient node(console::NewCentralClient("", console_->URL()),
                                     KeysOf(node_key_), [] { return base::SystemClock().Now(); });
  auto pending = node.LookupPending(ctx_, "PAIR1");
  ASSERT_TRUE(pending.has_value()) << pending.error().Text();
  EXPECT_EQ(pending->device.id, device.device_id);
  // No device was added under this code. The console's 404 must come through as this error, and it
  // leaves no fault, as the check for empty faults further down confirms.
  EXPECT_TRUE(base::Is(node.LookupPending(ctx_, "PAIR2").error(), console::ErrPendingNotFound));

  trust::testing::ChainBuilder& chain = workspace_.Host().Chain();
  // Seal signs the draft without adding it to the chain, so this entry and the forged one below
  // are both drafted on the same state and differ in the signing key.
  const std::string entry = trust::testing::ChainBuilder::Seal(
      chain.Draft("add_device", trust::testing::AddDeviceBody("node", device, chain.Now()),
                  trust::testing::ByNode(node_key_)),
      node_key_);
  // Signed by another device than the node it names as signer.
  const std::string forged = trust::testing::ChainBuilder::Seal(
      chain.Draft("add_device", trust::testing::AddDeviceBody("node", device, chain.Now()),
                  trust::testing::ByNode(node_key_)),
      device);
  // The forged entry goes first. Once the good one is accepted the chain has moved on, and a
  // refusal could then come from the outdated draft instead of the wrong signature.
  auto refused = node.SubmitTrust(ctx_, chain.workspace(), forged);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(console::TrustRejectedError::FindIn(refused.error())) << refused.error().Text();
  ASSERT_TRUE(node.SubmitTrust(ctx_, chain.workspace(), entry));
  // Equal bytes matter here: the console parses the submission and writes the entry out again
  // before it stores the line, and a changed order of members would show.
  EXPECT_EQ(console_->Accepted(), std::vector<std::string>{entry});
  EXPECT_EQ(chain.Lines().back(), entry);
  EXPECT_TRUE(console_->Faults().empty());

  // Its keys fit together but are not those of the enrolled node, so the console answers 401 even
  // though PAIR1 exists.
  const console::NodeAuthClient stranger(console::NewCentralClient("", console_->URL()),
                                         KeysOf(TestKey::FromLabel("stranger")),
                                         [] { return base::SystemClock().Now(); });
  EXPECT_TRUE(base::Is(stranger.LookupPending(ctx_, "PAIR1").error(),
                       console::ErrNodeAuthRejected));
  // The one fault is the stranger's: a failed check records a single fault, and Pending adds none
  // of its own. The forged entry and the unknown code before it left none.
  EXPECT_EQ(console_->Faults().size(), 1u);
}

}  // namespace
}  // namespace quorlet::e2e
