// A running pump timer that wakes the pump's monitor when it fires, so a
// task can wait for it together with everything else on the monitor.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "base/timers.h"

namespace quorlet::node::term {

class ArmedTimer {
 public:
  // `wake` runs on the firing thread; it must not need anything that the
  // owner holds while it destroys this timer.
  ArmedTimer(base::Timers& timers, base::Duration d, std::function<void()> wake)
      : timer_(timers.NewTimer(d)), fired_(timer_->C()), wake_(fired_.Token(), std::move(wake)) {}

  bool Fired() const { return fired_.IsSet(); }
  void Wait() const { fired_.Wait(); }
  bool Stop() { return timer_->Stop(); }

 private:
  std::unique_ptr<base::Timer> timer_;
  base::Event fired_;
  std::stop_callback<std::function<void()>> wake_;
};

}  // namespace quorlet::node::term
