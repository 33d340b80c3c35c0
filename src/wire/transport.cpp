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

namespace {

// Reads the message into `msg`, which is new.
base::Status ReadTransportMessage(base::ByteView data, TransportMessage& msg) {
  Value channel;
  Value type;
  // In key order: c, d, t.
  std::array<MemberSlot, 3> members = {{{"c", &channel}, {"d", &msg.data}, {"t", &type}}};
  Q_TRY(DecodeCBORMembers(data, kMaxTransportMessageSize, members));
  const std::optional<uint64_t> c = channel.AsUint();
  std::string* t = type.AsText();
  if (!members[1].found || !c || t == nullptr) return base::Fail(kErrInvalidCBOR);
  const std::optional<internal::TransportKind> kind = KnownTransportType(*t);
  if (!kind) return base::Fail(kErrUnknownMessageType);
  if (!ChannelAllowed(*kind, *c) || !DataAllowed(*kind, msg.data)) return base::Fail(kErrInvalidCBOR);
  msg.channel = *c;
  msg.type = std::move(*t);
  return base::Ok();
}

}  // namespace

base::Result<TransportMessage> DecodeTransportMessage(base::ByteView data) {
  // Read in the result itself, which is returned by one statement so that
  // it is built where the caller wants it: no move of the message.
  base::Result<TransportMessage> result(std::in_place);
  if (base::Status read = ReadTransportMessage(data, *result); !read) {
    result = base::Fail(std::move(read).error());
  }
  return result;
}

}  // namespace quorlet::wire
