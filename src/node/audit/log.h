// The hash-chained audit log: one JSON record per line in one file per UTC
// day, each carrying the hash of the one before, and a checkpoint naming
// the last record. Every append and readiness check verifies the log first,
// reading again only the files that may have changed since the last
// verification; Verify reads everything. Once the log has failed it stays
// failed: appends, readiness checks and listings give "trust_storage" until
// a new Log is made over the directory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "node/audit/event.h"
#include "node/audit/record.h"
#include "node/audit/storage.h"
#include "node/audit/verified_days.h"
#include "node/audit/verify.h"
#include "trust/clock.h"

namespace quorlet::node::audit {

class Log {
 public:
  // Both the store and the clock must outlive the log. On a store without
  // entries it writes the empty log's checkpoint; a log that fails its first
  // verification is returned marked failed.
  static base::Result<std::unique_ptr<Log>> New(const base::Context& ctx, Storage* files,
                                                trust::Clock* clock);

  base::Status Append(const base::Context& ctx, const Event& event);
  // Reads and checks every record, even on a failed log, and reports the
  // actual result.
  VerifyResult Verify(const base::Context& ctx);
  base::Status Ready(const base::Context& ctx);
  // Up to `limit` (1 to 200) records, newest first, below `before` when
  // given. Trusts what Verify checks: no hash, link or time is looked at.
  base::Result<std::vector<Record>> List(const base::Context& ctx, std::optional<int64_t> before,
                                         int limit);

 private:
  Log(Storage* files, trust::Clock* clock) : files_(files), clock_(clock) {}

  VerifyResult VerifyLocked(const base::Context& ctx);
  // Fails the log, unless the caller's context ended: a request that went
  // away proves nothing about the files.
  void MarkFailedLocked(const base::Context& ctx);

  // The innermost lock of its callers; held for every whole operation.
  std::mutex mu_;
  Storage* const files_;
  trust::Clock* const clock_;
  bool failed_ = false;    // guarded by mu_; never cleared
  VerifiedDays verified_;  // guarded by mu_
};

}  // namespace quorlet::node::audit
