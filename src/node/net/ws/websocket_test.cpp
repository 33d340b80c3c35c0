#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <charconv>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/context.h"
#include "base/fd.h"
#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "node/net/ws/testing/test_pki.h"
#include "node/net/ws/testing/test_relay.h"
#include "node/net/ws/websocket_conn.h"
#include "node/net/ws/websocket_dialer.h"
#include "node/net/ws/websocket_url.h"

namespace quorlet::node::net {
namespace {

using namespace std::chrono_literals;
using testing::RelayPeer;
using testing::TestRelay;

// A bound for every wait on the test relay, so a fault fails the test
// instead of hanging it.
constexpr base::Duration kBound = 20s;

base::Bytes Pattern(size_t size) {
  base::Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
  return out;
}

const testing::TestPKI& PKI() {
  static const testing::TestPKI pki = [] {
    auto made = testing::MakeTestPKI({"localhost"}, {});
    if (!made) std::abort();
    return *made;
  }();
  return pki;
}

struct Transport {
  std::string name;
  bool tls;
};
const Transport kTransports[] = {{"ws", false}, {"wss", true}};

std::unique_ptr<TestRelay> StartRelay(bool tls, bool answer_upgrade = true) {
  TestRelay::Options options;
  if (tls) {
    options.cert_pem = PKI().cert_pem;
    options.key_pem = PKI().key_pem;
  }
  options.answer_upgrade = answer_upgrade;
  auto relay = TestRelay::Start(options);
  EXPECT_TRUE(relay.has_value()) << relay.error().Text();
  return relay ? std::move(*relay) : nullptr;
}

DialOptions TrustTestCA() {
  DialOptions options;
  options.extra_roots_pem = PKI().ca_pem;
  return options;
}

// The relay's host: the certificate names localhost, the plain relay is
// reached by address.
std::string RelayURL(const TestRelay& relay, bool tls) {
  return relay.URL(tls ? "localhost" : "127.0.0.1");
}

struct Connected {
  std::unique_ptr<TestRelay> relay;
  std::unique_ptr<WebSocketConn> conn;
  std::unique_ptr<RelayPeer> peer;
};

Connected Connect(bool tls, const DialOptions& options = TrustTestCA()) {
  Connected c;
  c.relay = StartRelay(tls);
  if (!c.relay) return c;
  auto conn = DialWebSocket(base::Context(), RelayURL(*c.relay, tls), options);
  EXPECT_TRUE(conn.has_value()) << conn.error().Text();
  if (!conn) return c;
  c.conn = std::move(*conn);
  auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
  auto peer = c.relay->Accept(ctx);
  EXPECT_TRUE(peer.has_value()) << peer.error().Text();
  if (peer) c.peer = std::move(*peer);
  return c;
}

// The client's end of its connection to the relay: the descriptor of this
// process whose peer is the relay's port.
int ClientSocket(const TestRelay& relay) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename();
    int fd = -1;
    std::from_chars(name.data(), name.data() + name.size(), fd);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == relay.Port()) {
      return fd;
    }
  }
  return -1;
}

int TCPOption(int fd, int option) {
  int value = -1;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, IPPROTO_TCP, option, &value, &len) != 0) return -1;
  return value;
}

// Neither end waits on the other's delayed ACK: the client's frames leave
// at once, and every read leaves its socket acknowledging at once, though
// answering each message straight away is what turns the kernel's delayed
// ACKs on.
TEST(WebSocket, NoFrameWaitsForADelayedAck) {
  for (const Transport& s : kTransports) {
    Connected c = Connect(s.tls);
    ASSERT_TRUE(c.peer) << s.name;
    const int fd = ClientSocket(*c.relay);
    ASSERT_GE(fd, 0) << s.name;
    EXPECT_EQ(TCPOption(fd, TCP_NODELAY), 1) << s.name;
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(c.peer->Write(ctx, MessageType::kBinary, Pattern(20))) << s.name;
      ASSERT_TRUE(c.conn->Read(ctx).has_value()) << s.name;
      EXPECT_EQ(TCPOption(fd, TCP_QUICKACK), 1) << s.name << ", read " << i;
      ASSERT_TRUE(c.conn->Write(ctx, MessageType::kBinary, Pattern(20))) << s.name;
      ASSERT_TRUE(c.peer->Read(ctx).has_value()) << s.name;
    }
  }
}

TEST(WebSocket, UpgradeCarriesOnlyTheFiveHeaders) {
  for (const Transport& s : kTransports) {
    Connected c = Connect(s.tls);
    ASSERT_TRUE(c.peer) << s.name;
    const testing::UpgradeRequest& request = c.peer->Request();
    EXPECT_EQ(request.method, "GET") << s.name;
    EXPECT_EQ(request.target, "/v1/node") << s.name;
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Upgrade", "Connection",
                                               "Sec-WebSocket-Key", "Sec-WebSocket-Version"}))
        << s.name;
    ASSERT_EQ(request.headers.size(), 5u) << s.name;
    const std::string host = s.tls ? "localhost" : "127.0.0.1";
    EXPECT_EQ(request.headers[0].second, base::Format("%s:%d", host, c.relay->Port()));
    EXPECT_EQ(request.headers[1].second, "websocket");
    EXPECT_EQ(request.headers[2].second, "upgrade");
    EXPECT_EQ(request.headers[3].second.size(), 24u);
    EXPECT_EQ(request.headers[4].second, "13");
    EXPECT_EQ(c.peer->ServerName(), s.tls ? "localhost" : "") << s.name;
  }
}

TEST(WebSocket, BinaryRoundTripBothWays) {
  for (const Transport& s : kTransports) {
    Connected c = Connect(s.tls);
    ASSERT_TRUE(c.peer) << s.name;
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
    for (size_t size : {size_t{0}, size_t{1}, size_t{300}, kWebSocketReadLimit}) {
      const base::Bytes up = Pattern(size);
      ASSERT_TRUE(c.conn->Write(ctx, MessageType::kBinary, up)) << s.name;
      auto got_up = c.peer->Read(ctx);
      ASSERT_TRUE(got_up.has_value()) << s.name << ": " << got_up.error().Text();
      EXPECT_EQ(got_up->type, MessageType::kBinary) << s.name;
      EXPECT_EQ(got_up->data, up) << s.name << " " << size;

      base::Bytes down = Pattern(size);
      if (!down.empty()) down[0] ^= 0xff;
      ASSERT_TRUE(c.peer->Write(ctx, MessageType::kBinary, down)) << s.name;
      auto got_down = c.conn->Read(ctx);
      ASSERT_TRUE(got_down.has_value()) << s.name << ": " << got_down.error().Text();
      EXPECT_EQ(got_down->type, MessageType::kBinary) << s.name;
      EXPECT_EQ(got_down->data, down) << s.name << " " << size;
    }
  }
}

TEST(WebSocket, TextMessageIsReportedAsText) {
  Connected c = Connect(false);
  ASSERT_TRUE(c.peer);
  auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
  ASSERT_TRUE(c.peer->Write(ctx, MessageType::kText, base::AsBytes("hello")));
  auto got = c.conn->Read(ctx);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->type, MessageType::kText);
  EXPECT_EQ(base::AsText(got->data), "hello");
}

TEST(WebSocket, OversizeMessageFailsTheReadAndEndsTheConnection) {
  for (const Transport& s : kTransports) {
    Connected c = Connect(s.tls);
    ASSERT_TRUE(c.peer) << s.name;
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
    // The relay keeps reading, so it answers the client's close frame.
    base::Chan<base::Status> peer_result(1);
    std::jthread peer_reader([&, ctx = ctx] {
      auto got = c.peer->Read(ctx);
      peer_result.TrySend(got ? base::Status() : base::Fail(got.error()));
    });
    ASSERT_TRUE(c.peer->Write(ctx, MessageType::kBinary, Pattern(kWebSocketReadLimit + 1)));
    auto got = c.conn->Read(ctx);
    ASSERT_FALSE(got.has_value()) << s.name;
    EXPECT_TRUE(base::Is(got.error(), kErrWebSocketTooBig)) << got.error().Text();
    // The client failed the connection with "message too big".
    auto status = peer_result.Recv(ctx);
    ASSERT_TRUE(status.has_value() && status->has_value()) << s.name;
    ASSERT_FALSE(status->value().has_value()) << s.name;
    EXPECT_EQ(FindCloseStatus(status->value().error()), 1009) << status->value().error().Text();
    EXPECT_FALSE(c.conn->Read(ctx).has_value()) << s.name;
    EXPECT_FALSE(c.conn->Write(ctx, MessageType::kBinary, Pattern(3))) << s.name;
  }
}

// A read whose context ends returns at once; the connection stays usable and
// the next read gets the message that the abandoned one was waiting for.
TEST(WebSocket, EndedContextUnblocksRead) {
  Connected c = Connect(false);
  ASSERT_TRUE(c.peer);
  auto [read_ctx, cancel_read] = base::WithCancel(base::Context());
  base::Chan<base::Status> result(1);
  std::jthread reader([&, ctx = read_ctx] {
    auto got = c.conn->Read(ctx);
    result.TrySend(got ? base::Status() : base::Fail(got.error()));
  });
  cancel_read();
  auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
  auto status = result.Recv(ctx);
  ASSERT_TRUE(status.has_value() && status->has_value());
  ASSERT_FALSE(status->value().has_value());
  EXPECT_TRUE(base::Is(status->value().error(), base::kCanceled))
      << status->value().error().Text();

  ASSERT_TRUE(c.peer->Write(ctx, MessageType::kBinary, Pattern(10)));
  auto got = c.conn->Read(ctx);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->data, Pattern(10));
}

TEST(WebSocket, CloseSendsCodeAndReason) {
  for (const Transport& s : kTransports) {
    Connected c = Connect(s.tls);
    ASSERT_TRUE(c.peer) << s.name;
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
    // The peer reads while the client closes, as a relay would.
    base::Chan<base::Status> peer_result(1);
    std::jthread peer_reader([&, ctx = ctx] {
      auto got = c.peer->Read(ctx);
      peer_result.TrySend(got ? base::Status() : base::Fail(got.error()));
    });
    EXPECT_TRUE(c.conn->Close(1000, "disconnect")) << s.name;
    auto status = peer_result.Recv(ctx);
    ASSERT_TRUE(status.has_value() && status->has_value()) << s.name;
    ASSERT_FALSE(status->value().has_value()) << s.name;
    EXPECT_EQ(FindCloseStatus(status->value().error()), 1000) << s.name;
    auto frame = c.peer->ClientClose();
    ASSERT_TRUE(frame.has_value()) << s.name;
    EXPECT_EQ(frame->code, 1000);
    EXPECT_EQ(frame->reason, "disconnect");

    auto after = c.conn->Read(ctx);
    ASSERT_FALSE(after.has_value());
    EXPECT_TRUE(base::Is(after.error(), kErrWebSocketClosed));
    EXPECT_TRUE(base::Is(c.conn->Close(1000, "again").error(), kErrWebSocketClosed));
  }
}

TEST(WebSocket, PeerCloseCodeReachesTheReader) {
  Connected c = Connect(false);
  ASSERT_TRUE(c.peer);
  auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
  base::Chan<base::Status> closed(1);
  std::jthread closer([&, ctx = ctx] { closed.TrySend(c.peer->Close(ctx, 1001, "bye")); });
  auto got = c.conn->Read(ctx);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(FindCloseStatus(got.error()), 1001) << got.error().Text();
  auto close_status = closed.Recv(ctx);
  ASSERT_TRUE(close_status.has_value() && close_status->has_value());
  EXPECT_TRUE(close_status->value()) << close_status->value().error().Text();
  // Later reads report the same end.
  auto again = c.conn->Read(ctx);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(FindCloseStatus(again.error()), 1001);
}

// Dropping a connection with a read still running neither hangs nor leaves
// the peer connected.
TEST(WebSocket, DestructionWithoutCloseEndsTheConnection) {
  Connected c = Connect(false);
  ASSERT_TRUE(c.peer);
  {
    auto [abandoned, cancel_abandoned] = base::WithCancel(base::Context());
    cancel_abandoned();
    EXPECT_FALSE(c.conn->Read(abandoned).has_value());
  }
  c.conn.reset();
  auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
  auto got = c.peer->Read(ctx);
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(base::Is(got.error(), base::kDeadlineExceeded)) << got.error().Text();
}

// The keep-alive runs on a hand-driven clock with the daemon's bound.
DialOptions OnClock(base::testing::FakeClock& clock) {
  DialOptions options = TrustTestCA();
  options.clock = &clock;
  return options;
}

// Starts a read before the clock moves: the call returns at once, and its
// operation, which runs on, was handed to the connection before any timer
// that a later Advance fires. The next Read takes its outcome.
void StartRead(WebSocketConn& conn) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  EXPECT_FALSE(conn.Read(ctx).has_value());
}

// Whether the read in progress is still waiting, without waiting for it.
bool StillReading(WebSocketConn& conn) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  base::Result<Message> got = conn.Read(ctx);
  return !got.has_value() && base::Is(got.error(), base::kCanceled);
}

// The relay reads, so Beast answers the client's pings, until the client
// writes; `run` waits for that read.
struct RelayRead {
  base::Result<Message> got = base::Fail(base::Error("not read"));
  std::jthread run;
  RelayRead(RelayPeer& peer, const base::Context& ctx)
      : run([this, &peer, ctx] { got = peer.Read(ctx); }) {}
};

// Waits until the client has taken in the relay's answer to its n-th ping:
// its answer to a ping of the relay's, sent after that pong, has arrived.
bool AnswerTaken(RelayPeer& peer, const base::Context& ctx, size_t n) {
  return peer.AwaitPings(ctx, n) && peer.Ping(ctx, "sync") && peer.AwaitPongs(ctx, n);
}

// With both ends reading, pings and their answers carry a silent
// connection through period after period.
TEST(WebSocket, AnsweredPingsKeepASilentConnection) {
  for (const Transport& s : kTransports) {
    base::testing::FakeClock clock;
    Connected c = Connect(s.tls, OnClock(clock));
    ASSERT_TRUE(c.peer) << s.name;
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
    StartRead(*c.conn);
    {
      RelayRead relay(*c.peer, ctx);
      for (size_t i = 1; i <= 4; ++i) {
        clock.Advance(kWebSocketStallTimeout);
        ASSERT_TRUE(AnswerTaken(*c.peer, ctx, i)) << s.name << ", ping " << i;
        ASSERT_TRUE(clock.WaitForTimers(1)) << s.name;
      }
      EXPECT_TRUE(StillReading(*c.conn)) << s.name;
      ASSERT_TRUE(c.conn->Write(ctx, MessageType::kBinary, Pattern(30))) << s.name;
      relay.run.join();
      ASSERT_TRUE(relay.got.has_value()) << s.name << ": " << relay.got.error().Text();
      EXPECT_EQ(relay.got->data, Pattern(30)) << s.name;
    }
    ASSERT_TRUE(c.peer->Write(ctx, MessageType::kBinary, Pattern(20))) << s.name;
    auto got = c.conn->Read(ctx);
    ASSERT_TRUE(got.has_value()) << s.name << ": " << got.error().Text();
    EXPECT_EQ(got->data, Pattern(20)) << s.name;
  }
}

// A peer that never reads answers no ping: the read fails with ETIMEDOUT a
// bound after the first ping, long before its context ends, and the
// connection is done.
TEST(WebSocket, UnansweredPingEndsTheConnection) {
  for (const Transport& s : kTransports) {
    base::testing::FakeClock clock;
    Connected c = Connect(s.tls, OnClock(clock));
    ASSERT_TRUE(c.peer) << s.name;
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
    StartRead(*c.conn);
    clock.Advance(kWebSocketStallTimeout);
    ASSERT_TRUE(clock.WaitForTimers(1)) << s.name;
    EXPECT_TRUE(StillReading(*c.conn)) << s.name;
    clock.Advance(kWebSocketStallTimeout);
    auto got = c.conn->Read(ctx);
    ASSERT_FALSE(got.has_value()) << s.name;
    EXPECT_EQ(base::FindErrno(got.error()), ETIMEDOUT) << s.name << ": " << got.error().Text();
    EXPECT_EQ(got.error().Text(), "net: websocket: the peer answered no ping in time");
    EXPECT_FALSE(c.conn->Write(ctx, MessageType::kBinary, Pattern(5)).has_value()) << s.name;
    EXPECT_FALSE(c.conn->Read(ctx).has_value()) << s.name;
  }
}

// A relay that stopped reading but still sends is left all the same, within
// the bound of the first ping it leaves unanswered: what it sends is no
// answer, nor is a pong that does not carry the ping's payload.
TEST(WebSocket, RelayThatStopsReadingIsLeftWhateverItSends) {
  using namespace std::chrono_literals;
  // A 1,000-byte binary frame from the relay, of which only the head comes.
  const base::Bytes frame_head = {0x82, 126, 0x03, 0xe8, 0x01, 0x02};
  struct Case {
    std::string name;
    // Seconds after the connection opened.
    std::vector<int> at;
    std::function<base::Status(RelayPeer&, const base::Context&, size_t)> send;
  };
  const Case cases[] = {
      {"pings every 30 s", {30, 60},
       [](RelayPeer& peer, const base::Context& ctx, size_t) { return peer.Ping(ctx, "relay"); }},
      {"pongs every 30 s", {30, 60},
       [](RelayPeer& peer, const base::Context& ctx, size_t i) {
         return peer.Pong(ctx, i == 0 ? std::string() : std::string(8, '\xff'));
       }},
      {"a frame a byte every 40 s", {0, 40, 80},
       [&frame_head](RelayPeer& peer, const base::Context& ctx, size_t i) {
         return peer.WriteRaw(ctx, base::ByteView(&frame_head[i], 1));
       }},
  };
  for (const Transport& s : kTransports) {
    for (const Case& k : cases) {
      const std::string name = s.name + ", " + k.name;
      base::testing::FakeClock clock;
      Connected c = Connect(s.tls, OnClock(clock));
      ASSERT_TRUE(c.peer) << name;
      auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
      StartRead(*c.conn);
      auto elapsed = 0s;
      auto advance_to = [&](std::chrono::seconds t) {
        clock.Advance(t - elapsed);
        elapsed = t;
      };
      size_t sent = 0;
      for (auto t : {0s, 40s, 45s, 60s, 80s, 89s}) {
        advance_to(t);
        if (t == kWebSocketStallTimeout) {
          // The first ping is out; nothing has ended yet.
          ASSERT_TRUE(clock.WaitForTimers(1)) << name;
          EXPECT_TRUE(StillReading(*c.conn)) << name;
        }
        if (sent < k.at.size() && std::chrono::seconds(k.at[sent]) <= t) {
          ASSERT_TRUE(k.send(*c.peer, ctx, sent)) << name;
          ++sent;
        }
      }
      EXPECT_EQ(sent, k.at.size()) << name;
      // The ping went out at 45 s.
      advance_to(90s);
      auto got = c.conn->Read(ctx);
      ASSERT_FALSE(got.has_value()) << name;
      EXPECT_EQ(base::FindErrno(got.error()), ETIMEDOUT) << name << ": " << got.error().Text();
    }
  }
}

// Answers that come late, but within the bound, keep the connection.
TEST(WebSocket, LateAnswersWithinTheBoundKeepTheConnection) {
  using namespace std::chrono_literals;
  for (const Transport& s : kTransports) {
    base::testing::FakeClock clock;
    Connected c = Connect(s.tls, OnClock(clock));
    ASSERT_TRUE(c.peer) << s.name;
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
    StartRead(*c.conn);
    clock.Advance(kWebSocketStallTimeout);
    for (size_t i = 1; i <= 3; ++i) {
      ASSERT_TRUE(clock.WaitForTimers(1)) << s.name;
      clock.Advance(kWebSocketStallTimeout - 1s);
      {
        // Only now does the relay read and answer.
        RelayRead relay(*c.peer, ctx);
        ASSERT_TRUE(AnswerTaken(*c.peer, ctx, i)) << s.name << ", ping " << i;
        ASSERT_TRUE(c.conn->Write(ctx, MessageType::kBinary, Pattern(3))) << s.name;
      }
      // The next ping goes out a bound after the last.
      clock.Advance(1s);
      EXPECT_TRUE(StillReading(*c.conn)) << s.name << ", ping " << i;
    }
    ASSERT_TRUE(c.peer->Write(ctx, MessageType::kBinary, Pattern(20))) << s.name;
    auto got = c.conn->Read(ctx);
    ASSERT_TRUE(got.has_value()) << s.name << ": " << got.error().Text();
    EXPECT_EQ(got->data, Pattern(20)) << s.name;
  }
}

// While the client holds its reads back, as a reader waiting for room in
// the node does, the relay's answer waits unread: the time does not count
// against the relay, and the answer, read at last, keeps the connection.
TEST(WebSocket, AnswerWaitingForAHeldReaderKeepsTheConnection) {
  using namespace std::chrono_literals;
  for (const Transport& s : kTransports) {
    base::testing::FakeClock clock;
    Connected c = Connect(s.tls, OnClock(clock));
    ASSERT_TRUE(c.peer) << s.name;
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
    RelayRead relay(*c.peer, ctx);
    clock.Advance(kWebSocketStallTimeout);
    ASSERT_TRUE(c.peer->AwaitPings(ctx, 1)) << s.name;
    for (int i = 0; i < 4; ++i) clock.Advance(kWebSocketStallTimeout);
    // The answer is taken in, and the next ping goes out on the next tick.
    StartRead(*c.conn);
    ASSERT_TRUE(c.peer->Ping(ctx, "sync") && c.peer->AwaitPongs(ctx, 1)) << s.name;
    clock.Advance(1s);
    ASSERT_TRUE(c.peer->AwaitPings(ctx, 2)) << s.name;
    EXPECT_TRUE(StillReading(*c.conn)) << s.name;
    ASSERT_TRUE(c.conn->Write(ctx, MessageType::kBinary, Pattern(3))) << s.name;
    relay.run.join();
    EXPECT_TRUE(relay.got.has_value()) << s.name;
  }
}

// A relay that stops reading leaves the client's long message half sent:
// the write fails with ETIMEDOUT once the bound has passed.
TEST(WebSocket, WriteThatCannotFinishEndsTheConnection) {
  for (const Transport& s : kTransports) {
    base::testing::FakeClock clock;
    Connected c = Connect(s.tls, OnClock(clock));
    ASSERT_TRUE(c.peer) << s.name;
    // A small send buffer: the message cannot all go into the kernel.
    const int fd = ClientSocket(*c.relay);
    ASSERT_GE(fd, 0) << s.name;
    const int size = 16384;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
    StartRead(*c.conn);
    {
      // Handed over before the clock moves, as the read was.
      auto [gone, cancel_gone] = base::WithCancel(base::Context());
      cancel_gone();
      EXPECT_FALSE(c.conn->Write(gone, MessageType::kBinary, Pattern(8 << 20)).has_value());
    }
    clock.Advance(kWebSocketStallTimeout);
    auto wrote = c.conn->Write(ctx, MessageType::kBinary, Pattern(5));
    ASSERT_FALSE(wrote.has_value()) << s.name;
    EXPECT_EQ(base::FindErrno(wrote.error()), ETIMEDOUT) << s.name << ": " << wrote.error().Text();
    EXPECT_EQ(wrote.error().Text(), "net: websocket: a write did not finish in time");
    auto got = c.conn->Read(ctx);
    ASSERT_FALSE(got.has_value()) << s.name;
    EXPECT_EQ(base::FindErrno(got.error()), ETIMEDOUT) << s.name;
  }
}

TEST(WebSocket, SilentServerIsLeftAfterTheDialTimeOut) {
  for (const Transport& s : kTransports) {
    auto relay = StartRelay(s.tls, /*answer_upgrade=*/false);
    ASSERT_TRUE(relay);
    DialOptions options = TrustTestCA();
    options.timeout = 200ms;
    auto conn = DialWebSocket(base::Context(), RelayURL(*relay, s.tls), options);
    ASSERT_FALSE(conn.has_value()) << s.name;
    EXPECT_TRUE(base::Is(conn.error(), kErrWebSocketDialTimeout)) << conn.error().Text();
    // The upgrade request did arrive; only its answer was missing.
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kBound);
    auto peer = relay->Accept(ctx);
    ASSERT_TRUE(peer.has_value()) << s.name;
    EXPECT_EQ((*peer)->Request().target, "/v1/node");
  }
}

TEST(WebSocket, EndedContextStopsTheDial) {
  auto relay = StartRelay(false, /*answer_upgrade=*/false);
  ASSERT_TRUE(relay);
  auto [dial_ctx, cancel_dial] = base::WithCancel(base::Context());
  // The peer is kept until the dial returned, so the relay never hangs up.
  base::Result<std::unique_ptr<RelayPeer>> peer = base::Fail(base::Error("not accepted"));
  std::jthread canceller([&relay, &peer, cancel = cancel_dial] {
    auto [ctx, done] = base::WithTimeout(base::Context(), kBound);
    peer = relay->Accept(ctx);
    if (peer) cancel();
  });
  auto conn = DialWebSocket(dial_ctx, RelayURL(*relay, false));
  ASSERT_FALSE(conn.has_value());
  EXPECT_TRUE(base::Is(conn.error(), base::kCanceled)) << conn.error().Text();
}

TEST(WebSocket, RefusesUntrustedOrMisnamedCertificates) {
  auto relay = StartRelay(true);
  ASSERT_TRUE(relay);
  struct Case {
    std::string name;
    std::string url;
    DialOptions options;
  };
  const Case cases[] = {
      {"authority not trusted", relay->URL("localhost"), DialOptions{}},
      {"name not on the certificate", relay->URL("127.0.0.1"), TrustTestCA()},
  };
  for (const Case& c : cases) {
    auto conn = DialWebSocket(base::Context(), c.url, c.options);
    ASSERT_FALSE(conn.has_value()) << c.name;
    EXPECT_TRUE(conn.error().Text().starts_with("tls handshake ")) << conn.error().Text();
  }
}

TEST(WebSocket, ReportsTheFailedDialStep) {
  // A port nobody listens on: bound once, then released.
  base::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(probe.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  probe.Reset();

  auto refused = DialWebSocket(base::Context(), base::Format("ws://127.0.0.1:%d/v1/node", port));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            base::Format("connect 127.0.0.1:%d: connection refused", port));

  auto invalid = DialWebSocket(base::Context(), "http://127.0.0.1/v1/node");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(base::Is(invalid.error(), kErrInvalidWebSocketURL));
}

}  // namespace
}  // namespace quorlet::node::net
