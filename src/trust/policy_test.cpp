/*
 * Checks the two policy decisions at their edges: when a node counts as restricted, and which
 * operations and entries count as dangerous. The restricted tests run on a fake clock, so single
 * nanoseconds matter. The entry test replays a small chain to a snapshot and then judges sealed
 * entries against it, because the answer for an expiry change depends on the expiry the node
 * already has.
 */
#include "trust/policy.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "trust/dangerous.h"
#include "trust/entry.h"
#include "trust/testing/trust_fixture.h"

namespace quorlet::trust {
namespace {

using namespace std::chrono_literals;
using testing::ByDevice;
using testing::ChainBuilder;
using testing::Json;
using testing::TimeText;

TEST(RestrictedTest, SyncAgeEdges) {
  base::testing::FakeClock clock;
  base::WallTime now = clock.Now();
  struct Case {
    std::string name;
    std::optional<base::WallTime> last_sync;
    bool want;
  };
  // The limit is inclusive: 600 s passes and one nanosecond more does not. A future sync is
  // restricted however near it is.
  std::vector<Case> cases = {
      {"just synced", now, false},
      {"600 s ago", now - 600s, false},
      {"600 s and 1 ns ago", now - 600s - 1ns, true},
      {"1 ns in the future", now + 1ns, true},
      {"never", std::nullopt, true},
      {"the epoch", base::WallTime{}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Restricted(c.last_sync, clock), c.want) << c.name;
    EXPECT_EQ(RestrictedAt(c.last_sync, now), c.want) << c.name;
  }
  // Moving the clock by 1 ns makes the 600 s case too old, which shows that Restricted reads the
  // clock at each call.
  clock.Advance(1ns);
  EXPECT_TRUE(Restricted(now - 600s, clock));
}

TEST(DangerousOpsTest, NamesInOrder) {
  std::vector<std::string_view> want = {
      "add_device",          "revoke_device", "rotate_recovery",
      "remove_node",         "replace_node",  "disable_node_expiry",
      "shorten_node_expiry", "set_approver",  "root_terminal"};
  auto ops = DangerousOps();
  // Whole vectors are compared, so a missing, added or reordered name fails.
  EXPECT_EQ(std::vector<std::string_view>(ops.begin(), ops.end()), want);
}

class DangerousEntryTest : public testing::TrustFixture {};

TEST_F(DangerousEntryTest, ByKindAndBody) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(root, k_.node1);  // expires at t + 180 days
  b_.AddNode(root, k_.node2);
  b_.SetNode(root, k_.node2, Json{{"key_expires_at", nullptr}});  // never expires
  // The cases below are not replayed into this snapshot, so they are all judged against the same
  // nodes and expiries.
  State state = Replay()->Snapshot();
  base::WallTime expiry = b_.Now() + 24h * 180;
  auto entry = [&](std::string_view kind, Json body) {
    // Parse must succeed for value() to be usable, so even the cases with an unknown kind or a
    // loose time text are well-formed lines.
    return Parse(ChainBuilder::Seal(b_.Draft(kind, std::move(body), root), k_.root)).value();
  };
  auto set_expiry = [&](const testing::TestKey& node, Json value) {
    return entry("set_node",
                 testing::SetNodeBody(node, Json{{"key_expires_at", std::move(value)}}));
  };
  struct Case {
    std::string name;
    Entry e;
    bool want;
  };
  // An expiry one second earlier is dangerous, the same or a later one is not. For node2, which
  // never expires, any date shortens its life. The snapshot has no node3, so there is nothing to
  // shorten, and "tomorrow" gives no time to compare.
  std::vector<Case> cases = {
      {"genesis", entry("genesis", testing::GenesisBody(k_.root, k_.recovery, b_.Now())), false},
      {"add_device", entry("add_device", testing::AddDeviceBody("device", k_.dev2, b_.Now())),
       true},
      {"revoke_device", entry("revoke_device", testing::RevokeDeviceBody(k_.dev2)), true},
      {"rotate_recovery", entry("rotate_recovery", testing::RotateRecoveryBody(k_.recovery2)),
       true},
      {"remove_node", entry("remove_node", testing::RemoveNodeBody(k_.node1)), true},
      {"set_approver", entry("set_approver", testing::SetApproverBody(k_.node1, false)), true},
      {"add_node", entry("add_node", testing::AddNodeBody(k_.node3, b_.Now())), false},
      {"replace_node",
       entry("add_node", testing::AddNodeBody(k_.node3, b_.Now(), k_.node1.node_id)), true},
      {"set_node user only",
       entry("set_node", testing::SetNodeBody(k_.node1, Json{{"default_user", "x"}})), false},
      {"disable expiry", set_expiry(k_.node1, nullptr), true},
      {"shorten expiry", set_expiry(k_.node1, TimeText(expiry - 1s)), true},
      {"same expiry", set_expiry(k_.node1, TimeText(expiry)), false},
      {"later expiry", set_expiry(k_.node1, TimeText(expiry + 1s)), false},
      {"expiry where there was none", set_expiry(k_.node2, TimeText(expiry + 24h)), true},
      {"expiry of an unknown node", set_expiry(k_.node3, TimeText(expiry - 1s)), false},
      {"expiry not strict", set_expiry(k_.node1, "tomorrow"), false},
      {"unknown kind", entry("grant_admin", Json::object()), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DangerousEntry(state, c.e), c.want) << c.name;
  }
  // The body is swapped after parsing, as a numeric node_id would not get through Parse. Although
  // remove_node is otherwise dangerous, an unreadable body yields false.
  Entry broken = entry("remove_node", testing::RemoveNodeBody(k_.node1));
  broken.body = "{\"node_id\":5}";
  EXPECT_FALSE(DangerousEntry(state, broken));
}

}  // namespace
}  // namespace quorlet::trust
