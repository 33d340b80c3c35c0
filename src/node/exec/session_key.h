// Sessions are keyed by the SHA-256 of their session ID's text, so the
// table never holds the ID itself as a key.
#pragma once

#include "base/bytes.h"
#include "crypto/hash.h"
#include "secret/secret.h"

namespace quorlet::node::exec {

using SessionKey = crypto::Sha256Digest;

inline SessionKey SessionKeyOf(const secret::Secret& sid) {
  return crypto::Sha256(base::AsBytes(sid.Reveal()));
}

}  // namespace quorlet::node::exec
