// The trust chain's error codes: short texts reported unchanged on the wire
// and in logs. The whole system uses them as its short error codes.
#pragma once

#include "base/code.h"

namespace quorlet::trust {

inline const base::CodeDomain kCodeDomain{"trust"};
using Code = base::Code<kCodeDomain>;

inline const Code kTrustJson{"trust_json"};
inline const Code kTrustVersion{"trust_version"};
inline const Code kTrustWorkspace{"trust_workspace"};
inline const Code kTrustSequence{"trust_sequence"};
inline const Code kTrustPrevious{"trust_previous"};
inline const Code kTrustTime{"trust_time"};
inline const Code kTrustSigner{"trust_signer"};
inline const Code kTrustApprover{"trust_approver"};
inline const Code kTrustPermission{"trust_permission"};
inline const Code kTrustKind{"trust_kind"};
inline const Code kTrustVia{"trust_via"};
inline const Code kTrustCooldown{"trust_cooldown"};
inline const Code kTrustID{"trust_id"};
inline const Code kTrustSignature{"trust_signature"};
inline const Code kTrustDuplicate{"trust_duplicate"};
inline const Code kTrustAddedAt{"trust_added_at"};
inline const Code kTrustExpiry{"trust_expiry"};
inline const Code kTrustCooldownUntil{"trust_cooldown_until"};
inline const Code kTrustApproverLimit{"trust_approver_limit"};
inline const Code kTrustTarget{"trust_target"};
inline const Code kTrustFork{"trust_fork"};
inline const Code kTrustRestricted{"trust_restricted"};
inline const Code kTrustInactiveDevice{"trust_inactive_device"};
inline const Code kTrustStorage{"trust_storage"};
inline const Code kTrustState{"trust_state"};

// The error of a state query whose context ended or whose storage failed.
// Its text is "trust_storage" and it wraps that code, so a test for either
// the error itself (base::Is) or the code (kTrustStorage.Matches) finds it.
inline const base::Error& StorageError() {
  static const base::Error err = base::Error::Wrap("trust_storage", {kTrustStorage.Err()});
  return err;
}

}  // namespace quorlet::trust
