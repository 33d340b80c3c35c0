// The node's long-lived identity: an Ed25519 signing key that proves the
// node to the relay and the console, an X25519 static key for the devices'
// Noise sessions, and the node ID derived from the signing key. Stored in
// node.key as the two private keys; everything else is derived on load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "secret/secret.h"

namespace quorlet::node::net {

inline const base::Error kErrInvalidNodeKeyFile{"net: invalid node key file"};
inline const base::Error kErrNonceSize{"net: nonce must be 32 bytes"};
inline const base::Error kErrSignatureSize{"net: signature must be 64 bytes"};

// The node-auth signature and what it covers besides the node ID and nonce.
struct AuthSignature {
  std::array<uint8_t, 64> signature;
  uint64_t unix_ms;  // of `now` itself, not cut to the second
  std::string ts;    // "2006-01-02T15:04:05Z", `now` cut to the second
};

// The bound on the key file's size for every reader: the file belongs to
// the service account, and a valid one is about 114 bytes.
inline constexpr size_t kMaxNodeKeyFileBytes = 4096;

// Never changed once made; read by many tasks at once.
struct NodeKeys {
  secret::Secret nsk;  // 32-byte Ed25519 seed
  secret::Secret nxk;  // 32-byte X25519 private key
  std::string public_ed25519;  // unpadded base64url
  std::array<uint8_t, 32> public_x25519;
  std::string node_id;

  // Signs {"node_id","nonce","ts"} in the "node-auth" domain; the nonce
  // must be 32 bytes.
  base::Result<AuthSignature> SignAuth(base::ByteView nonce, base::WallTime now) const;

  std::string String() const { return std::string(secret::kRedacted); }
  std::string DebugString() const { return std::string(secret::kRedacted); }
  std::string LogValue() const { return std::string(secret::kRedacted); }
};

std::ostream& operator<<(std::ostream& os, const NodeKeys& keys);

// Both secrets hold 32 raw bytes.
base::Result<NodeKeys> NewNodeKeysFromSecrets(secret::Secret nsk, secret::Secret nxk);
base::Result<NodeKeys> GenerateNodeKeys();

// The key file's content: {"nsk","nxk"} with two-space indentation and no
// final line end. Its bytes are secret: zero them after use.
std::string MarshalNodeKeys(const NodeKeys& keys);
base::Result<NodeKeys> ParseNodeKeys(std::string_view text);

// Reads at most kMaxNodeKeyFileBytes of a regular file (base::ReadRegularFile).
// A missing file fails with an error that matches base::kErrNotExist.
base::Result<NodeKeys> LoadNodeKeys(std::string_view path);
// Writes the key file through a temporary ".node.key.tmp.<ns>" in the same
// directory, created with mode 0600, flushed with its directory.
base::Status SaveNodeKeys(std::string_view path, const NodeKeys& keys);

}  // namespace quorlet::node::net
