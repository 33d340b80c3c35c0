#include "node/net/ws/keep_alive.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorlet::node::net {
namespace {

using namespace std::chrono_literals;
using Step = KeepAlive::Step;

constexpr base::Duration kBound = 45s;
const base::SteadyTime kStart{std::chrono::hours(1)};

// One thing that happens to a connection, `at` seconds after it opened.
struct Event {
  enum Kind { kTick, kAnswer, kPong, kReadStart, kReadEnd, kWriteStart, kWriteEnd };
  double at;
  Kind kind;
  std::string pong = {};  // kPong: the payload
};

struct Case {
  std::string name;
  std::vector<Event> events;
  // What the ticks gave, in order.
  std::vector<Step> steps;
  // Seconds from the start to the due time after the last event; none when
  // nothing can fall due.
  std::optional<double> due;
  // The pings stay unwritten; else each is written as soon as it is asked for.
  bool pings_hang = false;
};

base::SteadyTime At(double seconds) {
  return kStart + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
}

// kAnswer is the relay's pong to the node's last ping.
TEST(KeepAlive, EndsTheConnectionOnlyWhenTheRelayLeavesItsPingsOrWritesHanging) {
  const Case cases[] = {
      {"answered pings keep an idle link",
       {{0, Event::kReadStart},
        {45, Event::kTick},
        {45.5, Event::kAnswer},
        {90, Event::kTick},
        {134, Event::kAnswer},
        {135, Event::kTick},
        {135.2, Event::kAnswer},
        {180, Event::kTick}},
       {Step::kPing, Step::kPing, Step::kPing, Step::kPing},
       225},
      {"the first ping goes out a bound after the start, not before",
       {{0, Event::kReadStart}, {44.9, Event::kTick}},
       {Step::kNone},
       45},
      {"no answer within the bound of reading",
       {{0, Event::kReadStart}, {45, Event::kTick}, {89.9, Event::kTick}, {90, Event::kTick}},
       {Step::kPing, Step::kNone, Step::kNoAnswer},
       std::nullopt},
      {"traffic from the relay is no answer",
       {{0, Event::kReadStart},
        {45, Event::kTick},
        {50, Event::kReadEnd},
        {50, Event::kReadStart},
        {70, Event::kReadEnd},
        {70, Event::kReadStart},
        {90, Event::kTick}},
       {Step::kPing, Step::kNoAnswer},
       std::nullopt},
      {"a pong with another payload is no answer",
       {{0, Event::kReadStart},
        {45, Event::kTick},
        {50, Event::kPong, ""},
        {60, Event::kPong, std::string(8, '\0')},
        {70, Event::kPong, std::string("\0\0\0\0\0\0\0\x02", 8)},
        {80, Event::kPong, std::string("\0\0\0\0\0\0\0\x01\x00", 9)},
        {90, Event::kTick}},
       {Step::kPing, Step::kNoAnswer},
       std::nullopt},
      {"a pong before any ping is no answer",
       {{0, Event::kReadStart},
        {10, Event::kPong, std::string("\0\0\0\0\0\0\0\x01", 8)},
        {45, Event::kTick},
        {90, Event::kTick}},
       {Step::kPing, Step::kNoAnswer},
       std::nullopt},
      {"time the node does not read does not count against the answer",
       {{0, Event::kReadStart},
        {45, Event::kTick},
        {50, Event::kReadEnd},
        {90, Event::kTick},
        {400, Event::kTick},
        {400, Event::kReadStart},
        {439, Event::kTick},
        {440, Event::kTick}},
       {Step::kPing, Step::kNone, Step::kNone, Step::kNone, Step::kNoAnswer},
       std::nullopt},
      {"a read asked for before the ping counts from the ping",
       {{45, Event::kTick}, {10, Event::kReadStart}, {89, Event::kTick}, {90, Event::kTick}},
       {Step::kPing, Step::kNone, Step::kNoAnswer},
       std::nullopt},
      {"a reader held up finds the answer when it reads again",
       {{0, Event::kReadStart},
        {45, Event::kTick},
        {45.1, Event::kReadEnd},
        {300, Event::kReadStart},
        {300, Event::kAnswer},
        {300, Event::kTick}},
       {Step::kPing, Step::kPing},
       345},
      {"a write that does not finish",
       {{0, Event::kReadStart},
        {10, Event::kWriteStart},
        {45, Event::kTick},
        {45.5, Event::kAnswer},
        {54.9, Event::kTick},
        {55, Event::kTick}},
       {Step::kPing, Step::kNone, Step::kWriteStuck},
       std::nullopt},
      {"a write that does not finish while the reader is held up",
       {{0, Event::kReadStart},
        {45, Event::kTick},
        {46, Event::kReadEnd},
        {100, Event::kWriteStart},
        {145, Event::kTick}},
       {Step::kPing, Step::kWriteStuck},
       std::nullopt},
      {"a ping that cannot be written",
       {{0, Event::kReadStart}, {45, Event::kTick}, {46, Event::kReadEnd}, {90, Event::kTick}},
       {Step::kPing, Step::kWriteStuck},
       std::nullopt,
       /*pings_hang=*/true},
      {"writes that finish",
       {{0, Event::kReadStart},
        {10, Event::kWriteStart},
        {40, Event::kWriteEnd},
        {45, Event::kTick},
        {46, Event::kAnswer},
        {60, Event::kWriteStart},
        {90, Event::kTick},
        {100, Event::kWriteEnd}},
       {Step::kPing, Step::kPing},
       135},
      {"nothing falls due while an answer waits for a reader",
       {{0, Event::kReadStart}, {45, Event::kTick}, {46, Event::kReadEnd}},
       {Step::kPing},
       std::nullopt},
      {"a read in progress brings the answer's deadline back",
       {{0, Event::kReadStart},
        {45, Event::kTick},
        {55, Event::kReadEnd},
        {100, Event::kReadStart}},
       {Step::kPing},
       135},
  };
  for (const Case& c : cases) {
    KeepAlive keep_alive(kBound, kStart);
    std::vector<Step> steps;
    for (const Event& e : c.events) {
      const base::SteadyTime now = At(e.at);
      switch (e.kind) {
        case Event::kTick:
          steps.push_back(keep_alive.Tick(now));
          if (steps.back() == Step::kPing && !c.pings_hang) {
            keep_alive.WriteEnded(KeepAlive::Write::kPing);
          }
          break;
        case Event::kAnswer:
          keep_alive.Pong(keep_alive.PingPayload());
          break;
        case Event::kPong:
          keep_alive.Pong(e.pong);
          break;
        case Event::kReadStart:
          keep_alive.ReadStarted(now);
          break;
        case Event::kReadEnd:
          keep_alive.ReadEnded(now);
          break;
        case Event::kWriteStart:
          keep_alive.WriteStarted(KeepAlive::Write::kMessage, now);
          break;
        case Event::kWriteEnd:
          keep_alive.WriteEnded(KeepAlive::Write::kMessage);
          break;
      }
    }
    EXPECT_EQ(steps, c.steps) << c.name;
    const bool over = steps.back() == Step::kNoAnswer || steps.back() == Step::kWriteStuck;
    if (!over) {
      EXPECT_EQ(keep_alive.Due(), c.due ? std::optional(At(*c.due)) : std::nullopt) << c.name;
    }
  }
}

TEST(KeepAlive, EveryPingCarriesItsOwnPayload) {
  KeepAlive keep_alive(kBound, kStart);
  std::vector<std::string> payloads;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(keep_alive.Tick(kStart + i * kBound), Step::kPing);
    keep_alive.WriteEnded(KeepAlive::Write::kPing);
    payloads.push_back(keep_alive.PingPayload());
    EXPECT_EQ(payloads.back().size(), 8u);
    keep_alive.Pong(payloads.back());
  }
  EXPECT_NE(payloads[0], payloads[1]);
  EXPECT_NE(payloads[1], payloads[2]);
  EXPECT_NE(payloads[0], payloads[2]);
}

}  // namespace
}  // namespace quorlet::node::net
