// A fixed loopback port in front of the test relay, so that the relay can
// go away and come back at the address the node was enrolled with: while
// it is up every connection is passed on to the relay's port; Stop cuts
// them all and stops listening, as a relay that was killed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fd.h"

namespace quorlet::e2e {

class RelayPort {
 public:
  // Listens on a free port of 127.0.0.1; false on failure.
  bool Start(uint16_t relay_port);
  // Listens on the same port again, passing on to a new relay's port.
  bool Restart(uint16_t relay_port);
  void Stop();
  ~RelayPort() { Stop(); }

  uint16_t Port() const { return port_; }

 private:
  bool Listen(uint16_t relay_port);
  void AcceptLoop(const base::Context& ctx);
  void Pass(const base::Context& ctx, int from, int to);

  uint16_t port_ = 0;
  uint16_t relay_port_ = 0;
  base::UniqueFd listener_;
  base::CancelFunc cancel_;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<base::UniqueFd> conns_;  // guarded by mu_
  std::vector<std::thread> pumps_;     // guarded by mu_
};

}  // namespace quorlet::e2e
