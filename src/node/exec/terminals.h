// The exec service's terminal table: the terminals open for device
// sessions, at most 16 in all, keyed by session and odd channel, with the
// reason that ended each one. Everything here is guarded by the service
// lock except the watchers: the table also owns the watcher task of each
// terminal.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/event.h"
#include "base/task_group.h"
#include "node/audit/event.h"
#include "node/exec/session_key.h"
#include "node/exec/terminal_config.h"
#include "node/term/terminal.h"
#include "noisex/session.h"
#include "trust/state.h"

namespace quorlet::node::exec {

inline constexpr size_t kMaxTerminals = 16;

struct TerminalKey {
  SessionKey sid;
  uint64_t channel = 0;
  friend auto operator<=>(const TerminalKey&, const TerminalKey&) = default;
};

TerminalKey TerminalID(const secret::Secret& sid, uint64_t channel);
// Terminals use the odd channels; 0 and the even ones are the session's own.
inline bool ValidTerminalChannel(uint64_t channel) { return channel % 2 == 1; }

struct TerminalRequest {
  std::optional<std::string> user;
  term::Size size;
  secret::Secret command;  // the signed command, needed only for root
};

struct ActiveTerminal {
  std::shared_ptr<term::Terminal> terminal;
  noisex::Reservation reservation;
  term::Account account;
  base::WallTime opened;
  audit::TermReason reason;  // empty while nothing has ended it
  base::Event done;          // set once the close record is written
  base::CancelFunc cancel;   // ends the terminal's own context
  std::optional<base::Error> close_err;
};

class TerminalTable {
 public:
  explicit TerminalTable(std::optional<TerminalConfig> config) : config_(std::move(config)) {}
  // Waits for every watcher; the terminals must have been stopped.
  ~TerminalTable() { JoinWatchers(); }
  TerminalTable(const TerminalTable&) = delete;
  TerminalTable& operator=(const TerminalTable&) = delete;

  const std::optional<TerminalConfig>& Config() const { return config_; }
  bool Stopped() const { return stopped_; }
  void MarkStopped() { stopped_ = true; }

  std::shared_ptr<ActiveTerminal> Find(const TerminalKey& key) const;
  size_t Size() const { return entries_.size(); }
  void Insert(const TerminalKey& key, std::shared_ptr<ActiveTerminal> entry);
  void Erase(const TerminalKey& key) { entries_.erase(key); }
  std::vector<std::shared_ptr<ActiveTerminal>> All() const;

  // The close-reason rule: nothing for a pump that has ended; otherwise the
  // reason replaces an empty one or "session_disconnected", and the pump
  // is asked to stop.
  static void StopLocked(ActiveTerminal& entry, std::string_view reason);
  // Ends the root terminals when the node is restricted.
  void RestrictLocked(bool restricted);
  // The sweep's visit: terminals of inactive devices, then all terminals
  // when the node is not usable.
  void SweepLocked(const trust::State& state, const std::function<bool()>& node_usable);
  // A session ended by its connection: its terminals get their grace period.
  void DisconnectLocked(const SessionKey& session);
  // A session the sweep dropped; `device_active` tells why.
  void InvalidateLocked(const SessionKey& session, bool device_active);

  // Runs a terminal's watcher on a task of its own.
  void Spawn(std::function<void()> watcher) { watchers_.Go(std::move(watcher)); }
  void JoinWatchers() { watchers_.Wait(); }

 private:
  template <class Fn>
  void ForSession(const SessionKey& session, Fn fn);

  const std::optional<TerminalConfig> config_;
  std::map<TerminalKey, std::shared_ptr<ActiveTerminal>> entries_;
  bool stopped_ = false;  // set once by StopTerminals, never cleared
  base::TaskGroup watchers_;
};

// Whether the device is active in the state.
bool DeviceActiveIn(const trust::State& state, std::string_view device);
// Whether the node is active with an unexpired key at `now`.
bool NodeActiveIn(const trust::State& state, std::string_view node, base::WallTime now);

}  // namespace quorlet::node::exec
