/*
 * Pins the observable contract of the signing code: the exact bytes that get signed, one known key
 * and signature pair, the strict text forms and the identifier form. Most cases are tables run
 * through one loop, each naming the error wanted. The precedence tables break several inputs at
 * once, so the error that comes back shows which check ran first. The constants below belong
 * together: changing the seed, the payload or the signing prefix invalidates the stored signature.
 */
#include "sig/sig.h"

#include <string>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "sig/jcs/jcs.h"

namespace quorlet::sig {
namespace {

// RFC 8032 test 1.
const base::Bytes kSeed =
    *base::DecodeHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
// The public key of kSeed as 43 characters of unpadded base64url, which hold 32 bytes.
constexpr std::string_view kPublicKey = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
// The members are out of order and "sig" is present, so signing this payload exercises both the
// sorting and the removal of "sig".
constexpr std::string_view kPayload = R"({"b":1,"a":2,"sig":"x"})";
// Made with kSeed in the domain "node-auth" over {"a":2,"b":1}, which is what kPayload becomes
// once "sig" is dropped and the names are sorted.
constexpr std::string_view kSignature =
    "v-rQZIGG4sz8yOWTSm_ESNMJdLeTN9fOpsasQJ8FNvMUY7NIEzHSO-YSQ-VAdXGxLOF_1mzsSXCFfcoZAcnHBg";

// The text of `bytes` bytes of 0x41.
std::string Text(size_t bytes) { return Encode(base::Bytes(bytes, 0x41)); }

// Compares raw bytes in hex, because a changed separator or prefix would break every signature
// already made even if signing and verifying still agreed with each other.
TEST(SigningBytes, PrefixDomainAndCanonicalObject) {
  auto got = SigningBytes("node-auth", kPayload);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(base::EncodeHex(*got),
            "6f7168676679692d6165612d62380a6e6f64652d617574680a7b2261223a322c2262223a317d");
  // 15 bytes of prefix with its newline, 9 of "node-auth", 1 newline and 13 of {"a":2,"b":1} give
  // 38.
  EXPECT_EQ(got->size(), 38u);
}

TEST(SigningBytes, Domains) {
  struct Case {
    std::string_view domain;
    bool known;
  };
  // The refused names are near misses: another case, empty, a trailing space or newline, and
  // "trust", which is only the start of "trust-entry". They hold the lookup to an exact match of
  // the whole name.
  const Case cases[] = {
      {"command", true},         {"node-auth", true},      {"trust-entry", true},
      {"session-open", true},    {"account-delete", true}, {"enroll-approve", true},
      {"identity-change", true}, {"Command", false},       {"", false},
      {"node-auth ", false},     {"node-auth\n", false},   {"trust", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    auto got = SigningBytes(c.domain, R"({"a":1})");
    if (c.known) {
      ASSERT_TRUE(got.has_value());
      // The expected bytes are built from the parts here, so each known domain is shown to enter
      // the message unaltered.
      EXPECT_EQ(base::AsText(*got),
                std::string(kSigningPrefix) + std::string(c.domain) + "\n" + R"({"a":1})");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), kErrUnknownDomain));
    }
  }
}

// A fraction is outside the accepted numbers. The canonicaliser's own error has to reach the
// caller with its identity and text, not be replaced by one of the sig errors.
TEST(SigningBytes, PayloadErrorPassesUnchanged) {
  auto got = SigningBytes("command", R"({"a":1.5})");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), jcs::kErrInvalidInput));
  EXPECT_EQ(got.error().Text(), "jcs: invalid input");
}

TEST(Sign, KnownSignatureVerifies) {
  auto signature = Sign("node-auth", kPayload, kSeed);
  ASSERT_TRUE(signature.has_value());
  // Ed25519 signing is deterministic, so the same seed and message give the same signature and a
  // fixed text can be compared.
  EXPECT_EQ(*signature, kSignature);
  // 64 bytes are 512 bits, and at 6 bits a character that takes 86 characters without padding.
  EXPECT_EQ(signature->size(), 86u);

  // The signer's object without "sig" gives the same bytes, and the verifier
  // passes the object with the signature stored in it.
  auto without_sig = Sign("node-auth", R"({"a":2,"b":1})", kSeed);
  ASSERT_TRUE(without_sig.has_value());
  EXPECT_EQ(*without_sig, kSignature);
  // Here "sig" holds the real signature instead of "x". Its value does not matter to the check,
  // since the member is removed before the bytes are made.
  std::string signed_object = R"({"b":1,"a":2,"sig":")" + std::string(kSignature) + "\"}";
  EXPECT_TRUE(Verify("node-auth", signed_object, kPublicKey, kSignature).has_value());
  EXPECT_TRUE(Verify("node-auth", kPayload, kPublicKey, kSignature).has_value());
}

// Key and signature are well formed in every case, so the refusal comes from the signature check
// itself and not from an earlier one.
TEST(Verify, RefusesWhatWasNotSigned) {
  struct Case {
    const char* what;
    std::string_view domain;
    std::string payload;
  };
  // The "nested sig" case shows that only a top-level "sig" is left out: one inside "x" stays in
  // the signed bytes and changes them.
  const Case cases[] = {
      {"other domain", "command", std::string(kPayload)},
      {"changed member", "node-auth", R"({"b":1,"a":3})"},
      {"added member", "node-auth", R"({"b":1,"a":2,"c":0})"},
      {"nested sig", "node-auth", R"({"b":1,"a":2,"x":{"sig":"x"}})"},
  };
  for (const auto& c : cases) {
    auto got = Verify(c.domain, c.payload, kPublicKey, kSignature);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_TRUE(base::Is(got.error(), kErrInvalidSignature)) << c.what;
  }
}

// Sign checks the seed length, then the domain, then the payload. Callers can tell the errors
// apart only while that order holds.
TEST(Sign, ErrorPrecedence) {
  struct Case {
    const char* what;
    size_t seed_size;
    std::string_view domain;
    std::string_view payload;
    const base::Error* want;
  };
  // A case such as a 31-byte seed with "Command" has two faults, and the wanted error is that of
  // the earlier check.
  const Case cases[] = {
      {"31-byte seed", 31, "node-auth", kPayload, &kErrInvalidKey},
      {"33-byte seed", 33, "node-auth", kPayload, &kErrInvalidKey},
      {"empty seed", 0, "node-auth", kPayload, &kErrInvalidKey},
      {"short seed before domain", 31, "Command", kPayload, &kErrInvalidKey},
      {"long seed before payload", 33, "node-auth", "[]", &kErrInvalidKey},
      {"unknown domain", 32, "Command", kPayload, &kErrUnknownDomain},
      {"domain before payload", 32, "", "[]", &kErrUnknownDomain},
      {"payload", 32, "node-auth", "[]", &jcs::kErrInvalidInput},
  };
  for (const auto& c : cases) {
    // The value of the bytes is irrelevant, because any 32 bytes form a seed; only the length is
    // under test.
    base::Bytes seed(c.seed_size, 7);
    auto got = Sign(c.domain, c.payload, seed);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_TRUE(base::Is(got.error(), *c.want)) << c.what << ": " << got.error().Text();
  }
}

// The order held here is key text, key size, signature text, signature size, domain, payload, and
// last the signature itself.
TEST(Verify, ErrorPrecedence) {
  const std::string key_padded = std::string(kPublicKey) + "=";
  // Valid base64url of the wrong length, so decoding succeeds and the size check is what fails.
  const std::string key_31 = Text(31);
  const std::string sig_bad = std::string(kSignature) + "=";
  const std::string sig_63 = Text(63);
  const std::string sig_65 = Text(65);
  const std::string key_other = Text(32);
  // 63 bytes are 21 groups of three, each written as 4 characters. This makes sure the text really
  // is the short signature meant.
  ASSERT_EQ(sig_63.size(), 84u);
  // y = 2 has no x on the curve.
  const std::string key_off_curve = Encode(*base::DecodeHex(
      "0200000000000000000000000000000000000000000000000000000000000000"));
  // The views in a case point into the strings declared above, which therefore have to be named
  // locals that outlive the table.
  struct Case {
    const char* what;
    std::string_view domain;
    std::string_view payload;
    std::string_view key;
    std::string_view signature;
    const base::Error* want;
  };
  // A key off the curve and a wrong key both end in kErrInvalidSignature: ParsePublicKey looks
  // only at text and length, so such a key gets as far as the verification.
  const Case cases[] = {
      {"padded key", "node-auth", kPayload, key_padded, kSignature, &kErrInvalidEncoding},
      {"key text before signature", "node-auth", kPayload, key_padded, sig_63,
       &kErrInvalidEncoding},
      {"key text with standard alphabet", "node-auth", kPayload,
       "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo", kSignature, &kErrInvalidEncoding},
      {"31-byte key", "node-auth", kPayload, key_31, kSignature, &kErrInvalidKey},
      {"key size before signature text", "Command", "[]", key_31, sig_bad, &kErrInvalidKey},
      {"empty key", "node-auth", kPayload, "", kSignature, &kErrInvalidKey},
      {"signature text", "node-auth", kPayload, kPublicKey, sig_bad, &kErrInvalidEncoding},
      {"signature text before domain", "Command", "[]", kPublicKey, sig_bad,
       &kErrInvalidEncoding},
      {"63-byte signature", "node-auth", kPayload, kPublicKey, sig_63, &kErrInvalidSignature},
      {"65-byte signature", "node-auth", kPayload, kPublicKey, sig_65, &kErrInvalidSignature},
      {"signature size before domain", "Command", "[]", kPublicKey, sig_63,
       &kErrInvalidSignature},
      {"unknown domain", "Command", kPayload, kPublicKey, kSignature, &kErrUnknownDomain},
      {"domain before payload", "", "[]", kPublicKey, kSignature, &kErrUnknownDomain},
      {"payload", "node-auth", R"({"b":1,"a":2,"sig":5})", kPublicKey, kSignature,
       &jcs::kErrInvalidInput},
      {"key off the curve", "node-auth", kPayload, key_off_curve, kSignature,
       &kErrInvalidSignature},
      {"wrong key", "node-auth", kPayload, key_other, kSignature, &kErrInvalidSignature},
  };
  for (const auto& c : cases) {
    auto got = Verify(c.domain, c.payload, c.key, c.signature);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_TRUE(base::Is(got.error(), *c.want)) << c.what << ": " << got.error().Text();
  }
}

// Each byte string has exactly one accepted text, so two different texts can't stand for the same
// key, hash or signature.
TEST(Decode, StrictTextMapsToInvalidEncoding) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // "AA" carries 12 bits for one byte and its 4 spare bits are zero. "AB" has the same byte but a
  // spare bit set, so it is refused. A lone "A" has 6 bits, too few for a byte.
  const Case cases[] = {
      {"", true}, {"AA", true}, {"_-8", true}, {"AB", false}, {"AA==", false},
      {"A", false}, {"A A", false}, {"+/8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Decode(c.text);
    if (c.ok) {
      ASSERT_TRUE(got.has_value());
      // Encoding the result again must give back the same text, which proves that nothing was
      // dropped or normalised on the way in.
      EXPECT_EQ(Encode(*got), c.text);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), kErrInvalidEncoding));
    }
  }
}

TEST(ParsePublicKey, GivesTheRawKey) {
  auto key = ParsePublicKey(kPublicKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(base::EncodeHex(*key),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // The text decodes without trouble; 33 bytes are one too many for the key array.
  auto short_key = ParsePublicKey(Text(33));
  ASSERT_FALSE(short_key.has_value());
  EXPECT_TRUE(base::Is(short_key.error(), kErrInvalidKey));
}

TEST(Identifiers, DerivedFromTheKey) {
  auto node = NodeID(kPublicKey);
  auto device = DeviceID(kPublicKey);
  ASSERT_TRUE(node.has_value());
  ASSERT_TRUE(device.has_value());
  // Both identifiers carry the same 26 characters for the same key, so only the prefix tells a
  // device from a node.
  EXPECT_EQ(*node, "n_eh7ddx5bksrgcytl7bkai36se4");
  EXPECT_EQ(*device, "d_eh7ddx5bksrgcytl7bkai36se4");
  EXPECT_TRUE(ParseID(*node).has_value());
  EXPECT_TRUE(ParseID(*device).has_value());

  struct Case {
    std::string key;
    const base::Error* want;
  };
  const Case cases[] = {
      {std::string(kPublicKey) + "=", &kErrInvalidEncoding},
      {Text(31), &kErrInvalidKey},
  };
  for (const auto& c : cases) {
    // The two functions share a signature, so one loop checks that both pass on the errors of
    // reading the key.
    for (auto fn : {&DeviceID, &NodeID}) {
      auto got = fn(c.key);
      ASSERT_FALSE(got.has_value()) << c.key;
      EXPECT_TRUE(base::Is(got.error(), *c.want)) << c.key;
    }
  }
}

// Only the form is judged: the alphabetical and the digit examples pass although no key was used
// to make them.
TEST(ParseID, Form) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // The refusals vary one thing at a time: the leading letter, its case, the separator, 25 or 27
  // characters instead of 26, an upper-case letter, the digits 1 and 8 just outside 2–7, and
  // padding.
  const Case cases[] = {
      {"n_eh7ddx5bksrgcytl7bkai36se4", true},
      {"d_abcdefghijklmnopqrstuvwxyz", true},
      {"d_22222233333344444455555567", true},
      {"x_eh7ddx5bksrgcytl7bkai36se4", false},
      {"N_eh7ddx5bksrgcytl7bkai36se4", false},
      {"n-eh7ddx5bksrgcytl7bkai36se4", false},
      {"n_eh7ddx5bksrgcytl7bkai36se", false},
      {"n_eh7ddx5bksrgcytl7bkai36se44", false},
      {"n_Eh7ddx5bksrgcytl7bkai36se4", false},
      {"n_eh7ddx5bksrgcytl7bkai36se1", false},
      {"n_eh7ddx5bksrgcytl7bkai36se8", false},
      {"n_eh7ddx5bksrgcytl7bkai36se=", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = ParseID(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (!got) {
      EXPECT_TRUE(base::Is(got.error(), kErrInvalidID)) << c.text;
    }
  }
}

}  // namespace
}  // namespace quorlet::sig
