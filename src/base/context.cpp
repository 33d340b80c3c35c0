/*
 * Implements contexts as shared states linked to their parents through stop callbacks. Cancel
 * records the reason and then requests the stop, which runs the children's callbacks and the write
 * to the wake descriptor on the calling thread before it returns. Timers, cancel functions and
 * parent callbacks hold weak references, so none of them keeps a state alive; a child holds its
 * parent strongly. The background state has no stop state and never ends.
 */
#include "base/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>

namespace quorlet::base {

struct Context::State {
  std::stop_source source;
  mutable std::mutex mu;
  std::optional<Error> err;           // guarded by mu; set before the stop
  std::optional<WallTime> deadline;
  std::shared_ptr<State> parent;      // keeps the parent's stop state alive
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
  std::unique_ptr<Timer> timer;
  int wake_fd = -1;                   // guarded by mu; created on first use
  std::optional<std::stop_callback<std::function<void()>>> wake_link;

  State() = default;
  explicit State(std::nostopstate_t) : source(std::nostopstate) {}

  ~State() {
    // Removing a callback waits for one running on another thread, so no write can reach wake_fd
    // after it is closed.
    wake_link.reset();
    parent_link.reset();
    if (wake_fd >= 0) close(wake_fd);
  }

  void Cancel(const Error& why) {
    {
      std::lock_guard lock(mu);
      // The first reason stays: a cancel after a time-out changes nothing.
      if (err) return;
      err = why;
    }
    // Outside the lock, because a child's callback locks this mu to read err.
    source.request_stop();
  }
};

namespace {

std::shared_ptr<Context::State> Background() {
  static auto state = std::make_shared<Context::State>(std::nostopstate);
  return state;
}

}  // namespace

Context::Context() : state_(Background()) {}
Context::Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

bool Context::Done() const { return state_->source.stop_requested(); }

Status Context::Err() const {
  if (!Done()) return {};
  std::lock_guard lock(state_->mu);
  return Fail(state_->err.value_or(kCanceled));
}

std::stop_token Context::Token() const { return state_->source.get_token(); }

std::optional<WallTime> Context::Deadline() const { return state_->deadline; }

int Context::WakeFd() const {
  if (!state_->source.stop_possible()) return -1;
  std::lock_guard lock(state_->mu);
  if (state_->wake_fd < 0) {
    state_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wake_fd < 0) return -1;
    int fd = state_->wake_fd;
    // If the context has already ended, this runs the callback at once with mu held, so the
    // callback uses its own copy of fd and takes no lock.
    state_->wake_link.emplace(state_->source.get_token(), std::function<void()>([fd] {
                                uint64_t one = 1;
                                // A full counter is still readable; nothing to do on failure.
                                [[maybe_unused]] auto n = write(fd, &one, sizeof one);
                              }));
  }
  return state_->wake_fd;
}

namespace {

std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent) {
  auto child = std::make_shared<Context::State>();
  child->deadline = parent->deadline;
  if (parent->source.stop_possible()) {
    child->parent = parent;
    std::weak_ptr<Context::State> weak = child;
    std::weak_ptr<Context::State> weak_parent = parent;
    // Runs at once if the parent has already ended, so the child is then returned cancelled, with
    // the parent's reason.
    child->parent_link.emplace(parent->source.get_token(), std::function<void()>([weak, weak_parent] {
      auto c = weak.lock();
      auto p = weak_parent.lock();
      if (!c || !p) return;
      Error why = kCanceled;
      {
        std::lock_guard lock(p->mu);
        if (p->err) why = *p->err;
      }
      c->Cancel(why);
    }));
  }
  return child;
}

CancelFunc CancelOf(const std::shared_ptr<Context::State>& state) {
  std::weak_ptr<Context::State> weak = state;
  return [weak] {
    if (auto s = weak.lock()) s->Cancel(kCanceled);
  };
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto child = NewChild(parent.state_);
  CancelFunc cancel = CancelOf(child);
  return {Context(std::move(child)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration d, Clock& clock) {
  auto child = NewChild(parent.state_);
  WallTime due = clock.Now() + std::chrono::duration_cast<WallTime::duration>(d);
  // A child can shorten its parent's deadline but not extend it.
  if (!child->deadline || due < *child->deadline) child->deadline = due;
  CancelFunc cancel = CancelOf(child);
  if (d <= Duration::zero()) {
    child->Cancel(kDeadlineExceeded);
  } else {
    std::weak_ptr<Context::State> weak = child;
    child->timer = clock.AfterFunc(d, [weak] {
      if (auto s = weak.lock()) s->Cancel(kDeadlineExceeded);
    });
  }
  return {Context(std::move(child)), std::move(cancel)};
}

// Drops the parent's deadline as well as its cancellation.
Context WithoutCancel(const Context&) { return Context(); }

Status Sleep(const Context& ctx, Clock& clock, Duration d) {
  if (d <= Duration::zero()) return ctx.Err();
  auto [sleep_ctx, cancel] = WithTimeout(ctx, d, clock);
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate never holds, so the wait lasts until sleep_ctx ends, by its time-out or through
  // ctx.
  WaitFor(sleep_ctx, cv, lock, [] { return false; });
  cancel();
  // Asks ctx, not sleep_ctx: after a full sleep of 60 s sleep_ctx holds kDeadlineExceeded, while a
  // live ctx gives success.
  return ctx.Err();
}

}  // namespace quorlet::base
