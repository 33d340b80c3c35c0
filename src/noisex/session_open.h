// The device-signed session-open object and its check against one trust copy
// and one clock, which both daemons run.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "noisex/interfaces.h"
#include "noisex/session.h"
#include "secret/secret.h"

namespace quorlet::noisex {

inline constexpr std::string_view kSessionOpenDomain = "session-open";
inline constexpr auto kSessionClockWindow = std::chrono::seconds(120);

struct SessionOpen {
  std::string t;
  std::string node;
  std::string sid;
  std::string dev;
  std::string ts;
  std::string eph;
  std::string sx;
  std::optional<std::string> user;
  std::string sig;

  SessionOpen() = default;
  SessionOpen(const SessionOpen&) = delete;
  SessionOpen& operator=(const SessionOpen&) = delete;
  SessionOpen(SessionOpen&&) = default;
  SessionOpen& operator=(SessionOpen&&) = default;
  ~SessionOpen() { Clear(); }
  // Overwrites every member with zeros.
  void Clear();

  std::string String() const { return std::string(secret::kRedacted); }
  std::string DebugString() const { return std::string(secret::kRedacted); }
};

std::ostream& operator<<(std::ostream& os, const SessionOpen& open);

// Reads a session-open text; "session_json" for anything malformed.
base::Result<SessionOpen> ParseOpen(std::string_view text);

// Only the whole-second UTC form "YYYY-MM-DDThh:mm:ssZ" ("session_time").
base::Result<base::WallTime> ParseTime(std::string_view text);

struct VerifyConfig {
  std::string node;            // this node's ID
  secret::Secret sid;          // the expected session ID text
  TrustReader* trust = nullptr;
  Clock* clock = nullptr;
};

// Checks a session-open text against `config` and the keys message 1 proved.
base::Result<Reservation> VerifyNet(const base::Context& ctx, std::string_view text,
                                    const VerifyConfig& config, const Claims& claims);

}  // namespace quorlet::noisex
