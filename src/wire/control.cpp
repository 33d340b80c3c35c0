/*
 * Converts control messages between the ControlMessage variant and CBOR maps whose "t" member
 * names the record type. Encoding visits the variant, runs the record's Check, builds its Members,
 * adds "t" and hands the map to EncodeCBOR. Decoding runs DecodeCBOR, reads "t", and lets ParseAs
 * walk the variant's alternatives until a kType matches, then calls that record's Parse. A new
 * record therefore needs a place in the variant, a Members and a Parse overload, and a Check
 * overload if it has rules to enforce. Rules present in both Check and Parse must be changed
 * together.
 */
#include "wire/control.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/format.h"
#include "wire/cbor.h"
#include "wire/errors.h"
#include "wire/limits.h"
#include "wire/members.h"

namespace quorlet::wire {
namespace {

using internal::BoolMember;
using internal::BytesMember;
using internal::Int64Member;
using internal::TextListMember;
using internal::TextMember;
using internal::UintListMember;
using internal::UintMember;

// The one version spoken here: a challenge must list it among its versions, and a node auth
// message must carry exactly it.
constexpr uint64_t kProtocolVersion = 1;
constexpr size_t kNonceSize = 32;
constexpr size_t kSigSize = 64;
constexpr size_t kTrustHeadSize = 32;
constexpr size_t kSIDSize = 16;

// Closed set, enforced both ways: an unlisted code is kErrUnsupportedValue when encoding and
// kErrInvalidCBOR when decoding. A new code must be added here before either side can use it.
constexpr std::array<std::string_view, 5> kAuthFailCodes = {"clock", "proto", "removed",
                                                            "key_expired", "unknown_node"};
constexpr std::array<std::string_view, 2> kNoticeKinds = {"update_available", "version_too_old"};

template <size_t N>
bool OneOf(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool HasProtocol(const std::vector<uint64_t>& proto) {
  // One match is enough, so {1, 2} passes; {2} and an empty list fail.
  return std::find(proto.begin(), proto.end(), kProtocolVersion) != proto.end();
}

Value TextList(const std::vector<std::string>& texts) {
  List list;
  list.reserve(texts.size());
  for (const auto& s : texts) list.emplace_back(s);
  return Value(std::move(list));
}

// Encoding: the checks of each record, then its members.

base::Status Check(const ChallengeMessage& m) {
  // The length is tested before the protocol, so a challenge wrong in both reports
  // kErrUnsupportedValue.
  if (m.nonce.size() != kNonceSize) return base::Fail(kErrUnsupportedValue);
  if (!HasProtocol(m.proto)) return base::Fail(kErrUnsupportedProtocol);
  return base::Ok();
}

base::Status Check(const NodeAuthMessage& m) {
  if (m.proto != kProtocolVersion) return base::Fail(kErrUnsupportedProtocol);
  if (m.nonce.size() != kNonceSize || m.sig.size() != kSigSize) {
    return base::Fail(kErrUnsupportedValue);
  }
  return base::Ok();
}

base::Status Check(const AuthOKMessage& m) {
  // A wrong length gives kErrInvalidCBOR even though this runs when encoding; nonce and sig
  // lengths give kErrUnsupportedValue instead.
  if (m.trust_head.size() != kTrustHeadSize) return base::Fail(kErrInvalidCBOR);
  return base::Ok();
}

base::Status Check(const AuthFailMessage& m) {
  if (!OneOf(m.code, kAuthFailCodes)) return base::Fail(kErrUnsupportedValue);
  return base::Ok();
}

base::Status Check(const SessionOpenMessage& m) {
  if (m.sid.size() != kSIDSize) return base::Fail(kErrInvalidCBOR);
  return base::Ok();
}

base::Status Check(const NoticeMessage& m) {
  if (!OneOf(m.kind, kNoticeKinds)) return base::Fail(kErrUnsupportedValue);
  return base::Ok();
}

// Status, session_closed and the trust messages have nothing to check.
template <class M>
base::Status Check(const M&) {
  // Overload resolution prefers the non-template Check functions above, so this one takes just the
  // records without their own. A new record with rules but no overload would land here and be
  // accepted unchecked.
  return base::Ok();
}

Map Members(const ChallengeMessage& m) {
  List proto;
  for (uint64_t p : m.proto) proto.push_back(Value::Uint(p));
  // The order of entries in these lists does not reach the wire, because Map sorts by encoded key.
  // No record may use the key "t", which EncodeControlMessage sets afterwards.
  return Map{{"nonce", Value(m.nonce)},
             {"server_time", Value::Uint(m.server_time)},
             {"proto", Value(std::move(proto))}};
}

Map Members(const NodeAuthMessage& m) {
  return Map{{"node_id", Value(m.node_id)}, {"ts", Value::Uint(m.ts)},
             {"nonce", Value(m.nonce)},     {"proto", Value::Uint(m.proto)},
             {"version", Value(m.version)}, {"sig", Value(m.sig)}};
}

Map Members(const AuthOKMessage& m) {
  return Map{{"server_time", Value::Uint(m.server_time)},
             {"latest_version", Value(m.latest_version)},
             {"min_version", Value(m.min_version)},
             {"warn_version", Value(m.warn_version)},
             {"trust_head", Value(m.trust_head)},
             {"central_addrs", TextList(m.central_addrs)}};
}

Map Members(const AuthFailMessage& m) { return Map{{"code", Value(m.code)}}; }

Map Members(const StatusMessage& m) {
  return Map{{"version", Value(m.version)},
             {"clock_skew_ms", Value::Int(m.clock_skew_ms)},
             {"restricted", Value::Bool(m.restricted)},
             {"forked", Value::Bool(m.forked)}};
}

Map Members(const SessionOpenMessage& m) {
  return Map{{"sid", Value(m.sid)}, {"device_id", Value(m.device_id)}};
}

Map Members(const SessionClosedMessage& m) {
  return Map{{"sid", Value(m.sid)}, {"code", Value(m.code)}};
}

Map Members(const TrustHeadMessage& m) {
  return Map{{"seq", Value::Uint(m.seq)}, {"head", Value(m.head)}, {"at", Value::Uint(m.at)}};
}

Map Members(const TrustFetchMessage& m) { return Map{{"from_seq", Value::Uint(m.from_seq)}}; }

Map Members(const TrustAppendMessage& m) { return Map{{"entries", TextList(m.entries)}}; }

Map Members(const NoticeMessage& m) { return Map{{"kind", Value(m.kind)}}; }

// Decoding: every member named for the type first, the protocol rules after.

template <class M>
using Tag = std::type_identity<M>;

// Overloads cannot differ by return type alone, so the empty Tag argument selects the record.
// Members that are not named here are ignored, which lets a sender add new ones.
base::Result<ChallengeMessage> Parse(const Map& map, Tag<ChallengeMessage>) {
  ChallengeMessage m;
  Q_ASSIGN_OR_RETURN(m.nonce, BytesMember(map, "nonce", kNonceSize));
  Q_ASSIGN_OR_RETURN(m.server_time, UintMember(map, "server_time"));
  Q_ASSIGN_OR_RETURN(m.proto, UintListMember(map, "proto"));
  // Tested last, so a challenge with a missing or malformed member reports that error rather than
  // an unsupported protocol.
  if (!HasProtocol(m.proto)) return base::Fail(kErrUnsupportedProtocol);
  return m;
}

base::Result<NodeAuthMessage> Parse(const Map& map, Tag<NodeAuthMessage>) {
  NodeAuthMessage m;
  Q_ASSIGN_OR_RETURN(m.node_id, TextMember(map, "node_id"));
  Q_ASSIGN_OR_RETURN(m.ts, UintMember(map, "ts"));
  Q_ASSIGN_OR_RETURN(m.nonce, BytesMember(map, "nonce", kNonceSize));
  Q_ASSIGN_OR_RETURN(m.proto, UintMember(map, "proto"));
  Q_ASSIGN_OR_RETURN(m.version, TextMember(map, "version"));
  Q_ASSIGN_OR_RETURN(m.sig, BytesMember(map, "sig", kSigSize));
  // The version is judged only after sig has been read: a message with proto 2 and a bad sig
  // reports the sig error.
  if (m.proto != kProtocolVersion) return base::Fail(kErrUnsupportedProtocol);
  return m;
}

base::Result<AuthOKMessage> Parse(const Map& map, Tag<AuthOKMessage>) {
  AuthOKMessage m;
  Q_ASSIGN_OR_RETURN(m.server_time, UintMember(map, "server_time"));
  Q_ASSIGN_OR_RETURN(m.latest_version, TextMember(map, "latest_version"));
  Q_ASSIGN_OR_RETURN(m.min_version, TextMember(map, "min_version"));
  Q_ASSIGN_OR_RETURN(m.warn_version, TextMember(map, "warn_version"));
  Q_ASSIGN_OR_RETURN(m.trust_head, BytesMember(map, "trust_head", kTrustHeadSize));
  Q_ASSIGN_OR_RETURN(m.central_addrs, TextListMember(map, "central_addrs"));
  return m;
}

base::Result<AuthFailMessage> Parse(const Map& map, Tag<AuthFailMessage>) {
  AuthFailMessage m;
  Q_ASSIGN_OR_RETURN(m.code, TextMember(map, "code"));
  // The text itself was read correctly, but a code outside the set is treated as malformed input.
  if (!OneOf(m.code, kAuthFailCodes)) return base::Fail(kErrInvalidCBOR);
  return m;
}

base::Result<StatusMessage> Parse(const Map& map, Tag<StatusMessage>) {
  StatusMessage m;
  Q_ASSIGN_OR_RETURN(m.version, TextMember(map, "version"));
  Q_ASSIGN_OR_RETURN(m.clock_skew_ms, Int64Member(map, "clock_skew_ms"));
  Q_ASSIGN_OR_RETURN(m.restricted, BoolMember(map, "restricted"));
  Q_ASSIGN_OR_RETURN(m.forked, BoolMember(map, "forked"));
  return m;
}

base::Result<SessionOpenMessage> Parse(const Map& map, Tag<SessionOpenMessage>) {
  SessionOpenMessage m;
  Q_ASSIGN_OR_RETURN(m.sid, BytesMember(map, "sid", kSIDSize));
  Q_ASSIGN_OR_RETURN(m.device_id, TextMember(map, "device_id"));
  return m;
}

base::Result<SessionClosedMessage> Parse(const Map& map, Tag<SessionClosedMessage>) {
  SessionClosedMessage m;
  // No size is passed, unlike for session_open, and encoding sets no length for this sid either.
  Q_ASSIGN_OR_RETURN(m.sid, BytesMember(map, "sid"));
  Q_ASSIGN_OR_RETURN(m.code, TextMember(map, "code"));
  return m;
}

base::Result<TrustHeadMessage> Parse(const Map& map, Tag<TrustHeadMessage>) {
  TrustHeadMessage m;
  Q_ASSIGN_OR_RETURN(m.seq, UintMember(map, "seq"));
  // Read without a fixed size, while trust_head in the auth OK message must be kTrustHeadSize
  // bytes.
  Q_ASSIGN_OR_RETURN(m.head, BytesMember(map, "head"));
  Q_ASSIGN_OR_RETURN(m.at, UintMember(map, "at"));
  return m;
}

base::Result<TrustFetchMessage> Parse(const Map& map, Tag<TrustFetchMessage>) {
  TrustFetchMessage m;
  Q_ASSIGN_OR_RETURN(m.from_seq, UintMember(map, "from_seq"));
  return m;
}

base::Result<TrustAppendMessage> Parse(const Map& map, Tag<TrustAppendMessage>) {
  TrustAppendMessage m;
  Q_ASSIGN_OR_RETURN(m.entries, TextListMember(map, "entries"));
  return m;
}

base::Result<NoticeMessage> Parse(const Map& map, Tag<NoticeMessage>) {
  NoticeMessage m;
  Q_ASSIGN_OR_RETURN(m.kind, TextMember(map, "kind"));
  if (!OneOf(m.kind, kNoticeKinds)) return base::Fail(kErrInvalidCBOR);
  return m;
}

// Finds the record whose kType is `t` among the alternatives from I on.
template <size_t I = 0>
base::Result<ControlMessage> ParseAs(std::string_view t, const Map& map) {
  if constexpr (I == std::variant_size_v<ControlMessage>) {
    return base::Fail(kErrUnknownMessageType);
  } else {
    using M = std::variant_alternative_t<I, ControlMessage>;
    // Alternatives are tried in the variant's order and the first match wins, so each kType has to
    // be distinct for its record to be reachable.
    if (t != M::kType) return ParseAs<I + 1>(t, map);
    Q_ASSIGN_OR_RETURN(M msg, Parse(map, Tag<M>{}));
    return ControlMessage(std::move(msg));
  }
}

}  // namespace

base::Result<base::Bytes> EncodeControlMessage(const ControlMessage& msg) {
  // A variant left empty by a failed assignment holds no message.
  if (msg.valueless_by_exception()) {
    // Without this return, std::visit would throw bad_variant_access instead of giving the caller
    // an error result.
    return base::Fail(base::Errorf("encode control message: %w", kErrUnknownMessageType));
  }
  return std::visit(
      [](const auto& m) -> base::Result<base::Bytes> {
        // Runs before Members, so a refused message costs no copies of its fields.
        Q_TRY(Check(m));
        Map map = Members(m);
        // decltype(m) is a const reference, and a reference type has no members to name, so
        // decay_t strips it down to the record before kType is read.
        map.Set("t", Value(std::string(std::decay_t<decltype(m)>::kType)));
        return EncodeCBOR(Value(std::move(map)), kMaxMessageSize);
      },
      msg);
}

base::Result<ControlMessage> DecodeControlMessage(base::ByteView data) {
  Q_ASSIGN_OR_RETURN(Value v, DecodeCBOR(data, kMaxMessageSize));
  const Map* map = v.AsMap();
  if (map == nullptr) return base::Fail(kErrInvalidCBOR);
  // "t" is read before the other members, so an unknown type is reported without looking at them.
  // Both t and v outlive the ParseAs call, which takes a view of one and a reference into the
  // other.
  Q_ASSIGN_OR_RETURN(std::string t, TextMember(*map, "t"));
  return ParseAs(t, *map);
}

}  // namespace quorlet::wire
