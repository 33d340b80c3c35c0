// Bounded queues between threads, and a count of tasks to wait for. A full
// Chan blocks its producer: back-pressure is real. Every blocking call of a
// Chan takes a Context.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace quorlet::base {

inline const Error kErrChanClosed{"channel closed"};

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks while the queue is full; fails with the context's error or
  // kErrChanClosed.
  Status Send(const Context& ctx, T value) {
    std::unique_lock lock(mu_);
    WaitFor(ctx, cv_, lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return Fail(kErrChanClosed);
    if (items_.size() >= capacity_) return ctx.Err();
    items_.push_back(std::move(value));
    cv_.notify_all();
    return {};
  }

  bool TrySend(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }

  // The next item; empty once the channel is closed and drained; the
  // context's error when it ends first.
  Result<std::optional<T>> Recv(const Context& ctx) {
    std::unique_lock lock(mu_);
    WaitFor(ctx, cv_, lock, [&] { return closed_ || !items_.empty(); });
    if (!items_.empty()) return PopLocked();
    if (closed_) return std::optional<T>();
    return Fail(ctx.Err().error());
  }

  std::optional<T> TryRecv() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    return PopLocked();
  }

  // Wakes every waiter; queued items can still be received.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  size_t Capacity() const { return capacity_; }

 private:
  std::optional<T> PopLocked() {
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    cv_.notify_all();
    return v;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;  // guarded by mu_
  bool closed_ = false;  // guarded by mu_
};

// A count of tasks still running, for tasks whose threads are owned
// elsewhere: Wait returns once the count is back to zero.
class WaitGroup {
 public:
  void Add(int n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
    if (count_ == 0) cv_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;  // guarded by mu_
};

}  // namespace quorlet::base
