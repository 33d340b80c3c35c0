/*
 * Parses the key text first, so a malformed key gives the parser's error and no fingerprint.
 */
#include "cmd/quorlet/device/fingerprint.h"

#include "base/codec.h"
#include "crypto/hash.h"
#include "sig/sig.h"

namespace quorlet::cmd {
namespace {

constexpr std::string_view kStandardDigits = "abcdefghijklmnopqrstuvwxyz234567";
// Index for index with the alphabet above: 'a' becomes '0' and '7', at 31, becomes 'Z'.
constexpr std::string_view kFingerprintDigits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

}  // namespace

base::Result<std::string> KeyFingerprint(std::string_view public_key) {
  Q_ASSIGN_OR_RETURN(sig::PublicKey key, sig::ParsePublicKey(public_key));
  const crypto::Sha256Digest digest = crypto::Sha256(key);
  // Same bit order as standard base32; only the digits differ.
  const std::string standard = base::EncodeBase32Lower(base::ByteView(digest.data(), 10));
  std::string out;
  for (size_t i = 0; i < standard.size(); ++i) {
    // 80 bits make 16 digits, so hyphens precede indexes 4, 8 and 12.
    if (i > 0 && i % 4 == 0) out += '-';
    out += kFingerprintDigits[kStandardDigits.find(standard[i])];
  }
  return out;
}

}  // namespace quorlet::cmd
