// Size limits of the relay link and of device sessions, in bytes; a size
// equal to its limit is allowed.
#pragma once

#include <cstddef>

namespace quorlet::wire {

inline constexpr size_t kMaxFrameSize = 70000;
// A control message or close payload: the frame less its leading byte.
inline constexpr size_t kMaxMessageSize = 69999;
inline constexpr size_t kNodeFrameHeaderSize = 17;
inline constexpr size_t kMaxNodePayloadSize = kMaxFrameSize - kNodeFrameHeaderSize;
// Also the largest plaintext sealed into one transport ciphertext.
inline constexpr size_t kMaxTransportMessageSize = 65519;

}  // namespace quorlet::wire
