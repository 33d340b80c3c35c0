// The device-session layer: the node's whole responder handshake against
// the X25519 and Ed25519 operations it is made of, and the transport cipher
// against AES-256-GCM with one key schedule kept across messages.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// Bytes sent, then sealed and opened raw, in one turn: a turn this short
// meets one speed of this machine, whose speed drifts over seconds, and
// is long against a read of the CPU clock.
constexpr size_t kTurnBytes = 256 * 1024;

// Each iteration is one turn of messages sealed by SendTo and opened by
// Recv (a transport whose two directions share a key opens its own
// ciphertexts in counter order), then as many sealed and opened with
// AES-256-GCM alone under the same key, with one key schedule kept across
// messages (the raw cost, in "raw_seconds"). Both are timed on the
// thread's CPU clock, the transport as the iteration's manual time.
void TransportSendRecv(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const size_t messages = std::max<size_t>(1, kTurnBytes / size);
  noisex::CipherKey key{};
  if (!crypto::RandomBytes(key)) std::abort();
  noisex::CipherState cs;
  cs.InitializeKey(key);
  base::testing::FakeClock clock;
  auto transport = noisex::SplitTransport(cs, cs, clock, clock.Now());
  auto gcm = crypto::AesGcm::New(key).value();
  const std::string plaintext(size, 'p');
  const base::Context ctx;
  base::Bytes sealed;
  const noisex::SendFunc keep = [&](const base::Context&, base::ByteView ciphertext) {
    sealed.assign(ciphertext.begin(), ciphertext.end());
    return base::Status();
  };
  base::Bytes raw_sealed, raw_opened;
  raw_sealed.reserve(size + crypto::kAesGcmTagSize);
  raw_opened.reserve(size + crypto::kAesGcmTagSize);
  crypto::AesGcmNonce nonce{};
  uint64_t counter = 0;
  double raw_seconds = 0;
  for (auto _ : state) {
    const double start = ThreadCPUSeconds();
    for (size_t i = 0; i < messages; ++i) {
      if (!transport->SendTo(ctx, plaintext, keep)) return state.SkipWithError("send failed");
      auto opened = transport->Recv(ctx, sealed);
      if (!opened) return state.SkipWithError("recv failed");
      benchmark::DoNotOptimize(opened->data());
    }
    const double sent = ThreadCPUSeconds();
    for (size_t i = 0; i < messages; ++i) {
      for (int b = 0; b < 8; ++b) nonce[4 + b] = static_cast<uint8_t>(counter >> (56 - 8 * b));
      ++counter;
      raw_sealed.clear();
      raw_opened.clear();
      if (!gcm->Seal(nonce, {}, base::AsBytes(plaintext), raw_sealed) ||
          !gcm->Open(nonce, {}, raw_sealed, raw_opened)) {
        return state.SkipWithError("aes-gcm failed");
      }
      benchmark::DoNotOptimize(raw_opened.data());
    }
    state.SetIterationTime(sent - start);
    raw_seconds += ThreadCPUSeconds() - sent;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(messages * size));
  state.counters["raw_seconds"] =
      benchmark::Counter(raw_seconds, benchmark::Counter::kAvgIterations);
}

BENCHMARK(Handshake)->Name("handshake")->Unit(benchmark::kMicrosecond);
BENCHMARK(RawX25519)->Name("raw/x25519")->Unit(benchmark::kMicrosecond);
BENCHMARK(RawX25519Public)->Name("raw/x25519_public")->Unit(benchmark::kMicrosecond);
BENCHMARK(RawEd25519Verify)->Name("raw/ed25519_verify")->Unit(benchmark::kMicrosecond);
BENCHMARK(TransportSendRecv)->Name("transport/send_recv")->Arg(1024)->Arg(16384)->UseManualTime();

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
  const std::string raw = "AES-256-GCM, timed in turn";
  summary.RateVsOwnCounter("transport SendTo+Recv 1 KiB", "transport/send_recv/1024",
                           "raw_seconds", raw, std::nullopt);
  summary.RateVsOwnCounter("transport SendTo+Recv 16 KiB",
                           "transport/send_recv/16384", "raw_seconds", raw, 0.70);
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
