/*
 * Decides whether an event may be recorded. ValidateEvent passes it to Valid, which checks the
 * action, then the limits on numbers, then the fields that action may or must fill. A refusal
 * becomes one trust-state error that doesn't tell which field failed.
 */
#include "node/audit/event.h"

#include <algorithm>
#include <array>

namespace quorlet::node::audit {
namespace {

// An action missing here is refused. The size must match the list: a spare slot would hold an
// empty view and let an empty action through.
constexpr std::array<std::string_view, 9> kActions = {
    kActionSessionBegin,    kActionSessionEnd,      kActionTrustApply,
    kActionTrustReject,     kActionTrustFork,       kActionRestrictedEnter,
    kActionRestrictedLeave, kActionTermOpen,        kActionTermClose,
};
constexpr std::array<std::string_view, 4> kReasons = {
    kReasonShellExit, kReasonDeviceRevoked, kReasonRestrictedEnter, kReasonSessionDisconnected};

// A "term.close" with "shell_exit" and 0 ms passes; a "term.open" with the same reason fails the
// last check.
bool Valid(const Event& e) {
  if (!IsAction(e.action)) return false;
  // A count beyond 2^53 - 1 would be written but refused on every later
  // verification, which would fail the log for good.
  if (e.count < 0 || e.count > kMaxSafeInteger) return false;
  if (IsTermAction(e.action)) {
    if (e.device.empty() || e.sid.Reveal().empty() || e.target.empty() ||
        !e.code.Value().empty() || e.count != 0) {
      return false;
    }
  }
  if (e.action == kActionTermClose) {
    return IsTermReason(e.reason) && e.duration_ms >= 0 && e.duration_ms <= kMaxSafeInteger;
  }
  return e.reason.empty() && e.duration_ms == 0;
}

}  // namespace

bool IsAction(std::string_view action) {
  return std::find(kActions.begin(), kActions.end(), action) != kActions.end();
}

bool IsTermReason(std::string_view reason) {
  return std::find(kReasons.begin(), kReasons.end(), reason) != kReasons.end();
}

bool IsTermAction(std::string_view action) {
  return action == kActionTermOpen || action == kActionTermClose;
}

base::Status ValidateEvent(const Event& event) {
  if (!Valid(event)) return base::Fail(trust::kTrustState.Err());
  return base::Ok();
}

}  // namespace quorlet::node::audit
