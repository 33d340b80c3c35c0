/*
 * Checks the crypto wrappers against published test vectors, comparing results as lowercase hex.
 * Beyond the vectors, the tests cover refused input: keys of the wrong length, a changed
 * signature, an X25519 peer key without a usable secret and a changed ciphertext. The hash test
 * also takes the incremental hasher through several messages.
 */
#include <gtest/gtest.h>

#include "base/codec.h"
#include "crypto/aes_gcm.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "crypto/x25519.h"

namespace quorlet::crypto {
namespace {

// Takes valid hex only, as the decode result is dereferenced without a check.
base::Bytes Hex(std::string_view h) { return *base::DecodeHex(h); }

// RFC 8032, section 7.1: TEST 1, TEST 2, TEST 3 and TEST SHA(abc), whose
// 64-byte message is the SHA-512 of "abc", the size of the digest that
// release signatures sign.
TEST(Ed25519, RFC8032Vectors) {
  struct Case {
    const char *seed, *pub, *msg, *sig;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
       "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
       "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
       "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c"
       "23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7"
       "c66431e0303dca179c138ac17ad9bef1177331a704"},
  };
  for (const auto& c : cases) {
    auto seed = Hex(c.seed);
    auto msg = Hex(c.msg);
    auto pub = Ed25519PublicFromSeed(seed);
    ASSERT_TRUE(pub);
    EXPECT_EQ(base::EncodeHex(*pub), c.pub);
    // Ed25519 signing is deterministic, so the signature can be compared with a fixed value.
    auto sig = Ed25519Sign(seed, msg);
    ASSERT_TRUE(sig);
    EXPECT_EQ(base::EncodeHex(*sig), c.sig);
    EXPECT_TRUE(Ed25519Verify(*pub, msg, *sig));
    auto tampered = *sig;
    // Flips one bit in the first half of the 64-byte signature; the key and message stay the same,
    // so the signature alone causes the refusal.
    tampered[10] ^= 1;
    EXPECT_FALSE(Ed25519Verify(*pub, msg, tampered));
  }
  // A seed or public key of 31 bytes is one short and must be refused; the second call's signature
  // has its full 64 bytes, so its length is not the reason.
  EXPECT_FALSE(Ed25519Sign(base::Bytes(31), {}));
  EXPECT_FALSE(Ed25519Verify(base::Bytes(31), {}, base::Bytes(64)));
}

TEST(X25519, RFC7748Section61) {
  auto alice = Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto bob = Hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alice_pub = X25519PublicFromPrivate(alice);
  auto bob_pub = X25519PublicFromPrivate(bob);
  ASSERT_TRUE(alice_pub && bob_pub);
  EXPECT_EQ(base::EncodeHex(*alice_pub),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(base::EncodeHex(*bob_pub),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret.
  auto k1 = X25519(alice, *bob_pub);
  auto k2 = X25519(bob, *alice_pub);
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(base::EncodeHex(*k1),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(*k1, *k2);
  // A low-order peer key gives the all-zero secret, which is refused.
  EXPECT_FALSE(X25519(alice, base::Bytes(32, 0)));
}

TEST(Hash, KnownDigests) {
  EXPECT_EQ(base::EncodeHex(Sha256(base::AsBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base::EncodeHex(HmacSha256(base::AsBytes("Jefe"),
                                       base::AsBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 7693, Appendix A: BLAKE2b-512 of "abc".
  EXPECT_EQ(base::EncodeHex(Blake2b512(base::AsBytes("abc"))),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5"
            "de4533cc9518d38aa8dbf1925ab92386edd4009923");
  Sha256Hasher h;
  h.Update(base::AsBytes("a"));
  // Sum() reads the digest so far without ending the message: adding "bc" after it still gives the
  // digest of "abc".
  EXPECT_EQ(h.Sum(), Sha256(base::AsBytes("a")));
  h.Update(base::AsBytes("bc"));
  EXPECT_EQ(h.Finish(), Sha256(base::AsBytes("abc")));
  // Then a new message.
  EXPECT_EQ(h.Finish(), Sha256({}));
  // Finish() reset the hasher, so this "abc" starts from nothing; the call above, with no update
  // in between, gave the digest of an empty message.
  h.Update(base::AsBytes("abc"));
  EXPECT_EQ(h.Finish(), Sha256(base::AsBytes("abc")));
}

TEST(AesGcm, GCMTestCases13And14) {
  auto gcm = AesGcm::New(base::Bytes(32, 0));
  ASSERT_TRUE(gcm);
  AesGcmNonce nonce{};
  base::Bytes out;
  ASSERT_TRUE((*gcm)->Seal(nonce, {}, {}, out));
  // With no plaintext the output is the tag alone: 16 bytes, or 32 hex digits.
  EXPECT_EQ(base::EncodeHex(out), "530f8afbc74536b9a963b4f1c4cb738b");
  // Seal() appends, so the earlier tag has to go before the next comparison.
  out.clear();
  ASSERT_TRUE((*gcm)->Seal(nonce, {}, base::Bytes(16, 0), out));
  // The first 32 digits are the 16 bytes of ciphertext, the last 32 the tag.
  EXPECT_EQ(base::EncodeHex(out),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  base::Bytes plain;
  ASSERT_TRUE((*gcm)->Open(nonce, {}, out, plain));
  EXPECT_EQ(plain, base::Bytes(16, 0));
  // Byte 3 lies in the ciphertext, before the tag at bytes 16 to 31. The tag no longer matches, so
  // Open() must fail.
  out[3] ^= 0x80;
  // Emptied first so that the last check shows the failed Open() left nothing behind.
  plain.clear();
  EXPECT_FALSE((*gcm)->Open(nonce, {}, out, plain));
  EXPECT_TRUE(plain.empty());
}

}  // namespace
}  // namespace quorlet::crypto
