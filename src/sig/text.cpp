/*
 * Wraps the base64url codec for this module and turns its failures into the module's own errors.
 */
#include <algorithm>

#include "base/codec.h"
#include "sig/sig.h"

namespace quorlet::sig {

std::string Encode(base::ByteView data) { return base::EncodeBase64URL(data); }

base::Result<base::Bytes> Decode(std::string_view text) {
  auto bytes = base::DecodeBase64URL(text);
  // The codec's error is replaced, so callers need to compare with kErrInvalidEncoding alone.
  if (!bytes) return base::Fail(kErrInvalidEncoding);
  return std::move(*bytes);
}

base::Result<PublicKey> ParsePublicKey(std::string_view text) {
  Q_ASSIGN_OR_RETURN(base::Bytes raw, Decode(text));
  PublicKey key;
  // Also keeps the copy below within the fixed 32 bytes.
  if (raw.size() != key.size()) return base::Fail(kErrInvalidKey);
  std::copy(raw.begin(), raw.end(), key.begin());
  return key;
}

}  // namespace quorlet::sig
