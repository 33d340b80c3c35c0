/*
 * Makes, checks, stores and loads a node's two private keys, and signs authentication statements
 * with one of them. Random bytes from GenerateNodeKeys and decoded file text from ParseNodeKeys
 * both end in NewNodeKeysFromSecrets, which checks the sizes and derives the public keys and the
 * node ID. Saving runs the other way, from MarshalNodeKeys to a file replacement. Buffers that
 * hold private bytes in between get a zeroing guard, so new early returns belong after the guard.
 */
#include "node/net/node_keys.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/fs.h"
#include "base/replace_file.h"
#include "base/time.h"
#include "base/zero.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "node/net/json_members.h"
#include "node/net/write_atomic.h"
#include "sig/sig.h"

namespace quorlet::node::net {
namespace {

// Both private keys have this length, so the size checks and the generation buffers share it.
constexpr size_t kKeySize = 32;

// Overwrites a top-level string member of a key file's JSON.
template <class Json>
void ZeroMember(Json& j, const char* name) {
  auto it = j.find(name);
  // get_ref reaches the string inside the tree; get would return a copy and leave the original
  // bytes in place. An absent or non-string member is skipped.
  if (it != j.end() && it->is_string()) base::SecureZero(it->template get_ref<std::string&>());
}

// The parser's text ends with the bytes it read last, which in a key file
// may be the key itself.
std::string WithoutReadBytes(const std::string& text) {
  // Without the marker, find gives npos and substr keeps the whole text.
  return text.substr(0, text.find("; last read: "));
}

}  // namespace

// Streams the fixed redacted text, so logging the struct shows neither the private keys nor the
// node ID.
std::ostream& operator<<(std::ostream& os, const NodeKeys& keys) { return os << keys.String(); }

base::Result<NodeKeys> NewNodeKeysFromSecrets(secret::Secret nsk, secret::Secret nxk) {
  // Sizes are checked before any derivation. ParseNodeKeys relies on this for a missing member,
  // which arrives as an empty secret.
  if (nsk.Reveal().size() != kKeySize) {
    return base::Fail(
        base::Errorf("%w: ed25519 seed must be %d bytes", kErrInvalidNodeKeyFile, kKeySize));
  }
  if (nxk.Reveal().size() != kKeySize) {
    return base::Fail(base::Errorf("%w: x25519 key must be 32 bytes", kErrInvalidNodeKeyFile));
  }
  // The keys are used in place; the crypto layer zeroes its own expansion.
  auto ed_public = crypto::Ed25519PublicFromSeed(base::AsBytes(nsk.Reveal()));
  if (!ed_public) return base::Fail(base::Errorf("derive node ID: %w", ed_public.error()));
  std::string public_ed25519 = sig::Encode(*ed_public);
  auto node_id = sig::NodeID(public_ed25519);
  if (!node_id) return base::Fail(base::Errorf("derive node ID: %w", node_id.error()));
  auto x_public = crypto::X25519PublicFromPrivate(base::AsBytes(nxk.Reveal()));
  if (!x_public) {
    return base::Fail(base::Errorf("%w: invalid x25519 private key: %w", kErrInvalidNodeKeyFile,
                                   x_public.error()));
  }
  // The secrets are moved only here, after the last derivation that reads their bytes.
  return NodeKeys{.nsk = std::move(nsk),
                  .nxk = std::move(nxk),
                  .public_ed25519 = std::move(public_ed25519),
                  .public_x25519 = *x_public,
                  .node_id = std::move(*node_id)};
}

base::Result<NodeKeys> GenerateNodeKeys() {
  std::array<uint8_t, kKeySize> seed{};
  std::array<uint8_t, kKeySize> x_key{};
  // The guards stand before the first random byte is drawn, so the error returns below wipe the
  // arrays too.
  base::ZeroOnExit zero_seed(seed);
  base::ZeroOnExit zero_x_key(x_key);
  if (auto ok = crypto::RandomBytes(seed); !ok) {
    return base::Fail(base::Errorf("generate ed25519 seed: %w", ok.error()));
  }
  if (auto ok = crypto::RandomBytes(x_key); !ok) {
    return base::Fail(base::Errorf("generate x25519 key: %w", ok.error()));
  }
  return NewNodeKeysFromSecrets(
      secret::Secret(std::string(reinterpret_cast<const char*>(seed.data()), seed.size())),
      secret::Secret(std::string(reinterpret_cast<const char*>(x_key.data()), x_key.size())));
}

base::Result<AuthSignature> NodeKeys::SignAuth(base::ByteView nonce, base::WallTime now) const {
  if (nonce.size() != 32) return base::Fail(kErrNonceSize);
  std::string ts = base::FormatRFC3339Seconds(now);
  std::string payload;
  try {
    // ordered_json keeps insertion order and the signature covers the dumped bytes, so reordering
    // these assignments would change what a verifier has to rebuild.
    nlohmann::ordered_json object;
    object["node_id"] = node_id;
    object["nonce"] = sig::Encode(nonce);
    object["ts"] = ts;
    payload = object.dump();
  } catch (const nlohmann::json::exception& e) {
    // dump() throws when a string is not valid UTF-8.
    return base::Fail(base::Errorf("marshal node-auth object: %w", base::Error(e.what())));
  }
  auto signature_text = sig::Sign("node-auth", payload, base::AsBytes(nsk.Reveal()));
  if (!signature_text) {
    return base::Fail(base::Errorf("sign node-auth: %w", signature_text.error()));
  }
  auto signature = sig::Decode(*signature_text);
  if (!signature) return base::Fail(base::Errorf("decode signature: %w", signature.error()));
  // The copy below fills a 64-byte array: a longer signature would run past its end, a shorter one
  // would leave trailing zeros.
  if (signature->size() != 64) return base::Fail(kErrSignatureSize);
  // ts can be moved out because payload already carries its own copy.
  AuthSignature out{.signature = {},
                    .unix_ms = static_cast<uint64_t>(base::UnixMillis(now)),
                    .ts = std::move(ts)};
  std::copy(signature->begin(), signature->end(), out.signature.begin());
  return out;
}

std::string MarshalNodeKeys(const NodeKeys& keys) {
  nlohmann::ordered_json j;
  j["nsk"] = sig::Encode(base::AsBytes(keys.nsk.Reveal()));
  j["nxk"] = sig::Encode(base::AsBytes(keys.nxk.Reveal()));
  std::string text = j.dump(2);
  // The tree holds both encoded keys separately from text, so they are wiped before it is freed.
  ZeroMember(j, "nsk");
  ZeroMember(j, "nxk");
  return text;
}

base::Result<NodeKeys> ParseNodeKeys(std::string_view text) {
  auto parsed = ParseObject(text);
  if (!parsed) {
    // Only the shortened text enters the new error; wrapping the parser's error would carry the
    // quoted bytes along.
    return base::Fail(base::Errorf("%w: json unmarshal: %s", kErrInvalidNodeKeyFile,
                                   WithoutReadBytes(parsed.error().Text())));
  }
  nlohmann::json& j = *parsed;
  std::string nsk_text;
  std::string nxk_text;
  base::ZeroOnExit zero_nsk_text(nsk_text);
  base::ZeroOnExit zero_nxk_text(nxk_text);
  auto read = ReadMember(j, "nsk", nsk_text);
  if (read) read = ReadMember(j, "nxk", nxk_text);
  // Wiped before read is checked, so the key strings in the tree are overwritten on the failure
  // path too.
  ZeroMember(j, "nsk");
  ZeroMember(j, "nxk");
  if (!read) {
    return base::Fail(base::Errorf("%w: json unmarshal: %w", kErrInvalidNodeKeyFile, read.error()));
  }
  // A missing or null nsk leaves nsk_text empty, and the size check in NewNodeKeysFromSecrets then
  // refuses it.
  auto nsk = sig::Decode(nsk_text);
  if (!nsk) {
    return base::Fail(base::Errorf("%w: decode nsk: %w", kErrInvalidNodeKeyFile, nsk.error()));
  }
  base::ZeroOnExit zero_nsk(*nsk);
  auto nxk = sig::Decode(nxk_text);
  if (!nxk) {
    return base::Fail(base::Errorf("%w: decode nxk: %w", kErrInvalidNodeKeyFile, nxk.error()));
  }
  base::ZeroOnExit zero_nxk(*nxk);
  // The secrets take their own copies, since the decoded buffers are zeroed on return.
  return NewNodeKeysFromSecrets(secret::Secret(std::string(base::AsText(*nsk))),
                                secret::Secret(std::string(base::AsText(*nxk))));
}

base::Result<NodeKeys> LoadNodeKeys(std::string_view path) {
  auto content = base::ReadRegularFile(base::CleanPath(path), kMaxNodeKeyFileBytes);
  // Wrapped without kErrInvalidNodeKeyFile, so a caller can tell a file that could not be read
  // from one whose content is bad.
  if (!content) return base::Fail(base::Errorf("read node key file: %w", content.error()));
  base::ZeroOnExit zero_content(*content);
  return ParseNodeKeys(*content);
}

base::Status SaveNodeKeys(std::string_view path, const NodeKeys& keys) {
  std::string data = MarshalNodeKeys(keys);
  base::ZeroOnExit zero_data(data);
  // The temporary file is created beside the target, so the directory has to exist first.
  if (auto made = base::MkdirAll(base::DirName(path), 0700); !made) {
    return base::Fail(base::Errorf("mkdir node key dir: %w", made.error()));
  }
  // The temporary name does not follow the target's name; the mode is the
  // creation mode, narrowed by the file-creation mask.
  auto replaced = base::ReplaceFile(
      path, data,
      base::ReplaceOptions{
          .temp_name = ClockTempName(".node.key.tmp."), .sync_file = true, .sync_dir = true});
  if (replaced) return base::Ok();
  const base::Error& cause = replaced.error().cause;
  // Rename and directory sync get their own messages; the other steps share the one after the
  // switch. With no default label, a compiler that warns about unhandled enumerators points out a
  // new step.
  switch (replaced.error().step) {
    case base::ReplaceStep::kRename:
      return base::Fail(base::Errorf("rename temp node key file: %w", cause));
    case base::ReplaceStep::kSyncDir:
      return base::Fail(base::Errorf("sync node key dir: %w", cause));
    case base::ReplaceStep::kOpenDir:
    case base::ReplaceStep::kCreate:
    case base::ReplaceStep::kChown:
    case base::ReplaceStep::kChmod:
    case base::ReplaceStep::kWrite:
    case base::ReplaceStep::kSync:
    case base::ReplaceStep::kClose:
    case base::ReplaceStep::kCheck:
      break;
  }
  return base::Fail(base::Errorf("write temp node key file: %w", cause));
}

}  // namespace quorlet::node::net
