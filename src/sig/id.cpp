/*
 * Derives device and node IDs from a public key's text, as a two-character prefix and a cut of the
 * key's hash, and checks the written form of an ID with no key at hand.
 */
#include "base/codec.h"
#include "crypto/hash.h"
#include "sig/sig.h"

namespace quorlet::sig {
namespace {

constexpr size_t kIDLength = 28;

base::Result<std::string> keyID(std::string_view prefix, std::string_view public_key_text) {
  Q_ASSIGN_OR_RETURN(PublicKey key, ParsePublicKey(public_key_text));
  std::string digest = base::EncodeBase32Lower(crypto::Sha256(key));
  // The prefix counts toward the 28: after "d_" there is room for 26 base32 characters, 130 bits
  // of the hash.
  return std::string(prefix) + digest.substr(0, kIDLength - prefix.size());
}

}  // namespace

base::Result<std::string> DeviceID(std::string_view public_key_text) {
  return keyID("d_", public_key_text);
}

base::Result<std::string> NodeID(std::string_view public_key_text) {
  return keyID("n_", public_key_text);
}

base::Status ParseID(std::string_view text) {
  if (text.size() != kIDLength || !(text.starts_with("d_") || text.starts_with("n_"))) {
    return base::Fail(kErrInvalidID);
  }
  for (char c : text.substr(2)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return base::Fail(kErrInvalidID);
  }
  return base::Ok();
}

}  // namespace quorlet::sig
