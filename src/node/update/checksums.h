// The check of a downloaded artifact against the signed checksum file.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::node::update {

// Finds the first line of checksum_file ("<sha256 hex> <name>", blank
// lines and "#" lines passed over) whose name is exactly `name`; its
// digest must be the artifact's SHA-256, else ErrChecksumMismatch. No such
// line gives ErrNoChecksumEntry.
base::Status VerifyChecksums(base::ByteView checksum_file, base::ByteView artifact,
                             std::string_view name);

}  // namespace quorlet::node::update
