// The minisign check of a release's checksum file: a signature by the
// release key over the file, or over its BLAKE2b-512 digest, and a second
// signature binding the trusted comment to the first.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::node::update {

// Verifies signature_file, a minisign signature, over message with the
// public key text (one base64 line, optionally with "untrusted comment:"
// lines). Every failure is ErrSignature, with no detail.
base::Status VerifyMinisign(std::string_view public_key, base::ByteView signature_file,
                            base::ByteView message);

}  // namespace quorlet::node::update
