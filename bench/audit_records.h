// An audit log of many records written straight into its files, as a busy
// node leaves them: sealed and chained, per_day records to a day file from
// 2026-01-01 on, each day's within its first half, and the checkpoint.
#pragma once

#include "base/context.h"
#include "base/time.h"
#include "node/audit/event.h"
#include "node/audit/files.h"

namespace quorlet::bench {

// The event of record i: a session begins for one of 97 devices.
node::audit::Event SessionBegin(int i);

// Writes n records into files; the time of the last one. Aborts on a
// failure: a benchmark without its log measures nothing.
base::WallTime WriteAuditRecords(const base::Context& ctx, node::audit::Files& files, int n,
                                 int per_day);

}  // namespace quorlet::bench
