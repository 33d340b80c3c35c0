// When the relay counts as gone. The connection pings on its own schedule,
// whatever the relay sends, and gives up when a ping stays unanswered or a
// write stays unfinished for the bound: a relay that stopped reading may
// still send pings, pongs of its own or a frame byte by byte, and none of
// that is an answer. Only time spent reading counts against an answer: a
// reader held up by the node's own back-pressure cannot see the pong, and
// the relay is not to blame for that. Time comes from the caller, so the
// rules run without a clock of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace quorlet::node::net {

class KeepAlive {
 public:
  enum class Step {
    kNone,
    // Send a ping with PingPayload(); it is a write in flight from now.
    kPing,
    // The relay answered no ping in time: the connection is over.
    kNoAnswer,
    // A write did not finish in time: the connection is over.
    kWriteStuck,
  };
  enum class Write { kMessage, kPing };

  // The first ping goes out one bound after `start`.
  KeepAlive(base::Duration bound, base::SteadyTime start);

  Step Tick(base::SteadyTime now);
  // Unique per ping; an answer counts only when it carries exactly this.
  const std::string& PingPayload() const { return payload_; }
  void Pong(std::string_view payload);
  // `now` may be when the read was asked for, earlier than the last Tick.
  void ReadStarted(base::SteadyTime now);
  void ReadEnded(base::SteadyTime now);
  void WriteStarted(Write write, base::SteadyTime now);
  void WriteEnded(Write write);
  // When Tick must run next; none while nothing can fall due, that is
  // while a ping awaits its answer, no read runs and nothing is written.
  std::optional<base::SteadyTime> Due() const;

 private:
  base::Duration ReadingSincePing(base::SteadyTime now) const;

  const base::Duration bound_;
  base::SteadyTime next_ping_;
  base::SteadyTime pinged_at_{};
  uint64_t pings_ = 0;
  std::string payload_;
  bool answered_ = true;
  // Reading time since the last ping: what has ended, and when the read
  // in progress (if any) began counting.
  base::Duration read_time_{0};
  std::optional<base::SteadyTime> reading_since_;
  std::optional<base::SteadyTime> message_since_;
  std::optional<base::SteadyTime> ping_since_;
};

}  // namespace quorlet::node::net
