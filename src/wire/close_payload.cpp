/*
 * Turns a code and a reason into a CBOR map of two text members and back, refusing input whose top
 * item is not a map.
 */
#include "wire/close_payload.h"

#include "wire/cbor.h"
#include "wire/errors.h"
#include "wire/limits.h"
#include "wire/members.h"

namespace quorlet::wire {

base::Result<base::Bytes> EncodeClosePayload(std::string_view code, std::string_view reason) {
  const Map map{{"code", Value(std::string(code))}, {"reason", Value(std::string(reason))}};
  return EncodeCBOR(Value(map), kMaxMessageSize);
}

base::Result<ClosePayload> DecodeClosePayload(base::ByteView data) {
  Q_ASSIGN_OR_RETURN(Value v, DecodeCBOR(data, kMaxMessageSize));
  // map points into v, so v must stay alive until both members are read.
  const Map* map = v.AsMap();
  if (map == nullptr) return base::Fail(kErrInvalidCBOR);
  ClosePayload out;
  Q_ASSIGN_OR_RETURN(out.code, internal::TextMember(*map, "code"));
  Q_ASSIGN_OR_RETURN(out.reason, internal::TextMember(*map, "reason"));
  return out;
}

}  // namespace quorlet::wire
