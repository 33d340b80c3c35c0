// Frames of the relay link. A control frame is the byte 0x10 and one
// control message; a node frame carries one device session's traffic: its
// type, the 16-byte session ID and the payload.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "wire/control.h"

namespace quorlet::wire {

inline constexpr uint8_t kControlFrameByte = 0x10;

// Node frame types.
inline constexpr uint8_t kFrameHandshake1 = 1;  // Noise message 1, device to node
inline constexpr uint8_t kFrameHandshake2 = 2;  // Noise message 2, node to device
inline constexpr uint8_t kFrameTransport = 3;   // one transport ciphertext
inline constexpr uint8_t kFrameClose = 4;       // a close payload

struct NodeFrame {
  uint8_t type = 0;
  std::array<uint8_t, 16> sid{};
  base::Bytes payload;

  friend bool operator==(const NodeFrame&, const NodeFrame&) = default;
};

base::Result<base::Bytes> EncodeControlFrame(const ControlMessage& msg);
base::Result<ControlMessage> DecodeControlFrame(base::ByteView frame);

// A close frame's payload must be a valid close payload either way.
base::Result<base::Bytes> EncodeNodeFrame(const NodeFrame& frame);
base::Result<NodeFrame> DecodeNodeFrame(base::ByteView frame);

}  // namespace quorlet::wire
