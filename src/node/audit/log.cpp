#include "node/audit/log.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/time.h"
#include "node/audit/checkpoint.h"
#include "node/audit/cut_off_append.h"
#include "node/audit/day_lines.h"
#include "node/audit/names.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

constexpr int kMaxListLimit = 200;

}  // namespace

base::Result<std::unique_ptr<Log>> Log::New(const base::Context& ctx, Storage* files,
                                            trust::Clock* clock, base::Logger logger) {
  return Open(ctx, files, clock, Role::kWriter, std::move(logger));
}

base::Result<std::unique_ptr<Log>> Log::NewReader(const base::Context& ctx, Storage* files,
                                                  trust::Clock* clock) {
  return Open(ctx, files, clock, Role::kReader, base::Logger());
}

base::Result<std::unique_ptr<Log>> Log::Open(const base::Context& ctx, Storage* files,
                                             trust::Clock* clock, Role role,
                                             base::Logger logger) {
  if (files == nullptr || clock == nullptr) return base::Fail(trust::kTrustState);
  // Before anything is read: what changes after it is reported.
  std::unique_ptr<DirWatch> watch;
  std::optional<base::Error> unwatched;
  if (role == Role::kWriter) {
    auto watched = files->WatchFiles();
    if (watched) {
      watch = std::move(*watched);
    } else {
      unwatched = std::move(watched).error();
    }
  }
  Q_ASSIGN_OR_RETURN(auto names, files->Names(ctx));
  Q_ASSIGN_OR_RETURN(auto checkpoint, files->Read(ctx, kCheckpointName));
  // A temporary file left by a crash during the very first checkpoint
  // write is no entry: counting it would fail the log for ever.
  const bool empty = std::all_of(names.begin(), names.end(),
                                 [](const std::string& name) { return IsTempName(name); });
  if (empty && !checkpoint) {
    Q_TRY(files->WriteAtomic(ctx, kCheckpointName, MarshalCheckpoint(Checkpoint{})));
  }
  std::unique_ptr<Log> log(new Log(files, clock, role, std::move(logger)));
  std::lock_guard lock(log->mu_);
  log->watch_ = std::move(watch);
  if (unwatched) {
    log->TellUnwatchedLocked(
        "audit: no watch on the audit directory: every check looks at the stamps of every day file",
        *unwatched);
  }
  const Verified verified = log->VerifyLocked(ctx, role == Role::kWriter);
  if (role == Role::kWriter && verified.checkpoint_behind) {
    Q_ASSIGN_OR_RETURN(CutOff settled,
                       SettleCutOffAppend(ctx, *files, log->verified_.Extents().back(),
                                          verified.result.status));
    if (settled == CutOff::kRolledBack) {
      // The checkpoint names the last record again.
      log->verified_.Forget();
      (void)log->VerifyLocked(ctx);
    }
  }
  return log;
}

void Log::TellUnwatchedLocked(std::string_view what, const base::Error& why) {
  if (told_unwatched_) return;
  told_unwatched_ = true;
  logger_.Warn(what, {{"err", why}});
}

void Log::FailLocked(const base::Error& why, std::string_view what) {
  if (failed_) return;
  failed_ = true;
  logger_.Warn(what, {{"err", why}});
}

void Log::TellHeldLocked(const Walk& walk) {
  for (const std::string& name : walk.held) {
    if (!told_held_.insert(name).second) continue;
    logger_.Warn(
        "audit: a day file is open for writing: every check reads it in full until it is "
        "released",
        {{"file", name}});
  }
  if (walk.unleased && !told_unleased_) {
    told_unleased_ = true;
    logger_.Warn(
        "audit: the kernel cannot tell who may write a day file: every check reads it in full",
        {{"err", *walk.unleased}});
  }
}

Log::Verified Log::VerifyLocked(const base::Context& ctx, bool opening) {
  // What a listing goes on from may have changed.
  cursor_.reset();
  Verified verified = WalkLocked(ctx, opening);
  last_verification_ = verified.result;
  return verified;
}

Log::Verified Log::WalkLocked(const base::Context& ctx, bool opening) {
  for (int reading = 1;; ++reading) {
    Walk walk = verified_.Check(ctx, *files_, watch_.get());
    if (walk.unwatched) {
      TellUnwatchedLocked(
          "audit: the watch on the audit directory does not vouch for every day file: every "
          "check looks at those it does not",
          *walk.unwatched);
    }
    TellHeldLocked(walk);
    // What it reported last was taken as lost: from now on the stamps decide.
    if (watch_ && watch_->Ended()) watch_.reset();
    Verified verified{std::move(walk.result)};
    // A request that went away proves nothing about the files.
    if (verified.result.error) {
      if (!ctx.Done()) FailLocked(*verified.result.error);
      return verified;
    }
    const Position& last = verified.result.status;
    if (NamesRecord(walk.checkpoint, last)) return verified;
    // One record past the checkpoint: an append between its day file and
    // its checkpoint, under way beside a reader or cut off before an open.
    if ((opening || role_ == Role::kReader) && NamesRecordBefore(walk.checkpoint, last)) {
      verified.checkpoint_behind = true;
      return verified;
    }
    // The writer replaces the day file before the checkpoint, so a
    // checkpoint read before the records can only lag them while it
    // appends: read both again.
    if (role_ == Role::kReader && walk.checkpoint_in_chain && reading < kReadings) continue;
    verified_.Forget();
    verified.result.error =
        base::Errorf("%w: %s names record %d, the last record is %d", trust::kTrustState.Err(),
                     kCheckpointName, walk.checkpoint.seq, last.seq);
    if (!ctx.Done()) FailLocked(*verified.result.error);
    return verified;
  }
}

VerifyResult Log::LastVerification() {
  std::lock_guard lock(mu_);
  return last_verification_;
}

VerifyResult Log::Verify(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  verified_.Forget();
  return VerifyLocked(ctx).result;
}

base::Status Log::StillAtPathLocked() {
  auto at = files_->StillAtPath();
  if (at) return base::Ok();
  FailLocked(at.error(),
             "audit: the audit directory is no longer at its path: admissions are refused until "
             "the execution daemon is restarted");
  return base::Fail(trust::kTrustStorage);
}

base::Status Log::Ready(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (failed_) return base::Fail(trust::kTrustStorage);
  Q_TRY(StillAtPathLocked());
  if (VerifyLocked(ctx).result.error) return base::Fail(trust::kTrustStorage);
  return base::Ok();
}

base::WallTime Log::TimeOfNextLocked(const Position& last) {
  const base::WallTime now = clock_->Now();
  const bool behind = last.time && now < *last.time;
  if (behind && !clock_behind_) {
    const int64_t seconds = std::chrono::ceil<std::chrono::seconds>(*last.time - now).count();
    logger_.Warn(base::Format("audit: the clock is %d s behind the audit log", seconds));
  } else if (!behind && clock_behind_) {
    logger_.Warn("audit: the clock is no longer behind the audit log");
  }
  clock_behind_ = behind;
  return behind ? *last.time : now;
}

base::Status Log::Append(const base::Context& ctx, const Event& event) {
  if (role_ == Role::kReader) return base::Fail(trust::kTrustState);
  std::lock_guard lock(mu_);
  if (failed_) return base::Fail(trust::kTrustStorage);
  Q_TRY(ValidateEvent(event));
  Q_TRY(StillAtPathLocked());
  VerifyResult verified = VerifyLocked(ctx).result;
  if (verified.error) return base::Fail(trust::kTrustStorage);
  const Position& last = verified.status;

  if (last.seq >= kMaxSafeInteger) return base::Fail(trust::kTrustState);
  const base::WallTime at = TimeOfNextLocked(last);
  Record record = NewRecord(event, last.seq + 1, base::FormatRFC3339Seconds(at), last.hash);
  Q_ASSIGN_OR_RETURN(std::string line, SealRecord(record));
  const std::string day = DayFileName(at);
  // Never write what the next verification would refuse: that would fail
  // the log for good.
  Position next = last;
  if (!VerifyRecordLine(next, std::string_view(day).substr(0, 10), line)) return base::Fail(trust::kTrustState);
  line += '\n';

  if (ctx.Done()) return base::Fail(trust::kTrustStorage);
  // From here on the day file and the checkpoint are written together: a
  // cancellation between the two would leave the log failed for ever.
  const base::Context commit = base::WithoutCancel(ctx);
  auto current = files_->Open(commit, day);
  if (!current) {
    FailLocked(base::Errorf("reading %s: %w", day, current.error()));
    return base::Fail(trust::kTrustStorage);
  }
  // The current content is copied, never held.
  const base::Status written = *current ? files_->WriteAtomic(commit, day, **current, line)
                                        : files_->WriteAtomic(commit, day, line);
  // The replaced version's blocks are freed before the checkpoint is
  // written: on a full disk the day file's write is the one that fails,
  // leaving no record past the checkpoint.
  current->reset();
  if (!written) {
    FailLocked(base::Errorf("writing %s: %w", day, written.error()));
    return base::Fail(trust::kTrustStorage);
  }
  auto checkpointed = files_->WriteAtomic(commit, kCheckpointName,
                                          MarshalCheckpoint(Checkpoint{next.seq, next.hash}));
  if (!checkpointed) {
    FailLocked(base::Errorf("writing %s: %w", kCheckpointName, checkpointed.error()));
    return base::Fail(trust::kTrustStorage);
  }
  return base::Ok();
}

base::Result<std::vector<Record>> Log::List(const base::Context& ctx,
                                            std::optional<int64_t> before, int limit) {
  if (limit < 1 || limit > kMaxListLimit || (before && *before < 0)) return base::Fail(trust::kTrustState);
  std::lock_guard lock(mu_);
  if (failed_) return base::Fail(trust::kTrustStorage);
  // Each day file with how far to read it; none: to its end.
  std::vector<std::pair<std::string, std::optional<int64_t>>> days;
  if (role_ == Role::kReader) {
    for (auto& [name, size] : verified_.Extents()) days.emplace_back(std::move(name), size);
  } else {
    Q_ASSIGN_OR_RETURN(auto names, files_->Names(ctx));
    for (auto& name : names) {
      if (LooksLikeDayFile(name)) days.emplace_back(std::move(name), std::nullopt);
    }
  }
  std::sort(days.begin(), days.end(), std::greater<>());

  // The page after the last one goes on where that one stopped, so that
  // paging through the log reads it once.
  std::optional<ListCursor> from;
  if (before && cursor_ && cursor_->before == *before) from = std::move(cursor_);
  cursor_.reset();
  std::vector<Record> records;
  std::optional<ListCursor> next;
  for (const auto& [day, extent] : days) {
    std::optional<int64_t> end = extent;
    if (from && day > from->day) continue;
    if (from && day == from->day) end = std::min(from->start, extent.value_or(from->start));
    Q_ASSIGN_OR_RETURN(auto file, files_->Open(ctx, day));
    if (!file) continue;
    const int64_t size = file->Seen().stamp.size;
    int64_t last_start = -1;
    Q_TRY(ForEachLineBackward(*file, end ? std::min(*end, size) : size,
                              [&](std::string_view line, int64_t start) -> base::Result<bool> {
                                Q_ASSIGN_OR_RETURN(Record record, DecodeRecordLine(line));
                                if (!before || record.seq < *before) {
                                  records.push_back(std::move(record));
                                  last_start = start;
                                }
                                return static_cast<int>(records.size()) < limit;
                              }));
    if (last_start >= 0) next = ListCursor{records.back().seq, day, last_start};
    if (static_cast<int>(records.size()) == limit) break;
  }
  cursor_ = std::move(next);
  return records;
}

}  // namespace quorlet::node::audit
