/*
 * Plays the execution daemon for session tests. Begin records the session id, runs an optional
 * hook, and then either refuses or returns a session whose calls go to the script's callbacks.
 * Sessions report their creation, closing and destruction to the owner, whose counters let a test
 * wait until they are gone. The owner has to outlive its sessions, because their destructors still
 * call it.
 */
#include "node/net/sessions/testing/fake_exec_sessions.h"

namespace quorlet::node::net::testing {

FakeExecSession::FakeExecSession(FakeExecSessions& owner, const ExecScript& script)
    : owner_(owner), script_(script) {
  owner_.Changed(1, 0);
}

FakeExecSession::~FakeExecSession() { owner_.Changed(-1, 0); }

base::Status FakeExecSession::Close(const base::Context&) {
  std::vector<std::shared_ptr<base::Chan<TermEvent>>> terminals;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Taking the list out lets the channels be closed without holding mu_. A second Close finds no
    // terminals left, yet still adds to the close count.
    terminals.swap(terminals_);
  }
  for (auto& events : terminals) events->Close();
  owner_.Changed(0, 1);
  return base::Ok();
}

base::Result<std::shared_ptr<base::Chan<TermEvent>>> FakeExecSession::OpenTerminal(
    const base::Context& ctx, uint64_t channel, const TermOpen& open) {
  if (!script_.open_terminal) return base::Fail(RemoteError("term_unsupported").Err());
  // Called without mu_, so a callback that blocks does not hold up Close.
  auto events = script_.open_terminal(ctx, channel, open);
  if (events) {
    // A terminal opened while the session closes ends with it, as the
    // execution daemon's would.
    std::lock_guard lock(mu_);
    // closed_ and the list change under the same lock, so a new terminal is either in the list
    // Close takes or closed here.
    if (closed_) {
      (*events)->Close();
    } else {
      terminals_.push_back(*events);
    }
  }
  return events;
}

base::Result<std::optional<wire::Value>> FakeExecSession::RPC(const base::Context& ctx,
                                                              const wire::Map& request) {
  // Unlike the terminal calls, which fail without a callback, a request succeeds with no value.
  if (!script_.rpc) return std::optional<wire::Value>();
  return script_.rpc(ctx, request);
}

base::Status FakeExecSession::TerminalInput(const base::Context& ctx, uint64_t channel,
                                            const secret::Secret& data) {
  if (!script_.input) return base::Fail(RemoteError("term_unsupported").Err());
  return script_.input(ctx, channel, data);
}

base::Status FakeExecSession::TerminalResize(const base::Context& ctx, uint64_t channel,
                                             uint16_t cols, uint16_t rows) {
  if (!script_.resize) return base::Fail(RemoteError("term_unsupported").Err());
  return script_.resize(ctx, channel, cols, rows);
}

base::Result<ExecAdmission> FakeExecSessions::Begin(const base::Context& ctx,
                                                    const secret::Secret& sid,
                                                    const secret::Secret&, const noisex::Claims&) {
  {
    std::lock_guard lock(mu_);
    // Recorded before the hook and the refusal, so Begun also lists attempts that fail.
    begun_.push_back(sid.Reveal());
  }
  if (on_begin) Q_TRY(on_begin(ctx));
  if (refusal) return base::Fail(*refusal);
  return ExecAdmission{std::make_shared<FakeExecSession>(*this, script), policy};
}

std::vector<std::string> FakeExecSessions::Begun() {
  std::lock_guard lock(mu_);
  return begun_;
}

int FakeExecSessions::Closes() {
  std::lock_guard lock(mu_);
  return closes_;
}

int FakeExecSessions::Live() {
  std::lock_guard lock(mu_);
  return live_;
}

bool FakeExecSessions::WaitGone(int closes) {
  std::unique_lock lock(mu_);
  // No session is live before the first one begins either, so the close count keeps the wait from
  // ending too early. Returns false when the time runs out.
  return cv_.wait_for(lock, kGuard, [&] { return live_ == 0 && closes_ >= closes; });
}

void FakeExecSessions::Changed(int live_delta, int close_delta) {
  std::lock_guard lock(mu_);
  live_ += live_delta;
  closes_ += close_delta;
  cv_.notify_all();
}

}  // namespace quorlet::node::net::testing
