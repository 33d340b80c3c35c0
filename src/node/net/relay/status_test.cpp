/*
 * Pins when a node counts as restricted and that stored values come back unchanged. Two
 * independent rules feed the answer, the minimum version and the age of the last sync, so each
 * test settles one of them before it varies the other. A fake clock moves time by exact steps,
 * which lets the limit be checked to the nanosecond.
 */
#include "node/net/relay/status.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"

namespace quorlet::node::net {
namespace {

using namespace std::chrono_literals;

TEST(Status, MinimumVersionRestrictsBelowIt) {
  struct Case {
    std::string version, min;
    bool restricted;
  };
  // A release candidate ranks below its release, a leading v is ignored and a missing part counts
  // as zero. Parts compare as numbers: 1.2.3 is below v1.10 because 2 is less than 10.
  const Case cases[] = {
      {"1.2.3", "", false},        {"1.2.3-rc1", "1.2.3", true}, {"1.2.3", "1.2.3", false},
      {"v1.2.3", "1.2.3", false},  {"1.2.3", "1.2.4", true},     {"2.0.0", "1.9.9", false},
      {"1.2", "1.2.0", false},     {"1.2.3", "v1.10", true},
  };
  base::testing::FakeClock clock;
  for (const Case& c : cases) {
    Status status(c.version);
    // A sync at this very moment keeps the age rule quiet, so only the version decides.
    status.SetLastSync(clock.Now());
    status.EvaluateMinVersion(c.min);
    EXPECT_EQ(status.Restricted(clock), c.restricted) << c.version << " vs " << c.min;
    EXPECT_EQ(status.Snapshot(clock).restricted, c.restricted) << c.version << " vs " << c.min;
  }
}

TEST(Status, EmptyMinimumClearsTheRestriction) {
  base::testing::FakeClock clock;
  Status status("1.0.0");
  status.SetLastSync(clock.Now());
  status.EvaluateMinVersion("2.0.0");
  ASSERT_TRUE(status.Restricted(clock));
  // The second call has to undo the first, for a relay that no longer sets a minimum.
  status.EvaluateMinVersion("");
  EXPECT_FALSE(status.Restricted(clock));
}

TEST(Status, RestrictedFollowsTheLastSync) {
  struct Case {
    std::string name;
    std::optional<base::Duration> synced_ago;  // none: never synced
    bool below_min;
    bool restricted;
  };
  // The limit is inclusive: 600 s is still fresh and one nanosecond more is not. A sync in the
  // future restricts even at 1 ns, and a fresh sync does not make up for a version below the
  // minimum.
  const Case cases[] = {
      {"never synced", std::nullopt, false, true},
      {"just synced", 0s, false, false},
      {"600 s ago", 600s, false, false},
      {"600 s and 1 ns ago", 600s + 1ns, false, true},
      {"1 ns ahead", -1ns, false, true},
      {"below the minimum, just synced", 0s, true, true},
      {"below the minimum, never synced", std::nullopt, true, true},
  };
  base::testing::FakeClock clock;
  for (const Case& c : cases) {
    Status status("1.0.0");
    // A negative age puts the sync ahead of the clock: now minus -1 ns is now plus 1 ns.
    if (c.synced_ago) status.SetLastSync(clock.Now() - *c.synced_ago);
    if (c.below_min) status.EvaluateMinVersion("9.0.0");
    EXPECT_EQ(status.Restricted(clock), c.restricted) << c.name;
    EXPECT_EQ(status.Snapshot(clock).restricted, c.restricted) << c.name;
  }
}

TEST(Status, RuleIsEvaluatedAtEachQuestion) {
  base::testing::FakeClock clock;
  Status status("1.0.0");
  status.SetLastSync(clock.Now());
  EXPECT_FALSE(status.Restricted(clock));
  clock.Advance(600s);
  EXPECT_FALSE(status.Restricted(clock));
  // No setter runs between the questions; only the clock has moved, from exactly 600 s to just
  // past it.
  clock.Advance(1ns);
  EXPECT_TRUE(status.Restricted(clock));
}

TEST(Status, FieldsReadBackAsSet) {
  base::testing::FakeClock clock;
  Status status("v1.4.0");
  // Before any setter, the head is empty and both times are absent, which differs from a time of
  // zero.
  EXPECT_EQ(status.Head(), (TrustPosition{0, ""}));
  EXPECT_EQ(status.LastSync(), std::nullopt);
  EXPECT_EQ(status.LastVersionCheck(), std::nullopt);
  EXPECT_EQ(status.LatestVersion(), "");

  status.SetHead(7, "head-7");
  status.SetClockSkew(-1500);
  status.SetForked(true);
  status.SetLatestVersion("v1.5.0");
  status.SetVersionCheckAt(clock.Steady() - 1h);
  status.SetLastSync(clock.Now() - 1s);

  EXPECT_EQ(status.Head(), (TrustPosition{7, "head-7"}));
  EXPECT_EQ(status.LatestVersion(), "v1.5.0");
  EXPECT_EQ(status.LastVersionCheck(), clock.Steady() - 1h);
  EXPECT_EQ(status.LastSync(), clock.Now() - 1s);
  // Not restricted, because the sync is 1 s old and no minimum was given; being forked does not
  // restrict by itself.
  EXPECT_EQ(status.Snapshot(clock), (StatusSnapshot{"v1.4.0", -1500, false, true}));
}

}  // namespace
}  // namespace quorlet::node::net
