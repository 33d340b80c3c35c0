// The network daemon's seams towards the execution daemon: trust
// application and sync (ExecClient), and one exec session per admitted
// device session (ExecSessions, ExecSession).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "noisex/session.h"
#include "secret/secret.h"
#include "wire/value.h"

namespace quorlet::node::net {

// The execution daemon's verdict on an admitted session.
struct SessionPolicy {
  bool restricted = false;
  bool cooldown = false;
};

struct TermOpen {
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::optional<std::string> user;
  secret::Secret command;  // a JSON object; empty when none
};

struct TermExit {
  int64_t code = 0;
  std::optional<std::string> signal;
};

// Terminal output, or the terminal's exit.
struct TermEvent {
  secret::Secret data;
  std::optional<TermExit> exit;
};

class ExecSession {
 public:
  virtual ~ExecSession() = default;
  virtual base::Status Close(const base::Context& ctx) = 0;
  virtual base::Result<std::shared_ptr<base::Chan<TermEvent>>> OpenTerminal(
      const base::Context& ctx, uint64_t channel, const TermOpen& open) = 0;
  // The result is absent when the reply carried none.
  virtual base::Result<std::optional<wire::Value>> RPC(const base::Context& ctx,
                                                       const wire::Map& request) = 0;
  virtual base::Status TerminalInput(const base::Context& ctx, uint64_t channel,
                                     const secret::Secret& data) = 0;
  virtual base::Status TerminalResize(const base::Context& ctx, uint64_t channel, uint16_t cols,
                                      uint16_t rows) = 0;
};

struct ExecAdmission {
  std::shared_ptr<ExecSession> session;
  SessionPolicy policy;
};

class ExecSessions {
 public:
  virtual ~ExecSessions() = default;
  virtual base::Result<ExecAdmission> Begin(const base::Context& ctx, const secret::Secret& sid,
                                            const secret::Secret& session_open,
                                            const noisex::Claims& claims) = 0;
};

class ExecClient {
 public:
  virtual ~ExecClient() = default;
  // Gives the execution daemon's new head.
  virtual base::Result<std::string> ApplyTrust(const base::Context& ctx,
                                               const std::vector<base::Bytes>& entries) = 0;
  virtual base::Status Sync(const base::Context& ctx, base::WallTime last_sync) = 0;
};

}  // namespace quorlet::node::net
