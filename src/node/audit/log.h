// The hash-chained audit log: one JSON record per line in one file per UTC
// day, each carrying the hash of the one before, and a checkpoint naming
// the last record. Every append and readiness check verifies the log first,
// reading again only the files that may have changed since the last
// verification, and fails the log once the store's path leads to another
// directory than the one it holds; Verify reads everything. Once the log
// has failed it stays failed, and says why once: appends, readiness checks
// and listings give "trust_storage" until a new Log is made over the
// directory.
//
// The execution daemon's log is the directory's one writer. The command
// line reads the same files beside it through a reader, which shares no
// lock with the daemon: it never writes a record, it allows for the appends
// it sees in passing, and it lists only what its last verification read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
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
  // The writer's log. Both the store and the clock must outlive the log.
  // It watches the store's files when the store gives a watch, so that a
  // readiness check or an append looks only at what was reported changed.
  // The log's time never goes back: while the clock reads earlier than the
  // last record, a record takes that record's time, and `logger` is told
  // once when this starts and once when it ends. On
  // a store without entries it writes the empty log's checkpoint; a log that
  // fails its first verification is returned marked failed. An append cut
  // off between its day file and its checkpoint (the checkpoint names the
  // record before the last, which passes every check) is settled by its
  // action: an admission, never answered, is taken out of its day file;
  // any other record gets its checkpoint.
  static base::Result<std::unique_ptr<Log>> New(const base::Context& ctx, Storage* files,
                                                trust::Clock* clock,
                                                base::Logger logger = base::Logger());
  // A reader's log, which never appends. Its verification accepts the
  // checkpoint naming the record before the last (an append under way, or
  // cut off), and reads the checkpoint and the records again, a bounded
  // number of times, when they ran further past a checkpoint that names a
  // record of the chain: the writer replaces the day file before the
  // checkpoint, so a checkpoint read first can only lag behind.
  static base::Result<std::unique_ptr<Log>> NewReader(const base::Context& ctx, Storage* files,
                                                      trust::Clock* clock);

  // "trust_state" on a reader's log.
  base::Status Append(const base::Context& ctx, const Event& event);
  // Reads and checks every record, even on a failed log, and reports the
  // actual result.
  VerifyResult Verify(const base::Context& ctx);
  // The result of the last verification: of the opening, which read every
  // record, until another one runs.
  VerifyResult LastVerification();
  base::Status Ready(const base::Context& ctx);
  // Up to `limit` (1 to 200) records, newest first, below `before` when
  // given. Trusts what Verify checks: no hash, link or time is looked at.
  // A reader lists the day files of its last verification, each as far as
  // it was verified, so that what it lists is what it verified. A page
  // asked for below the oldest record of the page before goes on where
  // that one stopped reading, unless the log was verified or appended to
  // in between.
  base::Result<std::vector<Record>> List(const base::Context& ctx, std::optional<int64_t> before,
                                         int limit);

 private:
  enum class Role { kWriter, kReader };
  // How many times a reader reads a lagging checkpoint and the records.
  static constexpr int kReadings = 10;

  Log(Storage* files, trust::Clock* clock, Role role, base::Logger logger)
      : files_(files), clock_(clock), role_(role), logger_(std::move(logger)) {}
  static base::Result<std::unique_ptr<Log>> Open(const base::Context& ctx, Storage* files,
                                                 trust::Clock* clock, Role role,
                                                 base::Logger logger);

  struct Verified {
    VerifyResult result;
    // The checkpoint names the record before the last.
    bool checkpoint_behind = false;
  };
  // `opening`: the writer opens the log, so one record past the checkpoint
  // is an append cut off, not a change.
  Verified VerifyLocked(const base::Context& ctx, bool opening = false);
  Verified WalkLocked(const base::Context& ctx, bool opening);
  // The time of the record after `last`: now, or the last record's time
  // while the clock is behind it.
  base::WallTime TimeOfNextLocked(const Position& last);
  // Fails the log, and says `what` and why the first time: every admission
  // is refused from then on.
  void FailLocked(const base::Error& why,
                  std::string_view what = "audit: the audit log has failed: admissions are "
                                          "refused until the execution daemon is restarted");
  // Warns that the watch falls short, the first time only.
  void TellUnwatchedLocked(std::string_view what, const base::Error& why);
  // Tells what the last walk found that makes checks read day files in
  // full: files some open file may write, each once, and the kernel not
  // telling who may, once.
  void TellHeldLocked(const Walk& walk);
  // Fails the log, and says so once, when the store's path leads elsewhere
  // than to the directory it uses: its records would go where no one looks.
  base::Status StillAtPathLocked();

  // The innermost lock of its callers; held for every whole operation.
  std::mutex mu_;
  Storage* const files_;
  trust::Clock* const clock_;
  const Role role_;
  const base::Logger logger_;
  bool failed_ = false;    // guarded by mu_; never cleared
  bool clock_behind_ = false;  // guarded by mu_: as the last append found it
  VerifyResult last_verification_;  // guarded by mu_
  // Where the last listing stopped: the oldest record it listed, in its day
  // file from `start` on.
  struct ListCursor {
    int64_t before = 0;  // that record's seq
    std::string day;
    int64_t start = 0;
  };
  std::optional<ListCursor> cursor_;  // guarded by mu_
  VerifiedDays verified_;  // guarded by mu_
  // The writer's watch on its store; none when the store gives none or
  // the watch ended.
  std::unique_ptr<DirWatch> watch_;  // guarded by mu_
  bool told_unwatched_ = false;  // guarded by mu_; set once TellUnwatchedLocked warned
  bool told_unleased_ = false;   // guarded by mu_
  std::set<std::string, std::less<>> told_held_;  // guarded by mu_: day files warned of
};

}  // namespace quorlet::node::audit
