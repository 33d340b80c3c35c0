// Exec sessions for tests of the session manager: each Begin admits (or
// refuses) as scripted, and each session answers requests and terminal
// operations through the script. Sessions count themselves while they
// live, so a test can wait for every session's teardown to finish.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "node/net/exec_client.h"
#include "node/net/remote_error.h"

namespace quorlet::node::net::testing {

inline constexpr auto kGuard = std::chrono::seconds(10);

struct ExecScript {
  std::function<base::Result<std::optional<wire::Value>>(const base::Context&, const wire::Map&)>
      rpc;
  std::function<base::Result<std::shared_ptr<base::Chan<TermEvent>>>(const base::Context&, uint64_t,
                                                                     const TermOpen&)>
      open_terminal;
  std::function<base::Status(const base::Context&, uint64_t, const secret::Secret&)> input;
  std::function<base::Status(const base::Context&, uint64_t, uint16_t, uint16_t)> resize;
};

class FakeExecSessions;

class FakeExecSession final : public ExecSession {
 public:
  FakeExecSession(FakeExecSessions& owner, const ExecScript& script);
  ~FakeExecSession() override;

  // Closes every terminal's events, as the execution daemon does when the
  // connection closes.
  base::Status Close(const base::Context& ctx) override;
  base::Result<std::shared_ptr<base::Chan<TermEvent>>> OpenTerminal(const base::Context& ctx,
                                                                    uint64_t channel,
                                                                    const TermOpen& open) override;
  base::Result<std::optional<wire::Value>> RPC(const base::Context& ctx,
                                               const wire::Map& request) override;
  base::Status TerminalInput(const base::Context& ctx, uint64_t channel,
                             const secret::Secret& data) override;
  base::Status TerminalResize(const base::Context& ctx, uint64_t channel, uint16_t cols,
                              uint16_t rows) override;

 private:
  FakeExecSessions& owner_;
  const ExecScript script_;
  std::mutex mu_;
  std::vector<std::shared_ptr<base::Chan<TermEvent>>> terminals_;  // guarded by mu_
  bool closed_ = false;                                             // guarded by mu_
};

class FakeExecSessions final : public ExecSessions {
 public:
  base::Result<ExecAdmission> Begin(const base::Context& ctx, const secret::Secret& sid,
                                    const secret::Secret& session_open,
                                    const noisex::Claims& claims) override;

  // Set before sessions begin.
  ExecScript script;
  SessionPolicy policy;
  std::optional<base::Error> refusal;
  // Runs inside Begin before it answers and may block on the context; its
  // failure is Begin's.
  std::function<base::Status(const base::Context&)> on_begin;

  std::vector<std::string> Begun();
  int Closes();
  int Live();
  // Waits until no session made here is alive, and at least n were closed.
  bool WaitGone(int closes = 0);

 private:
  friend class FakeExecSession;
  void Changed(int live_delta, int close_delta);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> begun_;  // guarded by mu_
  int live_ = 0;                    // guarded by mu_
  int closes_ = 0;                  // guarded by mu_
};

}  // namespace quorlet::node::net::testing
