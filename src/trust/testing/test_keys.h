// Deterministic keys for tests: the same label gives the same keys on every
// run, so signed lines, IDs and hashes are reproducible.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorlet::trust::testing {

struct TestKey {
  std::array<uint8_t, 32> seed;  // Ed25519 private seed
  std::string pub;               // its public key, unpadded base64url
  std::string device_id;         // "d_…" of pub
  std::string node_id;           // "n_…" of pub
  std::array<uint8_t, 32> x25519_private;
  std::string x25519_pub;  // unpadded base64url

  // Seeds are the SHA-256 of the label (and of label + "/x25519").
  static TestKey FromLabel(std::string_view label);

  // A signature text over a JSON object in a signature domain.
  std::string Sign(std::string_view domain, std::string_view json) const;
};

}  // namespace quorlet::trust::testing
