/*
 * Drives KeepAlive through scripted timelines with made-up times, so no test waits for a real
 * clock. A table gives each timeline's events, the steps its ticks must return and the due time
 * left at the end; one loop replays them all on a fresh object. A second test checks that
 * consecutive pings carry different payloads. Both play the connection's part as well: after a
 * ping step they must report the ping as written, because Tick itself marks it as in flight.
 */
#include "node/net/ws/keep_alive.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorlet::node::net {
namespace {

using namespace std::chrono_literals;
using Step = KeepAlive::Step;

// The bound handed to KeepAlive. The table's times are built around it: a first ping at 45, a
// missing answer at 90.
constexpr base::Duration kStall = 45s;
// An hour past the clock's epoch, which keeps the start apart from the default time KeepAlive
// holds before its first ping. ReadStarted takes the later of the two, so a read begun before any
// ping keeps its own time.
const base::SteadyTime kOpened{std::chrono::hours(1)};

// One thing that happens to a connection, `at` seconds after it opened.
struct Moment {
  // kWriteStart and kWriteEnd stand for message writes; the end of a ping's write is not an event
  // but is reported by the replay loop.
  enum Kind { kTick, kAnswer, kPong, kReadStart, kReadEnd, kWriteStart, kWriteEnd };
  double at;
  Kind kind;
  std::string pong = {};  // kPong: the payload
};

// Events are replayed in the order listed, which need not be the order of their times: one
// timeline ticks at 45 and then starts a read dated 10, as a caller may do with a read it asked
// for earlier.
struct Timeline {
  std::string name;
  std::vector<Moment> events;
  // What the ticks gave, in order.
  std::vector<Step> steps;
  // Seconds from the start to the due time after the last event; none when
  // nothing can fall due.
  std::optional<double> due;
  // The pings stay unwritten; else each is written as soon as it is asked for.
  bool pings_hang = false;
};

// Fractions let an event fall just short of a deadline, such as 44.9 against 45. The expected due
// times are whole seconds, which a double holds exactly, so they can be compared for equality.
base::SteadyTime AtSecond(double seconds) {
  return kOpened + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
}

// kAnswer is the relay's pong to the node's last ping.
TEST(KeepAlive, EndsTheConnectionOnlyWhenTheRelayLeavesItsPingsOrWritesHanging) {
  // The deadlines follow from the 45 s bound. When reading stops at 50 after a ping at 45, 5 s are
  // used up; resumed at 400, the answer is still in time at 439 (44 s) and overdue at 440 (45 s).
  // A message write begun at 10 is stuck at 55, not at 54.9. The binary payloads are built with an
  // explicit length because they contain zero bytes, at which a plain literal would end; the
  // nine-byte one is the right payload with a byte too many.
  const Timeline timelines[] = {
      {"answered pings keep an idle link",
       {{0, Moment::kReadStart},
        {45, Moment::kTick},
        {45.5, Moment::kAnswer},
        {90, Moment::kTick},
        {134, Moment::kAnswer},
        {135, Moment::kTick},
        {135.2, Moment::kAnswer},
        {180, Moment::kTick}},
       {Step::kPing, Step::kPing, Step::kPing, Step::kPing},
       225},
      {"the first ping goes out a bound after the start, not before",
       {{0, Moment::kReadStart}, {44.9, Moment::kTick}},
       {Step::kNone},
       45},
      {"no answer within the bound of reading",
       {{0, Moment::kReadStart}, {45, Moment::kTick}, {89.9, Moment::kTick}, {90, Moment::kTick}},
       {Step::kPing, Step::kNone, Step::kNoAnswer},
       std::nullopt},
      {"traffic from the relay is no answer",
       {{0, Moment::kReadStart},
        {45, Moment::kTick},
        {50, Moment::kReadEnd},
        {50, Moment::kReadStart},
        {70, Moment::kReadEnd},
        {70, Moment::kReadStart},
        {90, Moment::kTick}},
       {Step::kPing, Step::kNoAnswer},
       std::nullopt},
      {"a pong with another payload is no answer",
       {{0, Moment::kReadStart},
        {45, Moment::kTick},
        {50, Moment::kPong, ""},
        {60, Moment::kPong, std::string(8, '\0')},
        {70, Moment::kPong, std::string("\0\0\0\0\0\0\0\x02", 8)},
        {80, Moment::kPong, std::string("\0\0\0\0\0\0\0\x01\x00", 9)},
        {90, Moment::kTick}},
       {Step::kPing, Step::kNoAnswer},
       std::nullopt},
      {"a pong before any ping is no answer",
       {{0, Moment::kReadStart},
        {10, Moment::kPong, std::string("\0\0\0\0\0\0\0\x01", 8)},
        {45, Moment::kTick},
        {90, Moment::kTick}},
       {Step::kPing, Step::kNoAnswer},
       std::nullopt},
      {"time the node does not read does not count against the answer",
       {{0, Moment::kReadStart},
        {45, Moment::kTick},
        {50, Moment::kReadEnd},
        {90, Moment::kTick},
        {400, Moment::kTick},
        {400, Moment::kReadStart},
        {439, Moment::kTick},
        {440, Moment::kTick}},
       {Step::kPing, Step::kNone, Step::kNone, Step::kNone, Step::kNoAnswer},
       std::nullopt},
      {"a read asked for before the ping counts from the ping",
       {{45, Moment::kTick}, {10, Moment::kReadStart}, {89, Moment::kTick}, {90, Moment::kTick}},
       {Step::kPing, Step::kNone, Step::kNoAnswer},
       std::nullopt},
      {"a reader held up finds the answer when it reads again",
       {{0, Moment::kReadStart},
        {45, Moment::kTick},
        {45.1, Moment::kReadEnd},
        {300, Moment::kReadStart},
        {300, Moment::kAnswer},
        {300, Moment::kTick}},
       {Step::kPing, Step::kPing},
       345},
      {"a write that does not finish",
       {{0, Moment::kReadStart},
        {10, Moment::kWriteStart},
        {45, Moment::kTick},
        {45.5, Moment::kAnswer},
        {54.9, Moment::kTick},
        {55, Moment::kTick}},
       {Step::kPing, Step::kNone, Step::kWriteStuck},
       std::nullopt},
      {"a write that does not finish while the reader is held up",
       {{0, Moment::kReadStart},
        {45, Moment::kTick},
        {46, Moment::kReadEnd},
        {100, Moment::kWriteStart},
        {145, Moment::kTick}},
       {Step::kPing, Step::kWriteStuck},
       std::nullopt},
      {"a ping that cannot be written",
       {{0, Moment::kReadStart}, {45, Moment::kTick}, {46, Moment::kReadEnd}, {90, Moment::kTick}},
       {Step::kPing, Step::kWriteStuck},
       std::nullopt,
       /*pings_hang=*/true},
      {"writes that finish",
       {{0, Moment::kReadStart},
        {10, Moment::kWriteStart},
        {40, Moment::kWriteEnd},
        {45, Moment::kTick},
        {46, Moment::kAnswer},
        {60, Moment::kWriteStart},
        {90, Moment::kTick},
        {100, Moment::kWriteEnd}},
       {Step::kPing, Step::kPing},
       135},
      {"nothing falls due while an answer waits for a reader",
       {{0, Moment::kReadStart}, {45, Moment::kTick}, {46, Moment::kReadEnd}},
       {Step::kPing},
       std::nullopt},
      {"a read in progress brings the answer's deadline back",
       {{0, Moment::kReadStart},
        {45, Moment::kTick},
        {55, Moment::kReadEnd},
        {100, Moment::kReadStart}},
       {Step::kPing},
       135},
  };
  for (const Timeline& c : timelines) {
    KeepAlive keep_alive(kStall, kOpened);
    std::vector<Step> steps;
    for (const Moment& e : c.events) {
      const base::SteadyTime now = AtSecond(e.at);
      switch (e.kind) {
        case Moment::kTick:
          steps.push_back(keep_alive.Tick(now));
          // Without this the ping would count as a write in flight. The timeline that stops
          // reading at 50 would then end at 90 with kWriteStuck, where kNone is expected.
          if (steps.back() == Step::kPing && !c.pings_hang) {
            keep_alive.WriteEnded(KeepAlive::Write::kPing);
          }
          break;
        case Moment::kAnswer:
          keep_alive.Pong(keep_alive.PingPayload());
          break;
        case Moment::kPong:
          keep_alive.Pong(e.pong);
          break;
        case Moment::kReadStart:
          keep_alive.ReadStarted(now);
          break;
        case Moment::kReadEnd:
          keep_alive.ReadEnded(now);
          break;
        case Moment::kWriteStart:
          keep_alive.WriteStarted(KeepAlive::Write::kMessage, now);
          break;
        case Moment::kWriteEnd:
          keep_alive.WriteEnded(KeepAlive::Write::kMessage);
          break;
      }
    }
    EXPECT_EQ(steps, c.steps) << c.name;
    // Needs at least one tick in each timeline, as back() on an empty vector is undefined. Once
    // the connection is over its due time has no meaning, so the table's nullopt in those rows is
    // not compared.
    const bool over = steps.back() == Step::kNoAnswer || steps.back() == Step::kWriteStuck;
    if (!over) {
      EXPECT_EQ(keep_alive.Due(), c.due ? std::optional(AtSecond(*c.due)) : std::nullopt) << c.name;
    }
  }
}

// Each round has to finish the ping's write and answer it, or the next Tick would report a failure
// or hold back the next ping.
TEST(KeepAlive, EveryPingCarriesItsOwnPayload) {
  KeepAlive keep_alive(kStall, kOpened);
  std::vector<std::string> payloads;
  for (int i = 1; i <= 3; ++i) {
    // Ticks land exactly on 45, 90 and 135 s, which is enough: a ping is due as soon as now
    // reaches its time.
    ASSERT_EQ(keep_alive.Tick(kOpened + i * kStall), Step::kPing);
    keep_alive.WriteEnded(KeepAlive::Write::kPing);
    payloads.push_back(keep_alive.PingPayload());
    EXPECT_EQ(payloads.back().size(), 8u);
    keep_alive.Pong(payloads.back());
  }
  // All three pairs are compared, since payloads that merely alternated would pass a check of
  // neighbours.
  EXPECT_NE(payloads[0], payloads[1]);
  EXPECT_NE(payloads[1], payloads[2]);
  EXPECT_NE(payloads[0], payloads[2]);
}

}  // namespace
}  // namespace quorlet::node::net
