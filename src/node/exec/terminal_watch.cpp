// Each open terminal's watcher, which records its close, and the stop of
// every terminal at shutdown.
#include <algorithm>

#include "node/audit/event.h"
#include "node/exec/codes.h"
#include "node/exec/service.h"
#include "trust/policy.h"

namespace quorlet::node::exec {

// Changes that come with time alone, such as an expired key, are noticed by this tick.
inline constexpr base::Duration kWatchPeriod = std::chrono::seconds(1);

// Runs on its own task from the open until the pump ends, repeating the trust checks on each tick,
// and then writes the close record.
void Service::WatchTerminal(const base::Context& ctx, TerminalKey key,
                            std::shared_ptr<ActiveTerminal> entry) {
  base::Timers& timers = *terminals_->Config()->timers;
  const base::Event done = entry->terminal->Done();
  std::unique_ptr<base::Timer> tick = timers.NewTimer(kWatchPeriod);
  // Index 0 is the done event, so the loop ends with the pump and runs its body on a tick.
  while (base::WaitAny({done.Token(), tick->C().Token()}) != 0) {
    {
      std::lock_guard lock(mu_);
      const trust::State state = chain_->Snapshot();
      if (!DeviceActiveIn(state, entry->reservation.device)) {
        TerminalTable::StopLocked(*entry, audit::kReasonDeviceRevoked);
      } else if (!NodeActiveIn(state, node_, clock_.Now())) {
        TerminalTable::StopLocked(*entry, audit::kReasonSessionDisconnected);
      } else {
        // These two act on the whole table and on all sessions, not just on this terminal.
        terminals_->RestrictLocked(trust::Restricted(last_sync_, clock_));
        CloseInvalidLocked(ctx);
      }
    }
    tick = timers.NewTimer(kWatchPeriod);
  }

  {
    std::lock_guard lock(mu_);
    audit::Event closed;
    closed.action = audit::kActionTermClose;
    closed.device = entry->reservation.device;
    closed.sid = entry->reservation.sid;
    closed.target = entry->account.name;
    // An empty reason means that nothing asked for the end, so the shell exited by itself.
    closed.reason = entry->reason.empty() ? std::string(audit::kReasonShellExit) : entry->reason;
    const auto lasted =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - entry->opened);
    // The wall clock can be set back, which would make the difference negative.
    closed.duration_ms = std::max<int64_t>(0, lasted.count());
    auto appended = audit_.Append(ctx, closed);
    if (!appended) entry->close_err = appended.error();
    // Erased even when the append failed, and under the same lock, so the channel is free again as
    // soon as the record is visible.
    terminals_->Erase(key);
  }
  entry->done.Set();
  tick->Stop();
  entry->cancel();
}

base::Status Service::StopTerminals(const base::Context& ctx) {
  std::vector<std::shared_ptr<ActiveTerminal>> stopping;
  {
    std::lock_guard lock(mu_);
    terminals_->MarkStopped();
    // OpenTerminal checks the flag under this lock, so no terminal can be added after the copy.
    // The copied pointers keep the entries alive once their watchers erase them.
    stopping = terminals_->All();
    for (const auto& entry : stopping) {
      TerminalTable::StopLocked(*entry, audit::kReasonSessionDisconnected);
    }
  }
  // The lock is released here because each watcher needs it to record its close.
  for (const auto& entry : stopping) {
    Q_TRY(entry->done.Wait(ctx));
  }
  std::lock_guard lock(mu_);
  for (const auto& entry : stopping) {
    if (entry->close_err) return StorageFailure();
  }
  return base::Ok();
}

Service::~Service() {
  // Watchers use the service until they have recorded their terminal's close.
  (void)StopTerminals(base::Context());
  // A watcher sets its done event before its last steps, so the tasks must be joined as well.
  terminals_->JoinWatchers();
}

}  // namespace quorlet::node::exec
