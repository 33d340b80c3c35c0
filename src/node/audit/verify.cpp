#include "node/audit/verify.h"

#include <chrono>
#include <limits>

#include "base/format.h"
#include "base/time.h"
#include "node/audit/event.h"
#include "node/audit/record.h"
#include "sig/jcs/raw_members.h"
#include "sig/sig.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

// A record refused, saying why.
base::Error Refused(std::string_view why) {
  return base::Errorf("%w: %s", trust::kTrustState.Err(), why);
}

// The time of a record's ts, which must be in the strict form
// YYYY-MM-DDThh:mm:ssZ of a real time, the one text that written again
// reads the same. Years a WallTime cannot hold (nanoseconds since 1970 in
// 64 bits) are refused, as no append writes them.
std::optional<base::WallTime> RecordTime(std::string_view ts) {
  using std::chrono::sys_days, std::chrono::year;
  constexpr std::chrono::sys_seconds kFirst = sys_days(year(1678) / 1 / 1);
  constexpr std::chrono::sys_seconds kAfterLast = sys_days(year(2262) / 1 / 1);
  const auto whole = base::ParseRFC3339Whole(ts);
  if (!whole || *whole < kFirst || *whole >= kAfterLast) return std::nullopt;
  return base::FromUnixSeconds(whole->time_since_epoch().count());
}

bool NonEmpty(const std::optional<std::string>& v) { return v && !v->empty(); }

bool SafeNonNegative(std::string_view raw) {
  auto v = sig::jcs::DecodeInteger(raw);
  return v && *v >= 0 && *v <= kMaxSafeInteger;
}

// The members of a record's detail, read from its raw object.
bool ValidTermDetail(const Record& r, const sig::jcs::RawMembers& detail) {
  if (!NonEmpty(r.dev) || !NonEmpty(r.target) || r.result != "ok" || !r.sid) return false;
  auto sid = sig::Decode(*r.sid);
  if (!sid || sid->size() != 32) return false;
  if (r.action == kActionTermOpen) return detail.size() == 0;
  const std::string_view* reason = detail.Find("reason");
  const std::string_view* duration = detail.Find("duration_ms");
  if (detail.size() != 2 || reason == nullptr || duration == nullptr) return false;
  auto text = sig::jcs::DecodeString(*reason);
  return text && IsTermReason(*text) && SafeNonNegative(*duration);
}

bool ValidDetail(const Record& r, std::string_view raw) {
  if (!IsAction(r.action)) return false;
  auto detail = sig::jcs::SplitObject(raw);
  if (!detail) return false;
  if (IsTermAction(r.action)) return ValidTermDetail(r, *detail);
  return !detail->Contains("reason") && !detail->Contains("duration_ms");
}

}  // namespace

base::Status RecordLineCheck::Check(Position& position, std::string_view date,
                                    std::string_view line) {
  if (line.size() > kMaxRecordLine) return base::Fail(LineTooLong());
  // One pass checks the signing-object form, gives the bytes the hash
  // covers (that form without "hash") and finds the members.
  auto hash = hash_.Of(line, &members_);
  if (!hash) return base::Fail(Refused("not a record in canonical form"));
  Q_TRY(DecodeRecordMembers(members_, decoded_));
  if (!decoded_.complete) return base::Fail(Refused("not a record in canonical form"));
  const Record& r = decoded_.record;

  if (position.seq == std::numeric_limits<int64_t>::max() || r.seq != position.seq + 1 ||
      r.prev != position.hash) {
    return base::Fail(Refused("it does not follow the record before"));
  }
  if (!ValidDetail(r, decoded_.detail)) {
    return base::Fail(Refused("its members do not fit its action"));
  }
  auto time = RecordTime(r.ts);
  if (!time) return base::Fail(Refused("its time is not a time of the log"));
  if (r.ts.substr(0, 10) != date) return base::Fail(Refused("its time is not of the file's day"));
  if (position.time && *time < *position.time) {
    return base::Fail(Refused("its time is before the record before"));
  }
  if (*hash != r.hash) return base::Fail(Refused("its hash does not match it"));
  // Assigned, not moved: the buffers of both stay for the next line.
  position.seq = r.seq;
  position.prev = position.hash;
  position.hash = r.hash;
  position.time = *time;
  return base::Ok();
}

base::Status VerifyRecordLine(Position& position, std::string_view date, std::string_view line) {
  return RecordLineCheck().Check(position, date, line);
}

base::Status DayFileCheck::Feed(std::string_view bytes) {
  auto fed = lines_.Feed(bytes, [this](std::string_view line) -> base::Status {
    if (line.empty()) return base::Fail(Refused("an empty line"));
    Q_TRY(record_.Check(position_, date_, line));
    if (verified_) verified_(position_);
    return base::Ok();
  });
  // The position stops before the record that failed.
  if (!fed) return base::Fail(base::Errorf("record %d: %w", position_.seq + 1, fed.error()));
  return base::Ok();
}

base::Status DayFileCheck::End() const {
  if (lines_.Pending()) return base::Fail(Refused("its last line has no line feed"));
  return base::Ok();
}

base::Status VerifyDayFile(Position& position, std::string_view date, std::string_view content) {
  if (content.empty() || content.back() != '\n') return base::Fail(trust::kTrustState);
  DayFileCheck check(position, date);
  Q_TRY(check.Feed(content));
  return check.End();
}

}  // namespace quorlet::node::audit
