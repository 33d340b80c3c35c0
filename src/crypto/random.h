// The system random source.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace quorlet::crypto {

inline const base::Error kErrRandom{"crypto: random source failed"};

base::Status RandomBytes(std::span<uint8_t> out);

}  // namespace quorlet::crypto
