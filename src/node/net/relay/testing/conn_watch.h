// The relay connection as the node uses it, watched at the dialer seam: the
// transport frames its reader took, whether a read or a write is under way,
// and the timers of its keep-alive. A test on a fake clock moves the clock only when the node's work is
// where the test means it to be; otherwise a jump would count as time a
// read or a write of the node took, which no real clock does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "node/net/relay/relay_config.h"

namespace quorlet::node::net::testing {

class ConnWatch {
 public:
  explicit ConnWatch(base::Clock& clock);

  // Dials websockets whose keep-alive runs on the clock and watches the
  // connection of the latest dial; the connections may outlive the watch.
  RelayDialer Dialer() const;

  // Waits until the reader asked for the next message and that read took
  // its start from the clock.
  bool WaitReading();
  // Waits until the reader took `frames` transport frames and asks for no
  // more: something holds it up.
  bool WaitReaderHeldAfter(size_t frames);
  // Waits until no write is under way.
  bool WaitNoWrite();
  // Waits until the connection's keep-alive set `n` timers since the dial:
  // it set one each time it looked at the connection and found a time of
  // its own to look again.
  bool WaitKeepAliveTimers(size_t n);

 private:
  class Conn;
  class TimingClock;
  struct Seen {
    explicit Seen(base::Clock& c) : clock(c) {}
    base::Clock& clock;
    std::mutex mu;
    std::condition_variable cv;
    // Of the latest connection; guarded by mu.
    size_t dials = 0;
    std::thread::id reader;
    bool reading = false;
    bool read_timed = false;  // the read under way asked the clock
    size_t writes = 0;
    size_t transport_frames = 0;
    size_t timers = 0;
  };

  const std::shared_ptr<Seen> seen_;
  const std::shared_ptr<base::Clock> clock_;
};

}  // namespace quorlet::node::net::testing
