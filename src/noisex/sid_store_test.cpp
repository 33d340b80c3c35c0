/*
 * Drives the session ID store with a fake clock, so that holds of hundreds of seconds are checked
 * to the second without waiting. Each test builds its own fixture and compares error codes as
 * text. Together they follow an ID from its reservation through refused replays and End to its
 * reuse, and check that a cancelled context leaves the store unchanged.
 */
#include "noisex/sid_store.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"

namespace quorlet::noisex {
namespace {

using namespace std::chrono_literals;

struct StoreFixture {
  // Declared before `store`, which keeps a reference to it: members are destroyed in reverse
  // order, so the clock outlives the store.
  base::testing::FakeClock clock;
  std::unique_ptr<MemorySIDStore> store;
  base::Context ctx;

  StoreFixture() {
    auto made = NewMemorySIDStore(&clock);
    EXPECT_TRUE(made.has_value());
    store = std::move(*made);
  }
};

Reservation Res(std::string sid, std::optional<std::string> user = std::nullopt) {
  return Reservation{secret::Secret(std::move(sid)), "d_device", std::move(user)};
}

// Success becomes the empty string, so a single comparison covers both outcomes and a failure
// prints the code.
std::string CodeOf(const base::Status& s) { return s ? "" : s.error().Text(); }

TEST(MemorySIDStore, NeedsAClock) {
  auto made = NewMemorySIDStore(nullptr);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Text(), "noise_state");
}

TEST(MemorySIDStore, ReplayWhileOpenAndWithinHold) {
  StoreFixture f;
  const auto t = f.clock.Now();
  ASSERT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid-a"), t + 600s)), "");
  EXPECT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid-a"), t + 600s)), "session_replay");
  ASSERT_EQ(CodeOf(f.store->End(f.ctx, secret::Secret("sid-a"))), "");
  // The hold counts from the reservation at T, not from End, so T+599 is still one second inside
  // it.
  f.clock.Advance(599s);
  EXPECT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid-a"), f.clock.Now() + 600s)),
            "session_replay");
  // Another ID is accepted at the same moment, since the refusal is per ID.
  EXPECT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid-b"), f.clock.Now() + 600s)), "");
}

TEST(MemorySIDStore, EndedEntryIsSweptOnceItsHoldHasPassed) {
  StoreFixture f;
  const auto t = f.clock.Now();
  ASSERT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid"), t + 600s)), "");
  f.clock.Advance(700s);
  // Still open at T+700: active entries are never swept.
  EXPECT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid"), f.clock.Now() + 600s)), "session_replay");
  // The hold ran out at T+600 while the session was open. End starts no new one, so the Reserve at
  // T+701 sweeps the entry and takes the ID again.
  ASSERT_EQ(CodeOf(f.store->End(f.ctx, secret::Secret("sid"))), "");
  f.clock.Advance(1s);
  EXPECT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid"), f.clock.Now() + 600s)), "");
}

TEST(MemorySIDStore, HoldIsAtLeastSixHundredSeconds) {
  struct Case {
    const char* name;
    // Offsets from T: the `until` passed in, a second at which the ID is still refused, and the
    // first at which it is free. With 10 s the 600 s minimum decides; with 900 s `until` does.
    std::chrono::seconds until, refused_at, free_at;
  };
  const Case cases[] = {
      {"earlier until", 10s, 599s, 600s},
      {"later until", 900s, 899s, 900s},
  };
  for (const Case& c : cases) {
    StoreFixture f;
    const auto t = f.clock.Now();
    ASSERT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid"), t + c.until)), "") << c.name;
    ASSERT_EQ(CodeOf(f.store->End(f.ctx, secret::Secret("sid"))), "") << c.name;
    f.clock.SetWall(t + c.refused_at);
    // A refused attempt leaves the existing entry and its hold untouched; otherwise the ID would
    // not be free at `free_at`.
    EXPECT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid"), t)), "session_replay") << c.name;
    f.clock.SetWall(t + c.free_at);
    EXPECT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid"), t)), "") << c.name;
  }
}

TEST(MemorySIDStore, EndAndActiveNeedAnActiveEntry) {
  StoreFixture f;
  EXPECT_EQ(CodeOf(f.store->End(f.ctx, secret::Secret("unknown"))), "session_sid");
  // An `until` of now still yields an active entry, because being active depends on End and not on
  // the time.
  ASSERT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("sid", "alice"), f.clock.Now())), "");

  auto active = f.store->Active(f.ctx, secret::Secret("sid"));
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->sid.Reveal(), "sid");
  EXPECT_EQ(active->device, "d_device");
  EXPECT_EQ(active->user, std::optional<std::string>("alice"));

  ASSERT_EQ(CodeOf(f.store->End(f.ctx, secret::Secret("sid"))), "");
  // The ended entry is still in the map, as no Reserve has swept it, so this refusal comes from
  // the `active` flag and not from a failed lookup.
  EXPECT_EQ(CodeOf(f.store->End(f.ctx, secret::Secret("sid"))), "session_sid");
  auto ended = f.store->Active(f.ctx, secret::Secret("sid"));
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().Text(), "session_sid");
}

TEST(MemorySIDStore, EndedContextChangesNothing) {
  StoreFixture f;
  ASSERT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("open"), f.clock.Now())), "");
  // Only the derived context is cancelled; `f.ctx` stays usable for the checks at the end.
  auto [ended, cancel] = base::WithCancel(f.ctx);
  cancel();
  EXPECT_EQ(CodeOf(f.store->Reserve(ended, Res("new"), f.clock.Now())), "noise_state");
  EXPECT_EQ(CodeOf(f.store->End(ended, secret::Secret("open"))), "noise_state");
  auto active = f.store->Active(ended, secret::Secret("open"));
  ASSERT_FALSE(active.has_value());
  EXPECT_EQ(active.error().Text(), "noise_state");
  // Nothing was reserved or ended by those calls.
  EXPECT_EQ(CodeOf(f.store->Reserve(f.ctx, Res("new"), f.clock.Now())), "");
  EXPECT_TRUE(f.store->Active(f.ctx, secret::Secret("open")).has_value());
}

}  // namespace
}  // namespace quorlet::noisex
