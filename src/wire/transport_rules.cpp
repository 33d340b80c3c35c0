/*
 * Decides whether a transport message is well formed, apart from its encoding. A type name is
 * first turned into a TransportKind by its position in a table, and the channel and data checks
 * then switch on that kind. The data checks look only at the members they name, so further members
 * pass, except in a close message, whose map must be empty. The answers are plain booleans;
 * choosing the error is left to the caller.
 */
#include "wire/transport_rules.h"

#include <algorithm>
#include <array>

#include "wire/transport.h"

namespace quorlet::wire::internal {
namespace {

// In the order of TransportKind.
constexpr std::array<std::string_view, 10> kTypes = {
    kTransportReq,       kTransportRes,       kTransportClose,     kTransportTermIn,
    kTransportTermOut,   kTransportTermOpen,  kTransportTermResize, kTransportTermExit,
    kTransportMetricsSub, kTransportMetricsPt};

constexpr uint64_t kMetricsIntervalMS = 2000;

// A member that must be there, with any value, null included.
bool Present(const Map& m, std::string_view key) { return m.Contains(key); }

bool IsText(const Map& m, std::string_view key) {
  const Value* v = m.Find(key);
  return v != nullptr && v->IsText();
}

bool IsBool(const Map& m, std::string_view key) {
  const Value* v = m.Find(key);
  return v != nullptr && v->IsBool();
}

// Zero passes and there is no upper bound below 2^64 - 1; a negative integer fails.
bool IsUint(const Map& m, std::string_view key) {
  const Value* v = m.Find(key);
  return v != nullptr && v->AsUint().has_value();
}

bool IsInt64(const Map& m, std::string_view key) {
  const Value* v = m.Find(key);
  return v != nullptr && v->AsInt64().has_value();
}

bool IsTextOrNull(const Map& m, std::string_view key) {
  const Value* v = m.Find(key);
  return v != nullptr && (v->IsText() || v->IsNull());
}

// Absent, or there as a map.
bool OptionalMap(const Map& m, std::string_view key) {
  const Value* v = m.Find(key);
  return v == nullptr || v->IsMap();
}

// An absent "e" passes, but one that is present must be a map, so an explicit null is refused.
bool ErrorAllowed(const Map& m) {
  const Value* e = m.Find("e");
  if (e == nullptr) return true;
  const Map* err = e->AsMap();
  return err != nullptr && IsText(*err, "code") && IsText(*err, "msg_key") &&
         OptionalMap(*err, "args");
}

bool TermOpenAllowed(const Map& m) {
  if (!IsUint(m, "cols") || !IsUint(m, "rows") || !IsTextOrNull(m, "user") ||
      !OptionalMap(m, "cmd")) {
    return false;
  }
  // Find cannot give nullptr here, since IsTextOrNull above requires the member. AsText gives
  // nullptr for a null user, which then passes without a "cmd".
  const std::string* user = m.Find("user")->AsText();
  return user == nullptr || *user != "root" || m.Contains("cmd");
}

}  // namespace

// The index in kTypes is cast straight to the enum, so the table and TransportKind must change
// together: "term.in" is found at index 3, which is kTermIn.
std::optional<TransportKind> KnownTransportType(std::string_view type) {
  const auto it = std::find(kTypes.begin(), kTypes.end(), type);
  if (it == kTypes.end()) return std::nullopt;
  return static_cast<TransportKind>(it - kTypes.begin());
}

bool ChannelAllowed(TransportKind kind, uint64_t channel) {
  const bool odd = channel % 2 == 1;
  switch (kind) {
    case TransportKind::kReq:
    case TransportKind::kRes: return channel == 0;
    case TransportKind::kClose: return channel == 0 || odd;
    // The stream types land here, and so would a kind added without its own case. An even channel
    // other than 0 fails for every kind.
    default: return odd;
  }
}

bool DataAllowed(TransportKind kind, const Value& data) {
  // Settled before the map test below, which would refuse byte strings.
  if (kind == TransportKind::kTermIn || kind == TransportKind::kTermOut) return data.IsBytes();
  const Map* m = data.AsMap();
  if (m == nullptr) return false;
  switch (kind) {
    case TransportKind::kReq:
      return Present(*m, "id") && IsText(*m, "m") && Present(*m, "p") && OptionalMap(*m, "cmd");
    case TransportKind::kRes: return Present(*m, "id") && IsBool(*m, "ok") && ErrorAllowed(*m);
    case TransportKind::kClose: return m->empty();
    case TransportKind::kTermOpen: return TermOpenAllowed(*m);
    case TransportKind::kTermResize: return IsUint(*m, "cols") && IsUint(*m, "rows");
    case TransportKind::kTermExit: return IsInt64(*m, "code") && IsTextOrNull(*m, "signal");
    case TransportKind::kMetricsSub: {
      const Value* interval = m->Find("interval_ms");
      // An empty optional never equals a number, so a text or a negative interval fails here too.
      return interval != nullptr && interval->AsUint() == kMetricsIntervalMS;
    }
    case TransportKind::kMetricsPt: return true;
    default: return false;  // the kinds that carry bytes, judged above
  }
}

}  // namespace quorlet::wire::internal
