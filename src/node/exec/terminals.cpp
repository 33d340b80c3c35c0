// The terminal operations of the exec service: opening a terminal for an
// admitted session, its input, resizes and close, and the session checks
// they share with the signed command and the metrics bridge.
#include <nlohmann/json.hpp>

#include "node/audit/event.h"
#include "node/exec/codes.h"
#include "node/exec/service.h"
#include "node/exec/session_id.h"
#include "node/term/code.h"
#include "node/term/policy.h"
#include "noisex/session_open.h"
#include "trust/policy.h"

namespace quorlet::node::exec {

// The gate for every terminal call: storage must be able to take audit records, then the session
// must pass its checks. The pointer is into the session table, so it is good only under the lock
// and until the next sweep.
base::Result<Service::Session*> Service::TerminalSessionLocked(const base::Context& ctx,
                                                               const secret::Secret& sid) {
  if (ctx.Done() || storage_failed_ || !audit_.Ready(ctx)) return StorageFailure();
  Q_ASSIGN_OR_RETURN(CheckedSession checked, CheckSessionLocked(ctx, sid, SessionUse::kTerminal));
  return checked.session;
}

base::Result<std::shared_ptr<term::EventQueue>> Service::OpenTerminal(
    const base::Context& ctx, const secret::Secret& sid, uint64_t channel,
    const TerminalRequest& request) {
  // Held to the end, so the free channel and the count checked below still hold at Insert.
  std::lock_guard lock(mu_);
  // Checked before the session: channel 0 of an unknown session is a channel error.
  if (!ValidTerminalChannel(channel)) return base::Fail(term::kErrTermChannel);
  Q_ASSIGN_OR_RETURN(Session * session, TerminalSessionLocked(ctx, sid));
  // A copy: the signed-command check below sweeps the session table again.
  const noisex::Reservation reservation = session->reservation;
  const std::optional<TerminalConfig>& config = terminals_->Config();
  if (!config || terminals_->Stopped()) return base::Fail(term::kErrTermUnavailable);
  const TerminalKey key = TerminalID(sid, channel);
  // A terminal that is stopping still holds its channel and one of the places until its close is
  // recorded.
  if (terminals_->Find(key) != nullptr || terminals_->Size() >= kMaxTerminals) {
    return base::Fail(term::kErrTermChannel);
  }
  const exec::Settings settings = SettingsOf(chain_->Snapshot(), node_);
  Q_ASSIGN_OR_RETURN(term::Account account,
                     term::ResolveAccount(ctx, config->accounts.get(), request.user,
                                          reservation.user, settings.default_user));
  Q_ASSIGN_OR_RETURN(term::Spec spec,
                     term::BuildSpec(request.size, config->login_defs, config->lang, account));
  // The uid decides, so another name for uid 0 needs the signature too. The command must match the
  // resolved account name, even when the request named none. Coming after the account and size
  // checks, this leaves the command's sequence unused when those refuse.
  if (account.uid == 0) {
    const std::string args = nlohmann::json{{"user", account.name}}.dump();
    Q_TRY(CheckCommandLocked(ctx, sid, request.command, "term.open", args));
  }

  // The terminal outlives the request that opened it.
  auto [term_ctx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  auto process = config->factory->Start(term_ctx, spec);
  if (!process) {
    // No entry will own this context, so it is ended here.
    cancel();
    return base::Fail(term::kErrTermStart);
  }
  auto entry = std::make_shared<ActiveTerminal>();
  entry->opened = clock_.Now();
  entry->terminal = term::New(term_ctx, std::move(*process), config->timers);
  entry->reservation = reservation;
  entry->account = std::move(account);
  entry->cancel = cancel;
  terminals_->Insert(key, entry);

  audit::Event opened;
  opened.action = audit::kActionTermOpen;
  opened.device = entry->reservation.device;
  opened.sid = sid;
  opened.target = entry->account.name;
  const base::Status appended = audit_.Append(ctx, opened);
  if (!appended) {
    // Stopped at once; its watcher records the close.
    entry->reason = audit::kReasonSessionDisconnected;
    entry->terminal->Stop();
  }
  // Spawned after a failed append too: the watcher is what erases the entry and sets the done
  // event StopTerminals waits for. It gets the terminal's context, since the request's may end
  // long before the close is recorded.
  terminals_->Spawn([this, term_ctx, key, entry] { WatchTerminal(term_ctx, key, entry); });
  if (!appended) return StorageFailure();
  return entry->terminal->Events();
}

// Finds the terminal for input and resize. The shared pointer lets the caller use it after the
// lock is released, even if the watcher erases the entry meanwhile.
base::Result<std::shared_ptr<term::Terminal>> Service::TerminalForCall(const base::Context& ctx,
                                                                       const secret::Secret& sid,
                                                                       uint64_t channel) {
  std::lock_guard lock(mu_);
  Q_TRY(TerminalSessionLocked(ctx, sid));
  std::shared_ptr<ActiveTerminal> entry;
  if (ValidTerminalChannel(channel)) entry = terminals_->Find(TerminalID(sid, channel));
  // A reason means the terminal is ending, so it takes no more calls although it is still in the
  // table.
  if (entry == nullptr || !entry->reason.empty()) return base::Fail(term::kErrTermChannel);
  // Restriction sets in as the clock moves, perhaps since the last tick, so it is tested again
  // here. The call that finds it gets the restricted error; later ones meet the reason set here
  // and get a channel error.
  if (entry->account.uid == 0 && trust::Restricted(last_sync_, clock_)) {
    entry->reason = audit::kReasonRestrictedEnter;
    entry->terminal->Stop();
    return base::Fail(trust::kTrustRestricted.Err());
  }
  return entry->terminal;
}

base::Status Service::TerminalInput(const base::Context& ctx, const secret::Secret& sid,
                                    uint64_t channel, secret::Secret data) {
  Q_ASSIGN_OR_RETURN(auto terminal, TerminalForCall(ctx, sid, channel));
  // Runs without the service lock, so a slow write does not hold up other sessions.
  return terminal->Write(ctx, std::move(data));
}

base::Status Service::TerminalResize(const base::Context& ctx, const secret::Secret& sid,
                                     uint64_t channel, term::Size size) {
  Q_ASSIGN_OR_RETURN(auto terminal, TerminalForCall(ctx, sid, channel));
  return terminal->Resize(ctx, size);
}

base::Status Service::CloseTerminal(const base::Context& ctx, const secret::Secret& sid,
                                    uint64_t channel) {
  std::lock_guard lock(mu_);
  Q_TRY(TerminalSessionLocked(ctx, sid));
  std::shared_ptr<ActiveTerminal> entry;
  if (ValidTerminalChannel(channel)) entry = terminals_->Find(TerminalID(sid, channel));
  // A terminal that is already ending is accepted, so a second close before the record is written
  // succeeds too.
  if (entry == nullptr) return base::Fail(term::kErrTermChannel);
  // The entry leaves the table once its watcher has recorded the close.
  TerminalTable::StopLocked(*entry, audit::kReasonSessionDisconnected);
  return base::Ok();
}

}  // namespace quorlet::node::exec
