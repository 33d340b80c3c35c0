/*
 * Turns the parameters of a history query into a HistoryQuery that is within bounds.
 * ParseHistoryParams checks the shape and field names, converts the values through ParseTimestamp
 * and ParseStep, and then checks how they relate. The order matters: later arithmetic relies on
 * the step being positive, the range not being reversed and its length being capped. The first
 * failure ends the parse, and its error carries the code for that kind of mistake.
 */
#include "node/metrics/history_params.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/format.h"
#include "base/time.h"
#include "node/metrics/codes.h"
#include "trust/code.h"

namespace quorlet::node::metrics {
namespace {

constexpr uint64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Whether v is a whole number that an int64 holds (NaN is not).
bool WholeInt64(double v) {
  // The upper bound is strict because 2^63 is a double but does not fit, while -2^63 does.
  // Infinities pass the trunc test and fail here, so the casts after this check are well defined.
  return std::trunc(v) == v && v >= -0x1p63 && v < 0x1p63;
}

// RFC 3339 as base::ParseRFC3339 reads it, for any four-digit year. The wall-clock type
// spans only a few centuries, so the year is moved into them first: the
// Gregorian calendar repeats every 400 years, 146,097 days.
std::optional<int64_t> ParseRFC3339Unix(const std::string& text) {
  if (text.size() < 4) return std::nullopt;
  int year = 0;
  for (int i = 0; i < 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    year = year * 10 + (text[i] - '0');
  }
  // The inner remainder can be negative, hence the added 400. Year 1600 gives -200, then 200, so
  // it is parsed as 2000, which has the same leap days.
  const int shifted = 1800 + ((year - 1800) % 400 + 400) % 400;  // 1800..2199
  std::string moved = std::to_string(shifted) + text.substr(4);
  auto t = base::ParseRFC3339(moved);
  if (!t) return std::nullopt;
  constexpr int64_t kCycleSeconds = int64_t{146'097} * 86'400;
  // The two years differ by a multiple of 400, so the division is exact: 1600 parsed as 2000 gives
  // -1, taking one cycle off.
  return base::UnixSeconds(*t) + (year - shifted) / 400 * kCycleSeconds;
}

base::Result<int64_t> ParseDecimal(const std::string& text) {
  int64_t v = 0;
  // from_chars accepts a leading minus but no plus sign or leading space. It stops at the first
  // character it cannot use, so the end is compared below to refuse texts such as 12x.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return base::Fail(base::Errorf("parse %q: value out of range", text));
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    return base::Fail(base::Errorf("parse %q: invalid syntax", text));
  }
  return v;
}

base::Result<int64_t> ParseStep(const Param* step) {
  const base::Error code = kErrMetricsInvalidStep.Err();
  // Only an absent step gets the default; one present but null falls to the unsupported type
  // error.
  if (step == nullptr) return kDefaultHistoryStep;
  switch (step->kind()) {
    case Param::Kind::kSigned:
      // Zero and negative steps pass through here and are refused by ParseHistoryParams.
      return step->AsSigned();
    case Param::Kind::kUnsigned:
      if (step->AsUnsigned() > kInt64Max) return base::Fail(base::Errorf("%w: step overflow", code));
      return static_cast<int64_t>(step->AsUnsigned());
    case Param::Kind::kFloat:
      if (!WholeInt64(step->AsFloat())) {
        return base::Fail(base::Errorf("%w: fractional step", code));
      }
      return static_cast<int64_t>(step->AsFloat());
    default:
      return base::Fail(base::Errorf("%w: unsupported step type %s", code, step->KindName()));
  }
}

}  // namespace

base::Result<int64_t> ParseTimestamp(const Param* value) {
  const base::Error code = kErrMetricsInvalidRange.Err();
  // A null pointer is treated as a null value, so both reach the default case, which must not
  // dereference the pointer.
  const Param::Kind kind = value == nullptr ? Param::Kind::kNull : value->kind();
  switch (kind) {
    case Param::Kind::kSigned:
      return value->AsSigned();
    case Param::Kind::kUnsigned:
      if (value->AsUnsigned() > kInt64Max) {
        return base::Fail(base::Errorf("%w: timestamp overflow", code));
      }
      return static_cast<int64_t>(value->AsUnsigned());
    case Param::Kind::kNumber: {
      auto v = ParseDecimal(value->AsNumberText());
      if (!v) return base::Fail(base::Errorf("%w: %w", code, v.error()));
      return *v;
    }
    case Param::Kind::kFloat:
      if (!WholeInt64(value->AsFloat())) {
        return base::Fail(base::Errorf("%w: fractional timestamp", code));
      }
      return static_cast<int64_t>(value->AsFloat());
    case Param::Kind::kText: {
      auto secs = ParseRFC3339Unix(value->AsText());
      if (!secs) return base::Fail(base::Errorf("%w: invalid time format %s", code, value->AsText()));
      return *secs;
    }
    default:
      return base::Fail(base::Errorf("%w: unsupported timestamp type %s", code,
                                     value == nullptr ? "null" : value->KindName()));
  }
}

base::Result<HistoryQuery> ParseHistoryParams(const Param& params) {
  const base::Error invalid_range = kErrMetricsInvalidRange.Err();
  if (params.kind() == Param::Kind::kNull) {
    return base::Fail(base::Errorf("%w: missing params", invalid_range));
  }
  if (params.kind() != Param::Kind::kMap) {
    return base::Fail(base::Errorf("%w: params must be an object", invalid_range));
  }
  const Param::Map& m = params.AsMap();
  // Runs before the members are looked up, so a misspelled 'from' is reported by the name given
  // and not as missing.
  for (const auto& [key, value] : m) {
    if (key != "from" && key != "to" && key != "step") {
      return base::Fail(base::Errorf("%w: unknown field %q", trust::kTrustState.Err(), key));
    }
  }
  auto member = [&](const char* key) -> const Param* {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  };

  const Param* from_param = member("from");
  if (from_param == nullptr) return base::Fail(base::Errorf("%w: missing 'from'", invalid_range));
  Q_ASSIGN_OR_RETURN(int64_t from, ParseTimestamp(from_param));
  const Param* to_param = member("to");
  if (to_param == nullptr) return base::Fail(base::Errorf("%w: missing 'to'", invalid_range));
  Q_ASSIGN_OR_RETURN(int64_t to, ParseTimestamp(to_param));
  // An absent step is passed on as a null pointer, which ParseStep turns into the default.
  Q_ASSIGN_OR_RETURN(int64_t step, ParseStep(member("step")));

  // Must come before the division below, which a zero step would break.
  if (step <= 0) {
    return base::Fail(
        base::Errorf("%w: step must be positive (got %d)", kErrMetricsInvalidStep.Err(), step));
  }
  if (to < from) {
    return base::Fail(
        base::Errorf("%w: 'from' (%d) is after 'to' (%d)", invalid_range, from, to));
  }
  // Exact even when it passes the signed range: to >= from here.
  const uint64_t range = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
  // The cap also makes the later cast to a signed value lossless.
  if (range > static_cast<uint64_t>(kMaxHistoryRange)) {
    return base::Fail(base::Errorf("%w: range (%d s) exceeds 7 days (%d s)",
                                   kErrMetricsRangeExceeded.Err(), range, kMaxHistoryRange));
  }
  // Both ends count, hence the 1: an hour at step 60 is 3600 / 60 + 1 = 61 points. A full week
  // needs a step of at least 1210, which gives 499 + 1 = 500; 1209 gives 501 and is refused.
  const int64_t count = static_cast<int64_t>(range) / step + 1;
  if (count > kMaxHistoryPoints) {
    return base::Fail(base::Errorf("%w: query would return ~%d points, exceeding maximum of %d",
                                   kErrMetricsRangeTooLarge.Err(), count, kMaxHistoryPoints));
  }
  return HistoryQuery{from, to, step};
}

}  // namespace quorlet::node::metrics
