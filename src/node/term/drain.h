// The bounded read of what a terminal still had buffered when its output
// was finished: never waits and never takes more than 1 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::node::term {

inline constexpr size_t kDrainLimit = 1024 * 1024;
inline constexpr size_t kDrainPiece = 32 * 1024;

using ReadNowFunc = std::function<base::Result<size_t>(std::span<uint8_t>)>;

// Reads pieces of at most kDrainPiece bytes until a read gives 0 bytes or
// fails (an interrupted read is retried), or kDrainLimit bytes are held.
base::Bytes DrainOutput(const ReadNowFunc& read_now);

}  // namespace quorlet::node::term
