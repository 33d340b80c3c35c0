/*
 * Builds the signed material a device brings to a session: its key pairs and its session-open
 * JSON. Keys come first, either from given seeds or from 64 random bytes split in two, and the
 * device's seed then signs the JSON. Signing works on text: the object is dumped once, signed as
 * it stands, and the signature is spliced into that same text.
 */
#include "noisex/testing/test_device.h"

#include <nlohmann/json.hpp>

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "sig/sig.h"

namespace quorlet::noisex::testing {

// The ID is derived from the encoded public key, so public_key must be set before it. A failing
// step returns its error and no device.
base::Result<TestDevice> TestDeviceFromSeeds(base::ByteView ed25519_seed,
                                             base::ByteView x25519_private) {
  TestDevice device;
  device.seed.assign(ed25519_seed.begin(), ed25519_seed.end());
  Q_ASSIGN_OR_RETURN(crypto::Ed25519PublicKey pub, crypto::Ed25519PublicFromSeed(device.seed));
  device.public_key = sig::Encode(pub);
  Q_ASSIGN_OR_RETURN(device.id, sig::DeviceID(device.public_key));
  Q_ASSIGN_OR_RETURN(device.static_key,
                     ImportKey(secret::Secret(std::string(base::AsText(x25519_private)))));
  return device;
}

base::Result<TestDevice> NewTestDevice() {
  base::Bytes seeds(64);
  Q_TRY(crypto::RandomBytes(seeds));
  return TestDeviceFromSeeds(base::ByteView(seeds).first(32), base::ByteView(seeds).last(32));
}

// The signature is made over the text before "sig" is added, so a verifier has to take that member
// out again. The value goes in unescaped, between plain quotes.
base::Result<std::string> AddSignature(std::string_view object, std::string_view domain,
                                       base::ByteView seed) {
  Q_ASSIGN_OR_RETURN(std::string signature, sig::Sign(domain, object, seed));
  std::string text(object);
  const size_t end = text.rfind('}');
  if (end == std::string::npos) return base::Fail(base::Error("test device: not an object"));
  // Decides whether a comma is needed: in "{}" the first non-blank after the brace is the closing
  // one at index 1, so none is added; in {"a":1} it is the quote at 1 while end is 6.
  const bool empty = text.find_first_not_of(" \t\r\n", text.find('{') + 1) == end;
  text.insert(end, (empty ? "" : ",") + std::string("\"sig\":\"") + signature + "\"");
  return text;
}

base::Result<std::string> SignOpen(const TestDevice& device, const OpenFields& fields) {
  nlohmann::ordered_json object = {{"t", fields.t},     {"node", fields.node},
                                   {"sid", fields.sid}, {"dev", fields.dev},
                                   {"ts", fields.ts},   {"eph", fields.eph},
                                   {"sx", fields.sx}};
  // An absent user is written as null, not left out, so the member is always there.
  object["user"] = fields.user ? nlohmann::ordered_json(*fields.user) : nullptr;
  return AddSignature(object.dump(), "session-open", device.seed);
}

}  // namespace quorlet::noisex::testing
