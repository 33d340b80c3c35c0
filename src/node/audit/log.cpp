#include "node/audit/log.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "node/audit/checkpoint.h"
#include "node/audit/names.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

constexpr int kMaxListLimit = 200;

}  // namespace

base::Result<std::unique_ptr<Log>> Log::New(const base::Context& ctx, Storage* files,
                                            trust::Clock* clock) {
  if (files == nullptr || clock == nullptr) return base::Fail(trust::kTrustState);
  Q_ASSIGN_OR_RETURN(auto names, files->Names(ctx));
  Q_ASSIGN_OR_RETURN(auto checkpoint, files->Read(ctx, kCheckpointName));
  // A temporary file left by a crash during the very first checkpoint
  // write is no entry: counting it would fail the log for ever.
  const bool empty = std::all_of(names.begin(), names.end(),
                                 [](const std::string& name) { return IsTempName(name); });
  if (empty && !checkpoint) {
    Q_TRY(files->WriteAtomic(ctx, kCheckpointName, MarshalCheckpoint(Checkpoint{})));
  }
  std::unique_ptr<Log> log(new Log(files, clock));
  {
    std::lock_guard lock(log->mu_);
    log->VerifyLocked(ctx);
  }
  return log;
}

void Log::MarkFailedLocked(const base::Context& ctx) {
  if (!ctx.Done()) failed_ = true;
}

VerifyResult Log::VerifyLocked(const base::Context& ctx) {
  VerifyResult result = verified_.Check(ctx, *files_);
  if (result.error) MarkFailedLocked(ctx);
  return result;
}

VerifyResult Log::Verify(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  verified_.Forget();
  return VerifyLocked(ctx);
}

base::Status Log::Ready(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (failed_) return base::Fail(trust::kTrustStorage);
  if (VerifyLocked(ctx).error) return base::Fail(trust::kTrustStorage);
  return base::Ok();
}

base::Status Log::Append(const base::Context& ctx, const Event& event) {
  std::lock_guard lock(mu_);
  if (failed_) return base::Fail(trust::kTrustStorage);
  Q_TRY(ValidateEvent(event));
  VerifyResult verified = VerifyLocked(ctx);
  if (verified.error) return base::Fail(trust::kTrustStorage);
  const Position& last = verified.status;

  const base::WallTime now = clock_->Now();
  if ((last.time && now < *last.time) || last.seq >= kMaxSafeInteger) return base::Fail(trust::kTrustState);
  Record record = NewRecord(event, last.seq + 1, base::FormatRFC3339Seconds(now), last.hash);
  Q_ASSIGN_OR_RETURN(std::string line, SealRecord(record));
  const std::string day = DayFileName(now);
  // Never write what the next verification would refuse: that would fail
  // the log for good.
  Position next = last;
  if (!VerifyRecordLine(next, std::string_view(day).substr(0, 10), line)) return base::Fail(trust::kTrustState);
  line += '\n';

  if (ctx.Done()) return base::Fail(trust::kTrustStorage);
  // From here on the day file and the checkpoint are written together: a
  // cancellation between the two would leave the log failed for ever.
  const base::Context commit = base::WithoutCancel(ctx);
  auto current = files_->Read(commit, day);
  if (!current) {
    failed_ = true;
    return base::Fail(trust::kTrustStorage);
  }
  std::string content = current->has_value() ? std::move(**current) : std::string();
  content += line;
  if (!files_->WriteAtomic(commit, day, content) ||
      !files_->WriteAtomic(commit, kCheckpointName,
                           MarshalCheckpoint(Checkpoint{next.seq, next.hash}))) {
    failed_ = true;
    return base::Fail(trust::kTrustStorage);
  }
  return base::Ok();
}

base::Result<std::vector<Record>> Log::List(const base::Context& ctx,
                                            std::optional<int64_t> before, int limit) {
  if (limit < 1 || limit > kMaxListLimit || (before && *before < 0)) return base::Fail(trust::kTrustState);
  std::lock_guard lock(mu_);
  if (failed_) return base::Fail(trust::kTrustStorage);
  Q_ASSIGN_OR_RETURN(auto names, files_->Names(ctx));
  std::vector<std::string> days;
  for (auto& name : names) {
    if (LooksLikeDayFile(name)) days.push_back(std::move(name));
  }
  std::sort(days.begin(), days.end(), std::greater<>());

  std::vector<Record> records;
  for (const auto& day : days) {
    Q_ASSIGN_OR_RETURN(auto content, files_->Read(ctx, day));
    if (!content || content->empty()) continue;
    std::string_view text = *content;
    if (text.back() == '\n') text.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (size_t from = 0;;) {
      size_t to = text.find('\n', from);
      lines.push_back(text.substr(from, to == std::string_view::npos ? to : to - from));
      if (to == std::string_view::npos) break;
      from = to + 1;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->empty()) continue;
      nlohmann::json object;
      try {
        object = nlohmann::json::parse(*line);
      } catch (const nlohmann::json::exception&) {
        return base::Fail(trust::kTrustState);
      }
      Q_ASSIGN_OR_RETURN(Record record, DecodeRecord(object));
      if (before && record.seq >= *before) continue;
      records.push_back(std::move(record));
      if (static_cast<int>(records.size()) == limit) return records;
    }
  }
  return records;
}

}  // namespace quorlet::node::audit
