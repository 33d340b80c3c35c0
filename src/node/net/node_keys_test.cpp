/*
 * Checks key derivation, the key file's format, saving, loading and the auth signature, using
 * published test vectors and real files in temporary directories. VectorKeys supplies one fixed
 * key pair, and the expected encodings and node ID are computed from the hex constants with base
 * and crypto helpers rather than taken from the code under test. Errors are checked twice in many
 * tests: by text, which operators read, and by base::Is, which callers branch on. Texts are
 * compared whole where they are fixed, and by prefix where a parser message or a clock value
 * follows.
 */
#include "node/net/node_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"

namespace quorlet::node::net {
namespace {

// RFC 8032 test 1 and RFC 7748 section 6.1 (Alice).
constexpr std::string_view kSeedHex =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kEdPublicHex =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kXPrivateHex =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kXPublicHex =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

// The decode result is dereferenced unchecked, so pass well-formed hex only. The text is copied
// into the secret before the local bytes go away.
secret::Secret FromHex(std::string_view hex) {
  auto bytes = *base::DecodeHex(hex);
  return secret::Secret(std::string(base::AsText(bytes)));
}

// Builds a fresh set on each call, so tests share no state. EXPECT is used because the ASSERT
// macros need a function that returns void.
NodeKeys VectorKeys() {
  auto keys = NewNodeKeysFromSecrets(FromHex(kSeedHex), FromHex(kXPrivateHex));
  EXPECT_TRUE(keys.has_value()) << keys.error().Text();
  return std::move(*keys);
}

// Works the ID out independently: "n_" and the first 26 characters of the lower-case base32
// SHA-256 of the raw public key. At 5 bits a character that keeps 130 of the 256 digest bits.
std::string ExpectedNodeID(std::string_view public_hex) {
  auto digest = crypto::Sha256(*base::DecodeHex(public_hex));
  return "n_" + base::EncodeBase32Lower(digest).substr(0, 26);
}

// Replaces what the file held, so loops can reuse one path. The stream is a temporary that closes
// at the end of the statement, so the text is on file before the caller loads it.
void WriteText(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(NodeKeys, DerivesFromPublishedKeys) {
  NodeKeys keys = VectorKeys();
  auto ed_public = *base::DecodeHex(kEdPublicHex);
  EXPECT_EQ(keys.public_ed25519, base::EncodeBase64URL(ed_public));
  // The literal repeats the check above without base::EncodeBase64URL, so a mistake in the encoder
  // cannot hide on both sides.
  EXPECT_EQ(keys.public_ed25519, "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
  EXPECT_EQ(base::EncodeHex(keys.public_x25519), kXPublicHex);
  EXPECT_EQ(keys.node_id, ExpectedNodeID(kEdPublicHex));
  // The private keys must come through as given: construction moves them and does not clamp or
  // otherwise alter the stored bytes.
  EXPECT_EQ(keys.nsk.Reveal(), FromHex(kSeedHex).Reveal());
  EXPECT_EQ(keys.nxk.Reveal(), FromHex(kXPrivateHex).Reveal());
}

TEST(NodeKeys, RefusesWrongKeySizes) {
  struct Case {
    size_t nsk_size, nxk_size;
    std::string_view want;
  };
  // Lengths on both sides of 32 are tried for the seed. In {33, 0} both keys are wrong and the
  // seed's message is expected, which pins the order of the checks.
  const Case cases[] = {
      {31, 32, "net: invalid node key file: ed25519 seed must be 32 bytes"},
      {33, 0, "net: invalid node key file: ed25519 seed must be 32 bytes"},
      {32, 31, "net: invalid node key file: x25519 key must be 32 bytes"},
      {32, 0, "net: invalid node key file: x25519 key must be 32 bytes"},
  };
  for (const auto& c : cases) {
    auto keys = NewNodeKeysFromSecrets(secret::Secret(std::string(c.nsk_size, 'a')),
                                       secret::Secret(std::string(c.nxk_size, 'b')));
    ASSERT_FALSE(keys.has_value());
    EXPECT_EQ(keys.error().Text(), c.want);
    EXPECT_TRUE(base::Is(keys.error(), kErrInvalidNodeKeyFile));
  }
}

TEST(NodeKeys, PrintsRedacted) {
  NodeKeys keys = VectorKeys();
  std::ostringstream out;
  out << keys;
  EXPECT_EQ(out.str(), "[REDACTED]");
  EXPECT_EQ(keys.String(), "[REDACTED]");
  EXPECT_EQ(keys.DebugString(), "[REDACTED]");
  // The formatter takes the struct itself, so neither verb may fall back to printing fields.
  EXPECT_EQ(base::Format("%v %s", keys, keys), "[REDACTED] [REDACTED]");
}

TEST(NodeKeys, GeneratesDistinctUsableKeys) {
  auto a = GenerateNodeKeys();
  auto b = GenerateNodeKeys();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->node_id, b->node_id);
  // The two keys of one set come from separate draws; equal ones would mean a buffer was used
  // twice.
  EXPECT_FALSE(a->nsk.Equal(a->nxk));
  // Rebuilding from the same secrets must give the same public values, because the file stores
  // only the private keys and loading derives the rest.
  auto again = NewNodeKeysFromSecrets(a->nsk, a->nxk);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->node_id, a->node_id);
  EXPECT_EQ(again->public_x25519, a->public_x25519);
}

TEST(NodeKeyFile, ExactText) {
  NodeKeys keys = VectorKeys();
  std::string nsk = base::EncodeBase64URL(*base::DecodeHex(kSeedHex));
  std::string nxk = base::EncodeBase64URL(*base::DecodeHex(kXPrivateHex));
  // Pins the layout byte for byte. Each 32-byte key encodes to 43 characters, and the braces,
  // names, quotes, indentation and line ends add 28, so the text is 43 + 43 + 28 = 114 bytes.
  EXPECT_EQ(MarshalNodeKeys(keys),
            "{\n  \"nsk\": \"" + nsk + "\",\n  \"nxk\": \"" + nxk + "\"\n}");
}

TEST(NodeKeyFile, SaveAndLoad) {
  base::testing::TempDir dir;
  // Neither lib nor quorlet exists yet, so saving has to create both levels.
  const std::string path = dir.Join("lib/quorlet/node.key");
  NodeKeys keys = VectorKeys();
  ASSERT_TRUE(SaveNodeKeys(path, keys).has_value());

  EXPECT_EQ(*base::ReadFile(path), MarshalNodeKeys(keys));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 07777 takes in the set-ID and sticky bits too, so the file's mode must be 0600
  // exactly.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir.Join("lib/quorlet").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0700, 0700u);
  // The directory is checked in two halves: the owner has full access, group and others have none.
  // Set-ID and sticky bits are left open here.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // The doubled slash and the "." still name the file saved above, so an uncleaned path has to
  // load as well.
  auto loaded = LoadNodeKeys(dir.Path() + "//lib/./quorlet/node.key");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(loaded->public_ed25519, keys.public_ed25519);
  EXPECT_EQ(loaded->public_x25519, keys.public_x25519);
  EXPECT_EQ(loaded->node_id, keys.node_id);
  EXPECT_TRUE(loaded->nsk.Equal(keys.nsk));
  EXPECT_TRUE(loaded->nxk.Equal(keys.nxk));
  // One entry means the temporary file is gone after a successful save.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Join("lib/quorlet")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(NodeKeyFile, TemporaryNameIgnoresTargetName) {
  base::testing::TempDir dir;
  // A directory in the target's place makes the rename fail, and its error
  // shows the temporary name.
  const std::string path = dir.Join("other.key");
  // The inner directory serves as a witness: it must still be there after the failed save.
  std::filesystem::create_directories(path + "/inside");
  auto saved = SaveNodeKeys(path, VectorKeys());
  ASSERT_FALSE(saved.has_value());
  const std::string& text = saved.error().Text();
  // rfind with position 0 tests for a prefix; the rest of the temporary name varies with the
  // clock.
  EXPECT_EQ(text.rfind("rename temp node key file: rename " + dir.Path() + "/.node.key.tmp.", 0),
            0u)
      << text;
  EXPECT_TRUE(std::filesystem::exists(path + "/inside"));
  // The one entry left is other.key itself, so the temporary file was removed after the failed
  // rename.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(NodeKeyFile, SaveFailsWhenDirectoryCannotBeMade) {
  base::testing::TempDir dir;
  // A regular file stands where the parent directory should be, so the save fails before any
  // temporary file is made.
  WriteText(dir.Join("file"), "x");
  auto saved = SaveNodeKeys(dir.Join("file/node.key"), VectorKeys());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().Text(),
            "mkdir node key dir: mkdir " + dir.Join("file") + ": not a directory");
}

TEST(NodeKeyFile, MissingFileStillMatchesNotExist) {
  base::testing::TempDir dir;
  auto loaded = LoadNodeKeys(dir.Join("node.key"));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().Text(),
            "read node key file: open " + dir.Join("node.key") + ": no such file or directory");
  // A caller can tell "no key yet" from "bad key" only if the not-found cause survives the
  // wrapping and the invalid-file error is not mixed in.
  EXPECT_TRUE(base::Is(loaded.error(), base::kErrNotExist));
  EXPECT_FALSE(base::Is(loaded.error(), kErrInvalidNodeKeyFile));
}

TEST(NodeKeyFile, RefusesInvalidContent) {
  const std::string good_nsk = base::EncodeBase64URL(*base::DecodeHex(kSeedHex));
  const std::string good_nxk = base::EncodeBase64URL(*base::DecodeHex(kXPrivateHex));
  // 31 bytes in a valid encoding, so decoding succeeds and the size check is what refuses them.
  const std::string short_nsk = base::EncodeBase64URL(base::Bytes(31, 7));
  struct Case {
    std::string content;
    std::string want_prefix;
  };
  // The rows follow the stages of parsing: key size, encoding, JSON shape, then trailing text.
  // Padding "=" and a stray "+" both lie outside unpadded base64url. Leaving out nsk is reported
  // as a wrong size, since the absent member reads as empty text. The NUL rows cover bytes that
  // the JSON parser alone would leave unread.
  const Case cases[] = {
      {R"({"nsk":")" + short_nsk + R"(","nxk":")" + good_nxk + R"("})",
       "net: invalid node key file: ed25519 seed must be 32 bytes"},
      {R"({"nsk":")" + good_nsk + R"(","nxk":")" + good_nxk + R"(="})",
       "net: invalid node key file: decode nxk: sig: invalid encoding"},
      {R"({"nsk":")" + good_nsk + "+" + R"(","nxk":")" + good_nxk + R"("})",
       "net: invalid node key file: decode nsk: sig: invalid encoding"},
      {"{", "net: invalid node key file: json unmarshal: "},
      {"[]", "net: invalid node key file: json unmarshal: "},
      {R"({"nsk":5})", "net: invalid node key file: json unmarshal: "},
      {"", "net: invalid node key file: json unmarshal: "},
      {R"({"nxk":")" + good_nxk + R"("})",
       "net: invalid node key file: ed25519 seed must be 32 bytes"},
      // Nothing but white space may follow the object.
      {MarshalNodeKeys(VectorKeys()) + std::string(3000, '\0'),
       "net: invalid node key file: json unmarshal: "},
      {MarshalNodeKeys(VectorKeys()) + std::string("\0x", 2),
       "net: invalid node key file: json unmarshal: "},
      {MarshalNodeKeys(VectorKeys()) + "\n}",
       "net: invalid node key file: json unmarshal: "},
      {MarshalNodeKeys(VectorKeys()) + " x", "net: invalid node key file: json unmarshal: "},
  };
  base::testing::TempDir dir;
  for (const auto& c : cases) {
    WriteText(dir.Join("node.key"), c.content);
    auto loaded = LoadNodeKeys(dir.Join("node.key"));
    ASSERT_FALSE(loaded.has_value()) << c.content;
    EXPECT_EQ(loaded.error().Text().rfind(c.want_prefix, 0), 0u) << loaded.error().Text();
    EXPECT_TRUE(base::Is(loaded.error(), kErrInvalidNodeKeyFile)) << c.content;
    // Bad content must not look like a missing file, or a caller could take it for a first start.
    EXPECT_FALSE(base::Is(loaded.error(), base::kErrNotExist)) << c.content;
  }
}

// A key file cut short or garbled is reported without any of its bytes:
// they may be the key itself.
TEST(NodeKeyFile, RefusalsQuoteNoneOfTheKey) {
  const std::string nsk = base::EncodeBase64URL(*base::DecodeHex(kSeedHex));
  const std::string nxk = base::EncodeBase64URL(*base::DecodeHex(kXPrivateHex));
  // Each text breaks the parser at or near key characters: inside the first key, inside the
  // second, at a cut-off escape, at a string where a comma belongs, and at a key without quotes.
  const std::string cases[] = {
      R"({"nsk":")" + nsk,
      R"({"nsk":")" + nsk + R"(","nxk":")" + nxk,
      R"({"nsk":")" + nsk + R"(\u12)",
      R"({"nsk":")" + nsk + R"(" ")" + nxk + R"("})",
      R"({"nsk":)" + nsk + "}",
  };
  base::testing::TempDir dir;
  for (const auto& content : cases) {
    WriteText(dir.Join("node.key"), content);
    auto loaded = LoadNodeKeys(dir.Join("node.key"));
    ASSERT_FALSE(loaded.has_value()) << content;
    const std::string text = loaded.error().Text();
    EXPECT_TRUE(base::Is(loaded.error(), kErrInvalidNodeKeyFile)) << text;
    // Eight of the 43 characters are enough to search for: a quote that starts at the key's
    // beginning and runs at least that far is caught, even when it is cut short.
    EXPECT_EQ(text.find(nsk.substr(0, 8)), std::string::npos) << text;
    EXPECT_EQ(text.find(nxk.substr(0, 8)), std::string::npos) << text;
  }
}

TEST(NodeKeyFile, WhiteSpaceMayFollowUpToTheBound) {
  base::testing::TempDir dir;
  const std::string key = MarshalNodeKeys(VectorKeys());
  // The last text is padded to exactly 4096 bytes, 114 of key and 3982 spaces, which shows that
  // the bound itself is still accepted.
  for (const std::string& content :
       {key + "\n", key + " \t\r\n", key + std::string(kMaxNodeKeyFileBytes - key.size(), ' ')}) {
    WriteText(dir.Join("node.key"), content);
    auto loaded = LoadNodeKeys(dir.Join("node.key"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(loaded->node_id, VectorKeys().node_id);
  }
}

// The file belongs to the service account, root reads it: whatever the
// account makes of it, the read ends at once with the read error and holds
// no more than the bound.
TEST(NodeKeyFile, ReadsOnlyABoundedRegularFile) {
  base::testing::TempDir dir;
  const std::string path = dir.Join("node.key");
  const std::string key = MarshalNodeKeys(VectorKeys());
  const std::string valid = dir.Join("valid.key");
  WriteText(valid, key);
  // plant puts one kind of entry at path just before the load, and want is the full error text
  // expected for it.
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string want;
  };
  // The lambdas capture path, key and valid by reference and run in the loop below, while those
  // locals are still alive. The size cases begin with a valid key, so only the length, 4097 bytes
  // in the smaller one, can cause the refusal.
  const Case cases[] = {
      {"a valid key in a 16 GiB sparse file",
       [&] {
         WriteText(path, key);
         // truncate extends the file with a hole to 2^34 bytes, which takes up almost no disk
         // space on file systems that support sparse files.
         ASSERT_EQ(::truncate(path.c_str(), off_t{16} << 30), 0);
       },
       "read node key file: read " + path + ": file too large"},
      {"one byte past the bound",
       [&] { WriteText(path, key + std::string(kMaxNodeKeyFileBytes + 1 - key.size(), ' ')); },
       "read node key file: read " + path + ": file too large"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "read node key file: read " + path + ": not a regular file"},
      {"a directory", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       "read node key file: read " + path + ": not a regular file"},
      {"a link to a valid key", [&] { ASSERT_EQ(::symlink(valid.c_str(), path.c_str()), 0); },
       "read node key file: open " + path + ": too many levels of symbolic links"},
      {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
       "read node key file: open " + path + ": too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before may have left a file, a FIFO, a directory or a link. remove_all deletes a
    // link itself and not its target, so valid.key stays in place.
    std::filesystem::remove_all(path);
    c.plant();
    // A failed ASSERT inside plant returns from the lambda only, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    auto loaded = LoadNodeKeys(path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().Text(), c.want);
    // No planted entry may pass for an absent key file.
    EXPECT_FALSE(base::Is(loaded.error(), base::kErrNotExist));
  }
}

TEST(NodeKeyFile, IgnoresOtherMembers) {
  const std::string nsk = base::EncodeBase64URL(*base::DecodeHex(kSeedHex));
  const std::string nxk = base::EncodeBase64URL(*base::DecodeHex(kXPrivateHex));
  // The keys stand in reverse order between an unknown number and an unknown null, so neither
  // member order nor extra members may matter.
  auto keys = ParseNodeKeys(R"({"v":2,"nxk":")" + nxk + R"(","nsk":")" + nsk + R"(","x":null})");
  ASSERT_TRUE(keys.has_value()) << keys.error().Text();
  EXPECT_EQ(keys->node_id, VectorKeys().node_id);
}

TEST(SignAuth, RefusesShortNonce) {
  auto signed_auth = VectorKeys().SignAuth(base::Bytes(16, 0), base::SystemClock().Now());
  ASSERT_FALSE(signed_auth.has_value());
  EXPECT_TRUE(base::Is(signed_auth.error(), kErrNonceSize));
  EXPECT_EQ(signed_auth.error().Text(), "net: nonce must be 32 bytes");
}

TEST(SignAuth, SignsNodeNonceAndWholeSecond) {
  NodeKeys keys = VectorKeys();
  // With .999 in the input, rounding to the nearest second would give 14:43:27; the expected text
  // below shows that the fraction is cut.
  auto now = base::ParseRFC3339("2026-12-14T14:43:26.999Z");
  ASSERT_TRUE(now.has_value());
  auto signed_auth = keys.SignAuth(base::Bytes(32, 0), *now);
  ASSERT_TRUE(signed_auth.has_value()) << signed_auth.error().Text();
  EXPECT_EQ(signed_auth->ts, "2026-12-14T14:43:26Z");
  // The same instant keeps its milliseconds here, hence the final 999, while ts has dropped them.
  EXPECT_EQ(signed_auth->unix_ms, 1797259406999u);

  // The relay rebuilds the object from the node ID, the nonce and the
  // milliseconds; the signature must verify over exactly those bytes.
  const std::string signed_bytes = std::string("oqhgfyi-aea-b8\n") + "node-auth\n" +
                                   R"({"node_id":")" + keys.node_id + R"(","nonce":")" +
                                   std::string(43, 'A') + R"(","ts":"2026-12-14T14:43:26Z"})";
  auto ed_public = *base::DecodeHex(kEdPublicHex);
  EXPECT_TRUE(crypto::Ed25519Verify(ed_public, base::AsBytes(signed_bytes),
                                    signed_auth->signature));
  // Only the nonce differs, so this signature failing over the earlier bytes shows that the nonce
  // is covered by it.
  auto other_nonce = keys.SignAuth(base::Bytes(32, 1), *now);
  ASSERT_TRUE(other_nonce.has_value());
  EXPECT_FALSE(crypto::Ed25519Verify(ed_public, base::AsBytes(signed_bytes),
                                     other_nonce->signature));
}

}  // namespace
}  // namespace quorlet::node::net
