// The published Noise_IK_25519_AESGCM_SHA256 vector through our responder,
// our transport and the test initiator.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/codec.h"
#include "base/context.h"
#include "base/testing/fake_clock.h"
#include "noisex/checked_dh.h"
#include "noisex/ik_responder.h"
#include "noisex/key_pair.h"
#include "noisex/testing/initiator.h"
#include "noisex/transport.h"

namespace quorlet::noisex {
namespace {

base::Bytes Hex(const nlohmann::json& j) {
  auto bytes = base::DecodeHex(j.get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(base::Bytes{});
}

// The vector lists private keys; ImportKey derives the public half, and a refused key is recorded
// as a failure and replaced by an empty pair.
KeyPair Key(const nlohmann::json& j) {
  auto key = ImportKey(secret::Secret(std::string(base::AsText(Hex(j)))));
  EXPECT_TRUE(key.has_value());
  return key.value_or(KeyPair());
}

nlohmann::json LoadVector() {
  std::ifstream in(std::string(QUORLET_VECTORS_DIR) + "/noise/ik_25519_aesgcm_sha256.json");
  EXPECT_TRUE(in.good());
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(buffer.str());
  // Only the first vector is returned, so a second one in the file would go untested without this
  // check.
  EXPECT_EQ(doc["vectors"].size(), 1u);
  return doc["vectors"][0];
}

// Messages 0 and 1 are the handshake and the rest are transport messages, so at least four are
// needed to cover one transport message in each direction.
TEST(NoiseVector, ResponderReproducesHandshakeAndTransport) {
  nlohmann::json v = LoadVector();
  ASSERT_EQ(v["protocol_name"], ProtocolName());
  const auto& messages = v["messages"];
  ASSERT_GE(messages.size(), 4u);

  // A fixed ephemeral key makes message 2 the same bytes on each run, which is what lets it be
  // compared with the vector.
  IkResponder responder(Hex(v["resp_prologue"]), Key(v["resp_static"]),
                        CheckedDH(Key(v["resp_ephemeral"])));
  auto payload = responder.ReadMessage1(Hex(messages[0]["ciphertext"]));
  ASSERT_TRUE(payload.has_value()) << payload.error().Text();
  EXPECT_EQ(*payload, Hex(messages[0]["payload"]));
  const crypto::X25519Key init_static = Key(v["init_static"]).Public();
  EXPECT_EQ(responder.RemoteStatic(), base::Bytes(init_static.begin(), init_static.end()));

  auto message2 = responder.WriteMessage2(Hex(messages[1]["payload"]));
  ASSERT_TRUE(message2.has_value()) << message2.error().Text();
  EXPECT_EQ(*message2, Hex(messages[1]["ciphertext"]));
  // Compared after message 2, when the hash has taken in both handshake messages.
  EXPECT_EQ(base::Bytes(responder.HandshakeHash().begin(), responder.HandshakeHash().end()),
            Hex(v["handshake_hash"]));

  base::testing::FakeClock clock;
  auto [to_responder, to_initiator] = responder.Split();
  // Split returns the initiator-to-responder cipher first, but SplitTransport takes the sending
  // cipher first, so the responder passes them the other way round.
  auto transport = SplitTransport(to_initiator, to_responder, clock, clock.Now());
  base::Context ctx;
  // Messages must run in order, since each cipher counts its messages in the nonce.
  for (size_t i = 2; i < messages.size(); ++i) {
    const base::Bytes plaintext = Hex(messages[i]["payload"]);
    const base::Bytes ciphertext = Hex(messages[i]["ciphertext"]);
    // Even messages come from the initiator and are opened here, odd ones go back: 2 is received,
    // 3 is sent.
    if (i % 2 == 0) {
      auto opened = transport->Recv(ctx, ciphertext);
      ASSERT_TRUE(opened.has_value()) << i << ": " << opened.error().Text();
      EXPECT_EQ(*opened, base::AsText(plaintext)) << i;
    } else {
      base::Bytes sent;
      auto status = transport->SendTo(ctx, base::AsText(plaintext),
                                      [&](const base::Context&, base::ByteView ct) {
                                        // Copied out, as ct is only a view handed to the callback.
                                        sent.assign(ct.begin(), ct.end());
                                        return base::Ok();
                                      });
      ASSERT_TRUE(status.has_value()) << i << ": " << status.error().Text();
      EXPECT_EQ(sent, ciphertext) << i;
    }
  }
}

// The test initiator is held to the same vector as the responder, because two sides that share one
// mistake would still agree with each other.
TEST(NoiseVector, TestInitiatorReproducesItsSide) {
  nlohmann::json v = LoadVector();
  const auto& messages = v["messages"];
  const base::Bytes remote = Hex(v["init_remote_static"]);
  crypto::X25519Key remote_static{};
  // The copy below relies on this size; a longer key would write past the array.
  ASSERT_EQ(remote.size(), remote_static.size());
  std::copy(remote.begin(), remote.end(), remote_static.begin());

  testing::Initiator initiator(Hex(v["init_prologue"]), Key(v["init_static"]),
                               Key(v["init_ephemeral"]), remote_static);
  auto message1 = initiator.WriteMessage1(Hex(messages[0]["payload"]));
  ASSERT_TRUE(message1.has_value()) << message1.error().Text();
  EXPECT_EQ(*message1, Hex(messages[0]["ciphertext"]));
  auto payload = initiator.ReadMessage2(Hex(messages[1]["ciphertext"]));
  ASSERT_TRUE(payload.has_value()) << payload.error().Text();
  EXPECT_EQ(*payload, Hex(messages[1]["payload"]));
  EXPECT_EQ(base::Bytes(initiator.HandshakeHash().begin(), initiator.HandshakeHash().end()),
            Hex(v["handshake_hash"]));

  // Message 2 is the initiator's first transport message and message 3 the responder's first, so
  // both ciphers are at their first nonce.
  auto sealed = initiator.Seal(base::AsText(Hex(messages[2]["payload"])));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(*sealed, Hex(messages[2]["ciphertext"]));
  auto opened = initiator.Open(Hex(messages[3]["ciphertext"]));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, base::AsText(Hex(messages[3]["payload"])));
}

TEST(CheckedDH, HandsOutTheEphemeralOnce) {
  auto ephemeral = GenerateKey();
  ASSERT_TRUE(ephemeral.has_value());
  CheckedDH dh(*ephemeral);
  auto first = dh.GenerateKeypair();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Public(), ephemeral->Public());
  EXPECT_TRUE(first->Private().Equal(ephemeral->Private()));
  // WriteMessage2 passes this error on, so one CheckedDH cannot supply the ephemeral key for a
  // second message 2.
  auto second = dh.GenerateKeypair();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "noise_state");
}

TEST(CheckedDH, RefusesWrongSizesAndLowOrderKeys) {
  auto key = GenerateKey();
  ASSERT_TRUE(key.has_value());
  const base::ByteView priv = base::AsBytes(key->Private().Reveal());
  const crypto::X25519Key peer = key->Public();
  const base::Bytes zero(32, 0);
  const base::Bytes long_public(33, 9);
  base::Bytes one(32, 0);
  // X25519 reads keys as little-endian, so this is the point u = 1. It and u = 0 are low-order
  // points, for which the shared secret is zero whatever the private key.
  one[0] = 1;
  struct Case {
    const char* name;
    base::ByteView priv, pub;
    const char* want;
  };
  const Case cases[] = {
      {"short private", priv.first(31), peer, "noise_key"},
      {"long public", priv, long_public, "noise_key"},
      {"zero point", priv, zero, "noise_dh"},
      {"order one point", priv, one, "noise_dh"},
  };
  for (const Case& c : cases) {
    auto shared = CheckedDH::DH(c.priv, c.pub);
    ASSERT_FALSE(shared.has_value()) << c.name;
    EXPECT_EQ(shared.error().Text(), c.want) << c.name;
  }
  // The full private key with a proper public key passes, which shows that the refusals came from
  // the bad inputs.
  auto fine = CheckedDH::DH(priv, peer);
  EXPECT_TRUE(fine.has_value());
}

TEST(KeyPair, ImportDerivesThePublicKeyAndRedacts) {
  auto generated = GenerateKey();
  ASSERT_TRUE(generated.has_value());
  auto imported = ImportKey(generated->Private());
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(imported->Public(), generated->Public());
  EXPECT_NE(generated->Public(), crypto::X25519Key{});
  std::ostringstream out;
  out << *imported;
  EXPECT_EQ(out.str(), "[REDACTED]");
  EXPECT_EQ(imported->String(), "[REDACTED]");

  // Empty, one byte short of 32 and one byte over.
  for (size_t size : {0u, 31u, 33u}) {
    auto bad = ImportKey(secret::Secret(std::string(size, 'k')));
    ASSERT_FALSE(bad.has_value()) << size;
    EXPECT_EQ(bad.error().Text(), "noise_key");
  }
}

}  // namespace
}  // namespace quorlet::noisex
