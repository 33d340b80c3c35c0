#include "wire/transport.h"

#include <array>

#include "wire/cbor.h"
#include "wire/encode_members.h"
#include "wire/errors.h"
#include "wire/limits.h"
#include "wire/transport_rules.h"

namespace quorlet::wire {

using internal::ChannelAllowed;
using internal::DataAllowed;
using internal::KnownTransportType;

base::Result<base::Bytes> EncodeTransportMessage(const TransportMessage& msg) {
  if (msg.channel != 0 && msg.channel % 2 == 0) return base::Fail(kErrUnsupportedValue);
  const std::optional<internal::TransportKind> kind = KnownTransportType(msg.type);
  if (!kind) return base::Fail(kErrUnknownMessageType);
  if (!ChannelAllowed(*kind, msg.channel)) return base::Fail(kErrUnsupportedValue);
  if (!DataAllowed(*kind, msg.data)) return base::Fail(kErrInvalidCBOR);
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
  // In key order: c, d, t.
  std::array<MemberSlot, 3> members = {{{"c", {}}, {"d", {}}, {"t", {}}}};
  Q_TRY(DecodeCBORMembers(data, kMaxTransportMessageSize, members));
  auto& [channel, d, type] = members;
  if (!d.value) return base::Fail(kErrInvalidCBOR);
  const std::optional<uint64_t> c = channel.value ? channel.value->AsUint() : std::nullopt;
  std::string* t = type.value ? type.value->AsText() : nullptr;
  if (!c || t == nullptr) return base::Fail(kErrInvalidCBOR);
  const std::optional<internal::TransportKind> kind = KnownTransportType(*t);
  if (!kind) return base::Fail(kErrUnknownMessageType);
  if (!ChannelAllowed(*kind, *c) || !DataAllowed(*kind, *d.value)) return base::Fail(kErrInvalidCBOR);
  // Built in the result itself: no move of the message on the way out.
  return base::Result<TransportMessage>(std::in_place, *c, std::move(*t), std::move(*d.value));
}

}  // namespace quorlet::wire
