// Runs a function when the scope ends, on every way out.
#pragma once

#include <utility>

namespace quorlet::node::net {

template <class Fn>
class OnExit {
 public:
  explicit OnExit(Fn fn) : fn_(std::move(fn)) {}
  ~OnExit() { fn_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  Fn fn_;
};

}  // namespace quorlet::node::net
