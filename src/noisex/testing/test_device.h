// A device for tests: its Ed25519 signing key, its X25519 static key and the
// session-open objects it signs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "noisex/key_pair.h"

namespace quorlet::noisex::testing {

struct TestDevice {
  base::Bytes seed;        // Ed25519 seed, 32 bytes
  std::string public_key;  // Ed25519 public key, unpadded base64url
  std::string id;          // "d_…"
  KeyPair static_key;      // X25519
};

// A device with fresh random keys.
base::Result<TestDevice> NewTestDevice();
// The device of a 32-byte Ed25519 seed and a 32-byte X25519 private key, as
// a trust chain's test keys hold them.
base::Result<TestDevice> TestDeviceFromSeeds(base::ByteView ed25519_seed,
                                             base::ByteView x25519_private);

// The members of a session-open object, each as it will be written.
struct OpenFields {
  std::string t = "session-open";
  std::string node;
  std::string sid;
  std::string dev;
  std::string ts;
  std::string eph;
  std::string sx;
  std::optional<std::string> user;  // null when absent
};

// The JSON text of `fields`, signed by the device.
base::Result<std::string> SignOpen(const TestDevice& device, const OpenFields& fields);

// Adds the top-level "sig" member, signed in `domain` by `seed`, to a JSON
// object text that has none.
base::Result<std::string> AddSignature(std::string_view object, std::string_view domain,
                                       base::ByteView seed);

}  // namespace quorlet::noisex::testing
