/*
 * Checks both functions on trust states filled by hand, with no chain or signed entries.
 * CheckApprover runs against the device test host for its clock and error output; SameMachineNodes
 * needs just a state and a time. MakeNode makes the nodes, and a case changes the default it is
 * about.
 */
#include "cmd/quorlet/device/approver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "cmd/quorlet/device/testing/device_fixture.h"

namespace quorlet::cmd {
namespace {

using std::chrono::seconds;

// An active approver whose key has no expiry, unless the arguments say otherwise.
trust::Node MakeNode(std::string id, std::string machine_hash, bool active = true,
                     bool approver = true, std::optional<base::WallTime> expires = std::nullopt) {
  trust::Node node;
  node.record.id = std::move(id);
  // Taken from the record, as id has been moved from. It makes the expected text predictable: n_b
  // is listed as "host-n_b (n_b)".
  node.record.hostname = "host-" + node.record.id;
  node.record.machine_hash = std::move(machine_hash);
  node.active = active;
  node.approver = approver;
  if (expires) node.key_expires_at = trust::AtSecond(*expires);
  return node;
}

TEST(CheckApproverTest, OnlyAnActiveUnexpiredApproverOfAnUnforkedCopy) {
  testing::DeviceTestHost host;
  const base::WallTime now = host.clock.Now();
  const std::string not_approver =
      "this server is not an approver server. Designate it in the console > server settings, "
      "then try again: https://console.example/servers/n_own\n";
  struct Case {
    std::string name;
    std::optional<trust::Node> own;
    bool forked;
    int code;
    std::string printed;
  };
  // The expiry moment itself no longer counts: a key expiring at now + 1 s passes and one expiring
  // at now is refused. Absent, inactive, undesignated and expired nodes share one notice and code.
  const std::vector<Case> cases = {
      {"allowed", MakeNode("n_own", "mh"), false, kExitOK, ""},
      {"allowed until its key expires", MakeNode("n_own", "mh", true, true, now + seconds(1)),
       false, kExitOK, ""},
      {"forked", MakeNode("n_own", "mh"), true, kExitVerifyFailed,
       "trust record verification failed: trust_fork\n"},
      {"absent", std::nullopt, false, kExitRefused, not_approver},
      {"inactive", MakeNode("n_own", "mh", false), false, kExitRefused, not_approver},
      {"no approver", MakeNode("n_own", "mh", true, false), false, kExitRefused, not_approver},
      {"key expiring now", MakeNode("n_own", "mh", true, true, now), false, kExitRefused,
       not_approver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host serves the whole table, so the output of an earlier case must go.
    host.err_out.text.clear();
    trust::State state;
    state.forked = c.forked;
    if (c.own) state.nodes.emplace("n_own", *c.own);
    ApproverCheck check = CheckApprover(host.Deps(), "n_own", state);
    EXPECT_EQ(check.allowed, c.code == kExitOK);
    EXPECT_EQ(check.code, c.code);
    EXPECT_EQ(host.err_out.text, c.printed);
  }
}

TEST(SameMachineNodesTest, OtherActiveNodesWithTheOwnMachineHash) {
  const base::WallTime now{seconds(1767323045)};
  struct Case {
    std::string name;
    std::vector<trust::Node> nodes;
    std::vector<std::string> clones;
  };
  // The own node is never in its own list. In the "clones" case n_d is no approver and still
  // counts, as the approver flag plays no part.
  const std::vector<Case> cases = {
      {"unknown own node", {MakeNode("n_b", "mh")}, {}},
      {"empty own hash", {MakeNode("n_own", ""), MakeNode("n_b", ""), MakeNode("n_c", "")}, {}},
      {"clones",
       {MakeNode("n_own", "mh"), MakeNode("n_b", "mh"), MakeNode("n_c", "other"),
        MakeNode("n_d", "mh", true, false)},
       {"host-n_b (n_b)", "host-n_d (n_d)"}},
      {"inactive or expired clones left out",
       {MakeNode("n_own", "mh"), MakeNode("n_b", "mh", false),
        MakeNode("n_c", "mh", true, true, now),
        MakeNode("n_d", "mh", true, true, now + seconds(1))},
       {"host-n_d (n_d)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trust::State state;
    for (const trust::Node& node : c.nodes) state.nodes.emplace(node.record.id, node);
    std::vector<std::string> got = SameMachineNodes("n_own", now, state);
    // The order follows the node map, which the test does not rely on.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.clones);
  }
}

}  // namespace
}  // namespace quorlet::cmd
