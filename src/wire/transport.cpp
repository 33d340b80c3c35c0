#include "wire/transport.h"

#include <array>

#include "wire/cbor.h"
#include "wire/encode_members.h"
#include "wire/errors.h"
#include "wire/limits.h"
#include "wire/members.h"
#include "wire/transport_rules.h"

namespace quorlet::wire {

using internal::ChannelAllowed;
using internal::DataAllowed;
using internal::KnownTransportType;

base::Result<base::Bytes> EncodeTransportMessage(const TransportMessage& msg) {
  if (msg.channel != 0 && msg.channel % 2 == 0) return base::Fail(kErrUnsupportedValue);
  if (!KnownTransportType(msg.type)) return base::Fail(kErrUnknownMessageType);
  if (!ChannelAllowed(msg.type, msg.channel)) return base::Fail(kErrUnsupportedValue);
  if (!DataAllowed(msg.type, msg.data)) return base::Fail(kErrInvalidCBOR);
  const Value channel = Value::Uint(msg.channel);
  const Value type(msg.type);
  // The data is written in place: it may be terminal input or a reply that
  // must not be copied around.
  std::array<internal::Member, 3> members = {{
      {"c", &channel},
      {"t", &type},
      {"d", &msg.data},
  }};
  return internal::EncodeMembers(members, kMaxTransportMessageSize);
}

base::Result<TransportMessage> DecodeTransportMessage(base::ByteView data) {
  Q_ASSIGN_OR_RETURN(Value v, DecodeCBOR(data, kMaxTransportMessageSize));
  Map* map = v.AsMap();
  if (map == nullptr || map->Find("d") == nullptr) return base::Fail(kErrInvalidCBOR);
  TransportMessage msg;
  Q_ASSIGN_OR_RETURN(msg.channel, internal::UintMember(*map, "c"));
  Q_ASSIGN_OR_RETURN(msg.type, internal::TextMember(*map, "t"));
  if (!KnownTransportType(msg.type)) return base::Fail(kErrUnknownMessageType);
  Value& d = *map->Find("d");
  if (!ChannelAllowed(msg.type, msg.channel) || !DataAllowed(msg.type, d)) {
    return base::Fail(kErrInvalidCBOR);
  }
  msg.data = std::move(d);
  return msg;
}

}  // namespace quorlet::wire
