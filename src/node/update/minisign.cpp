/*
 * Checks a signature file against a public key in steps that each end in a plain false, which the
 * public function turns into its single error. Both texts go through the same line parser; the
 * decoded key and signature must then agree on the key ID before any cryptography runs. The first
 * signature covers the message, and the second, required once a trusted comment is present, covers
 * the first signature plus that comment.
 */
#include "node/update/minisign.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "node/update/errors.h"
#include "node/update/text.h"

namespace quorlet::node::update {
namespace {

constexpr size_t kKeyBytes = 42;        // "Ed", key ID, Ed25519 key
constexpr size_t kSignatureBytes = 74;  // algorithm, key ID, Ed25519 signature
constexpr size_t kGlobalBytes = 64;     // Ed25519 signature
// Bytes 2 to 9 hold the key ID in the key and in the signature alike. The rest follows from 10: 32
// bytes of key (42 - 10) or 64 of signature (74 - 10).
constexpr size_t kIdBegin = 2;
constexpr size_t kIdEnd = 10;

struct MinisignFile {
  // Views into the parsed text, which must outlive this struct.
  std::vector<std::string_view> payload;
  // The last "trusted comment:" line's text, trimmed; empty when absent.
  std::string_view trusted_comment;
};

MinisignFile ParseMinisignFile(std::string_view text) {
  constexpr std::string_view kUntrusted = "untrusted comment:";
  constexpr std::string_view kTrusted = "trusted comment:";
  MinisignFile file;
  for (;;) {
    const size_t end = text.find('\n');
    const std::string_view line = TrimSpace(text.substr(0, end));
    if (line.empty() || line.starts_with(kUntrusted)) {
      // skipped
    } else if (line.starts_with(kTrusted)) {
      file.trusted_comment = TrimSpace(line.substr(kTrusted.size()));
    } else {
      file.payload.push_back(line);
    }
    // Tested after the line is handled, so a last line without a newline still counts. A text
    // ending in a newline yields one more, empty line, which is skipped.
    if (end == std::string_view::npos) return file;
    text.remove_prefix(end + 1);
  }
}

// Standard base64 with padding, of exactly `size` bytes.
std::optional<base::Bytes> DecodePayloadLine(std::string_view line, size_t size) {
  std::optional<base::Bytes> bytes = base::DecodeBase64Std(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

bool Verified(std::string_view public_key, base::ByteView signature_file,
              base::ByteView message) {
  const MinisignFile key_file = ParseMinisignFile(public_key);
  if (key_file.payload.size() != 1) return false;
  const std::optional<base::Bytes> key = DecodePayloadLine(key_file.payload[0], kKeyBytes);
  if (!key || (*key)[0] != 'E' || (*key)[1] != 'd') return false;
  const base::ByteView ed_key = base::ByteView(*key).subspan(kIdEnd);

  const MinisignFile sig_file = ParseMinisignFile(base::AsText(signature_file));
  const bool commented = !sig_file.trusted_comment.empty();
  // The count must match exactly: a comment without its second signature fails, and so does a
  // second payload line without a comment.
  if (sig_file.payload.size() != (commented ? 2u : 1u)) return false;
  const std::optional<base::Bytes> sig = DecodePayloadLine(sig_file.payload[0], kSignatureBytes);
  if (!sig) return false;
  if (!std::equal(sig->begin() + kIdBegin, sig->begin() + kIdEnd, key->begin() + kIdBegin)) {
    return false;
  }
  const base::ByteView ed_sig = base::ByteView(*sig).subspan(kIdEnd);

  // "ED" signs the message's digest as a plain Ed25519 message, "Ed" the
  // message itself.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    if (!crypto::Ed25519Verify(ed_key, crypto::Blake2b512(message), ed_sig)) return false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    if (!crypto::Ed25519Verify(ed_key, message, ed_sig)) return false;
  } else {
    return false;
  }
  if (!commented) return true;

  const std::optional<base::Bytes> global = DecodePayloadLine(sig_file.payload[1], kGlobalBytes);
  if (!global) return false;
  // The signed bytes are the 64 of the first signature, then the comment's text without its prefix
  // and outer spaces. This ties the comment to that one signature, so it cannot be moved to
  // another.
  base::Bytes signed_comment(ed_sig.begin(), ed_sig.end());
  signed_comment.insert(signed_comment.end(), sig_file.trusted_comment.begin(),
                        sig_file.trusted_comment.end());
  return crypto::Ed25519Verify(ed_key, signed_comment, *global);
}

}  // namespace

base::Status VerifyMinisign(std::string_view public_key, base::ByteView signature_file,
                            base::ByteView message) {
  if (!Verified(public_key, signature_file, message)) return base::Fail(ErrSignature);
  return {};
}

}  // namespace quorlet::node::update
