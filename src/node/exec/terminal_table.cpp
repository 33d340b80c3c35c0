/*
 * Keeps the open terminals in an ordered map and settles the reason each one ends with. Stopping
 * records a reason and asks the terminal to end, but leaves the entry in place; its watcher erases
 * it later under the service lock, so the loops here can walk the map while stopping entries. Keys
 * sort by session first, which makes a session's terminals one contiguous range.
 */
#include "node/exec/terminals.h"
#include "trust/strict_time.h"

namespace quorlet::node::exec {

TerminalKey TerminalID(const secret::Secret& sid, uint64_t channel) {
  return TerminalKey{SessionKeyOf(sid), channel};
}

bool DeviceActiveIn(const trust::State& state, std::string_view device) {
  auto it = state.devices.find(device);
  // An unknown device counts as inactive.
  return it != state.devices.end() && it->second.active;
}

bool NodeActiveIn(const trust::State& state, std::string_view node, base::WallTime now) {
  auto it = state.nodes.find(node);
  return it != state.nodes.end() && it->second.ActiveAt(trust::AtSecond(now));
}

std::shared_ptr<ActiveTerminal> TerminalTable::Find(const TerminalKey& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void TerminalTable::Insert(const TerminalKey& key, std::shared_ptr<ActiveTerminal> entry) {
  // This would replace an entry with the same key; OpenTerminal has ruled that out with Find under
  // the same lock.
  entries_.insert_or_assign(key, std::move(entry));
}

std::vector<std::shared_ptr<ActiveTerminal>> TerminalTable::All() const {
  std::vector<std::shared_ptr<ActiveTerminal>> all;
  for (const auto& [key, entry] : entries_) all.push_back(entry);
  return all;
}

void TerminalTable::StopLocked(ActiveTerminal& entry, std::string_view reason) {
  // Without this, a late stop would relabel a shell that had already exited by itself.
  if (entry.terminal->Done().IsSet()) return;
  // The first reason other than a disconnect stays.
  if (entry.reason.empty() || entry.reason == audit::kReasonSessionDisconnected) {
    // So "device_revoked" replaces "session_disconnected", but not the other way round.
    entry.reason = reason;
  }
  entry.terminal->Stop();
}

void TerminalTable::RestrictLocked(bool restricted) {
  if (!restricted) return;
  for (auto& [key, entry] : entries_) {
    if (entry->account.uid == 0) StopLocked(*entry, audit::kReasonRestrictedEnter);
  }
}

void TerminalTable::SweepLocked(const trust::State& state,
                                const std::function<bool()>& node_usable) {
  for (auto& [key, entry] : entries_) {
    // The device is tested first, so a revocation is the recorded reason even when the node is
    // unusable too.
    if (!DeviceActiveIn(state, entry->reservation.device)) {
      StopLocked(*entry, audit::kReasonDeviceRevoked);
    } else if (!node_usable()) {
      StopLocked(*entry, audit::kReasonSessionDisconnected);
    }
  }
}

template <class Fn>
void TerminalTable::ForSession(const SessionKey& session, Fn fn) {
  // Terminal channels are odd, so channel 0 sorts before a session's first terminal.
  for (auto it = entries_.lower_bound(TerminalKey{session, 0});
       it != entries_.end() && it->first.sid == session; ++it) {
    fn(*it->second);
  }
}

void TerminalTable::DisconnectLocked(const SessionKey& session) {
  ForSession(session, [](ActiveTerminal& entry) {
    // Unlike StopLocked, this leaves an ending terminal alone. The reason set here makes
    // TerminalForCall refuse input during the grace period.
    if (!entry.reason.empty()) return;
    entry.reason = audit::kReasonSessionDisconnected;
    entry.terminal->Disconnect();
  });
}

void TerminalTable::InvalidateLocked(const SessionKey& session, bool device_active) {
  const std::string_view reason =
      device_active ? audit::kReasonSessionDisconnected : audit::kReasonDeviceRevoked;
  ForSession(session, [&](ActiveTerminal& entry) { StopLocked(entry, reason); });
}

}  // namespace quorlet::node::exec
