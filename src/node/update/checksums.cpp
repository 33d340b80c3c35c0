/*
 * Walks the checksum text line by line, without copying it, and lets the first line that carries
 * the wanted name settle the outcome, so the artifact is not hashed for other lines.
 */
#include "node/update/checksums.h"

#include <algorithm>

#include "base/codec.h"
#include "crypto/hash.h"
#include "node/update/errors.h"
#include "node/update/text.h"

namespace quorlet::node::update {
namespace {

constexpr size_t kSha256Bytes = 32;

// Hex digits of either case, exactly 64 of them, naming the artifact's
// SHA-256.
bool Matches(std::string_view digest, base::ByteView artifact) {
  const auto decoded = base::DecodeHex(digest);
  if (!decoded || decoded->size() != kSha256Bytes) return false;
  return std::ranges::equal(*decoded, crypto::Sha256(artifact));
}

}  // namespace

base::Status VerifyChecksums(base::ByteView checksum_file, base::ByteView artifact,
                             std::string_view name) {
  std::string_view text = base::AsText(checksum_file);
  for (;;) {
    const size_t end = text.find('\n');
    // With no newline left, end is npos and substr takes the whole rest, so an unterminated last
    // line still counts. Trimming also drops the CR of a CRLF ending.
    const std::string_view line = TrimSpace(text.substr(0, end));
    const size_t space = line.find(' ');
    if (!line.empty() && !line.starts_with('#') && space != std::string_view::npos) {
      std::string_view listed = line.substr(space + 1);
      // find_first_not_of can give npos; min keeps remove_prefix within the view.
      listed.remove_prefix(std::min(listed.find_first_not_of(" \t"), listed.size()));
      if (listed == name) {
        if (!Matches(line.substr(0, space), artifact)) return base::Fail(ErrChecksumMismatch);
        return {};
      }
    }
    if (end == std::string_view::npos) return base::Fail(ErrNoChecksumEntry);
    text.remove_prefix(end + 1);
  }
}

}  // namespace quorlet::node::update
