// Fuzzes the codec's decoders (CBOR, control frames, node frames, transport
// messages, close payloads); the first byte picks one, the rest is its
// input. Whatever a decoder accepts must encode back to exactly the input:
// the node never reads bytes that it would not itself write. Control and
// transport maps and close payloads may carry members the decoders ignore;
// those are the only bytes a re-encoding may drop.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/cbor.h"
#include "wire/close_payload.h"
#include "wire/frame.h"
#include "wire/transport.h"

namespace {

using quorlet::base::ByteView;
using quorlet::wire::Map;
using quorlet::wire::Value;

void Require(bool ok) {
  if (!ok) std::abort();
}

// `again` re-encodes the map that `input` holds: every member it writes must
// be in the input unchanged, and with no ignored members it is the input.
void RequireSameMembers(ByteView input, ByteView again) {
  auto in = quorlet::wire::DecodeCBOR(input, 0);
  auto out = quorlet::wire::DecodeCBOR(again, 0);
  Require(in.has_value() && in->IsMap() && out.has_value() && out->IsMap());
  const Map& in_map = *in->AsMap();
  for (const auto& e : *out->AsMap()) {
    const Value* v = in_map.Find(e.key);
    Require(v != nullptr && *v == e.value);
  }
  if (in_map.size() == out->AsMap()->size()) {
    Require(input.size() == again.size() && std::equal(input.begin(), input.end(), again.begin()));
  }
}

// The member reader takes exactly the maps the whole decoder takes, and
// hands over what the whole decoder finds in them.
void RequireMembersAgree(ByteView data, const quorlet::base::Result<Value>& whole) {
  std::array<Value, 3> values;
  std::array<quorlet::wire::MemberSlot, 3> slots = {
      {{"c", &values[0]}, {"d", &values[1]}, {"t", &values[2]}}};
  const bool read = quorlet::wire::DecodeCBORMembers(data, 0, slots).has_value();
  Require(read == (whole.has_value() && whole->IsMap()));
  if (!read) return;
  for (const auto& slot : slots) {
    const Value* v = whole->AsMap()->Find(slot.key);
    Require(slot.found == (v != nullptr) && *slot.value == (v != nullptr ? *v : Value()));
  }
}

void FuzzCBOR(ByteView data) {
  auto v = quorlet::wire::DecodeCBOR(data, 0);
  RequireMembersAgree(data, v);
  if (!v) return;
  auto again = quorlet::wire::EncodeCBOR(*v, 0);
  Require(again.has_value() && std::equal(data.begin(), data.end(), again->begin(), again->end()));
}

void FuzzControlFrame(ByteView data) {
  auto msg = quorlet::wire::DecodeControlFrame(data);
  if (!msg) return;
  auto again = quorlet::wire::EncodeControlFrame(*msg);
  Require(again.has_value() && (*again)[0] == data[0]);
  RequireSameMembers(data.subspan(1), ByteView(*again).subspan(1));
  auto back = quorlet::wire::DecodeControlFrame(*again);
  Require(back.has_value() && *back == *msg);
}

void FuzzNodeFrame(ByteView data) {
  auto frame = quorlet::wire::DecodeNodeFrame(data);
  if (!frame) return;
  auto again = quorlet::wire::EncodeNodeFrame(*frame);
  Require(again.has_value() && std::equal(data.begin(), data.end(), again->begin(), again->end()));
}

void FuzzTransport(ByteView data) {
  auto msg = quorlet::wire::DecodeTransportMessage(data);
  if (!msg) return;
  auto again = quorlet::wire::EncodeTransportMessage(*msg);
  Require(again.has_value());
  RequireSameMembers(data, *again);
  auto back = quorlet::wire::DecodeTransportMessage(*again);
  Require(back.has_value() && *back == *msg);
}

void FuzzClosePayload(ByteView data) {
  auto payload = quorlet::wire::DecodeClosePayload(data);
  if (!payload) return;
  auto again = quorlet::wire::EncodeClosePayload(payload->code, payload->reason);
  Require(again.has_value());
  RequireSameMembers(data, *again);
  auto back = quorlet::wire::DecodeClosePayload(*again);
  Require(back.has_value() && *back == *payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const ByteView data(bytes + 1, size - 1);
  switch (bytes[0] % 5) {
    case 0: FuzzCBOR(data); break;
    case 1: FuzzControlFrame(data); break;
    case 2: FuzzNodeFrame(data); break;
    case 3: FuzzTransport(data); break;
    default: FuzzClosePayload(data); break;
  }
  return 0;
}
