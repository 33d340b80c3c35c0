// For each decoder with a bound, the input at it and the one a byte past
// it, each after the byte that picks the decoder: a control frame and a
// node frame as long as a frame may be, a transport message and a close
// payload as long as they may be. A text or byte string in each is the
// filler.
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "seed_file.h"
#include "wire/cbor.h"
#include "wire/close_payload.h"
#include "wire/frame.h"
#include "wire/limits.h"
#include "wire/transport.h"

using quorlet::base::Bytes;
using quorlet::fuzz_seeds::Require;
namespace wire = quorlet::wire;

namespace {

// The target's selectors.
constexpr uint8_t kControl = 1;
constexpr uint8_t kNode = 2;
constexpr uint8_t kTransport = 3;
constexpr uint8_t kClose = 4;

// Without the encoders' limits, which would refuse the maps past them.
Bytes Encoded(const wire::Map& map) {
  auto bytes = wire::EncodeCBOR(wire::Value(map), 0);
  Require(bytes.has_value(), "the map encodes");
  return *bytes;
}

Bytes ControlFrame(size_t size) {
  return quorlet::fuzz_seeds::Fit(size, [](size_t n) {
    Bytes frame = Encoded(wire::Map{{"t", "trust_append"},
                                    {"entries", wire::Value(wire::List{std::string(n, 'x')})}});
    frame.insert(frame.begin(), wire::kControlFrameByte);
    return frame;
  });
}

Bytes NodeFrame(size_t size) {
  Bytes frame(size, 'x');
  frame[0] = wire::kFrameTransport;
  for (size_t i = 1; i < wire::kNodeFrameHeaderSize; ++i) frame[i] = static_cast<uint8_t>(i);
  return frame;
}

Bytes TransportMessage(size_t size) {
  return quorlet::fuzz_seeds::Fit(size, [](size_t n) {
    return Encoded(wire::Map{{"c", wire::Value::Uint(1)}, {"t", "term.in"}, {"d", Bytes(n, 'x')}});
  });
}

Bytes ClosePayload(size_t size) {
  return quorlet::fuzz_seeds::Fit(size, [](size_t n) {
    return Encoded(wire::Map{{"code", "node_replaced"}, {"reason", std::string(n, 'x')}});
  });
}

void WritePair(const std::string& dir, const std::string& name, uint8_t selector, Bytes at,
               Bytes past) {
  at.insert(at.begin(), selector);
  past.insert(past.begin(), selector);
  quorlet::fuzz_seeds::Write(dir, name + "_at_bound", at);
  quorlet::fuzz_seeds::Write(dir, name + "_past_bound", past);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = quorlet::fuzz_seeds::Dir(argc, argv);

  Bytes at = ControlFrame(wire::kMaxFrameSize);
  Bytes past = ControlFrame(wire::kMaxFrameSize + 1);
  Require(wire::DecodeControlFrame(at).has_value(), "a control frame at the bound decodes");
  Require(!wire::DecodeControlFrame(past).has_value(), "a control frame past it is refused");
  WritePair(dir, "control", kControl, at, past);

  at = NodeFrame(wire::kMaxFrameSize);
  past = NodeFrame(wire::kMaxFrameSize + 1);
  Require(wire::DecodeNodeFrame(at).has_value(), "a node frame at the bound decodes");
  Require(!wire::DecodeNodeFrame(past).has_value(), "a node frame past it is refused");
  WritePair(dir, "node", kNode, at, past);

  at = TransportMessage(wire::kMaxTransportMessageSize);
  past = TransportMessage(wire::kMaxTransportMessageSize + 1);
  Require(wire::DecodeTransportMessage(at).has_value(), "a transport message at the bound decodes");
  Require(!wire::DecodeTransportMessage(past).has_value(), "one past it is refused");
  WritePair(dir, "transport", kTransport, at, past);

  at = ClosePayload(wire::kMaxMessageSize);
  past = ClosePayload(wire::kMaxMessageSize + 1);
  Require(wire::DecodeClosePayload(at).has_value(), "a close payload at the bound decodes");
  Require(!wire::DecodeClosePayload(past).has_value(), "one past it is refused");
  WritePair(dir, "close", kClose, at, past);
  return 0;
}
