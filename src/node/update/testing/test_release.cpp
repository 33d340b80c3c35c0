/*
 * Makes complete signed releases out of an executable's bytes. The archive is built first, the
 * checksum file is computed over it, and the signature is made over the checksum file, so a change
 * to one part calls for the later ones to be made again. The signing key is read from the test
 * data directory at each signature, and an unreadable or malformed key aborts the process.
 */
#include "node/update/testing/test_release.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/codec.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "node/update/testing/archive_builder.h"

namespace quorlet::node::update::testing {

namespace {

// The second line of a minisign key file: the key's bytes.
base::Bytes KeyFileBytes(const std::string& name) {
  std::ifstream in(std::string(QUORLET_UPDATE_TESTDATA) + "/" + name);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  std::optional<base::Bytes> bytes = base::DecodeBase64Std(line);
  if (!bytes) std::abort();
  return *bytes;
}

// A secret key file written with -W holds the key unencrypted: algorithm,
// KDF and checksum algorithms (2 bytes each), salt (32), two KDF limits
// (8 each), then the key ID (8) and the 64-byte secret key, seed first.
struct SecretKey {
  base::Bytes key_id;
  base::Bytes seed;
};

SecretKey TestSecretKey() {
  const base::Bytes bytes = KeyFileBytes("test.key");
  // 2 + 2 + 2 + 32 + 8 + 8 = 54 bytes come before the key ID.
  constexpr size_t kKeyID = 54;
  // The key ID and secret key end at 54 + 8 + 64 = 126; the remaining 32 bytes are not read.
  if (bytes.size() != 158) std::abort();
  // Bytes 54 to 61 are the key ID and 62 to 93 the seed. The second half of the secret key is left
  // out because signing takes the seed alone.
  return SecretKey{base::Bytes(bytes.begin() + kKeyID, bytes.begin() + kKeyID + 8),
                   base::Bytes(bytes.begin() + kKeyID + 8, bytes.begin() + kKeyID + 40)};
}

base::Bytes Sign(const SecretKey& key, base::ByteView message) {
  auto signature = crypto::Ed25519Sign(key.seed, message);
  if (!signature) std::abort();
  return base::Bytes(signature->begin(), signature->end());
}

}  // namespace

std::string TestPublicKey() {
  std::ifstream in(std::string(QUORLET_UPDATE_TESTDATA) + "/test.pub");
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  return line;
}

std::string SignWithTestKey(std::string_view message, std::string_view trusted_comment) {
  const SecretKey key = TestSecretKey();
  // "ED" marks a signature over the digest, so the message itself is not what gets signed.
  const crypto::Blake2b512Digest digest = crypto::Blake2b512(base::AsBytes(message));
  const base::Bytes signature = Sign(key, digest);
  // The payload is 2 + 8 + 64 = 74 bytes: algorithm, key ID and signature.
  base::Bytes payload = base::ToBytes("ED");
  payload.insert(payload.end(), key.key_id.begin(), key.key_id.end());
  payload.insert(payload.end(), signature.begin(), signature.end());
  // The second signature covers the first signature's 64 bytes and then the trusted comment,
  // without the algorithm or key ID. It ties the comment to this signature, so neither can be
  // swapped alone.
  base::Bytes global_message = signature;
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  return "untrusted comment: signature from minisign secret key\n" +
         base::EncodeBase64Std(payload) + "\ntrusted comment: " + std::string(trusted_comment) +
         "\n" + base::EncodeBase64Std(Sign(key, global_message)) + "\n";
}

std::string TestRelease::Listing(std::string_view base_url) const {
  nlohmann::json assets = nlohmann::json::array();
  // These names must match the file names a test serves under base_url, since the download
  // addresses are made from them.
  for (const std::string& name : {archive_name, std::string("checksums.txt"),
                                  std::string("checksums.txt.minisig")}) {
    assets.push_back({{"name", name}, {"browser_download_url", std::string(base_url) + "/" + name}});
  }
  return nlohmann::json{{"tag_name", tag}, {"assets", assets}}.dump();
}

TestRelease MakeTestRelease(std::string_view tag, std::string_view executable,
                            std::string_view archive_version) {
  TestRelease release;
  release.tag = tag;
  std::string version(archive_version);
  // "v1.5.0" gives "1.5.0"; a tag without the "v" is used as it is.
  if (version.empty()) version = tag.starts_with('v') ? tag.substr(1) : tag;
  release.archive_name = "quorlet_" + version + "_linux_amd64.tar.gz";
  release.archive = Gzip(Tar({Entry({.name = "quorlet", .content = std::string(executable)})}));
  // The digest, two spaces and the file name form one line, as sha256sum prints it. The name is
  // part of the signed text, so renaming the archive later needs a new checksum file and
  // signature.
  release.checksums =
      base::EncodeHex(crypto::Sha256(base::AsBytes(release.archive))) + "  " + release.archive_name + "\n";
  release.signature = SignWithTestKey(release.checksums, "timestamp:1767323045\tfile:checksums.txt");
  return release;
}

}  // namespace quorlet::node::update::testing
