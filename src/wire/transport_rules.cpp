#include "wire/transport_rules.h"

#include <algorithm>
#include <array>

#include "wire/transport.h"

namespace quorlet::wire::internal {
namespace {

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
  const std::string* user = m.Find("user")->AsText();
  return user == nullptr || *user != "root" || m.Contains("cmd");
}

}  // namespace

bool KnownTransportType(std::string_view type) {
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

bool ChannelAllowed(std::string_view type, uint64_t channel) {
  const bool odd = channel % 2 == 1;
  if (type == kTransportReq || type == kTransportRes) return channel == 0;
  if (type == kTransportClose) return channel == 0 || odd;
  return odd;
}

bool DataAllowed(std::string_view type, const Value& data) {
  if (type == kTransportTermIn || type == kTransportTermOut) return data.IsBytes();
  const Map* m = data.AsMap();
  if (m == nullptr) return false;
  if (type == kTransportReq) {
    return Present(*m, "id") && IsText(*m, "m") && Present(*m, "p") && OptionalMap(*m, "cmd");
  }
  if (type == kTransportRes) return Present(*m, "id") && IsBool(*m, "ok") && ErrorAllowed(*m);
  if (type == kTransportClose) return m->empty();
  if (type == kTransportTermOpen) return TermOpenAllowed(*m);
  if (type == kTransportTermResize) return IsUint(*m, "cols") && IsUint(*m, "rows");
  if (type == kTransportTermExit) return IsInt64(*m, "code") && IsTextOrNull(*m, "signal");
  if (type == kTransportMetricsSub) {
    const Value* interval = m->Find("interval_ms");
    return interval != nullptr && interval->AsUint() == kMetricsIntervalMS;
  }
  return type == kTransportMetricsPt;
}

}  // namespace quorlet::wire::internal
