// An append cut off between its day file and its checkpoint leaves one
// record past the checkpoint. Whether what it records took effect depends
// on its action: an admission ("session.begin", "term.open") is answered
// only after its append, so it was never granted, refused or cut short by
// a kill; every other action is recorded after what it records happened.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "node/audit/storage.h"
#include "node/audit/verified_days.h"
#include "node/audit/verify.h"

namespace quorlet::node::audit {

enum class CutOff { kRolledForward, kRolledBack };

// Settles the record `last`, the last one of the day file `day` as far as
// it was verified, which the checkpoint does not name yet: an admission is
// taken out of its day file (the file removed when it held only that
// record), any other record gets its checkpoint.
base::Result<CutOff> SettleCutOffAppend(const base::Context& ctx, Storage& files,
                                        const VerifiedDays::Extent& day, const Position& last);

}  // namespace quorlet::node::audit
