/*
 * Checks the exact delays by replacing the random source with fixed or failing bytes, then checks
 * the system source against bounds. The helpers build a Backoff with the production settings and
 * step it to a chosen attempt.
 */
#include "node/net/relay/backoff.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorlet::node::net {
namespace {

using namespace std::chrono_literals;

ByteSource Fixed(std::array<uint8_t, 8> bytes) {
  return [bytes](std::span<uint8_t> out) {
    if (out.size() != bytes.size()) return base::Status(base::Fail(base::Error("bad read size")));
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return base::Ok();
  };
}

ByteSource Failing() {
  return [](std::span<uint8_t>) { return base::Status(base::Fail(base::Error("no entropy"))); };
}

std::shared_ptr<Backoff> With(ByteSource reader) {
  std::shared_ptr<Backoff> b = NewBackoff();
  b->reader = std::move(reader);
  return b;
}

// Discards the first attempt delays and returns the one after them: attempt 6 gives the seventh,
// whose 64 s is capped to 60 s before jitter.
base::Duration DelayAt(Backoff& b, int attempt) {
  for (int i = 0; i < attempt; ++i) b.NextDelay();
  return b.NextDelay();
}

TEST(Backoff, JitterFromEightBytes) {
  struct Case {
    std::string name;
    ByteSource reader;
    int attempt;
    base::Duration want;
  };
  const std::array<uint8_t, 8> zeros{};
  // The first byte is the most significant, so 0x80 makes u exactly 0.5 and the jitter factor 1.
  const std::array<uint8_t, 8> half{0x80};
  std::array<uint8_t, 8> ones;
  ones.fill(0xff);
  // All zero bytes give the factor 0.8, so 1 s becomes 800 ms and 60 s becomes 48 s. All ones give
  // 1.2 after rounding, and the resulting 72 s is cut to 60 s. A failing source leaves the base
  // delay as it is.
  const Case cases[] = {
      {"zeros, first", Fixed(zeros), 0, 800'000'000ns},
      {"half, first", Fixed(half), 0, 1s},
      {"ones, first", Fixed(ones), 0, 1200ms},
      {"failing source, first", Failing(), 0, 1s},
      {"zeros, seventh", Fixed(zeros), 6, 48s},
      {"half, seventh", Fixed(half), 6, 60s},
      {"ones, seventh", Fixed(ones), 6, 60s},
      {"failing source, seventh", Failing(), 6, 60s},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Backoff> b = With(c.reader);
    EXPECT_EQ(DelayAt(*b, c.attempt), c.want) << c.name;
  }
}

TEST(Backoff, DoublesToTheCapWithoutJitter) {
  std::shared_ptr<Backoff> b = With(Failing());
  std::vector<base::Duration> got;
  for (int i = 0; i < 9; ++i) got.push_back(b->NextDelay());
  EXPECT_EQ(got, (std::vector<base::Duration>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));

  // With jitter on, these zero bytes would give 800 ms, so a result of exactly 1 s shows that
  // no_jitter bypasses the reader.
  std::shared_ptr<Backoff> off = With(Fixed({}));
  off->no_jitter = true;
  EXPECT_EQ(off->NextDelay(), 1s);
  EXPECT_EQ(off->NextDelay(), 2s);
}

TEST(Backoff, ResetStartsAgainAtTheInitialDelay) {
  std::shared_ptr<Backoff> b = With(Failing());
  for (int i = 0; i < 5; ++i) b->NextDelay();
  ASSERT_EQ(b->NextDelay(), 32s);
  b->Reset();
  EXPECT_EQ(b->NextDelay(), 1s);
  EXPECT_EQ(b->NextDelay(), 2s);
}

TEST(Backoff, SystemSourceStaysWithinTwentyPercent) {
  std::shared_ptr<Backoff> b = NewBackoff();
  const base::Duration bases[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (base::Duration base : bases) {
    const base::Duration d = b->NextDelay();
    EXPECT_GE(d, base * 8 / 10);
    // The upper bound is cut at 60 s because the cap applies again after jitter; the last two
    // delays lie between 48 s and 60 s.
    EXPECT_LE(d, std::min<base::Duration>(base * 12 / 10, 60s));
  }
}

TEST(Backoff, NonPositiveDelayFallsBackToInitial) {
  Backoff b;
  b.initial = 3s;
  // A cap of zero turns the 3 s base into 0, which the final check replaces with initial.
  b.max = 0s;
  b.multiplier = 2;
  EXPECT_EQ(b.NextDelay(), 3s);
}

}  // namespace
}  // namespace quorlet::node::net
