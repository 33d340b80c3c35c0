/*
 * Checks that a node accepts its enrollment only from a trust log that verifies and names its own
 * key, and that trust entries are re-encoded as compact lines. The fixture builds a two-entry
 * chain, genesis then the added node, and the tests alter copies of its lines. Each refusal is
 * matched by its full text, so the failing step is pinned as well as the failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/quorlet/auth/node_login.h"
#include "trust/code.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::cmd {
namespace {

using trust::testing::ByDevice;
using trust::testing::ChainBuilder;
using trust::testing::TestKey;

class VerifyNodeEnrollmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chain_.Genesis(root_, TestKey::FromLabel("recovery"));
    chain_.AddNode(ByDevice(root_), node_);
  }

  base::Result<VerifiedEnrollment> Verify(const std::vector<std::string>& trust,
                                          std::string_view ws = "ws_v") const {
    return VerifyNodeEnrollment(trust, ws, node_.node_id, node_.pub, chain_.Now());
  }

  TestKey root_ = TestKey::FromLabel("root");
  TestKey node_ = TestKey::FromLabel("node");
  ChainBuilder chain_{"ws_v"};
};

TEST_F(VerifyNodeEnrollmentTest, GivesTheOwnNodeAndTheChainsHead) {
  std::vector<std::string> trust = chain_.Lines();
  trust.push_back(trust[1]);  // a repeated entry changes nothing
  auto verified = Verify(trust);
  ASSERT_TRUE(verified) << verified.error().Text();
  EXPECT_EQ(verified->own.record.id, node_.node_id);
  EXPECT_TRUE(verified->own.active);
  ASSERT_TRUE(verified->own.key_expires_at);
  // 24 * 180 hours is 180 days, counted from the chain's own clock.
  EXPECT_EQ(*verified->own.key_expires_at, chain_.Now() + std::chrono::hours(24 * 180));
  // Numbering starts at 0 with the genesis, so the added node is 1; the repeated entry does not
  // raise it.
  EXPECT_EQ(verified->chain.seq, 1);
  EXPECT_EQ(verified->chain.head, chain_.Head());
  EXPECT_FALSE(verified->chain.forked);
}

TEST_F(VerifyNodeEnrollmentTest, RefusalsNameWhatFailed) {
  // The same root, recovery key and workspace start the rival chain, but it adds another node, so
  // two different entries compete for position 1.
  ChainBuilder rival_base("ws_v");
  rival_base.Genesis(root_, TestKey::FromLabel("recovery"));
  rival_base.AddNode(ByDevice(root_), TestKey::FromLabel("rival"));
  std::vector<std::string> forked = chain_.Lines();
  forked.push_back(rival_base.Lines()[1]);

  std::vector<std::string> tampered = chain_.Lines();
  // The replacement has the same length and leaves valid JSON, so the signature check is what
  // refuses it.
  tampered[1].replace(tampered[1].find("\"host\""), 6, "\"HOST\"");

  struct Case {
    const char* name;
    std::vector<std::string> trust;
    std::string ws;
    std::string ed25519;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "ws_v", node_.pub, "own node is not an active add_node entry"},
      {"no workspace", chain_.Lines(), "", node_.pub, "init trust chain: trust_state"},
      {"other workspace", chain_.Lines(), "ws_other", node_.pub,
       "verify trust entry: trust_workspace"},
      {"bad signature", tampered, "ws_v", node_.pub, "verify trust entry: trust_signature"},
      {"not JSON", {"{"}, "ws_v", node_.pub, "verify trust entry: trust_json"},
      {"forked", forked, "ws_v", node_.pub, "forked trust log: trust_fork"},
      {"other key", chain_.Lines(), "ws_v", TestKey::FromLabel("other").pub,
       "node record public key mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = VerifyNodeEnrollment(c.trust, c.ws, node_.node_id, c.ed25519, chain_.Now());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().Text(), c.err);
  }
  auto fork = Verify(forked);
  ASSERT_FALSE(fork);
  // The fork must stay recognisable by its code beneath the added message text.
  EXPECT_TRUE(trust::kTrustFork.Matches(fork.error()));
}

TEST(EncodeTrustLinesTest, CompactLinesInTheOrderReceived) {
  // Blanks between tokens go, while those inside strings stay, and b stays ahead of a because keys
  // are not sorted.
  auto lines = EncodeTrustLines({"{ \"b\": 1,\n  \"a\": \"x y\\n\" }", "[1 ,2]", "{}"});
  ASSERT_TRUE(lines) << lines.error().Text();
  EXPECT_EQ(*lines, "{\"b\":1,\"a\":\"x y\\n\"}\n[1,2]\n{}\n");
  auto none = EncodeTrustLines({});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  // Each entry must be exactly one JSON value: unfinished, empty and doubled ones are refused,
  // even after a good entry.
  for (const char* bad : {"{", "", "{} {}"}) {
    auto refused = EncodeTrustLines({"{}", bad});
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().Text().starts_with("compact trust entry: "));
  }
}

}  // namespace
}  // namespace quorlet::cmd
