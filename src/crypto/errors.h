// Errors and comparisons shared by the crypto wrappers.
#pragma once

#include "base/bytes.h"
#include "base/error.h"

namespace quorlet::crypto {

inline const base::Error kErrCrypto{"crypto: operation failed"};

// Compares equal-length buffers in time independent of their contents;
// false for different lengths.
bool ConstantTimeEqual(base::ByteView a, base::ByteView b);

}  // namespace quorlet::crypto
