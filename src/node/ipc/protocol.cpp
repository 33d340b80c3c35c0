/*
 * Builds, frames and reads the messages of the local socket. On the way out, a message function
 * makes the map and EncodeFrame turns it into bytes; on the way in, BodyLength judges the prefix,
 * DecodeBody gives the value and ReadReply takes a reply apart. Wipe clears a message in place
 * once it has been used. The functions share no changing state.
 */
#include "node/ipc/protocol.h"

#include <algorithm>
#include <utility>

#include "base/zero.h"
#include "wire/cbor.h"
#include "wire/errors.h"

namespace quorlet::node::ipc {

base::Result<base::Bytes> EncodeFrame(const wire::Value& message, size_t max_body) {
  base::Result<base::Bytes> encoded = wire::EncodeCBOR(message, static_cast<int64_t>(max_body));
  if (!encoded) {
    // The encoder's size error becomes the protocol's own, so callers test for one error; its
    // other errors pass through unchanged.
    if (base::Is(encoded.error(), wire::kErrMessageTooLarge)) return base::Fail(kErrBodyTooLarge);
    return base::Fail(std::move(encoded).error());
  }
  // Moved, not copied, so there is a single buffer beside the frame to zero on return.
  base::Bytes body = std::move(*encoded);
  base::ZeroOnExit zero_body(body);
  base::Bytes frame(kPrefixSize + body.size());
  const auto n = static_cast<uint32_t>(body.size());
  // Most significant byte first: a body of 262144 bytes gives 00 04 00 00.
  frame[0] = static_cast<uint8_t>(n >> 24);
  frame[1] = static_cast<uint8_t>(n >> 16);
  frame[2] = static_cast<uint8_t>(n >> 8);
  frame[3] = static_cast<uint8_t>(n);
  std::copy(body.begin(), body.end(), frame.begin() + kPrefixSize);
  return frame;
}

std::optional<size_t> BodyLength(std::span<const uint8_t, kPrefixSize> prefix) {
  // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  const uint32_t n = (uint32_t{prefix[0]} << 24) | (uint32_t{prefix[1]} << 16) |
                     (uint32_t{prefix[2]} << 8) | uint32_t{prefix[3]};
  if (n == 0 || n > kMaxBodySize) return std::nullopt;
  return n;
}

base::Result<wire::Value> DecodeBody(base::ByteView body) {
  return wire::DecodeCBOR(body, static_cast<int64_t>(kMaxBodySize));
}

// Members are moved in with Set: an initializer list would copy them and
// leave copies behind that nobody zeroes.
wire::Value RequestMessage(uint64_t id, std::string kind, wire::Map data) {
  wire::Map m;
  m.Set("id", wire::Value::Uint(id));
  m.Set("t", wire::Value(std::move(kind)));
  m.Set("d", wire::Value(std::move(data)));
  return m;
}

wire::Value OkReply(uint64_t id, wire::Value result) {
  wire::Map m;
  m.Set("id", wire::Value::Uint(id));
  m.Set("ok", wire::Value::Bool(true));
  m.Set("r", std::move(result));
  return m;
}

wire::Value ErrorReply(uint64_t id, std::string code) {
  wire::Map e;
  e.Set("code", wire::Value(std::move(code)));
  wire::Map m;
  m.Set("id", wire::Value::Uint(id));
  m.Set("ok", wire::Value::Bool(false));
  m.Set("e", wire::Value(std::move(e)));
  return m;
}

IPCReply ReadReply(wire::Map reply) {
  IPCReply out;
  if (const wire::Value* id = reply.Find("id")) out.id = id->AsUint();
  // A missing "ok" or one of another kind counts as a refusal: even the text "true" reads as
  // false.
  if (const wire::Value* ok = reply.Find("ok")) out.ok = ok->AsBool().value_or(false);
  if (wire::Value* r = reply.Find("r")) out.result = std::move(*r);
  if (const wire::Value* e = reply.Find("e"); e != nullptr && e->IsMap()) {
    const wire::Value* code = e->AsMap()->Find("code");
    if (code != nullptr && code->IsText()) out.code = *code->AsText();
  }
  return out;
}

// Value hands out its strings and lists read-only; the tree being wiped is
// the caller's own, so writing through them is sound.
void Wipe(wire::Value& value) {
  // Contents are overwritten but lengths and structure stay: "secret" becomes six zero bytes.
  // Lists and maps recurse to any depth, and the remaining kinds are left as they are.
  switch (value.kind()) {
    case wire::Value::Kind::kBytes:
      base::SecureZero(*value.AsBytes());
      return;
    case wire::Value::Kind::kText:
      base::SecureZero(*value.AsText());
      return;
    case wire::Value::Kind::kList:
      for (wire::Value& item : *value.AsList()) Wipe(item);
      return;
    case wire::Value::Kind::kMap:
      Wipe(*value.AsMap());
      return;
    default:
      return;
  }
}

void Wipe(wire::Map& map) {
  map.ForEachValue([](wire::Value& value) { Wipe(value); });
}

}  // namespace quorlet::node::ipc
