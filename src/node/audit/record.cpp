/*
 * Turns events into sealed JSON lines and reads such lines back. On the way out, NewRecord fills
 * the fields and SealRecord marshals them, hashes that text and marshals again with the hash in
 * place. On the way in, DecodeRecordLine splits a line into raw members, has DecodeRecordMembers
 * check and read them, and parses the detail last. Decoding does not compare the hash with the
 * line; a caller gets that digest from LineHash or HashLine.
 */
#include "node/audit/record.h"

#include <algorithm>
#include <iterator>

#include "base/bytes.h"
#include "crypto/hash.h"
#include "sig/jcs/jcs.h"
#include "sig/jcs/raw_members.h"
#include "sig/jcs/string_token.h"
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

// Into out's own buffer when the token holds no escape, as nearly all do.
bool ReadText(std::string_view raw, std::string& out) {
  // The plain reading counts only if it ends where raw ends; otherwise the full decoder decides,
  // and out is untouched when that fails.
  size_t end = 0;
  if (auto plain = sig::jcs::IsRawString(raw) ? sig::jcs::ReadPlainString(raw, end) : std::nullopt;
      plain && end == raw.size()) {
    out.assign(*plain);
    return true;
  }
  auto text = sig::jcs::DecodeString(raw);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

bool ReadNullable(std::string_view raw, std::optional<std::string>& out) {
  if (sig::jcs::IsRawNull(raw)) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return ReadText(raw, *out);
}

bool ReadSeq(std::string_view raw, int64_t& out) {
  auto value = sig::jcs::DecodeInteger(raw);
  if (!value) return false;
  out = *value;
  return true;
}

}  // namespace

// The hash stays empty here, since it can be taken only once the other fields are set; SealRecord
// adds it.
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
  // The code alone decides the result: an event with a code is written as "reject" with the code
  // in its detail, one without as "ok".
  const bool rejected = !event.code.Value().empty();
  r.result = rejected ? "reject" : "ok";
  if (rejected) r.detail["code"] = event.code.Value();
  if (event.count != 0) r.detail["count"] = event.count;
  // A closing event gets both members even when the reason is empty or the duration zero, unlike
  // count, which is left out at zero.
  if (event.action == kActionTermClose) {
    r.detail["reason"] = event.reason;
    r.detail["duration_ms"] = event.duration_ms;
  }
  return r;
}

std::string MarshalRecord(const Record& r) {
  // Members are written in the order they are assigned, so moving these lines changes the text of
  // every record.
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
  // Left out when empty, which gives SealRecord the text to hash.
  if (!r.hash.empty()) j["hash"] = r.hash;
  // Invalid UTF-8 in a caller's text becomes U+FFFD instead of losing the record.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

base::Result<std::string> LineHash::Of(std::string_view line,
                                       std::vector<sig::jcs::RawMember>* members) {
  // The hash member is taken out before digesting, so a line can carry its own hash and still be
  // checked against it.
  auto without_hash = sig::jcs::SigningObjectWithout(line, "hash", members);
  if (!without_hash) return base::Fail(trust::kTrustState);
  sha_.Update(base::AsBytes(*without_hash));
  return sig::Encode(sha_.Finish());
}

base::Result<std::string> HashLine(std::string_view line) { return LineHash().Of(line); }

base::Result<std::string> SealRecord(Record& record) {
  // A hash left from an earlier sealing would otherwise be marshalled into the text being hashed.
  record.hash.clear();
  Q_ASSIGN_OR_RETURN(record.hash, HashLine(MarshalRecord(record)));
  return MarshalRecord(record);
}

base::Status DecodeRecordMembers(const std::vector<sig::jcs::RawMember>& members,
                                 RecordMembers& out) {
  // The ten names in the order of the record table.
  static constexpr std::string_view kNames[] = {"seq",    "ts",     "prev",   "dev",    "sid",
                                                "action", "target", "result", "detail", "hash"};
  // Only out.detail receives the detail, as raw text; r.detail keeps whatever it held. After a
  // failure out may be partly filled.
  Record& r = out.record;
  // A member left out stays empty.
  r.seq = 0;
  r.ts.clear();
  r.prev.reset();
  r.dev.reset();
  r.sid.reset();
  r.action.clear();
  r.target.reset();
  r.result.clear();
  r.hash.clear();
  out.detail = {};
  unsigned seen = 0;  // one bit per member, so that none comes twice
  for (const auto& [name, raw] : members) {
    const auto* known = std::find(std::begin(kNames), std::end(kNames), name);
    // An unknown name gives index 10, one past the table; no case takes it, so ok stays false and
    // the record is refused.
    const auto index = static_cast<unsigned>(known - std::begin(kNames));
    bool ok = false;
    switch (index) {
      case 0: ok = ReadSeq(raw, r.seq); break;
      case 1: ok = ReadText(raw, r.ts); break;
      case 2: ok = ReadNullable(raw, r.prev); break;
      case 3: ok = ReadNullable(raw, r.dev); break;
      case 4: ok = ReadNullable(raw, r.sid); break;
      case 5: ok = ReadText(raw, r.action); break;
      case 6: ok = ReadNullable(raw, r.target); break;
      case 7: ok = ReadText(raw, r.result); break;
      case 8:
        ok = sig::jcs::IsRawObject(raw);
        out.detail = raw;
        break;
      case 9: ok = ReadText(raw, r.hash); break;
      default: break;  // no member of a record
    }
    const unsigned bit = 1u << index;
    if (!ok || (seen & bit) != 0) return base::Fail(trust::kTrustState);
    seen |= bit;
  }
  // Ten names make the full mask 1023; a line lacking only its hash reaches 511 and still
  // succeeds, with complete false.
  out.complete = seen == (1u << std::size(kNames)) - 1;
  return base::Ok();
}

// A missing member is no error here: its field stays empty, and complete is not consulted.
base::Result<Record> DecodeRecordLine(std::string_view line) {
  auto read = sig::jcs::ReadMembers(line);
  if (!read) return base::Fail(trust::kTrustState);
  RecordMembers members;
  Q_TRY(DecodeRecordMembers(*read, members));
  Record& r = members.record;
  if (!members.detail.empty()) {
    // The parser reports bad JSON by throwing, which is turned into the same error as other
    // malformed lines.
    try {
      r.detail = json::parse(members.detail);
    } catch (const json::exception&) {
      return base::Fail(trust::kTrustState);
    }
  }
  // r is a reference into members, so without the move the record would be copied.
  return std::move(r);
}

}  // namespace quorlet::node::audit
