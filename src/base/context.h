// Cancellation contexts: a context ends when it is cancelled, when its
// deadline passes or when its parent ends. Every blocking wait takes one:
// condition waits through Token(), descriptor waits by polling WakeFd().
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/clock.h"
#include "base/result.h"

namespace quorlet::base {

inline const Error kCanceled{"context canceled"};
inline const Error kDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  // The background context: never ends.
  Context();

  bool Done() const;
  // Ok while the context lives; kCanceled or kDeadlineExceeded once it ended.
  Status Err() const;
  // Stops when the context ends; for std::condition_variable_any waits.
  std::stop_token Token() const;
  // A descriptor that becomes readable when the context ends (-1 for the
  // background context). Owned by the context; valid while it lives.
  int WakeFd() const;
  std::optional<WallTime> Deadline() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithTimeout(const Context&, Duration,
                                                               Clock&);
  friend Context WithoutCancel(const Context&);
};

using CancelFunc = std::function<void()>;

// A child that also ends when cancel is called. Cancel is idempotent.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends with kDeadlineExceeded once d has passed on clock.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration d,
                                           Clock& clock = SystemClock());
// A context that never ends, for work that must finish after its caller's
// context was cancelled.
Context WithoutCancel(const Context& parent);

// Waits on cv until pred() holds or ctx ends; returns pred().
template <class Lock, class Pred>
bool WaitFor(const Context& ctx, std::condition_variable_any& cv, Lock& lock, Pred pred) {
  return cv.wait(lock, ctx.Token(), std::move(pred));
}

// Sleeps for d on clock; fails with the context's error when it ends first.
Status Sleep(const Context& ctx, Clock& clock, Duration d);

}  // namespace quorlet::base
