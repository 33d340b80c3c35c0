// The pump's life-cycle task: disconnect grace, abort, kill, and the end
// sequence after the process's exit.
#include "node/term/terminal_internal.h"

namespace quorlet::node::term {

struct Terminal::LifeCycle {
  bool aborted = false;
  bool grace_started = false;
  bool watch_ctx = true;
  std::optional<ArmedTimer> grace;
  std::optional<ArmedTimer> kill;
};

namespace {

void Forget(std::optional<ArmedTimer>& timer) {
  if (timer) timer->Stop();
  timer.reset();
}

}  // namespace

void Terminal::Run() {
  LifeCycle life;
  // Lives for the whole run, so the context's end wakes every wait below.
  std::stop_callback<std::function<void()>> ctx_wake(ctx_.Token(), [this] { Notify(); });
  enum class Wake { kKill, kGrace, kDisconnect, kStop, kCanceled, kExit };
  for (;;) {
    Wake wake;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] {
        return (life.kill && life.kill->Fired()) || (life.grace && life.grace->Fired()) ||
               disconnect_ || stop_ || (life.watch_ctx && ctx_.Done()) || exit_queue_;
      });
      if (life.kill && life.kill->Fired()) {
        wake = Wake::kKill;
      } else if (life.grace && life.grace->Fired()) {
        wake = Wake::kGrace;
      } else if (disconnect_) {
        disconnect_ = false;
        wake = Wake::kDisconnect;
      } else if (stop_) {
        stop_ = false;
        wake = Wake::kStop;
      } else if (life.watch_ctx && ctx_.Done()) {
        wake = Wake::kCanceled;
      } else {
        wake = Wake::kExit;
      }
    }
    switch (wake) {
      case Wake::kKill:
        (void)process_->Signal(kSigKill);
        life.kill.reset();
        break;
      case Wake::kDisconnect:
        // The first disconnect starts the only grace period there will be.
        if (!life.grace_started && !life.aborted) {
          life.grace_started = true;
          life.grace.emplace(*timers_, kGracePeriod, [this] { Notify(); });
        }
        break;
      case Wake::kCanceled:
        life.watch_ctx = false;
        AbortStep(life);
        break;
      case Wake::kGrace:
      case Wake::kStop:
        AbortStep(life);
        break;
      case Wake::kExit:
        EndSequence(life);
        return;
    }
  }
}

void Terminal::AbortStep(LifeCycle& life) {
  if (life.aborted) return;
  life.aborted = true;
  Forget(life.grace);
  close_abort_();
  Notify();
  (void)process_->Signal(kSigHup);
  (void)process_->Close();
  life.kill.emplace(*timers_, kKillDelay, [this] { Notify(); });
}

void Terminal::EndSequence(LifeCycle& life) {
  Exit exit;
  {
    std::lock_guard lock(mu_);
    exit_ = *exit_queue_;
    exit = exit_;
  }

  // Let the output run to its end: a drainer hands out what the terminal
  // still buffers; any other process is closed shortly after its exit.
  std::optional<ArmedTimer> drain;
  if (!life.aborted) {
    if (auto* drainer = dynamic_cast<OutputDrainer*>(process_.get())) {
      drainer->FinishOutput();
    } else {
      drain.emplace(*timers_, kDrainDelay, [this] { Notify(); });
    }
  }
  // A pending disconnect or stop request, taken from its slot.
  auto take_request_locked = [this] {
    if (!disconnect_ && !stop_) return false;
    if (disconnect_) {
      disconnect_ = false;
    } else {
      stop_ = false;
    }
    return true;
  };
  for (;;) {
    bool request = false;
    bool canceled = false;
    bool drain_fired = false;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] {
        return output_finished_ || disconnect_ || stop_ || (life.watch_ctx && ctx_.Done()) ||
               (drain && drain->Fired());
      });
      request = take_request_locked();
      canceled = !request && life.watch_ctx && ctx_.Done();
      drain_fired = !request && !canceled && drain && drain->Fired();
      if (!request && !canceled && !drain_fired) break;
    }
    if (canceled) life.watch_ctx = false;
    if (request || canceled) {
      // No grace period once the process has exited.
      AbortStep(life);
    } else {
      (void)process_->Close();
      drain.reset();
    }
  }
  Forget(drain);

  Event final_event{secret::Secret(), std::move(exit)};
  if (life.aborted) {
    (void)events_->TrySend(std::move(final_event));
  } else {
    // Waits for the owner, unless a disconnect, a stop or the context's end
    // comes first: then the terminal is aborted and the exit not delivered.
    auto [deliver, interrupt] = base::WithCancel(ctx_);
    {
      std::lock_guard lock(mu_);
      if (disconnect_ || stop_) {
        interrupt();
      } else {
        interrupt_exit_delivery_ = interrupt;
      }
    }
    auto sent = events_->Send(deliver, std::move(final_event));
    {
      std::lock_guard lock(mu_);
      interrupt_exit_delivery_ = nullptr;
      if (!sent) take_request_locked();
    }
    if (!sent) {
      if (ctx_.Done()) life.watch_ctx = false;
      AbortStep(life);
    }
    interrupt();
  }

  // A group that outlived the hang-up gets its kill when the timer fires.
  if (life.aborted && life.kill) {
    auto* group = dynamic_cast<ProcessGroup*>(process_.get());
    if (group != nullptr && group->GroupAlive()) {
      life.kill->Wait();
      if (group->GroupAlive()) (void)process_->Signal(kSigKill);
    }
  }
  if (!life.aborted) {
    close_abort_();
    Notify();
  }
  (void)process_->Close();
  workers_.Wait();
  done_.Set();
  Notify();
  events_->Close();
  Forget(life.grace);
  Forget(life.kill);
}

}  // namespace quorlet::node::term
