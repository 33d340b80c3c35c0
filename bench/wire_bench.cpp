// Decoding the structured messages of the relay link and of device
// sessions, in bytes per second, on messages shaped like the real ones.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "summary.h"
#include "trust/testing/chain_builder.h"
#include "wire/cbor.h"
#include "wire/control.h"
#include "wire/transport.h"

namespace quorlet::bench {
namespace {

using wire::Value;

Value Text(std::string s) { return Value(std::move(s)); }

// Wraps a payload in the channel and type envelope that DecodeTransport later takes apart. It runs
// while a message is being built, ahead of the timed loop, so encoding costs nothing in the
// results.
base::Bytes Transport(uint64_t channel, std::string_view type, Value data) {
  return wire::EncodeTransportMessage({channel, std::string(type), std::move(data)}).value();
}

base::Bytes NodeInfoRequest() {
  return Transport(0, wire::kTransportReq,
                   wire::Map{{"id", Value::Uint(17)}, {"m", Text("node.info")}, {"p", wire::Map{}}});
}

base::Bytes NodeInfoReply() {
  wire::List disks;
  for (const char* mount : {"/", "/boot", "/var", "/home"}) {
    disks.push_back(wire::Map{{"mount", Text(mount)},
                              {"total", Value::Uint(512110190592)},
                              {"used", Value::Uint(123456789012)}});
  }
  wire::Map r{{"hostname", Text("web-frontend-03.example.internal")},
              {"os", Text("Debian GNU/Linux 12 (bookworm)")},
              {"kernel", Text("6.1.0-18-amd64")},
              {"cpu_model", Text("Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz")},
              {"cpu_cores", Value::Uint(16)},
              {"mem_total", Value::Uint(67430219776)},
              {"disks", Value(std::move(disks))},
              {"public_ip", Text("203.0.113.24")},
              {"uptime", Value::Uint(8640123)},
              {"version", Text("v1.4.2")},
              {"clock_skew_ms", Value::Int(-12)},
              {"restricted", Value::Bool(false)},
              {"forked", Value::Bool(false)}};
  return Transport(0, wire::kTransportRes,
                   wire::Map{{"id", Value::Uint(17)}, {"ok", Value::Bool(true)}, {"r", std::move(r)}});
}

// Sequence numbers run on from 41000 and the action alternates by parity: i = 0 gives 41000 with
// session.begin, i = 1 gives 41001 with session.end. "prev" and "hash" are the same fixed texts in
// every record, so the records form no real hash chain; only their shape and lengths matter to the
// decoder.
Value AuditRecords(int n) {
  wire::List records;
  for (int i = 0; i < n; ++i) {
    records.push_back(wire::Map{
        {"seq", Value::Uint(static_cast<uint64_t>(41000 + i))},
        {"ts", Text("2026-01-02T03:04:05Z")},
        {"prev", Text("q3Jb3bJx0Wk8m2oZK8Qy6vWlEwQ1mX3q9lKc8sQ2pZo")},
        {"dev", Text("d_abcdefghijklmnopqrstuvwxyz")},
        {"sid", Text("Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4cXV1eHF1dXg")},
        {"action", Text(i % 2 == 0 ? "session.begin" : "session.end")},
        {"target", Text("root")},
        {"result", Text("ok")},
        {"detail", wire::Map{}},
        {"hash", Text("n5wYtG3v1m3zQ8lXk2fW0pR7sT9uV4xY6aB1cD2eF3g")}});
  }
  return Value(std::move(records));
}

base::Bytes AuditListReply() {
  return Transport(0, wire::kTransportRes,
                   wire::Map{{"id", Value::Uint(18)},
                             {"ok", Value::Bool(true)},
                             {"r", wire::Map{{"records", AuditRecords(50)}}}});
}

base::Bytes TerminalOutput() {
  base::Bytes screen(4096);
  // Cycles through the 95 printable ASCII characters: i = 94 gives '~' (126) and i = 95 wraps back
  // to a space (32). The screen travels as one byte string, so this message measures a single long
  // payload where the audit reply measures many small fields.
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<uint8_t>(' ' + i % 95);
  return Transport(1, wire::kTransportTermOut, Value(std::move(screen)));
}

base::Bytes TrustAppend() {
  trust::testing::ChainBuilder b("ws_bench");
  const auto root = trust::testing::TestKey::FromLabel("root");
  b.Genesis(root, trust::testing::TestKey::FromLabel("recovery"));
  // The genesis has to come first, since these additions are made by the root device it
  // introduces. Each label differs, device-0 to device-7, so every addition brings its own key.
  for (int i = 0; i < 8; ++i) {
    b.AddDevice(trust::testing::ByDevice(root),
                trust::testing::TestKey::FromLabel("device-" + std::to_string(i)));
  }
  return wire::EncodeControlMessage(wire::TrustAppendMessage{b.Lines()}).value();
}

base::Bytes SessionOpen() {
  return wire::EncodeControlMessage(
             wire::SessionOpenMessage{base::Bytes(16, 0x5A), "d_abcdefghijklmnopqrstuvwxyz"})
      .value();
}

// Takes a builder function instead of a finished message, so that the message is built once per
// run, before the loop starts the clock.
void DecodeTransport(benchmark::State& state, base::Bytes (*make)()) {
  const base::Bytes message = make();
  for (auto _ : state) {
    auto decoded = wire::DecodeTransportMessage(message);
    if (!decoded) {
      state.SkipWithError("refused");
      // SkipWithError does not leave the loop by itself, so the return is needed; it also keeps a
      // refused message from reporting a byte rate.
      return;
    }
    // Keeps the compiler from dropping a decode whose result is otherwise unused.
    benchmark::DoNotOptimize(decoded->data);
  }
  // The library divides this total by the measured time: 1000 iterations over a 5000-byte message
  // count as 5,000,000 bytes. message_bytes below is a plain counter, the size of one encoded
  // message, envelope included.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
  state.counters["message_bytes"] = static_cast<double>(message.size());
}

// The same loop over the bare CBOR decoder. Control messages need it because they are not encoded
// as transport messages.
void DecodeGeneric(benchmark::State& state, base::Bytes (*make)()) {
  const base::Bytes message = make();
  for (auto _ : state) {
    auto decoded = wire::DecodeCBOR(message, 0);
    if (!decoded) {
      state.SkipWithError("refused");
      return;
    }
    benchmark::DoNotOptimize(*decoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
  state.counters["message_bytes"] = static_cast<double>(message.size());
}

// Name() replaces the name the macro would compose. main passes the same string to Summary::Rate,
// so the two must be changed together.
BENCHMARK_CAPTURE(DecodeTransport, req_node_info, NodeInfoRequest)->Name("transport/req_node_info");
BENCHMARK_CAPTURE(DecodeTransport, res_node_info, NodeInfoReply)->Name("transport/res_node_info");
BENCHMARK_CAPTURE(DecodeTransport, res_audit_list, AuditListReply)
    ->Name("transport/res_audit_list_50");
BENCHMARK_CAPTURE(DecodeTransport, term_out, TerminalOutput)->Name("transport/term_out_4k");
BENCHMARK_CAPTURE(DecodeGeneric, trust_append, TrustAppend)->Name("cbor/trust_append_8");
BENCHMARK_CAPTURE(DecodeGeneric, session_open, SessionOpen)->Name("cbor/session_open");
// The audit reply is also run through DecodeTransport, so the two rates compare the transport
// decoder with plain CBOR decoding on identical bytes.
BENCHMARK_CAPTURE(DecodeGeneric, res_audit_list, AuditListReply)->Name("cbor/res_audit_list_50");

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  // In bytes per second, so 300 million; all the rows share it.
  constexpr double kTarget = 300e6;
  quorlet::bench::Summary summary;
  summary.Rate("DecodeTransportMessage req node.info", "transport/req_node_info", kTarget);
  summary.Rate("DecodeTransportMessage res node.info", "transport/res_node_info", kTarget);
  summary.Rate("DecodeTransportMessage res audit.list (50)", "transport/res_audit_list_50",
               kTarget);
  summary.Rate("DecodeTransportMessage term.out 4 KiB", "transport/term_out_4k", kTarget);
  summary.Rate("DecodeCBOR trust_append (8 entries)", "cbor/trust_append_8", kTarget);
  summary.Rate("DecodeCBOR session_open", "cbor/session_open", kTarget);
  summary.Rate("DecodeCBOR res audit.list (50)", "cbor/res_audit_list_50", kTarget);
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
