#include "node/metrics/ticker.h"

#include <mutex>

namespace quorlet::node::metrics {
namespace {

class RealTicker : public Ticker {
 public:
  RealTicker(base::Clock& clock, base::Duration period)
      : state_(std::make_shared<State>(clock, period)) {
    std::lock_guard lock(state_->mu);
    state_->next = clock.Steady() + period;
    Arm(state_);
  }
  ~RealTicker() override { Stop(); }

  std::shared_ptr<TickQueue> C() const override { return state_->queue; }

  void Stop() override {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    if (state_->timer) state_->timer->Stop();
  }

 private:
  struct State {
    State(base::Clock& c, base::Duration p) : clock(c), period(p) {}
    base::Clock& clock;
    const base::Duration period;
    const std::shared_ptr<TickQueue> queue = std::make_shared<TickQueue>(1);
    std::mutex mu;
    base::SteadyTime next;               // guarded by mu: the next tick's due time
    std::unique_ptr<base::Timer> timer;  // guarded by mu
    bool stopped = false;                // guarded by mu
  };

  // Schedules the tick due at state->next; called with state->mu held.
  static void Arm(const std::shared_ptr<State>& state) {
    std::weak_ptr<State> weak = state;
    state->timer = state->clock.AfterFunc(state->next - state->clock.Steady(), [weak] {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard lock(s->mu);
      if (s->stopped) return;
      s->queue->TrySend(s->clock.Now());
      // Ticks keep to their schedule; missed ones are skipped, not bunched.
      const base::SteadyTime now = s->clock.Steady();
      while (s->next <= now) s->next += s->period;
      Arm(s);
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<Ticker> RealTimers::NewTicker(base::Duration period) {
  return std::make_unique<RealTicker>(clock_, period);
}

}  // namespace quorlet::node::metrics
