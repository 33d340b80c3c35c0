#include "node/audit/verify.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "node/audit/event.h"
#include "node/audit/record.h"
#include "sig/jcs/jcs.h"
#include "sig/sig.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

// The time of a record's ts. Only the strict whole-second form reads back
// to the same text; years a WallTime cannot hold (nanoseconds since 1970
// in 64 bits) are refused before any conversion, as no append writes them.
std::optional<base::WallTime> RecordTime(std::string_view ts) {
  if (ts.size() != 20) return std::nullopt;
  int year = 0;
  for (char c : ts.substr(0, 4)) {
    if (c < '0' || c > '9') return std::nullopt;
    year = year * 10 + (c - '0');
  }
  if (year < 1678 || year > 2261) return std::nullopt;
  auto time = base::ParseRFC3339(ts);
  if (!time || base::FormatRFC3339Seconds(*time) != ts) return std::nullopt;
  return time;
}

bool NonEmpty(const std::optional<std::string>& v) { return v && !v->empty(); }

bool SafeNonNegative(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(kMaxSafeInteger);
  return v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= kMaxSafeInteger;
}

bool ValidTermDetail(const Record& r) {
  if (!NonEmpty(r.dev) || !NonEmpty(r.target) || r.result != "ok" || !r.sid) return false;
  auto sid = sig::Decode(*r.sid);
  if (!sid || sid->size() != 32) return false;
  if (r.action == kActionTermOpen) return r.detail.empty();
  if (r.detail.size() != 2 || !r.detail.contains("reason") || !r.detail.contains("duration_ms")) {
    return false;
  }
  const auto& reason = r.detail.at("reason");
  return reason.is_string() && IsTermReason(reason.get<std::string>()) &&
         SafeNonNegative(r.detail.at("duration_ms"));
}

bool ValidDetail(const Record& r) {
  if (!IsAction(r.action) || !r.detail.is_object()) return false;
  if (IsTermAction(r.action)) return ValidTermDetail(r);
  return !r.detail.contains("reason") && !r.detail.contains("duration_ms");
}

}  // namespace

base::Status VerifyRecordLine(Position& position, std::string_view date, std::string_view line) {
  if (line.size() > kMaxRecordLine || !sig::jcs::SigningObject(line)) return base::Fail(trust::kTrustState);
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception&) {
    return base::Fail(trust::kTrustState);
  }
  // Duplicates were refused above, so ten members are exactly the ten names.
  if (!object.is_object() || object.size() != 10) return base::Fail(trust::kTrustState);
  Q_ASSIGN_OR_RETURN(Record r, DecodeRecord(object));

  if (position.seq == std::numeric_limits<int64_t>::max() || r.seq != position.seq + 1 ||
      r.prev != position.hash) {
    return base::Fail(trust::kTrustState);
  }
  if (!ValidDetail(r)) return base::Fail(trust::kTrustState);
  auto time = RecordTime(r.ts);
  if (!time || r.ts.substr(0, 10) != date ||
      (position.time && *time < *position.time)) {
    return base::Fail(trust::kTrustState);
  }
  Q_ASSIGN_OR_RETURN(std::string hash, HashLine(line));
  if (hash != r.hash) return base::Fail(trust::kTrustState);
  position = Position{.seq = r.seq, .hash = std::move(r.hash), .time = *time, .prev = r.prev};
  return base::Ok();
}

base::Status DayFileCheck::Feed(std::string_view bytes) {
  return lines_.Feed(bytes, [this](std::string_view line) -> base::Status {
    if (line.empty()) return base::Fail(trust::kTrustState);
    Q_TRY(VerifyRecordLine(position_, date_, line));
    if (verified_) verified_(position_);
    return base::Ok();
  });
}

base::Status DayFileCheck::End() const {
  if (lines_.Pending()) return base::Fail(trust::kTrustState);
  return base::Ok();
}

base::Status VerifyDayFile(Position& position, std::string_view date, std::string_view content) {
  if (content.empty() || content.back() != '\n') return base::Fail(trust::kTrustState);
  DayFileCheck check(position, date);
  Q_TRY(check.Feed(content));
  return check.End();
}

}  // namespace quorlet::node::audit
