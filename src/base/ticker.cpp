#include "base/ticker.h"

#include <mutex>

namespace quorlet::base {

// Shared with the pending timer's function, which may run while the ticker
// is being stopped.
struct Ticker::State {
  State(Clock& c, Duration p) : clock(c), period(p) {}

  // Schedules the tick due at `next`; called with mu held.
  static void Arm(const std::shared_ptr<State>& state);

  Clock& clock;
  const Duration period;
  const std::shared_ptr<TickQueue> queue = std::make_shared<TickQueue>(1);
  std::mutex mu;
  SteadyTime next;               // guarded by mu: the next tick's due time
  std::unique_ptr<Timer> timer;  // guarded by mu
  bool stopped = false;          // guarded by mu
};

void Ticker::State::Arm(const std::shared_ptr<State>& state) {
  std::weak_ptr<State> weak = state;
  state->timer = state->clock.AfterFunc(state->next - state->clock.Steady(), [weak] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(s->mu);
    if (s->stopped) return;
    s->queue->TrySend(s->clock.Now());
    // Ticks keep to their schedule; missed ones are skipped, not bunched.
    const SteadyTime now = s->clock.Steady();
    while (s->next <= now) s->next = AddSaturated(s->next, s->period);
    Arm(s);
  });
}

Ticker::Ticker(Clock& clock, Duration period) : state_(std::make_shared<State>(clock, period)) {
  std::lock_guard lock(state_->mu);
  state_->next = AddSaturated(clock.Steady(), period);
  State::Arm(state_);
}

Ticker::~Ticker() { Stop(); }

std::shared_ptr<TickQueue> Ticker::C() const { return state_->queue; }

void Ticker::Stop() {
  std::lock_guard lock(state_->mu);
  state_->stopped = true;
  if (state_->timer) state_->timer->Stop();
}

}  // namespace quorlet::base
