/*
 * Turns a clock's callbacks into one-shot timers whose firing closes a latch.
 */
#include "node/term/timers.h"

namespace quorlet::node::term {
namespace {

class RealTimer final : public Timer {
 public:
  RealTimer(base::Clock& clock, base::Duration d)
      : timer_(clock.AfterFunc(d, [fired = fired_] { fired.Close(); })) {}

  Latch C() const override { return fired_; }
  bool Stop() override { return timer_->Stop(); }

 private:
  // Must stay declared before timer_, whose initializer copies it into the callback.
  Latch fired_;
  std::unique_ptr<base::Timer> timer_;
};

}  // namespace

std::unique_ptr<Timer> RealTimers::NewTimer(base::Duration d) {
  return std::make_unique<RealTimer>(clock_, d);
}

}  // namespace quorlet::node::term
