// What a caller records in the audit log, and the fixed sets of actions and
// terminal close reasons a record may carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "secret/secret.h"
#include "trust/code.h"

namespace quorlet::node::audit {

using Action = std::string;
inline constexpr std::string_view kActionSessionBegin = "session.begin";
inline constexpr std::string_view kActionSessionEnd = "session.end";
inline constexpr std::string_view kActionTrustApply = "trust.apply";
inline constexpr std::string_view kActionTrustReject = "trust.reject";
inline constexpr std::string_view kActionTrustFork = "trust.fork";
inline constexpr std::string_view kActionRestrictedEnter = "restricted.enter";
inline constexpr std::string_view kActionRestrictedLeave = "restricted.leave";
inline constexpr std::string_view kActionTermOpen = "term.open";
inline constexpr std::string_view kActionTermClose = "term.close";

using TermReason = std::string;
inline constexpr std::string_view kReasonShellExit = "shell_exit";
inline constexpr std::string_view kReasonDeviceRevoked = "device_revoked";
inline constexpr std::string_view kReasonRestrictedEnter = "restricted_enter";
inline constexpr std::string_view kReasonSessionDisconnected = "session_disconnected";

// The largest integer every reader of a record keeps exactly (2^53 - 1).
inline constexpr int64_t kMaxSafeInteger = 9007199254740991;

bool IsAction(std::string_view action);
bool IsTermReason(std::string_view reason);
bool IsTermAction(std::string_view action);

struct Event {
  Action action;
  std::string device;
  secret::Secret sid;  // the session ID's text; only its hash is written
  std::string target;
  trust::Code code{""};  // empty for an accepted action
  int64_t count = 0;
  TermReason reason;
  int64_t duration_ms = 0;
};

// "trust_state" unless the event can be written as a record that the log's
// own verification accepts.
base::Status ValidateEvent(const Event& event);

}  // namespace quorlet::node::audit
