// What a start-up has opened so far, undone in reverse order.
#pragma once

#include <functional>
#include <vector>

namespace quorlet::cmd {

class Closers {
 public:
  Closers() = default;
  Closers(const Closers&) = delete;
  Closers& operator=(const Closers&) = delete;
  ~Closers() { Run(); }

  void Add(std::function<void()> close) { closers_.push_back(std::move(close)); }

  // Runs every closer, the last added first; each runs once.
  void Run() {
    while (!closers_.empty()) {
      std::function<void()> close = std::move(closers_.back());
      closers_.pop_back();
      close();
    }
  }

 private:
  std::vector<std::function<void()>> closers_;
};

}  // namespace quorlet::cmd
