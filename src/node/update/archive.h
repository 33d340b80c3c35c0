// Takes the executable out of a release archive, a gzip-compressed tar
// file held in memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::node::update {

inline constexpr uint64_t kMaxBinaryBytes = 33554432;

// The content of the first regular-file entry (tar type "0", or an old
// entry with no type) whose base name is `name`, so that "quorlet",
// "./quorlet" and "release/bin/quorlet" all match "quorlet". More than
// kMaxBinaryBytes, declared or read, gives ErrEntryTooLarge; no such entry
// ErrNoBinaryEntry; bytes that are not gzip fail with "open release
// archive: ...".
base::Result<base::Bytes> ExtractBinary(base::ByteView archive, std::string_view name);

}  // namespace quorlet::node::update
