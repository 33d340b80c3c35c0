// The codec's fixed errors; callers compare against them with base::Is.
#pragma once

#include "base/error.h"

namespace quorlet::wire {

inline const base::Error kErrInvalidCBOR{"wire: invalid CBOR"};
inline const base::Error kErrMessageTooLarge{"wire: message exceeds maximum size"};
inline const base::Error kErrFrameTooLarge{"wire: frame exceeds maximum size"};
inline const base::Error kErrUnknownMessageType{"wire: unknown message type"};
inline const base::Error kErrUnsupportedValue{"wire: unsupported CBOR value"};
inline const base::Error kErrUnsupportedProtocol{"wire: unsupported protocol version"};

}  // namespace quorlet::wire
