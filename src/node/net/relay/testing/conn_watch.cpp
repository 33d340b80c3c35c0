/*
 * Lets a test see what a relay connection is doing, so it moves the fake clock or checks a result
 * only when the threads are where it expects them. The dialer wraps each real websocket in a
 * connection that notes reads and writes, and gives it a clock that notes when it is asked. All of
 * them write to one shared record under its mutex and notify its condition variable, on which the
 * Wait methods block. The record describes the latest dial only and starts afresh with each one.
 */
#include "node/net/relay/testing/conn_watch.h"

#include <string>
#include <utility>

#include "node/net/relay/testing/relay_test_support.h"
#include "node/net/ws/websocket_dialer.h"
#include "wire/frame.h"

namespace quorlet::node::net::testing {

// The clock the connections see: it notes when the reader, inside a read,
// takes the read's start time, and counts the timers set on it, which only
// the keep-alive sets.
class ConnWatch::TimingClock final : public base::Clock {
 public:
  explicit TimingClock(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}

  base::WallTime Now() const override { return seen_->clock.Now(); }
  base::SteadyTime Steady() const override {
    const base::SteadyTime now = seen_->clock.Steady();
    std::lock_guard lock(seen_->mu);
    // Other threads also ask for the time, so only the reader's own question during its read
    // counts.
    if (seen_->reading && seen_->reader == std::this_thread::get_id()) {
      seen_->read_timed = true;
      seen_->cv.notify_all();
    }
    return now;
  }
  std::unique_ptr<base::Timer> AfterFunc(base::Duration d, std::function<void()> fn) override {
    // The timer is set before it is counted, so a test woken by the count can advance the clock
    // and have it fire.
    std::unique_ptr<base::Timer> timer = seen_->clock.AfterFunc(d, std::move(fn));
    std::lock_guard lock(seen_->mu);
    ++seen_->timers;
    seen_->cv.notify_all();
    return timer;
  }

 private:
  const std::shared_ptr<Seen> seen_;
};

class ConnWatch::Conn final : public WebSocketConn {
 public:
  Conn(std::shared_ptr<Seen> seen, size_t dial, std::unique_ptr<WebSocketConn> conn)
      : seen_(std::move(seen)), dial_(dial), conn_(std::move(conn)) {}

  base::Status Close(uint16_t code, std::string_view reason) override {
    return conn_->Close(code, reason);
  }

  base::Result<Message> Read(const base::Context& ctx) override {
    Update([](Seen& s) {
      s.reader = std::this_thread::get_id();
      s.reading = true;
      // Cleared for each read, or the time taken by the previous read would pass for this one's.
      s.read_timed = false;
    });
    base::Result<Message> msg = conn_->Read(ctx);
    // A failed read or a frame that does not decode counts as no transport frame.
    const bool transport = msg && [&] {
      auto frame = wire::DecodeNodeFrame(msg->data);
      return frame && frame->type == wire::kFrameTransport;
    }();
    // The end of the read and the new count appear in one step, so a waiter never sees the frame
    // counted while its read is still open.
    Update([&](Seen& s) {
      s.reading = false;
      s.transport_frames += transport;
    });
    return msg;
  }

  base::Status Write(const base::Context& ctx, MessageType type, base::ByteView data) override {
    // Raised before the write and lowered after it, whether or not it succeeded, so a blocked
    // write stays visible.
    Update([](Seen& s) { ++s.writes; });
    base::Status written = conn_->Write(ctx, type, data);
    Update([](Seen& s) { --s.writes; });
    return written;
  }

 private:
  // Counts only while this is the latest connection.
  template <class F>
  void Update(F f) {
    std::lock_guard lock(seen_->mu);
    // Calls on an older connection may finish after a new dial. A write begun on dial 1 and ended
    // after dial 2 would otherwise lower a count that was already reset.
    if (seen_->dials != dial_) return;
    f(*seen_);
    seen_->cv.notify_all();
  }

  const std::shared_ptr<Seen> seen_;
  const size_t dial_;
  const std::unique_ptr<WebSocketConn> conn_;
};

ConnWatch::ConnWatch(base::Clock& clock)
    : seen_(std::make_shared<Seen>(clock)), clock_(std::make_shared<TimingClock>(seen_)) {}

RelayDialer ConnWatch::Dialer() const {
  // The captures share ownership, so the dialer works after the watch is gone. The socket gets a
  // bare clock pointer, so the watch or a copy of the dialer must outlive it.
  return [seen = seen_, clock = clock_](const base::Context& ctx, const std::string& address)
             -> base::Result<std::unique_ptr<WebSocketConn>> {
    Q_ASSIGN_OR_RETURN(std::unique_ptr<WebSocketConn> conn,
                       DialWebSocket(ctx, address, DialOptions{.clock = clock.get()}));
    std::lock_guard lock(seen->mu);
    // Reached only when the dial succeeded; a failed one leaves the record as it was.
    ++seen->dials;
    seen->reading = false;
    seen->writes = 0;
    seen->transport_frames = 0;
    seen->timers = 0;
    return std::unique_ptr<WebSocketConn>(
        std::make_unique<Conn>(seen, seen->dials, std::move(conn)));
  };
}

bool ConnWatch::WaitReading() {
  std::unique_lock lock(seen_->mu);
  // Being inside the read is not enough: if the clock moved before the reader took its start time,
  // the read would count from the later time.
  return seen_->cv.wait_for(lock, kTestWait,
                            [&] { return seen_->reading && seen_->read_timed; });
}

bool ConnWatch::WaitReaderHeldAfter(size_t frames) {
  std::unique_lock lock(seen_->mu);
  // This also holds briefly between two ordinary reads, so `frames` should be the count at which
  // the reader is expected to stall.
  return seen_->cv.wait_for(lock, kTestWait,
                            [&] { return seen_->transport_frames >= frames && !seen_->reading; });
}

bool ConnWatch::WaitNoWrite() {
  std::unique_lock lock(seen_->mu);
  // True at once when no write has begun.
  return seen_->cv.wait_for(lock, kTestWait, [&] { return seen_->writes == 0; });
}

bool ConnWatch::WaitKeepAliveTimers(size_t n) {
  std::unique_lock lock(seen_->mu);
  return seen_->cv.wait_for(lock, kTestWait, [&] { return seen_->timers >= n; });
}

}  // namespace quorlet::node::net::testing
