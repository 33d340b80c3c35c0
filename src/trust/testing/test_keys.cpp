/*
 * Derives a test identity from one label: one hash gives the Ed25519 seed, from which the public
 * key and both ids follow, and a second hash gives the X25519 key. Steps that can fail go through
 * OrDie, which ends the process.
 */
#include "trust/testing/test_keys.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "crypto/x25519.h"
#include "sig/sig.h"

namespace quorlet::trust::testing {
namespace {

// A test key that cannot be made is a broken test set-up, not a result.
template <class T>
T OrDie(base::Result<T> result, std::string_view what) {
  if (!result) {
    std::cerr << "test key: " << what << ": " << result.error().Text() << "\n";
    std::abort();
  }
  return std::move(*result);
}

}  // namespace

TestKey TestKey::FromLabel(std::string_view label) {
  TestKey key;
  key.seed = crypto::Sha256(base::AsBytes(label));
  key.pub = sig::Encode(OrDie(crypto::Ed25519PublicFromSeed(key.seed), "ed25519"));
  key.device_id = OrDie(sig::DeviceID(key.pub), "device id");
  key.node_id = OrDie(sig::NodeID(key.pub), "node id");
  // The suffix keeps the two private keys apart: for "root" the second hash is taken over
  // "root/x25519".
  std::string x_label = std::string(label) + "/x25519";
  key.x25519_private = crypto::Sha256(base::AsBytes(x_label));
  key.x25519_pub =
      sig::Encode(OrDie(crypto::X25519PublicFromPrivate(key.x25519_private), "x25519"));
  return key;
}

std::string TestKey::Sign(std::string_view domain, std::string_view json) const {
  return OrDie(sig::Sign(domain, json, seed), "sign");
}

}  // namespace quorlet::trust::testing
