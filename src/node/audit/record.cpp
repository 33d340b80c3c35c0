#include "node/audit/record.h"

#include <limits>

#include "base/bytes.h"
#include "crypto/hash.h"
#include "sig/jcs/jcs.h"
#include "sig/sig.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;


ordered_json Nullable(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

std::optional<std::string> NonEmpty(const std::string& v) {
  if (v.empty()) return std::nullopt;
  return v;
}

bool ReadText(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool ReadNullable(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool ReadSeq(const json& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return false;
    }
    out = static_cast<int64_t>(v.get<uint64_t>());
    return true;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<int64_t>();
  return true;
}

}  // namespace

Record NewRecord(const Event& event, int64_t seq, std::string ts,
                 std::optional<std::string> prev) {
  Record r;
  r.seq = seq;
  r.ts = std::move(ts);
  r.prev = std::move(prev);
  r.dev = NonEmpty(event.device);
  if (!event.sid.Reveal().empty()) {
    // Only a digest of the session ID is ever written.
    r.sid = sig::Encode(crypto::Sha256(base::AsBytes(event.sid.Reveal())));
  }
  r.action = event.action;
  r.target = NonEmpty(event.target);
  const bool rejected = !event.code.Value().empty();
  r.result = rejected ? "reject" : "ok";
  if (rejected) r.detail["code"] = event.code.Value();
  if (event.count != 0) r.detail["count"] = event.count;
  if (event.action == kActionTermClose) {
    r.detail["reason"] = event.reason;
    r.detail["duration_ms"] = event.duration_ms;
  }
  return r;
}

std::string MarshalRecord(const Record& r) {
  ordered_json j;
  j["seq"] = r.seq;
  j["ts"] = r.ts;
  j["prev"] = Nullable(r.prev);
  j["dev"] = Nullable(r.dev);
  j["sid"] = Nullable(r.sid);
  j["action"] = r.action;
  j["target"] = Nullable(r.target);
  j["result"] = r.result;
  // The detail's members come in ascending order of name.
  j["detail"] = ordered_json(r.detail);
  if (!r.hash.empty()) j["hash"] = r.hash;
  // Invalid UTF-8 in a caller's text becomes U+FFFD instead of losing the record.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

base::Result<std::string> HashLine(std::string_view line) {
  auto canonical = sig::jcs::Canonicalize(line);
  if (!canonical) return base::Fail(trust::kTrustState);
  std::string without_hash;
  try {
    json object = json::parse(*canonical);
    if (!object.is_object()) return base::Fail(trust::kTrustState);
    object.erase("hash");
    without_hash = object.dump();
  } catch (const json::exception&) {
    return base::Fail(trust::kTrustState);
  }
  auto hashed = sig::jcs::Canonicalize(without_hash);
  if (!hashed) return base::Fail(trust::kTrustState);
  return sig::Encode(crypto::Sha256(base::AsBytes(*hashed)));
}

base::Result<std::string> SealRecord(Record& record) {
  record.hash.clear();
  Q_ASSIGN_OR_RETURN(record.hash, HashLine(MarshalRecord(record)));
  return MarshalRecord(record);
}

base::Result<Record> DecodeRecord(const json& object) {
  if (!object.is_object()) return base::Fail(trust::kTrustState);
  Record r;
  for (const auto& [name, value] : object.items()) {
    bool ok = false;
    if (name == "seq") {
      ok = ReadSeq(value, r.seq);
    } else if (name == "ts") {
      ok = ReadText(value, r.ts);
    } else if (name == "prev") {
      ok = ReadNullable(value, r.prev);
    } else if (name == "dev") {
      ok = ReadNullable(value, r.dev);
    } else if (name == "sid") {
      ok = ReadNullable(value, r.sid);
    } else if (name == "action") {
      ok = ReadText(value, r.action);
    } else if (name == "target") {
      ok = ReadNullable(value, r.target);
    } else if (name == "result") {
      ok = ReadText(value, r.result);
    } else if (name == "detail") {
      ok = value.is_object();
      if (ok) r.detail = value;
    } else if (name == "hash") {
      ok = ReadText(value, r.hash);
    }
    if (!ok) return base::Fail(trust::kTrustState);
  }
  return r;
}

base::Result<Record> DecodeRecordLine(std::string_view line) {
  json object;
  try {
    object = json::parse(line);
  } catch (const json::exception&) {
    return base::Fail(trust::kTrustState);
  }
  return DecodeRecord(object);
}

}  // namespace quorlet::node::audit
