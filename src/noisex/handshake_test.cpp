/*
 * Drives the node's side of the handshake against a test initiator that plays the device. The
 * fixture holds the keys, session ID, fake clock, trust and approver that both ends share;
 * Responder and Device build the two ends from them. A test lets the device write message 1, feeds
 * it to ReadMessage1, and where it gets that far passes the reply of Message2 back to the device.
 * Failures are compared by code, and several tests call again afterwards to see that the handshake
 * is spent. The last test puts a real ExecVerifier in the approver's place.
 */
#include "noisex/handshake.h"

#include <functional>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "crypto/random.h"
#include "noisex/exec_verifier.h"
#include "noisex/sid_store.h"
#include "noisex/status.h"
#include "noisex/testing/expect_code.h"
#include "noisex/testing/fake_trust.h"
#include "noisex/testing/initiator.h"
#include "noisex/testing/test_device.h"
#include "sig/sig.h"
#include "trust/code.h"

namespace quorlet::noisex {
namespace {

using namespace std::chrono_literals;

const char kStatus[] =
    "{\"node_time\":\"2026-01-02T03:04:05Z\",\"trust_seq\":4,\"trust_head\":"
    "\"q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s\",\"restricted\":false,\"forked\":false,"
    "\"version\":\"v1.0.0\",\"latest_version\":\"v1.0.1\"}";

// Grows the sample status to exactly `size` bytes by adding zeros to the end of the version's last
// number, so the text remains valid JSON. The marker begins with a quote, so it cannot match
// inside "latest_version". `size` must not be below the sample's own length, or the unsigned
// subtraction wraps.
std::string StatusOfSize(size_t size) {
  std::string text = kStatus;
  const std::string marker = "\"version\":\"v1.0.0";
  text.insert(text.find(marker) + marker.size(), std::string(size - text.size(), '0'));
  return text;
}

// An approver whose answer each test sets.
class FakeApprover : public Approver {
 public:
  std::function<base::Result<Reservation>(const secret::Secret&, const secret::Secret&,
                                          const Claims&)>
      answer;
  // Lets a test show that a refusal came before the approver was asked.
  int calls = 0;

  base::Result<Reservation> Verify(const base::Context&, const secret::Secret& sid,
                                   const secret::Secret& open, const Claims& claims) override {
    ++calls;
    return answer(sid, open, claims);
  }
};

struct HandshakeFixture {
  base::testing::FakeClock clock;
  testing::FakeTrust trust;
  testing::TestDevice device;
  KeyPair node_static;
  std::string node_id;
  std::string sid;
  FakeApprover approver;
  base::Context ctx;

  HandshakeFixture() {
    auto made = testing::NewTestDevice();
    EXPECT_TRUE(made.has_value());
    device = std::move(*made);
    trust.Set(device.id, device.public_key);
    auto key = GenerateKey();
    EXPECT_TRUE(key.has_value());
    node_static = *key;
    auto node_keys = testing::NewTestDevice();
    EXPECT_TRUE(node_keys.has_value());
    node_id = sig::NodeID(node_keys->public_key).value_or("");
    base::Bytes id(16);
    EXPECT_TRUE(crypto::RandomBytes(id).has_value());
    sid = sig::Encode(id);
    // The device and user differ from what the local check would find, so a test can tell whose
    // reservation ReadMessage1 returned. Only the session ID is passed through.
    approver.answer = [this](const secret::Secret& s, const secret::Secret&, const Claims&) {
      return base::Result<Reservation>(Reservation{s, "d_from_approver", "approved"});
    };
  }

  ResponderConfig Config() {
    // Holds pointers into the fixture, so the fixture must outlive every handshake built from this
    // config.
    return ResponderConfig{node_id, secret::Secret(sid), &trust, &clock, node_static, &approver};
  }

  std::unique_ptr<Handshake> Responder() {
    auto hs = NewResponder(ctx, Config());
    EXPECT_TRUE(hs.has_value()) << hs.error().Text();
    return hs ? std::move(*hs) : nullptr;
  }

  // Without an argument the device uses the fixture's session ID. Another ID gives the device a
  // different prologue from the node's, while the keys still match.
  std::unique_ptr<testing::Initiator> Device(std::string_view prologue_sid = {}) {
    auto init = testing::Initiator::New(device, node_id, node_static.Public(),
                                        prologue_sid.empty() ? sid : prologue_sid);
    EXPECT_TRUE(init.has_value());
    return std::move(*init);
  }
};

using testing::ExpectCode;

TEST(Prologue, NamesTheNodeAndTheSession) {
  HandshakeFixture f;
  const std::string prologue = Prologue(f.node_id, f.sid);
  EXPECT_EQ(prologue, "quorlet/1|" + f.node_id + "|" + f.sid);
  // 10 bytes for "quorlet/1|", 1 for the second separator, and 50 for the node ID and session ID
  // together.
  EXPECT_EQ(prologue.size(), 61u);
}

TEST(Handshake, CompletesWithTheTestInitiator) {
  HandshakeFixture f;
  auto hs = f.Responder();
  auto device = f.Device();
  auto message1 = device->WriteOpen(f.clock.Now(), "alice");
  ASSERT_TRUE(message1.has_value());

  auto reservation = hs->ReadMessage1(f.ctx, *message1);
  ASSERT_TRUE(reservation.has_value()) << reservation.error().Text();
  // The approver's reservation, not the local check's.
  EXPECT_EQ(reservation->device, "d_from_approver");
  EXPECT_EQ(reservation->sid.Reveal(), f.sid);
  EXPECT_EQ(f.approver.calls, 1);

  auto reply = hs->Message2(f.ctx, kStatus);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  ASSERT_NE(reply->transport, nullptr);
  auto status = device->ReadMessage2(reply->message);
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_EQ(base::AsText(*status), kStatus);
  EXPECT_TRUE(ValidateStatus(base::AsText(*status)).has_value());

  // The transport is tried in both directions, since swapped keys would only show when data is
  // sent. First the node seals and the device opens, then the reverse.
  base::Bytes sent;
  ASSERT_TRUE(reply->transport
                  ->SendTo(f.ctx, "to device",
                           [&](const base::Context&, base::ByteView ct) {
                             sent.assign(ct.begin(), ct.end());
                             return base::Ok();
                           })
                  .has_value());
  auto opened = device->Open(sent);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, "to device");
  auto sealed = device->Seal("to node");
  ASSERT_TRUE(sealed.has_value());
  auto received = reply->transport->Recv(f.ctx, *sealed);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, "to node");

  // Spent after message 2.
  ExpectCode(hs->Message2(f.ctx, kStatus), "noise_state");
}

TEST(Handshake, ApproverSeesTheObjectAndTheClaims) {
  HandshakeFixture f;
  std::string seen_open;
  Claims seen_claims;
  f.approver.answer = [&](const secret::Secret& s, const secret::Secret& open,
                          const Claims& claims) {
    seen_open = open.Reveal();
    seen_claims = claims;
    return base::Result<Reservation>(Reservation{s, "d_x", std::nullopt});
  };
  auto hs = f.Responder();
  auto device = f.Device();
  auto message1 = device->WriteOpen(f.clock.Now());
  ASSERT_TRUE(message1.has_value());
  ASSERT_TRUE(hs->ReadMessage1(f.ctx, *message1).has_value());

  // The approver must receive the decrypted object itself, so the captured text is parsed again
  // and compared with the device that signed it.
  auto open = ParseOpen(seen_open);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->dev, f.device.id);
  const crypto::X25519Key s = f.device.static_key.Public();
  const crypto::X25519Key e = device->Ephemeral().Public();
  // The claims come from the handshake, not from the JSON: the static key as decrypted from
  // message 1, and the ephemeral key, which is also the first 32 bytes on the wire.
  EXPECT_EQ(seen_claims.static_key, base::Bytes(s.begin(), s.end()));
  EXPECT_EQ(seen_claims.ephemeral, base::Bytes(e.begin(), e.end()));
  EXPECT_EQ(seen_claims.ephemeral, base::Bytes(message1->begin(), message1->begin() + 32));
}

TEST(Handshake, MessageOneSizes) {
  struct Case {
    const char* name;
    size_t size;
    const char* want;
  };
  // 95 is one byte below the minimum and 65536 one above the maximum, so neither reaches the Noise
  // code. 96 bytes is an allowed size, and the filler then fails to decrypt.
  for (const Case& c : {Case{"95 bytes", 95, "noise_size"}, Case{"65536 bytes", 65536, "noise_size"},
                        Case{"96 bytes of noise", 96, "noise_decrypt"}}) {
    HandshakeFixture f;
    auto hs = f.Responder();
    ExpectCode(hs->ReadMessage1(f.ctx, base::Bytes(c.size, 0x42)), c.want);
    // The first failure has destroyed the state, so even a message of the wrong size now gets
    // "noise_state": that check comes before the size check.
    ExpectCode(hs->ReadMessage1(f.ctx, base::Bytes(c.size, 0x42)), "noise_state");
  }
}

TEST(Handshake, EmptyPayloadIsNoSessionOpen) {
  HandshakeFixture f;
  auto hs = f.Responder();
  auto message1 = f.Device()->WriteMessage1({});
  ASSERT_TRUE(message1.has_value());
  // 32 bytes of ephemeral key, 48 of encrypted static key and 16 for the tag of the empty payload
  // make 96. The message passes the size check and decrypts, and only the missing JSON is refused.
  ASSERT_EQ(message1->size(), kMinMessage1);
  ExpectCode(hs->ReadMessage1(f.ctx, *message1), "session_json");
  EXPECT_EQ(f.approver.calls, 0);
}

TEST(Handshake, PrologueOfAnotherSessionFails) {
  HandshakeFixture f;
  auto hs = f.Responder();
  base::Bytes other(16, 9);
  auto device = f.Device(sig::Encode(other));
  testing::OpenFields fields = device->Fields(f.clock.Now());
  // Puts the right session ID back into the signed object, so that the prologue is the only thing
  // that differs. The failure must then come from decryption and not from the session check.
  fields.sid = f.sid;
  auto text = testing::SignOpen(f.device, fields);
  ASSERT_TRUE(text.has_value());
  auto message1 = device->WriteMessage1(base::AsBytes(*text));
  ASSERT_TRUE(message1.has_value());
  ExpectCode(hs->ReadMessage1(f.ctx, *message1), "noise_decrypt");
}

TEST(Handshake, LowOrderDeviceKeysGiveNoiseDH) {
  {
    HandshakeFixture f;
    auto hs = f.Responder();
    base::Bytes message(200, 0x11);
    // An all-zero ephemeral key is a low-order point, so the first key agreement yields a zero
    // secret. That is refused before any of the filler behind it is decrypted.
    std::fill(message.begin(), message.begin() + 32, 0);
    ExpectCode(hs->ReadMessage1(f.ctx, message), "noise_dh");
  }
  {
    HandshakeFixture f;
    auto hs = f.Responder();
    // The point with coordinate 1 has low order as well. It is paired with the device's genuine
    // private key, so the initiator can still write a message that the node can begin to read.
    crypto::X25519Key low_order{};
    low_order[0] = 1;
    auto eph = GenerateKey();
    ASSERT_TRUE(eph.has_value());
    const std::string prologue = Prologue(f.node_id, f.sid);
    testing::Initiator device(base::AsBytes(prologue),
                              KeyPair(f.device.static_key.Private(), low_order), *eph,
                              f.node_static.Public());
    // The ephemeral key is sound, so the node decrypts the static key and fails only at the
    // agreement between that key and its own static key. The payload is not reached, so its
    // content does not matter.
    auto message1 = device.WriteMessage1(base::AsBytes("{}"));
    ASSERT_TRUE(message1.has_value());
    ExpectCode(hs->ReadMessage1(f.ctx, *message1), "noise_dh");
  }
}

TEST(Handshake, WrongPhaseIsNoiseState) {
  {
    HandshakeFixture f;
    auto hs = f.Responder();
    // Message 2 before message 1: `phase_` is still 0.
    ExpectCode(hs->Message2(f.ctx, kStatus), "noise_state");
  }
  {
    HandshakeFixture f;
    auto hs = f.Responder();
    // Close drops the Noise state, so a message 1 that would otherwise be accepted is refused.
    hs->Close();
    auto message1 = f.Device()->WriteOpen(f.clock.Now());
    ASSERT_TRUE(message1.has_value());
    ExpectCode(hs->ReadMessage1(f.ctx, *message1), "noise_state");
  }
  {
    HandshakeFixture f;
    auto hs = f.Responder();
    auto message1 = f.Device()->WriteOpen(f.clock.Now());
    ASSERT_TRUE(message1.has_value());
    ASSERT_TRUE(hs->ReadMessage1(f.ctx, *message1).has_value());
    // A second message 1 spends the handshake.
    ExpectCode(hs->ReadMessage1(f.ctx, *message1), "noise_state");
    // The first message 1 had been accepted, yet message 2 is no longer possible, because the
    // refused repeat destroyed the state.
    ExpectCode(hs->Message2(f.ctx, kStatus), "noise_state");
  }
  {
    HandshakeFixture f;
    auto hs = f.Responder();
    // Only the context passed to ReadMessage1 is cancelled. The handshake was created under the
    // live one, so the refusal comes from the check at the start of the read.
    auto [ended, cancel] = base::WithCancel(f.ctx);
    cancel();
    auto message1 = f.Device()->WriteOpen(f.clock.Now());
    ASSERT_TRUE(message1.has_value());
    ExpectCode(hs->ReadMessage1(ended, *message1), "noise_state");
  }
}

TEST(Handshake, StatusSize) {
  struct Case {
    size_t size;
    const char* want;
  };
  // 65487 + 48 = 65535, the largest message allowed, and one more byte of status is refused. The
  // accepted case also goes back through the device, which shows that the full length survives
  // encryption.
  for (const Case& c : {Case{65487, ""}, Case{65488, "noise_size"}}) {
    HandshakeFixture f;
    auto hs = f.Responder();
    auto device = f.Device();
    auto message1 = device->WriteOpen(f.clock.Now());
    ASSERT_TRUE(message1.has_value());
    ASSERT_TRUE(hs->ReadMessage1(f.ctx, *message1).has_value());
    const std::string status = StatusOfSize(c.size);
    ASSERT_EQ(status.size(), c.size);
    auto reply = hs->Message2(f.ctx, status);
    if (std::string_view(c.want).empty()) {
      ASSERT_TRUE(reply.has_value()) << reply.error().Text();
      EXPECT_EQ(reply->message.size(), 65535u);
      auto got = device->ReadMessage2(reply->message);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(base::AsText(*got), status);
    } else {
      ExpectCode(reply, c.want);
    }
  }
}

TEST(Handshake, InvalidStatusSpendsTheHandshake) {
  HandshakeFixture f;
  auto hs = f.Responder();
  auto message1 = f.Device()->WriteOpen(f.clock.Now());
  ASSERT_TRUE(message1.has_value());
  ASSERT_TRUE(hs->ReadMessage1(f.ctx, *message1).has_value());
  // The status is validated before anything is encrypted, but Message2 destroys the state whatever
  // the outcome. The valid status that follows therefore comes too late.
  ExpectCode(hs->Message2(f.ctx, "{\"trust_seq\":null}"), "session_json");
  ExpectCode(hs->Message2(f.ctx, kStatus), "noise_state");
}

TEST(Handshake, LocalCheckFailsBeforeTheApprover) {
  HandshakeFixture f;
  // The device is otherwise in order, so the revocation alone makes the local check refuse it. The
  // zero call count shows that the approver was not asked.
  f.trust.Revoke(f.device.id);
  auto hs = f.Responder();
  auto message1 = f.Device()->WriteOpen(f.clock.Now());
  ASSERT_TRUE(message1.has_value());
  ExpectCode(hs->ReadMessage1(f.ctx, *message1), "session_device");
  EXPECT_EQ(f.approver.calls, 0);
}

TEST(Handshake, ApproverErrorsAreNarrowedToSessionCodes) {
  struct Case {
    const char* name;
    base::Error err;
    const char* want;
  };
  // The code must be one that IsSessionCode knows: a mere "session_" prefix, as in
  // "session_bogus", is not enough. A known code is found inside a wrapping error too, and the
  // wrapping text is dropped, so the result reads just "session_user".
  const Case cases[] = {
      {"trust storage", trust::Code("trust_storage"), "noise_state"},
      {"plain error", base::Error("net: exec session closed"), "noise_state"},
      {"unknown session code", Code("session_bogus"), "noise_state"},
      {"replay", Code("session_replay"), "session_replay"},
      {"wrapped user refusal", base::Errorf("exec: %w", Code("session_user").Err()), "session_user"},
  };
  for (const Case& c : cases) {
    HandshakeFixture f;
    f.approver.answer = [&](const secret::Secret&, const secret::Secret&, const Claims&) {
      return base::Result<Reservation>(base::Fail(c.err));
    };
    auto hs = f.Responder();
    auto message1 = f.Device()->WriteOpen(f.clock.Now());
    ASSERT_TRUE(message1.has_value());
    auto got = hs->ReadMessage1(f.ctx, *message1);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    // A refusal by the approver spends the handshake just as a local failure does.
    ExpectCode(hs->Message2(f.ctx, kStatus), "noise_state");
  }
}

TEST(Handshake, TransportLifeCountsFromTheHandshakeStart) {
  HandshakeFixture f;
  auto hs = f.Responder();
  // Time passes between creating the handshake and finishing it, so that the two possible starting
  // points of the transport's life lie 10 s apart.
  f.clock.Advance(10s);
  auto device = f.Device();
  auto message1 = device->WriteOpen(f.clock.Now());
  ASSERT_TRUE(message1.has_value());
  ASSERT_TRUE(hs->ReadMessage1(f.ctx, *message1).has_value());
  auto reply = hs->Message2(f.ctx, kStatus);
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(device->ReadMessage2(reply->message).has_value());
  // 10 s + (24 h - 10 s) = 24 h since the handshake began, but 10 s less since the transport was
  // made. The refusal shows that the earlier moment counts and that the life is over at exactly 24
  // h.
  f.clock.Advance(24h - 10s);
  auto sealed = device->Seal("late");
  ASSERT_TRUE(sealed.has_value());
  ExpectCode(reply->transport->Recv(f.ctx, *sealed), "noise_state");
}

TEST(NewResponder, Table) {
  struct Case {
    const char* name;
    std::function<void(ResponderConfig&, base::Context&)> change;
    const char* want;
  };
  // Each row starts from a working config and spoils it. Most spoil one value; the last spoils two
  // to pin the order of the checks.
  const Case cases[] = {
      {"no trust", [](ResponderConfig& c, base::Context&) { c.trust = nullptr; }, "noise_state"},
      {"no approver", [](ResponderConfig& c, base::Context&) { c.exec = nullptr; }, "noise_state"},
      {"no clock", [](ResponderConfig& c, base::Context&) { c.clock = nullptr; }, "noise_state"},
      {"ended context",
       [](ResponderConfig&, base::Context& ctx) {
         // The row replaces the test's own copy of the context, so the config stays intact and the
         // ended context alone causes the refusal.
         auto [ended, cancel] = base::WithCancel(ctx);
         cancel();
         ctx = ended;
       },
       "noise_state"},
      {"device id as node",
       [](ResponderConfig& c, base::Context&) { c.node.replace(0, 1, "d"); },
       "session_node"},
      {"malformed node",
       [](ResponderConfig& c, base::Context&) { c.node += "a"; },
       "session_node"},
      {"sid of 15 bytes",
       [](ResponderConfig& c, base::Context&) {
         // Decodes without error but to 15 bytes instead of 16, which separates the length code
         // from the encoding code of the next row.
         c.sid = secret::Secret(sig::Encode(base::Bytes(15, 1)));
       },
       "session_sid"},
      {"sid padded",
       [](ResponderConfig& c, base::Context&) {
         // The bytes would be the same, but the decoder takes only unpadded text.
         c.sid = secret::Secret(c.sid.Reveal() + "==");
       },
       "noise_encoding"},
      {"static key of 31 bytes",
       [](ResponderConfig& c, base::Context&) {
         // The public half is left as it was, so the length of the private key is what gets
         // refused.
         c.static_key = KeyPair(secret::Secret(std::string(31, 'k')), c.static_key.Public());
       },
       "noise_key"},
      {"d_ node and bad sid",
       [](ResponderConfig& c, base::Context&) {
         // Both values are wrong, and the node's code wins because NewResponder looks at the node
         // first.
         c.node.replace(0, 1, "d");
         c.sid = secret::Secret("!");
       },
       "session_node"},
  };
  for (const Case& c : cases) {
    HandshakeFixture f;
    ResponderConfig cfg = f.Config();
    base::Context ctx = f.ctx;
    c.change(cfg, ctx);
    ExpectCode(NewResponder(ctx, cfg), c.want);
  }
}

TEST(Handshake, WorksWithTheExecVerifierAsApprover) {
  HandshakeFixture f;
  struct AllowAll : UserPolicy {
    base::Status CheckUser(const base::Context&, const std::optional<std::string>&) override {
      return base::Ok();
    }
  } users;
  // The store and `users` are declared before the verifier because it keeps references to both.
  auto store = NewMemorySIDStore(&f.clock);
  ASSERT_TRUE(store.has_value());
  auto verifier = NewExecVerifier(VerifyConfig{f.node_id, {}, &f.trust, &f.clock}, &users,
                                  store->get());
  ASSERT_TRUE(verifier.has_value());
  ResponderConfig cfg = f.Config();
  cfg.exec = verifier->get();
  // Both rounds use the same session ID and the same store, each with a new handshake. The first
  // round reserves the ID; in the second the store's refusal travels through the verifier and
  // RejectionCode and keeps its code.
  for (const char* want : {"", "session_replay"}) {
    auto hs = NewResponder(f.ctx, cfg);
    ASSERT_TRUE(hs.has_value());
    auto message1 = f.Device()->WriteOpen(f.clock.Now(), "bob");
    ASSERT_TRUE(message1.has_value());
    auto reservation = (*hs)->ReadMessage1(f.ctx, *message1);
    if (std::string_view(want).empty()) {
      ASSERT_TRUE(reservation.has_value()) << reservation.error().Text();
      EXPECT_EQ(reservation->device, f.device.id);
      EXPECT_EQ(reservation->user, std::optional<std::string>("bob"));
    } else {
      ExpectCode(reservation, want);
    }
  }
}

}  // namespace
}  // namespace quorlet::noisex
