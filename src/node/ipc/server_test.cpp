/*
 * Drives the IPC server over a real Unix socket in a temporary directory, with a scripted backend,
 * a fixed peer uid and a clock that moves only when a test advances it. The fixture starts Serve
 * on its own thread, the test sends frames as a client, and the assertions compare whole reply
 * frames, the bytes seen before a close, and the calls the backend recorded. Serve's result may be
 * read only after Stop has joined that thread. The tests at the end use the kernel's own peer
 * credentials or call New and Serve directly, without the fixture.
 */
#include "node/ipc/server.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "node/ipc/protocol.h"
#include "node/ipc/runtime_dir.h"
#include "node/ipc/testing/fake_backend.h"
#include "node/ipc/testing/socket_peer.h"
#include "node/term/code.h"
#include "sig/sig.h"
#include "trust/code.h"

namespace quorlet::node::ipc {
namespace {

using base::Bytes;
using testing::BytesBeforeClose;
using testing::FakeBackend;
using testing::Hex;
using testing::kSocketBound;
using testing::ReadFrameBytes;
using testing::ReadMessage;
using testing::SendBytes;
using testing::SendMessage;
using wire::Map;
using wire::Value;

constexpr uint32_t kNetUID = 4242;
// Passed to both the runtime directory and the listener, and taken on by the forked child, so that
// the child gets in through the group bits and not as an outsider.
constexpr int kGid = 65534;
constexpr uint32_t kNobody = 65534;

// Answers the same uid for whatever descriptor it is asked about, so a test can play the accepted
// account or a stranger without changing the account it runs under.
class FixedPeers : public PeerCredentials {
 public:
  explicit FixedPeers(uint32_t uid) : uid_(uid) {}
  base::Result<uint32_t> UID(int) override { return uid_; }

 private:
  uint32_t uid_;
};

// The fake clock, counting the timers ever set on it: a test can wait for
// the server's n-th deadline even while an earlier one is still pending.
class CountingClock : public base::Clock {
 public:
  base::WallTime Now() const override { return fake.Now(); }
  base::SteadyTime Steady() const override { return fake.Steady(); }
  std::unique_ptr<base::Timer> AfterFunc(base::Duration d, std::function<void()> fn) override {
    // The timer goes onto the fake clock before it is counted. A test woken by WaitForSet can
    // therefore call Advance at once and be sure that the timer it waited for is there to fire.
    auto timer = fake.AfterFunc(d, std::move(fn));
    std::lock_guard lock(mu_);
    ++set_;
    cv_.notify_all();
    return timer;
  }
  // The count covers the clock's whole life and never goes down when a timer fires or is dropped,
  // so n must include the deadlines set by earlier exchanges. The wait itself runs in real time
  // and gives false when the guard expires.
  bool WaitForSet(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::kGuard, [&] { return set_ >= n; });
  }
  void Advance(base::Duration d) { fake.Advance(d); }

  // Public because one test waits for the number of timers pending at once, which the running
  // count here cannot tell.
  base::testing::FakeClock fake;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t set_ = 0;  // guarded by mu_
};

// Deadlines a served session.begin sets: prefix, body and reply.
constexpr size_t kBeginTimers = 3;

// Encodes n copies of one byte. Distinct fills give distinct sessions, and n = 15 gives text that
// decodes well but has the wrong length.
std::string SID(uint8_t fill, size_t n = 16) { return sig::Encode(Bytes(n, fill)); }

// The sid is pasted in without JSON escaping, so it has to be text that needs none, as the output
// of SID is here.
std::string OpenObject(const std::string& sid) {
  return R"({"sid":")" + sid + R"(","t":"session-open"})";
}

// The two keys are filled with different bytes, 0xE1 and 0x5A, so that a server which swapped them
// would be caught when the claims are compared.
Value BeginMessage(uint64_t id, const std::string& object) {
  return RequestMessage(id, "session.begin",
                        Map{{"session_open_obj", Value(base::ToBytes(object))},
                            {"eph", Value(Bytes(32, 0xE1))},
                            {"initiator_static", Value(Bytes(32, 0x5A))}});
}

Value SyncMessage(uint64_t id, const std::string& when = "2026-03-01T08:15:00Z") {
  return RequestMessage(id, "sync", Map{{"last_sync", Value(when)}});
}

Value RPCMessage(uint64_t id, const std::string& sid) {
  return RequestMessage(id, "rpc",
                        Map{{"sid", Value(sid)}, {"req", Map{{"m", Value("node.info")}}}});
}

// Expected replies built with this go through the same encoder as the requests, so they prove the
// content but not the encoding. The literal hex in ByteExactExchanges is what pins the bytes.
Bytes FrameOf(const Value& v) { return EncodeFrame(v).value(); }

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A child that drops to another account must reach the socket.
    ASSERT_EQ(::chmod(tmp_.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(run_dir_.c_str(), 0750), 0);
    // The mode given to mkdir is cut down by the umask, while chmod sets it exactly. Under umask
    // 077 the directory would otherwise end up 0700 and shut out the group.
    ASSERT_EQ(::chmod(run_dir_.c_str(), 0750), 0);
  }

  void TearDown() override { Stop(); }

  // With peers left null the server falls back to the kernel's record of the peer, which
  // KernelPeerCredentialsDecide relies on. The directory must be prepared before ListenAt binds
  // inside it, and the listener must exist before the thread starts, because the thread reads
  // listener_.
  void Start(uint32_t net_uid = kNetUID, PeerCredentials* peers = nullptr) {
    Config config{net_uid, &backend_, peers, &clock_};
    auto server = New(config);
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
    ASSERT_TRUE(internal::PrepareRuntimeDirectoryAt(run_dir_, kGid));
    auto listener = internal::ListenAt(run_dir_, kGid);
    ASSERT_TRUE(listener) << listener.error().Text();
    listener_ = std::move(*listener);
    auto [ctx, cancel] = base::WithCancel(base::Context());
    cancel_ = cancel;
    // The thread holds its own copy of the context, since the local one is gone once Start
    // returns. It writes result_ without a lock, and the join in Stop is what makes reading it
    // afterwards sound.
    serving_ = std::jthread([this, ctx = ctx] { result_ = server_->Serve(ctx, listener_.get()); });
  }

  void StartWithFakePeers() { Start(kNetUID, &peers_); }

  // Ends Serve and waits for it; its result afterwards in result_.
  void Stop() {
    // Cancelling comes first, because the join waits until Serve returns. Both checks let Stop run
    // again from TearDown after a test has already called it, or when Start never got as far as
    // the thread.
    if (cancel_) cancel_();
    if (serving_.joinable()) serving_.join();
  }

  // A failed dial is recorded as a test failure and yields an empty descriptor, so the test
  // carries on to its own assertions instead of aborting here.
  base::UniqueFd Connect() {
    auto [ctx, cancel] = base::WithTimeout(base::Context(), testing::kGuard);
    auto fd = DialUnix(ctx, SocketPath());
    EXPECT_TRUE(fd) << fd.error().Text();
    return fd ? std::move(*fd) : base::UniqueFd();
  }

  // Sends one frame and gives the reply frame, or nothing at a close.
  std::optional<Bytes> Exchange(int fd, const Bytes& frame) {
    if (!SendBytes(fd, frame)) return std::nullopt;
    return ReadFrameBytes(fd);
  }

  std::string SocketPath() const { return run_dir_ + "/exec.sock"; }

  // Declaration order matters: run_dir_ is computed from tmp_, and the clock, backend and peers
  // come before server_ so that they are destroyed after the server that holds pointers to them.
  base::testing::TempDir tmp_;
  std::string run_dir_ = tmp_.Join("run");
  CountingClock clock_;
  FakeBackend backend_;
  FixedPeers peers_{kNetUID};
  // Outlives the server, which TearDown stops: its connections read it.
  FixedPeers stranger_{kNetUID + 1};
  std::unique_ptr<Server> server_;
  std::unique_ptr<Listener> listener_;
  base::CancelFunc cancel_;
  std::jthread serving_;
  base::Status result_;
};

TEST_F(ServerTest, ByteExactExchanges) {
  StartWithFakePeers();
  const std::string sid = SID(0x11);
  struct Case {
    const char* name;
    Bytes request;
    Bytes reply;
  };
  // The length prefix counts the body alone. In the sync request 0x2E is 46 bytes: 1 for the map
  // head, 2 for "d", 1 for its map, 10 for "last_sync", 21 for the time, 2 for "t", 5 for "sync",
  // 3 for "id" and 1 for the value 1. Members go shortest key first, hence "d", "t", "id".
  const Case cases[] = {
      {"sync",
       Hex("0000002E A3 6164 A1 696C6173745F73796E63 74323032362D30332D30315430383A31353A30305A"
           " 6174 6473796E63 62696401"),
       Hex("0000000C A3 6172 A0 626964 01 626F6B F5")},
      {"session.end of a 15-byte sid",
       FrameOf(RequestMessage(1, "session.end", Map{{"sid", Value(SID(0x22, 15))}})),
       Hex("0000001D A3 6165 A1 64636F6465 6B73657373696F6E5F736964 626964 01 626F6B F4")},
      {"session.begin",
       FrameOf(BeginMessage(1, OpenObject(sid))),
       Hex("00000026 A3 6172 A3 626F6B F5 68636F6F6C646F776E F4 6A72657374726963746564 F5"
           " 626964 01 626F6B F5")},
      {"largest id", FrameOf(SyncMessage(kMaxRequestID)),
       FrameOf(OkReply(kMaxRequestID, Value(Map{})))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own connection, because an error reply such as the one to the 15-byte sid
    // is followed by a close.
    base::UniqueFd fd = Connect();
    EXPECT_EQ(Exchange(fd.Get(), c.request), c.reply);
  }
  EXPECT_EQ(backend_.Begun(), std::vector<std::string>{sid});
  // Two of the four cases are syncs, the first and the one with the largest id.
  ASSERT_EQ(backend_.Synced().size(), 2u);
  EXPECT_EQ(base::FormatRFC3339Seconds(backend_.Synced()[0]), "2026-03-01T08:15:00Z");
}

TEST_F(ServerTest, MalformedRequestsCloseWithNothingWritten) {
  StartWithFakePeers();
  auto sync_with = [](Map d) { return FrameOf(RequestMessage(1, "sync", std::move(d))); };
  auto apply_with = [](Value entries) {
    return FrameOf(RequestMessage(1, "trust.apply", Map{{"entries", std::move(entries)}}));
  };
  // Three valid members plus one unknown: the extra member alone must be enough for a refusal,
  // even though its value is null.
  Map four{{"id", Value::Uint(1)}, {"t", Value("sync")},
           {"d", Map{{"last_sync", Value("2026-03-01T08:15:00Z")}}}, {"x", Value::Null()}};
  Map bad_eph{{"session_open_obj", Value(base::ToBytes(OpenObject(SID(1))))},
              {"eph", Value(Bytes(31, 1))},
              {"initiator_static", Value(Bytes(32, 2))}};
  struct Case {
    const char* name;
    Bytes frame;
  };
  // Each entry departs from a valid request in one respect, so a case that starts to be served
  // points at the check that went missing. The id one past kMaxRequestID is the counterpart of the
  // largest id that ByteExactExchanges sees served.
  const Case cases[] = {
      {"length 0", Hex("00000000")},
      // Refused on the prefix alone: no body is awaited or allocated.
      {"length 262145", Hex("00040001")},
      {"length 2^32-1", Hex("FFFFFFFF")},
      // The sync request with its "id" written in two bytes instead of one.
      {"not deterministic",
       Hex("0000002F A3 6164 A1 696C6173745F73796E63 74323032362D30332D30315430383A31353A30305A"
           " 6174 6473796E63 626964 1801")},
      {"not a map", FrameOf(Value(wire::List{Value::Uint(1)}))},
      {"fourth member", FrameOf(Value(four))},
      {"id 2^53", FrameOf(SyncMessage(kMaxRequestID + 1))},
      {"negative id", FrameOf(Map{{"id", Value::Int(-1)}, {"t", Value("sync")},
                                  {"d", Map{{"last_sync", Value("2026-03-01T08:15:00Z")}}}})},
      {"text id", FrameOf(Map{{"id", Value("1")}, {"t", Value("sync")},
                              {"d", Map{{"last_sync", Value("2026-03-01T08:15:00Z")}}}})},
      {"unknown kind", FrameOf(RequestMessage(1, "Sync", Map{{"last_sync",
                                                              Value("2026-03-01T08:15:00Z")}}))},
      {"d not a map", FrameOf(Map{{"id", Value::Uint(1)}, {"t", Value("sync")},
                                  {"d", Value("x")}})},
      {"sync +00:00", sync_with(Map{{"last_sync", Value("2026-03-01T08:15:00+00:00")}})},
      {"sync fraction", sync_with(Map{{"last_sync", Value("2026-03-01T08:15:00.5Z")}})},
      {"sync lower-case z", sync_with(Map{{"last_sync", Value("2026-03-01T08:15:00z")}})},
      {"sync extra member", sync_with(Map{{"last_sync", Value("2026-03-01T08:15:00Z")},
                                          {"x", Value::Null()}})},
      {"apply empty", apply_with(Value(wire::List{}))},
      {"apply text entry", apply_with(Value(wire::List{Value(Bytes{1}), Value("line")}))},
      {"begin 31-byte eph", FrameOf(RequestMessage(1, "session.begin", bad_eph))},
      {"rpc req not a map",
       FrameOf(RequestMessage(1, "rpc", Map{{"sid", Value(SID(1))}, {"req", Value("x")}}))},
      {"end sid bytes",
       FrameOf(RequestMessage(1, "session.end", Map{{"sid", Value(base::ToBytes(SID(1)))}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::UniqueFd fd = Connect();
    ASSERT_TRUE(SendBytes(fd.Get(), c.frame));
    // Zero bytes before the close means that not even an error reply was written: a request that
    // breaks the protocol is cut off, while a well-formed one that is refused gets a code.
    EXPECT_EQ(BytesBeforeClose(fd.Get()), 0);
  }
  EXPECT_TRUE(backend_.Synced().empty());
  EXPECT_TRUE(backend_.Applied().empty());
  EXPECT_TRUE(backend_.Begun().empty());
}

TEST_F(ServerTest, LargestBodyIsServed) {
  StartWithFakePeers();
  // One entry that makes the body exactly the largest allowed: past 65,535
  // bytes a byte string's head is 5 bytes, whatever its length.
  auto frame_for = [](const Bytes& entry) {
    return FrameOf(RequestMessage(7, "trust.apply", Map{{"entries", wire::List{Value(entry)}}}));
  };
  // Measures the bytes around the entry with a probe long enough to have the 5-byte head. Here
  // that is 36: 18 up to and including the head (1 + 2 + 1 + 8 + 1 + 5), then 2 for "t", 12 for
  // "trust.apply", 3 for "id" and 1 for the value 7.
  const size_t overhead = frame_for(Bytes(70000, 'x')).size() - kPrefixSize - 70000;
  const Bytes entry(kSocketBound - overhead, 'x');
  const Bytes frame = frame_for(entry);
  ASSERT_EQ(frame.size(), kPrefixSize + kSocketBound);
  base::UniqueFd fd = Connect();
  EXPECT_EQ(Exchange(fd.Get(), frame),
            FrameOf(OkReply(7, Value(Map{{"head", Value("head-1")}}))));
  ASSERT_EQ(backend_.Applied().size(), 1u);
  // Comparing the whole entry shows that the body arrived complete and unaltered, not merely that
  // its length was accepted.
  EXPECT_EQ(backend_.Applied()[0], std::vector<Bytes>{entry});
}

TEST_F(ServerTest, LargestReplyIsSentAndALongerOneCloses) {
  StartWithFakePeers();
  // Past 65,535 a byte string's head is 5 bytes, whatever its length.
  const size_t overhead = FrameOf(OkReply(1, Value(Bytes(70000)))).size() - kPrefixSize - 70000;
  // Atomic because the test thread changes it while the RPC callback reads it on the server's
  // side.
  std::atomic<size_t> result_size = 0;
  backend_.SetRPC([&](const secret::Secret&, const wire::Map&) -> base::Result<wire::Value> {
    return Value(Bytes(result_size.load(), 7));
  });
  base::UniqueFd fd = Connect();
  // The envelope is 16 bytes: 1 for the map head, 2 for "r", 5 for the byte string's head, 3 + 1
  // for "id" and its value, 3 + 1 for "ok" and its value. The rest of the bound goes to the
  // result.
  result_size = kSocketBound - overhead;
  const Bytes largest = FrameOf(OkReply(1, Value(Bytes(result_size.load(), 7))));
  ASSERT_EQ(largest.size(), kPrefixSize + kSocketBound);
  EXPECT_EQ(Exchange(fd.Get(), FrameOf(RPCMessage(1, SID(9)))), largest);
  // One byte more no longer fits the bound. The reply cannot be sent, so the client sees a close
  // with nothing written, on the same connection that has just carried the largest one.
  result_size += 1;
  ASSERT_TRUE(SendBytes(fd.Get(), FrameOf(RPCMessage(1, SID(9)))));
  EXPECT_EQ(BytesBeforeClose(fd.Get()), 0);
}

TEST_F(ServerTest, BeginRefusalsAnswerThenClose) {
  StartWithFakePeers();
  struct Case {
    const char* name;
    std::string object;
    const char* code;
  };
  // The code tells where a request failed: "session_json" when the object cannot be signed or has
  // no text sid, "session_sid" when there is a sid but not one of 16 bytes. A null sid falls in
  // the second group because it is read as empty text.
  const Case cases[] = {
      {"no sid", R"({"t":"session-open"})", "session_json"},
      {"sid a number", R"({"sid":5})", "session_json"},
      {"not an object", R"(["x"])", "session_json"},
      {"fraction", R"({"sid":")" + SID(1) + R"(","ts":1.5})", "session_json"},
      {"null sid", R"({"sid":null})", "session_sid"},
      {"15-byte sid", OpenObject(SID(1, 15)), "session_sid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::UniqueFd fd = Connect();
    EXPECT_EQ(Exchange(fd.Get(), FrameOf(BeginMessage(3, c.object))),
              FrameOf(ErrorReply(3, c.code)));
    EXPECT_EQ(BytesBeforeClose(fd.Get()), 0);
  }
  EXPECT_TRUE(backend_.Begun().empty());
}

TEST_F(ServerTest, BackendFailuresCloseExceptForRPC) {
  StartWithFakePeers();
  backend_.SetRPC([](const secret::Secret&, const wire::Map&) -> base::Result<wire::Value> {
    return base::Fail(noisex::Code("session_sid"));
  });
  // The trust error is wrapped in another message, so the reply shows that the code is found
  // through the wrapping. The sync error below carries no code at all and must come out as
  // "trust_state", without its text reaching the client.
  backend_.SetApply(base::Fail(base::Errorf("store: %w", trust::kTrustFork.Err())));
  backend_.SetSync(base::Fail(base::Error("disk on fire")));
  backend_.SetBegin(base::Fail(noisex::Code("session_replay")));

  {
    SCOPED_TRACE("rpc keeps the connection");
    base::UniqueFd fd = Connect();
    EXPECT_EQ(Exchange(fd.Get(), FrameOf(RPCMessage(1, SID(9)))),
              FrameOf(ErrorReply(1, "session_sid")));
    // A second request on the same descriptor proves that the connection survived the first
    // refusal, unlike the cases below.
    EXPECT_EQ(Exchange(fd.Get(), FrameOf(RPCMessage(2, SID(9)))),
              FrameOf(ErrorReply(2, "session_sid")));
  }
  struct Case {
    const char* name;
    Value request;
    const char* code;
  };
  const Case cases[] = {
      {"apply", RequestMessage(1, "trust.apply", Map{{"entries", wire::List{Value(Bytes{1})}}}),
       "trust_fork"},
      {"sync", SyncMessage(1), "trust_state"},
      {"begin", BeginMessage(1, OpenObject(SID(4))), "session_replay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::UniqueFd fd = Connect();
    EXPECT_EQ(Exchange(fd.Get(), FrameOf(c.request)), FrameOf(ErrorReply(1, c.code)));
    EXPECT_EQ(BytesBeforeClose(fd.Get()), 0);
  }
  // A refused begin leaves nothing to end.
  EXPECT_TRUE(backend_.EndedSessions().empty());
}

TEST_F(ServerTest, RPCResultsGoOutAsTheBackendGaveThem) {
  StartWithFakePeers();
  // The values sit at the edges of the encoding: the largest unsigned 64-bit integer, which no
  // signed type holds, a negative number, and a list of mixed types with a null.
  const Value result(Map{{"name", Value("n1")},
                         {"big", Value::Uint(std::numeric_limits<uint64_t>::max())},
                         {"neg", Value::Int(-3)},
                         {"list", wire::List{Value::Int(1), Value::Bool(true), Value::Null()}}});
  backend_.SetRPC([&](const secret::Secret&, const wire::Map& req) -> base::Result<wire::Value> {
    const std::string* m = req.Find("m")->AsText();
    if (*m == "refused") return base::Fail(trust::kTrustState.Err());
    return result;
  });
  base::UniqueFd fd = Connect();
  auto rpc = [](uint64_t id, const char* m) {
    return FrameOf(RequestMessage(id, "rpc", Map{{"sid", Value(SID(7))}, {"req", Map{{"m", Value(m)}}}}));
  };
  EXPECT_EQ(Exchange(fd.Get(), rpc(1, "info")), FrameOf(OkReply(1, result)));
  EXPECT_EQ(Exchange(fd.Get(), rpc(2, "refused")), FrameOf(ErrorReply(2, "trust_state")));
  EXPECT_EQ(Exchange(fd.Get(), rpc(3, "info")), FrameOf(OkReply(3, result)));
  // The refused call is counted too, since the fake notes the sid before it runs the callback.
  EXPECT_EQ(backend_.RPCSessions(), std::vector<std::string>(3, SID(7)));
}

TEST_F(ServerTest, BeginPassesObjectAndClaims) {
  StartWithFakePeers();
  const std::string object = OpenObject(SID(5));
  base::UniqueFd fd = Connect();
  // This checks only that some reply came. Its arrival also means that the backend call is over,
  // so the records can be read without waiting.
  ASSERT_TRUE(Exchange(fd.Get(), FrameOf(BeginMessage(1, object))));
  ASSERT_EQ(backend_.Objects(), std::vector<std::string>{object});
  const noisex::Claims claims = backend_.ClaimsSeen().at(0);
  EXPECT_EQ(claims.static_key, Bytes(32, 0x5A));
  EXPECT_EQ(claims.ephemeral, Bytes(32, 0xE1));
}

TEST_F(ServerTest, ClosingTheConnectionEndsItsSessionOnce) {
  StartWithFakePeers();
  {
    base::UniqueFd fd = Connect();
    ASSERT_TRUE(Exchange(fd.Get(), FrameOf(BeginMessage(1, OpenObject(SID(1))))));
    ASSERT_TRUE(Exchange(fd.Get(), FrameOf(BeginMessage(2, OpenObject(SID(2))))));
  }
  // Waiting before Stop matters: otherwise the shutdown could be what ended the sessions, and the
  // test would pass even if closing a connection did nothing.
  ASSERT_TRUE(backend_.WaitForEnds(2));
  Stop();
  ASSERT_TRUE(result_);
  auto ended = backend_.EndedSessions();
  ASSERT_EQ(ended.size(), 2u);
  std::vector<std::string> sids{ended[0].sid, ended[1].sid};
  // The test does not depend on which of the two sessions is ended first, so both lists are sorted
  // before they are compared.
  std::sort(sids.begin(), sids.end());
  std::vector<std::string> want{SID(1), SID(2)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sids, want);
  EXPECT_FALSE(ended[0].ctx_done);
}

// The network daemon shuts only its sending side and waits for the close:
// the session must have ended by then.
TEST_F(ServerTest, ASessionEndsBeforeItsConnectionCloses) {
  StartWithFakePeers();
  base::UniqueFd fd = Connect();
  ASSERT_TRUE(Exchange(fd.Get(), FrameOf(BeginMessage(1, OpenObject(SID(5))))));
  ASSERT_EQ(::shutdown(fd.Get(), SHUT_WR), 0);
  EXPECT_EQ(BytesBeforeClose(fd.Get()), 0);
  // Read without WaitForEnds on purpose. The client has already seen the close, so if the End call
  // came after it, the list could still be empty and the test would fail.
  auto ended = backend_.EndedSessions();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].sid, SID(5));
}

TEST_F(ServerTest, SessionEndRequestEndsOnceAnywhere) {
  StartWithFakePeers();
  base::UniqueFd owner = Connect();
  ASSERT_TRUE(Exchange(owner.Get(), FrameOf(BeginMessage(1, OpenObject(SID(3))))));
  {
    base::UniqueFd other = Connect();
    EXPECT_EQ(Exchange(other.Get(),
                       FrameOf(RequestMessage(4, "session.end", Map{{"sid", Value(SID(3))}}))),
              FrameOf(OkReply(4, Value(Map{}))));
  }
  ASSERT_TRUE(backend_.WaitForEnds(1));
  // The owner closes after its session was ended from another connection. Stop then waits for the
  // server to finish, so a second End caused by that close would show up in the count.
  owner.Reset();
  Stop();
  EXPECT_EQ(backend_.EndedSessions().size(), 1u);
}

TEST_F(ServerTest, FailedSessionEndKeepsTheSession) {
  StartWithFakePeers();
  base::UniqueFd owner = Connect();
  ASSERT_TRUE(Exchange(owner.Get(), FrameOf(BeginMessage(1, OpenObject(SID(3))))));
  backend_.SetEnd(base::Fail(trust::kTrustStorage.Err()));
  EXPECT_EQ(Exchange(owner.Get(),
                     FrameOf(RequestMessage(2, "session.end", Map{{"sid", Value(SID(3))}}))),
            FrameOf(ErrorReply(2, "trust_storage")));
  // The error reply closed the connection, which still ends the session.
  ASSERT_TRUE(backend_.WaitForEnds(2));
  Stop();
  EXPECT_EQ(backend_.EndedSessions().size(), 2u);
}

TEST_F(ServerTest, ShutdownEndsLiveSessionsAndRemovesTheSocket) {
  StartWithFakePeers();
  base::UniqueFd fd = Connect();
  ASSERT_TRUE(Exchange(fd.Get(), FrameOf(BeginMessage(1, OpenObject(SID(8))))));
  Stop();
  ASSERT_TRUE(result_) << result_.error().Text();
  auto ended = backend_.EndedSessions();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].sid, SID(8));
  // Serve's own context is cancelled by now, yet End must receive one that is still live, or a
  // backend could not finish its cleanup during a shutdown.
  EXPECT_FALSE(ended[0].ctx_done);
  EXPECT_EQ(BytesBeforeClose(fd.Get()), 0);
  EXPECT_FALSE(std::filesystem::exists(SocketPath()));
}

TEST_F(ServerTest, SilentConnectionsCloseAfterFiveSecondsUnlessTheyOwnASession) {
  StartWithFakePeers();
  base::UniqueFd owner = Connect();
  ASSERT_TRUE(Exchange(owner.Get(), FrameOf(BeginMessage(1, OpenObject(SID(6))))));

  base::UniqueFd silent = Connect();
  // The three deadlines of the begin are counted already, so the fourth belongs to the silent
  // connection. Advancing before it was set would leave that deadline in the future and the
  // connection open.
  ASSERT_TRUE(clock_.WaitForSet(kBeginTimers + 1));
  clock_.Advance(kIOTimeout);
  EXPECT_EQ(BytesBeforeClose(silent.Get()), 0);

  // An owner waiting for its next request has no deadline on the prefix, so even an hour of
  // silence leaves it served.
  clock_.Advance(std::chrono::hours(1));
  EXPECT_EQ(Exchange(owner.Get(), FrameOf(SyncMessage(2))), FrameOf(OkReply(2, Value(Map{}))));
}

TEST_F(ServerTest, PartialBodyTimesOutEvenForAnOwner) {
  StartWithFakePeers();
  base::UniqueFd owner = Connect();
  ASSERT_TRUE(Exchange(owner.Get(), FrameOf(BeginMessage(1, OpenObject(SID(6))))));
  // The prefix announces 10 bytes and only 3 follow. Once a prefix has arrived the body is under a
  // deadline, also on a connection that owns a session.
  ASSERT_TRUE(SendBytes(owner.Get(), Hex("0000000A A3 6164")));
  ASSERT_TRUE(clock_.WaitForSet(kBeginTimers + 1));
  clock_.Advance(kIOTimeout);
  EXPECT_EQ(BytesBeforeClose(owner.Get()), 0);
  ASSERT_TRUE(backend_.WaitForEnds(1));
}

TEST_F(ServerTest, TwentyFirstConnectionIsClosedAtOnce) {
  StartWithFakePeers();
  std::vector<base::UniqueFd> live;
  for (size_t i = 0; i < kMaxConnections; ++i) live.push_back(Connect());
  // All twenty wait for their first request, each under its read deadline.
  ASSERT_TRUE(clock_.fake.WaitForTimers(kMaxConnections));
  base::UniqueFd extra = Connect();
  // The server may have closed it before this write.
  (void)SendMessage(extra.Get(), SyncMessage(1));
  EXPECT_EQ(BytesBeforeClose(extra.Get()), 0);
  // Turning the extra connection away must not disturb the others, so each of them is still
  // answered, under its own id.
  for (size_t i = 0; i < kMaxConnections; ++i) {
    EXPECT_EQ(Exchange(live[i].Get(), FrameOf(SyncMessage(i + 1))),
              FrameOf(OkReply(i + 1, Value(Map{}))));
  }
}

TEST_F(ServerTest, PeerOfAnotherAccountGetsNothing) {
  Start(kNetUID, &stranger_);
  base::UniqueFd fd = Connect();
  (void)SendMessage(fd.Get(), SyncMessage(1));
  EXPECT_EQ(BytesBeforeClose(fd.Get()), 0);
  EXPECT_TRUE(backend_.Synced().empty());
}

// Connects from a child running as nobody, sends `request` and reports how
// many bytes came back before the server closed or 16 arrived.
int BytesToChildAsNobody(const std::string& path, const Bytes& request) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    // The order is forced: once setuid has given up root, the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kGid) != 0 || ::setuid(kNobody) != 0) _exit(100);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(101);
    // A refused peer may find the connection closed before it writes.
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    int total = 0;
    uint8_t buf[16];
    while (total < 16) {
      // Only the count matters, so each read overwrites the start of the buffer. The limit shrinks
      // with the total, so that the sum never passes 16.
      ssize_t n = ::read(fd, buf, sizeof buf - total);
      if (n <= 0) break;
      total += static_cast<int>(n);
    }
    // Leaves without running the exit handlers or flushing the output buffers copied from the test
    // process, which would repeat its work in the child.
    _exit(total);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ServerTest, KernelPeerCredentialsDecide) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to drop to another account";
  struct Case {
    uint32_t net_uid;
    int bytes;
  };
  // The child's uid stays the same and the configured one changes. A served sync returns 16 bytes,
  // a 4-byte prefix and a 12-byte body; a refused peer gets 0.
  for (const Case c : {Case{kNobody, 16}, Case{kNobody - 1, 0}}) {
    SCOPED_TRACE(c.net_uid);
    Start(c.net_uid);  // the kernel's record of the peer
    EXPECT_EQ(BytesToChildAsNobody(SocketPath(), FrameOf(SyncMessage(1))), c.bytes);
    Stop();
    serving_ = std::jthread();
    // Clears what the finished round left behind, so that Stop has nothing to cancel or join until
    // the next Start sets both again.
    cancel_ = nullptr;
  }
}

TEST(OSPeersTest, ReadsTheConnectingProcess) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  base::UniqueFd a(fds[0]), b(fds[1]);
  OSPeers peers;
  // Both ends of the pair were created by this process, so the peer of one end is the test itself.
  EXPECT_EQ(peers.UID(a.Get()), ::getuid());
  auto refused = peers.UID(-1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(trust::kTrustState.Matches(refused.error()));
}

TEST(ServerNew, RefusesZeroUIDAndMissingBackend) {
  FakeBackend backend;
  // Each configuration breaks one rule only, uid 0 in the first and a null backend in the second.
  // The final check shows that a server is made when both are right, with the remaining settings
  // left at their defaults.
  for (Config c : {Config{0, &backend}, Config{kNetUID, nullptr}}) {
    auto server = New(c);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().Text(), "trust_state");
  }
  EXPECT_TRUE(New(Config{kNetUID, &backend}));
}

TEST(ServerServe, ListenerFailuresGiveTrustStorage) {
  FakeBackend backend;
  auto server = New(Config{kNetUID, &backend}).value();
  EXPECT_EQ(server->Serve(base::Context(), nullptr).error().Text(), "trust_state");
  // Accepting on something that is no socket fails for good, not for a while.
  int fds[2];
  // The read end of a pipe is a valid descriptor on which accept fails each time, so Serve must
  // return an error instead of retrying.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  base::UniqueFd write_end(fds[1]);
  Listener not_a_socket(base::UniqueFd(fds[0]), "/nonexistent/exec.sock");
  auto result = server->Serve(base::Context(), &not_a_socket);
  ASSERT_FALSE(result);
  EXPECT_TRUE(trust::kTrustStorage.Matches(result.error()));
}

}  // namespace
}  // namespace quorlet::node::ipc
