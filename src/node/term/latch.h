// A one-way signal like a closed channel: it closes once, stays closed and
// releases every waiter. Copies are handles to the same signal, so a timer
// can close it after its owner let go. Waits can combine several latches
// (and contexts) through their stop tokens.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stop_token>

namespace quorlet::node::term {

class Latch {
 public:
  void Close() const { source_.request_stop(); }
  bool Closed() const { return source_.stop_requested(); }
  // Stop is requested on the token when the latch closes.
  std::stop_token Token() const { return source_.get_token(); }
  void Wait() const;

 private:
  mutable std::stop_source source_;
};

// Blocks until one of the tokens is stopped; gives the lowest index of
// those stopped. A token that can never stop is waited on in vain.
size_t WaitAny(std::initializer_list<std::stop_token> tokens);

}  // namespace quorlet::node::term
