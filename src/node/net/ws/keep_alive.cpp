/*
 * Judges a connection by elapsed time alone: an unanswered ping, an unfinished message or ping
 * write, and the time of the next ping. The read, write and pong calls move that state between
 * ticks. Tick turns it into one step, and Due derives from the same fields when a later Tick can
 * have something to decide.
 */
#include "node/net/ws/keep_alive.h"

#include <algorithm>

namespace quorlet::node::net {
namespace {

void Earliest(std::optional<base::SteadyTime>& due, base::SteadyTime t) {
  if (!due || t < *due) due = t;
}

}  // namespace

KeepAlive::KeepAlive(base::Duration bound, base::SteadyTime start)
    : bound_(bound), next_ping_(start + bound) {}

KeepAlive::Step KeepAlive::Tick(base::SteadyTime now) {
  if (!answered_ && ReadingSincePing(now) >= bound_) return Step::kNoAnswer;
  for (const std::optional<base::SteadyTime>& since : {message_since_, ping_since_}) {
    if (since && now - *since >= bound_) return Step::kWriteStuck;
  }
  if (!answered_ || now < next_ping_) return Step::kNone;
  // Eight bytes of a counter: no two pings of a connection carry the same.
  ++pings_;
  payload_.assign(8, '\0');
  // Most significant byte first: the first ping carries seven zero bytes and then a 1.
  for (int i = 0; i < 8; ++i) payload_[7 - i] = static_cast<char>(pings_ >> (8 * i));
  answered_ = false;
  pinged_at_ = now;
  next_ping_ = now + bound_;
  read_time_ = base::Duration::zero();
  // A read still in progress starts over at the ping, or the time before it would count against
  // the new answer.
  if (reading_since_) reading_since_ = now;
  ping_since_ = now;
  return Step::kPing;
}

void KeepAlive::Pong(std::string_view payload) {
  if (answered_ || payload != payload_) return;
  answered_ = true;
  // The relay has the ping, whenever its write reports back.
  ping_since_.reset();
}

void KeepAlive::ReadStarted(base::SteadyTime now) {
  // A read asked for before the ping counts only from the ping on.
  reading_since_ = std::max(now, pinged_at_);
}

void KeepAlive::ReadEnded(base::SteadyTime now) {
  if (reading_since_) read_time_ += now - *reading_since_;
  reading_since_.reset();
}

void KeepAlive::WriteStarted(Write write, base::SteadyTime now) {
  (write == Write::kMessage ? message_since_ : ping_since_) = now;
}

void KeepAlive::WriteEnded(Write write) {
  (write == Write::kMessage ? message_since_ : ping_since_).reset();
}

std::optional<base::SteadyTime> KeepAlive::Due() const {
  std::optional<base::SteadyTime> due;
  for (const std::optional<base::SteadyTime>& since : {message_since_, ping_since_}) {
    if (since) Earliest(due, *since + bound_);
  }
  if (answered_) {
    Earliest(due, next_ping_);
  } else if (reading_since_) {
    // With a bound of 45 s, 10 s already read and a read resumed at 100 s, 35 s remain and the
    // deadline is 135 s.
    Earliest(due, *reading_since_ + (bound_ - read_time_));
  }
  return due;
}

base::Duration KeepAlive::ReadingSincePing(base::SteadyTime now) const {
  base::Duration total = read_time_;
  // A read may have been given a start later than now; the clamp keeps it from reducing the total.
  if (reading_since_) total += std::max(base::Duration::zero(), now - *reading_since_);
  return total;
}

}  // namespace quorlet::node::net
