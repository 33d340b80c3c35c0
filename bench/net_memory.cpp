// The network daemon's memory with 16 open device sessions: its real session
// manager and exec socket client, against the execution daemon's real socket
// server in a child process over a scripted backend. Each session completes
// the Noise handshake and answers one "node.info" request, then stays open
// while the resident set is read. The test devices live in this process too;
// their keys and messages are made before the baseline is taken.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "node/ipc/listener.h"
#include "node/ipc/server.h"
#include "node/ipc/testing/fake_backend.h"
#include "node/net/ipc_client.h"
#include "node/net/sessions/session_manager.h"
#include "node/net/sessions/testing/fake_relay.h"
#include "noisex/testing/fake_trust.h"
#include "noisex/testing/initiator.h"
#include "sig/sig.h"
#include "summary.h"
#include "trust/testing/test_keys.h"
#include "wire/frame.h"
#include "wire/transport.h"

namespace quorlet::bench {
namespace {

// Also the divisor of the per-session figures. Session ids are made from a one-byte counter, so
// more than 255 would no longer give distinct nonzero ids.
constexpr int kSessions = 16;
constexpr uint32_t kNetUID = 4242;
constexpr double kUnitMemoryLimit = 256.0 * (1 << 20);

class FixedPeers : public node::ipc::PeerCredentials {
 public:
  // Ignores the descriptor and reports the user id the server is configured with, so the
  // benchmark's connections pass as the network daemon's whatever user runs it.
  base::Result<uint32_t> UID(int) override { return kNetUID; }
};

// A member of /proc/self/status, in bytes for sizes ("kB" given).
double Status(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The colon makes the match exact: a longer member name that merely starts with the key is
    // passed over.
    if (line.rfind(key + ":", 0) != 0) continue;
    const double value = std::stod(line.substr(key.size() + 1));
    // "VmRSS: 5120 kB" becomes 5,242,880, while "Threads: 9" has no unit and stays 9. A key that
    // isn't found gives 0.
    return line.find("kB") != std::string::npos ? value * 1024 : value;
  }
  return 0;
}

[[noreturn]] void Die(const std::string& what) {
  std::cerr << "net_memory: " << what << "\n";
  std::exit(1);
}

// The execution daemon's socket server, until the process is killed.
[[noreturn]] void ServeExec(const std::string& path) {
  // Backend and peers are lent to the server by pointer, so they live in this frame, which lasts
  // as long as Serve runs. The RPC callback ignores its arguments and gives the same map for every
  // request.
  node::ipc::testing::FakeBackend backend;
  backend.SetBegin(node::ipc::SessionResult{false, false});
  backend.SetRPC([](const secret::Secret&, const wire::Map&) -> base::Result<wire::Value> {
    return wire::Value(wire::Map{{"hostname", wire::Value("web-frontend-03")},
                                 {"version", wire::Value("v1.4.2")},
                                 {"restricted", wire::Value::Bool(false)},
                                 {"forked", wire::Value::Bool(false)}});
  });
  FixedPeers peers;
  auto server = node::ipc::New(node::ipc::Config{kNetUID, &backend, &peers, nullptr});
  if (!server) Die("ipc server: " + server.error().Text());
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // An invalid descriptor stops the chain before bind. The socket file appears at bind, but
  // connections succeed only after listen, which is why the parent probes by connecting.
  if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.Get(), SOMAXCONN) != 0) {
    Die("listen " + path);
  }
  node::ipc::Listener listener(std::move(fd), path);
  (void)(*server)->Serve(base::Context(), &listener);
  // Ends the child without running exit handlers or static destructors inherited from the parent.
  std::_Exit(0);
}

bool Connectable(const std::string& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// What one test device carries from setup into the measured loop. The initiator holds the
// handshake state, so the one that wrote message 1 must also read message 2 and seal the request.
struct Device {
  node::net::SessionID id{};
  noisex::testing::TestDevice keys;
  std::unique_ptr<noisex::testing::Initiator> initiator;
  base::Bytes message1;
};

// The frames of one session of a type among those the relay got.
std::vector<base::Bytes> FramesOf(const std::vector<base::Bytes>& frames,
                                  const node::net::SessionID& id, uint8_t type) {
  std::vector<base::Bytes> out;
  for (const base::Bytes& frame : frames) {
    // The emptiness test comes first because the type is read from the frame's first byte.
    if (!frame.empty() && frame[0] == type && node::net::testing::FrameSession(frame) == id) {
      out.push_back(frame);
    }
  }
  return out;
}

int Run() {
  base::testing::TempDir tmp;
  const std::string path = tmp.Join("exec.sock");
  // Forked before the client and session manager exist, so the child inherits none of their state
  // and the server's memory is counted in its own process.
  const pid_t exec = ::fork();
  if (exec < 0) Die("fork");
  if (exec == 0) ServeExec(path);
  // Tries for about 5 s at most, 1,000 pauses of 5 ms. The loop ends the same way on success and
  // on running out, so the check after it connects once more to tell which.
  for (int i = 0; i < 1000 && !Connectable(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!Connectable(path)) Die("exec socket never came up");

  // Never advanced here: the devices date their messages by the same instant the manager reads,
  // however long the setup takes.
  base::testing::FakeClock clock;
  noisex::testing::FakeTrust trust;
  node::net::testing::FakeRelay relay;
  auto client = node::net::NewIPCClient(path);
  const std::string node_id = trust::testing::TestKey::FromLabel("node").node_id;
  const noisex::KeyPair node_static = noisex::GenerateKey().value();

  std::vector<Device> devices(kSessions);
  for (int i = 0; i < kSessions; ++i) {
    Device& d = devices[static_cast<size_t>(i)];
    // The first session's id is all 0x01 bytes and the sixteenth's all 0x10, so FramesOf can tell
    // the sessions apart.
    d.id.fill(static_cast<uint8_t>(i + 1));
    d.keys = noisex::testing::NewTestDevice().value();
    // Registered ahead of the handshake, because the manager consults this trust when the device's
    // message 1 arrives.
    trust.Set(d.keys.id, d.keys.public_key);
    d.initiator = noisex::testing::Initiator::New(d.keys, node_id, node_static.Public(),
                                                  sig::Encode(d.id))
                      .value();
    d.message1 = d.initiator->WriteOpen(clock.Now()).value();
  }

  // Trust, exec sessions and clock are passed as pointers. They are declared before the manager
  // and must outlive it.
  node::net::SessionConfig cfg;
  cfg.node = node_id;
  cfg.account = "ws_bench";
  cfg.static_key = node_static;
  cfg.trust = &trust;
  cfg.exec = &client->Sessions();
  cfg.status = [] {
    return node::net::HandshakeStatus{7, sig::Encode(base::Bytes(32, 0xAB)), false, false,
                                      "v1.4.2", "v1.4.2"};
  };
  cfg.logger = base::Logger::Stderr(base::Level::kWarn);
  cfg.clock = &clock;
  auto manager = node::net::NewSessionManager(std::move(cfg));
  if (!manager) Die("session manager: " + manager.error().Text());
  auto detach = (*manager)->Attach(relay.Sender());

  // Read once the client, manager and devices are in place, so the later difference comes from
  // opening and using the sessions.
  const double threads_before = Status("Threads");
  const double rss_before = Status("VmRSS");
  const base::Context ctx;
  // Sessions are opened one at a time and none is closed, so the last handshake runs with the
  // other fifteen still open.
  for (Device& d : devices) {
    (*manager)->HandleControl(
        ctx, wire::SessionOpenMessage{base::Bytes(d.id.begin(), d.id.end()), d.keys.id});
    (*manager)->HandleFrame(ctx, wire::NodeFrame{wire::kFrameHandshake1, d.id, d.message1});
    // The relay's lock is held while the predicate runs: it reads only the
    // frames it is handed.
    if (!relay.WaitFor([&](const std::vector<base::Bytes>& frames) {
          return !FramesOf(frames, d.id, wire::kFrameHandshake2).empty();
        })) {
      Die("no message 2");
    }
    // Index 0 exists because the wait above has just seen such a frame for this id.
    auto hs2 =
        wire::DecodeNodeFrame(FramesOf(relay.Frames(), d.id, wire::kFrameHandshake2)[0]).value();
    // Must succeed before Seal below, since the transport keys come out of the finished handshake.
    if (!d.initiator->ReadMessage2(hs2.payload)) Die("message 2 refused");
    auto request = wire::EncodeTransportMessage(
                       {0, std::string(wire::kTransportReq),
                        wire::Map{{"id", wire::Value::Uint(1)},
                                  {"m", wire::Value("node.info")},
                                  {"p", wire::Map{}}}})
                       .value();
    (*manager)->HandleFrame(
        ctx, wire::NodeFrame{wire::kFrameTransport, d.id,
                             d.initiator->Seal(base::AsText(request)).value()});
    // The first transport frame for this id counts as the answer; its payload is not opened.
    // Waiting for it makes sure the request has gone through the session before memory is read.
    if (!relay.WaitFor([&](const std::vector<base::Bytes>& frames) {
          return !FramesOf(frames, d.id, wire::kFrameTransport).empty();
        })) {
      Die("no answer to node.info");
    }
  }
  // Read while all the sessions are still open, before the detach and reset below.
  const double rss_after = Status("VmRSS");
  const double threads_after = Status("Threads");

  PrintRow(std::cout, "net daemon RSS, " + std::to_string(kSessions) + " open sessions",
           FormatBytes(rss_after), FormatBytes(rss_before) + " (before the sessions)", "-",
           "< " + FormatBytes(kUnitMemoryLimit) + " (unit limit)",
           rss_after < kUnitMemoryLimit ? "yes" : "no");
  // The thread count is cut to a whole number: 32 more threads over 16 sessions print as 2, and 40
  // more would print as 2 too.
  PrintRow(std::cout, "net daemon memory per open session",
           FormatBytes((rss_after - rss_before) / kSessions),
           std::to_string(static_cast<int>((threads_after - threads_before) / kSessions)) +
               " threads per session",
           "-", "-", "-");

  // The manager is detached from the relay and destroyed while the exec server still runs, so
  // ending its sessions has a live peer. The server doesn't stop by itself, so it is killed last
  // and then reaped.
  detach();
  manager->reset();
  ::kill(exec, SIGKILL);
  ::waitpid(exec, nullptr, 0);
  // Missing the memory limit shows as "no" in the row, not in the exit status; only a failed setup
  // or handshake exits with 1.
  return 0;
}

}  // namespace
}  // namespace quorlet::bench

int main() { return quorlet::bench::Run(); }
