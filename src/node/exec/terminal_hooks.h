// What the exec service tells its terminals: the restricted flag on every
// sync, the invalid-session sweep, the end or drop of a session, and
// shutdown. Every call but Stop comes with the service lock held, so an
// implementation takes only locks ordered after it.
#pragma once

#include <functional>

#include "base/context.h"
#include "base/result.h"
#include "node/exec/session_key.h"
#include "trust/state.h"

namespace quorlet::node::exec {

class TerminalHooks {
 public:
  virtual ~TerminalHooks() = default;

  // On every sync; `restricted` is the node's flag after it.
  virtual void RestrictLocked(bool restricted) = 0;
  // The sweep's visit of every terminal, before the sessions are checked:
  // `state` is the current trust state and `node_usable` reads the clock
  // anew on each call.
  virtual void SweepLocked(const trust::State& state,
                           const std::function<bool()>& node_usable) = 0;
  // A session ended by its connection.
  virtual void DisconnectLocked(const SessionKey& session) = 0;
  // A session the sweep dropped; `device_active` tells why.
  virtual void InvalidateLocked(const SessionKey& session, bool device_active) = 0;
  // Shutdown: stops every terminal and waits until each one's close is
  // recorded, or until ctx ends.
  virtual base::Status Stop(const base::Context& ctx) = 0;
};

// A service without terminals: there is never one to tell.
class NoTerminals final : public TerminalHooks {
 public:
  void RestrictLocked(bool) override {}
  void SweepLocked(const trust::State&, const std::function<bool()>&) override {}
  void DisconnectLocked(const SessionKey&) override {}
  void InvalidateLocked(const SessionKey&, bool) override {}
  base::Status Stop(const base::Context&) override { return base::Ok(); }
};

}  // namespace quorlet::node::exec
