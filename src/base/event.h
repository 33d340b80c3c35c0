// A one-way signal between threads: once set it stays set and releases
// every waiter. Copies are handles to the same signal, so a timer or a task
// can set it after its owner let go. Waits combine several signals (and
// contexts) through their stop tokens.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stop_token>

#include "base/result.h"

namespace quorlet::base {

class Context;

class Event {
 public:
  Event() = default;
  // A move copies too, so that no handle is ever left without its signal.
  Event(const Event&) = default;
  Event& operator=(const Event&) = default;

  void Set() const { source_.request_stop(); }
  bool IsSet() const { return source_.stop_requested(); }
  // Stop is requested on the token when the event is set.
  std::stop_token Token() const { return source_.get_token(); }
  void Wait() const;
  // Ok once set; the context's error when it ends first.
  Status Wait(const Context& ctx) const;

 private:
  mutable std::stop_source source_;
};

// Blocks until one of the tokens is stopped; gives the lowest index of
// those stopped. A token that can never stop is waited on in vain.
size_t WaitAny(std::initializer_list<std::stop_token> tokens);

}  // namespace quorlet::base
