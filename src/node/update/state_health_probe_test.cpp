#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "node/net/state.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"
#include "node/update/errors.h"
#include "node/update/health_probe.h"

namespace quorlet::node::update {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kPoll = 500ms;
constexpr base::Duration kFresh = 600s;

class StateHealthProbeTest : public ::testing::Test {
 protected:
  std::shared_ptr<StateHealthProbe> Probe(base::Duration poll = kPoll) {
    return NewStateHealthProbe(clock, fs, std::string(platform::kNetStatePath), poll, kFresh);
  }

  void WriteState(const std::string& content) {
    platform::testing::WriteText(fs->Resolve(platform::kNetStatePath), content);
  }
  // A state file as the network daemon writes it, synced at `at`.
  void WriteSync(base::WallTime at) {
    WriteState(base::Format(
        "{\n  \"node_id\": \"n_x\",\n  \"ws\": \"w\",\n  \"central_addrs\": null,\n"
        "  \"last_sync\": \"%s\"\n}",
        base::FormatRFC3339Seconds(at)));
  }

  // Runs the wait on a thread of its own while this one plays the clock:
  // at each of the wait's sleeps, at_sleep gets the sleep's number (from 0)
  // and the clock then moves on by the poll interval.
  base::Status DriveWait(StateHealthProbe& probe, const base::Context& ctx, base::Duration window,
                         base::Duration poll = kPoll,
                         const std::function<void(int)>& at_sleep = nullptr) {
    std::atomic<bool> done = false;
    base::Status result;
    std::thread waiter([&] {
      result = probe.Wait(ctx, window);
      done = true;
    });
    for (int sleeps = 0; !done;) {
      if (!clock.WaitForTimers(1, 20ms)) continue;
      if (at_sleep) at_sleep(sleeps);
      ++sleeps;
      clock.Advance(poll);
    }
    waiter.join();
    return result;
  }

  base::testing::FakeClock clock;
  base::testing::TempDir root;
  std::shared_ptr<platform::OSFS> fs = platform::testing::RootedFS(root);
};

TEST_F(StateHealthProbeTest, OnlyARecentSyncIsVerified) {
  const base::WallTime now = clock.Now();
  struct Case {
    std::string name;
    std::optional<std::string> content;  // no file when unset
    bool verify;
  };
  auto synced = [](base::WallTime t) {
    return base::Format(R"({"node_id":"n_x","last_sync":"%s"})", base::FormatRFC3339Seconds(t));
  };
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"not json", "{\"last_sync\":", false},
      {"no member", R"({"node_id":"n_x"})", false},
      {"empty", R"({"last_sync":""})", false},
      {"not a time", R"({"last_sync":"yesterday"})", false},
      {"not a text", R"({"last_sync":1767323045})", false},
      {"null file", "null", false},
      {"601 s old", synced(now - 601s), false},
      {"600 s old", synced(now - 600s), true},
      {"now", synced(now), true},
      {"in the future", synced(now + 1h), true},
      {"with an offset", R"({"last_sync":"2026-01-02T12:00:05+09:00"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)fs->RemoveAll(std::string(platform::kNetStatePath));
    if (c.content) WriteState(*c.content);
    EXPECT_EQ(Probe()->ShouldVerify(), c.verify);
  }
}

// The state file belongs to the service account: what it leaves in the
// file's place is no sync, at once, and a link is not followed to a
// recent sync it points at.
TEST_F(StateHealthProbeTest, APlantedStateFileIsNoSync) {
  const std::string state = fs->Resolve(platform::kNetStatePath);
  const std::string root_file = root.Join("root-only");
  for (platform::testing::Planted kind : platform::testing::kPlantedKinds) {
    SCOPED_TRACE(platform::testing::PlantedName(kind));
    const std::string recent =
        base::Format(R"({"last_sync":"%s"})", base::FormatRFC3339Seconds(clock.Now()));
    platform::testing::WriteText(root_file, recent, 0600);
    platform::testing::Plant(state, kind, root_file, net::kMaxStateFileBytes);
    auto probe = Probe();
    EXPECT_FALSE(probe->ShouldVerify());
    base::Status status = DriveWait(*probe, base::Context(), 1s);
    ASSERT_FALSE(status);
    EXPECT_TRUE(base::Is(status.error(), ErrPostUpdateAuth));
    EXPECT_EQ(platform::testing::ReadText(root_file), recent);
  }
}

TEST_F(StateHealthProbeTest, WaitEndsWithTheFirstLaterSync) {
  const base::WallTime baseline = clock.Now() - 10s;
  WriteSync(baseline);
  auto probe = Probe();
  ASSERT_TRUE(probe->ShouldVerify());
  int sleeps = 0;
  base::Status status = DriveWait(*probe, base::Context(), 60s, kPoll, [&](int n) {
    sleeps = n + 1;
    // The same sync written again is none; one second later is.
    WriteSync(n < 3 ? baseline : baseline + 1s);
  });
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(sleeps, 4);
}

TEST_F(StateHealthProbeTest, WaitGivesUpAfterOneMoreReadAtTheDeadline) {
  WriteSync(clock.Now() - 10s);
  auto probe = Probe();
  ASSERT_TRUE(probe->ShouldVerify());
  int sleeps = 0;
  base::Status status = DriveWait(*probe, base::Context(), 60s, kPoll, [&](int n) { sleeps = n + 1; });
  ASSERT_FALSE(status);
  EXPECT_TRUE(base::Is(status.error(), ErrPostUpdateAuth));
  EXPECT_EQ(status.error().Text(),
            "update: post-update auth_ok check failed: no central auth_ok within 1m0s");
  EXPECT_EQ(sleeps, 120);

  // A sync that lands in the last sleep is still seen.
  const base::WallTime deadline = clock.Now() + 60s;
  status = DriveWait(*probe, base::Context(), 60s, kPoll, [&](int n) {
    if (n == 119) WriteSync(deadline);
  });
  EXPECT_TRUE(status) << status.error().Text();
}

TEST_F(StateHealthProbeTest, WaitEndsWithItsContext) {
  WriteSync(clock.Now());
  auto probe = Probe();
  ASSERT_TRUE(probe->ShouldVerify());
  auto [ctx, cancel] = base::WithCancel(base::Context());
  base::Status status = DriveWait(*probe, ctx, 60s, kPoll, [&](int) { cancel(); });
  ASSERT_FALSE(status);
  EXPECT_TRUE(base::Is(status.error(), ErrPostUpdateAuth));
  EXPECT_TRUE(base::Is(status.error(), base::kCanceled));
  EXPECT_EQ(status.error().Text(),
            "update: post-update auth_ok check failed: waiting for auth_ok: context canceled");
}

// The old daemon goes on syncing until the restart.
TEST_F(StateHealthProbeTest, BaselineIsTakenAgainBeforeTheRestart) {
  const base::WallTime first = clock.Now() - 100s;
  WriteSync(first);
  auto probe = Probe();
  ASSERT_TRUE(probe->ShouldVerify());
  const base::WallTime later = clock.Now() - 1s;
  WriteSync(later);
  probe->RefreshBaseline();
  EXPECT_FALSE(DriveWait(*probe, base::Context(), 1s));

  // A file that cannot be read then keeps the baseline as it was.
  (void)fs->RemoveAll(std::string(platform::kNetStatePath));
  probe->RefreshBaseline();
  WriteSync(later + 1s);
  EXPECT_TRUE(DriveWait(*probe, base::Context(), 1s));
}

// A sync the old daemon dated ahead must neither outlast the new daemon's
// syncs nor pass for one while it stays in the file.
TEST_F(StateHealthProbeTest, FutureBaselineIsClampedToNow) {
  const base::WallTime ahead = clock.Now() + 1h;
  WriteSync(ahead);
  auto probe = Probe();
  ASSERT_TRUE(probe->ShouldVerify());
  probe->RefreshBaseline();
  base::Status stale = DriveWait(*probe, base::Context(), 2s);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(base::Is(stale.error(), ErrPostUpdateAuth));

  base::Status synced = DriveWait(*probe, base::Context(), 60s, kPoll,
                                  [&](int) { WriteSync(clock.Now() + 1s); });
  EXPECT_TRUE(synced) << synced.error().Text();
}

TEST_F(StateHealthProbeTest, WindowIsWrittenAsADuration) {
  const std::pair<base::Duration, std::string> cases[] = {
      {90s, "1m30s"}, {1500ms, "1.5s"}, {2h, "2h0m0s"}, {500ms, "500ms"}, {3h + 2min + 1s, "3h2m1s"},
  };
  for (const auto& [window, text] : cases) {
    SCOPED_TRACE(text);
    WriteSync(clock.Now());
    auto probe = Probe(window);
    ASSERT_TRUE(probe->ShouldVerify());
    base::Status status = DriveWait(*probe, base::Context(), window, window);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(),
              "update: post-update auth_ok check failed: no central auth_ok within " + text);
  }
}

}  // namespace
}  // namespace quorlet::node::update
