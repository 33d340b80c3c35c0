// The device-session layer: the node's whole responder handshake against
// the X25519 and Ed25519 operations it is made of, and the transport cipher
// against AES-256-GCM with one key schedule kept across messages.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "crypto/aes_gcm.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "noisex/exec_verifier.h"
#include "noisex/handshake.h"
#include "noisex/sid_store.h"
#include "noisex/testing/initiator.h"
#include "noisex/testing/test_device.h"
#include "noisex/transport.h"
#include "sig/sig.h"
#include "summary.h"
#include "trust/chain.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::bench {
namespace {

class AnyUser : public noisex::UserPolicy {
 public:
  base::Status CheckUser(const base::Context&, const std::optional<std::string>&) override {
    return base::Ok();
  }
};

// A node whose trust copy holds one device, with the execution daemon's
// verifier in the same process, as both daemons check every handshake.
struct Node {
  base::testing::FakeClock clock{trust::testing::kBuilderStart};
  std::unique_ptr<trust::Chain> chain;
  std::unique_ptr<noisex::TrustReaderOf<trust::Chain>> trust;
  std::string id = trust::testing::TestKey::FromLabel("node").node_id;
  noisex::KeyPair static_key = noisex::GenerateKey().value();
  noisex::testing::TestDevice device;
  AnyUser users;
  std::unique_ptr<noisex::MemorySIDStore> sids;
  std::unique_ptr<noisex::ExecVerifier> verifier;
  std::string status;

  Node() {
    trust::testing::ChainBuilder b("ws_bench");
    const auto root = trust::testing::TestKey::FromLabel("root");
    const auto laptop = trust::testing::TestKey::FromLabel("laptop");
    b.Genesis(root, trust::testing::TestKey::FromLabel("recovery"));
    b.AddDevice(trust::testing::ByDevice(root), laptop);
    chain = trust::Chain::New(b.workspace(), &clock).value();
    for (const auto& line : b.Lines()) {
      if (!chain->Apply(line)) std::abort();
    }
    trust = std::make_unique<noisex::TrustReaderOf<trust::Chain>>(*chain);
    device = noisex::testing::TestDeviceFromSeeds(laptop.seed, laptop.x25519_private).value();
    sids = noisex::NewMemorySIDStore(&clock).value();
    verifier = noisex::NewExecVerifier(noisex::VerifyConfig{id, {}, trust.get(), &clock},
                                       &users, sids.get())
                   .value();
    status = R"({"node_time":")" + base::FormatRFC3339Seconds(clock.Now()) +
             R"(","trust_seq":1,"trust_head":")" + sig::Encode(base::Bytes(32, 0xAB)) +
             R"(","restricted":false,"forked":false,"version":"v1.2.3","latest_version":"v1.3.0"})";
  }
};

std::string NewSID() {
  std::array<uint8_t, 16> sid{};
  if (!crypto::RandomBytes(sid)) std::abort();
  return sig::Encode(sid);
}

void Handshake(benchmark::State& state) {
  static Node node;
  const base::Context ctx;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string sid = NewSID();
    auto device = noisex::testing::Initiator::New(node.device, node.id,
                                                  node.static_key.Public(), sid)
                      .value();
    const base::Bytes message1 = device->WriteOpen(node.clock.Now()).value();
    state.ResumeTiming();

    auto responder = noisex::NewResponder(
        ctx, noisex::ResponderConfig{node.id, secret::Secret(sid), node.trust.get(), &node.clock,
                                     node.static_key, node.verifier.get()});
    if (!responder || !(*responder)->ReadMessage1(ctx, message1)) {
      state.SkipWithError("message 1 refused");
      return;
    }
    auto message2 = (*responder)->Message2(ctx, node.status);
    if (!message2) {
      state.SkipWithError("message 2 failed");
      return;
    }
    benchmark::DoNotOptimize(message2->message.data());

    state.PauseTiming();
    if (!device->ReadMessage2(message2->message)) state.SkipWithError("device refused message 2");
    // A session that ended: its ID is swept once its hold has passed.
    (void)node.sids->End(ctx, secret::Secret(sid));
    node.clock.Advance(std::chrono::seconds(1));
    state.ResumeTiming();
  }
}

struct Keys {
  crypto::X25519Key a_private{}, a_public{}, b_private{}, b_public{};
  Keys() {
    if (!crypto::X25519Generate(a_private, a_public) ||
        !crypto::X25519Generate(b_private, b_public)) {
      std::abort();
    }
  }
};

void RawX25519(benchmark::State& state) {
  const Keys k;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::X25519(k.a_private, k.b_public));
}

void RawX25519Public(benchmark::State& state) {
  const Keys k;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::X25519PublicFromPrivate(k.a_private));
}

void RawEd25519Verify(benchmark::State& state) {
  // A message of the size of a session-open object's signed bytes.
  const base::Bytes seed(32, 7);
  const base::Bytes message(360, 'x');
  const auto pub = crypto::Ed25519PublicFromSeed(seed).value();
  const auto signature = crypto::Ed25519Sign(seed, message).value();
  for (auto _ : state) {
    if (!crypto::Ed25519Verify(pub, message, signature)) state.SkipWithError("verify failed");
  }
}

noisex::CipherState RandomCipherState() {
  noisex::CipherKey key{};
  if (!crypto::RandomBytes(key)) std::abort();
  noisex::CipherState cs;
  cs.InitializeKey(key);
  return cs;
}

// One message sealed by SendTo and opened by Recv: a transport whose two
// directions share a key opens its own ciphertexts in counter order.
void TransportSendRecv(benchmark::State& state) {
  base::testing::FakeClock clock;
  const noisex::CipherState cs = RandomCipherState();
  auto transport = noisex::SplitTransport(cs, cs, clock, clock.Now());
  const std::string plaintext(static_cast<size_t>(state.range(0)), 'p');
  const base::Context ctx;
  base::Bytes sealed;
  const noisex::SendFunc keep = [&](const base::Context&, base::ByteView ciphertext) {
    sealed.assign(ciphertext.begin(), ciphertext.end());
    return base::Status();
  };
  for (auto _ : state) {
    if (!transport->SendTo(ctx, plaintext, keep)) {
      state.SkipWithError("send failed");
      return;
    }
    auto opened = transport->Recv(ctx, sealed);
    if (!opened) {
      state.SkipWithError("recv failed");
      return;
    }
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void RawAesGcm(benchmark::State& state) {
  base::Bytes key(32);
  if (!crypto::RandomBytes(key)) std::abort();
  auto gcm = crypto::AesGcm::New(key).value();
  const base::Bytes plaintext(static_cast<size_t>(state.range(0)), 'p');
  base::Bytes sealed, opened;
  sealed.reserve(plaintext.size() + crypto::kAesGcmTagSize);
  opened.reserve(plaintext.size() + crypto::kAesGcmTagSize);
  crypto::AesGcmNonce nonce{};
  uint64_t counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
    ++counter;
    sealed.clear();
    opened.clear();
    if (!gcm->Seal(nonce, {}, plaintext, sealed) || !gcm->Open(nonce, {}, sealed, opened)) {
      state.SkipWithError("aes-gcm failed");
      return;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Handshake)->Name("handshake")->Unit(benchmark::kMicrosecond);
BENCHMARK(RawX25519)->Name("raw/x25519")->Unit(benchmark::kMicrosecond);
BENCHMARK(RawX25519Public)->Name("raw/x25519_public")->Unit(benchmark::kMicrosecond);
BENCHMARK(RawEd25519Verify)->Name("raw/ed25519_verify")->Unit(benchmark::kMicrosecond);
BENCHMARK(TransportSendRecv)->Name("transport/send_recv")->Arg(1024)->Arg(16384);
BENCHMARK(RawAesGcm)->Name("raw/aes_gcm_seal_open")->Arg(1024)->Arg(16384);

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  using quorlet::bench::Term;
  quorlet::bench::Summary summary;
  summary.TimeVsRaw("responder handshake", "handshake",
                    {Term{"raw/x25519", 4, "X25519"},
                     Term{"raw/x25519_public", 1, "X25519 key"},
                     Term{"raw/ed25519_verify", 2, "Ed25519 verify"}},
                    1.5);
  summary.RateVsRaw("transport SendTo+Recv 1 KiB", "transport/send_recv/1024",
                    "raw/aes_gcm_seal_open/1024", std::nullopt);
  summary.RateVsRaw("transport SendTo+Recv 16 KiB", "transport/send_recv/16384",
                    "raw/aes_gcm_seal_open/16384", 0.70);
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
