#include "base/event.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

#include "base/context.h"

namespace quorlet::base {

void Event::Wait() const { WaitAny({Token()}); }

Status Event::Wait(const Context& ctx) const {
  if (WaitAny({Token(), ctx.Token()}) == 0) return Ok();
  return ctx.Err();
}

size_t WaitAny(std::initializer_list<std::stop_token> tokens) {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;  // guarded by mu
  std::function<void()> wake = [&] {
    std::lock_guard lock(mu);
    woken = true;
    cv.notify_all();
  };
  {
    // Declared after mu and cv, so every callback is gone (and none still
    // runs) before they are.
    std::list<std::stop_callback<std::function<void()>>> callbacks;
    for (const std::stop_token& token : tokens) callbacks.emplace_back(token, wake);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return woken; });
  }
  size_t index = 0;
  for (const std::stop_token& token : tokens) {
    if (token.stop_requested()) return index;
    ++index;
  }
  return index;
}

}  // namespace quorlet::base
