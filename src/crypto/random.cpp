/*
 * Fills a buffer from OpenSSL's generator, which takes an int length, so larger buffers are
 * refused and empty ones succeed untouched.
 */
#include "crypto/random.h"

#include <openssl/rand.h>

#include <climits>

namespace quorlet::crypto {

base::Status RandomBytes(std::span<uint8_t> out) {
  if (out.empty()) return {};
  if (out.size() > INT_MAX || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return base::Fail(kErrRandom);
  }
  return {};
}

}  // namespace quorlet::crypto
