// The handshake of a device session: through the real exec socket, and at
// each way it can fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "node/ipc/runtime_dir.h"
#include "node/ipc/server.h"
#include "node/ipc/testing/fake_backend.h"
#include "node/net/ipc_client.h"
#include "node/net/sessions/testing/session_harness.h"
#include "noisex/session.h"
#include "sig/sig.h"
#include "trust/code.h"
#include "wire/close_payload.h"
#include "wire/frame.h"

namespace quorlet::node::net {
namespace {

using std::chrono::seconds;

using testing::Told;

constexpr uint32_t kNetUID = 4242;
constexpr int kGid = 65534;

// Reports the user id the server is configured with for every socket, whatever user runs the test.
class FixedPeers : public ipc::PeerCredentials {
 public:
  base::Result<uint32_t> UID(int) override { return kNetUID; }
};

// The execution daemon's real socket server over a scripted backend, in a
// temporary runtime directory, and the network daemon's real client.
class ExecSocketTest : public testing::SessionHarness {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(run_dir_.c_str(), 0750), 0);
    // The mode given to mkdir is cut by the umask, so it is set again to be exactly 0750.
    ASSERT_EQ(::chmod(run_dir_.c_str(), 0750), 0);
    auto server = ipc::New(ipc::Config{kNetUID, &backend_, &peers_, &clock_});
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
    ASSERT_TRUE(ipc::internal::PrepareRuntimeDirectoryAt(run_dir_, kGid));
    auto listener = ipc::internal::ListenAt(run_dir_, kGid);
    ASSERT_TRUE(listener) << listener.error().Text();
    listener_ = std::move(*listener);
    auto [ctx, cancel] = base::WithCancel(base::Context());
    stop_ = cancel;
    // Serve blocks until stop_ cancels its context, so it runs in a thread. It uses the server and
    // listener through plain pointers, and both must outlive the thread.
    serving_ = std::jthread([this, ctx = ctx] { (void)server_->Serve(ctx, listener_.get()); });
    client_ = NewIPCClient(run_dir_ + "/exec.sock");
  }

  // The sessions end first, and the manager goes while the client it uses still exists. Then the
  // server is told to stop, without which the join of serving_ would not return. stop_ is empty
  // when SetUp failed early.
  void TearDown() override {
    Detach();
    manager_.reset();
    if (stop_) stop_();
  }

  base::testing::TempDir tmp_;
  // Initialised from tmp_, which therefore has to be declared before it.
  std::string run_dir_ = tmp_.Join("run");
  ipc::testing::FakeBackend backend_;
  FixedPeers peers_;
  std::unique_ptr<ipc::Server> server_;
  std::unique_ptr<ipc::Listener> listener_;
  base::CancelFunc stop_;
  // Members are destroyed from last to first: the client goes, this thread is joined, and only
  // then do the listener and the server go.
  std::jthread serving_;
  std::unique_ptr<IPCClient> client_;
};

// Runs the four combinations of the two restricted flags over one manager and one socket. The
// device is told a single flag, true when either side is restricted: net false and exec true gives
// true.
TEST_F(ExecSocketTest, FullHandshakeCarriesTheNodeStatusAndServesRequests) {
  struct Case {
    bool net_restricted;
    bool exec_restricted;
  };
  const std::vector<Case> cases = {{false, false}, {true, false}, {false, true}, {true, true}};
  Start([&](SessionConfig& cfg) { cfg.exec = &client_->Sessions(); });
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "net " << c.net_restricted << " exec " << c.exec_restricted);
    {
      std::lock_guard lock(status_mu_);
      // Set before Connect, because the status is read while the handshake runs.
      status_ = HandshakeStatus{
          41, sig::Encode(base::Bytes(32, 0x3C)), c.net_restricted, true, "v2.0.0", "v2.1.0"};
    }
    backend_.SetBegin(ipc::SessionResult{c.exec_restricted, true});
    const SessionID id = ID(++n);
    const std::string text = Connect(id);
    ASSERT_FALSE(text.empty());
    // Compared as text, so the order and the spelling of the fields are fixed too, not just their
    // values.
    EXPECT_EQ(text, R"({"node_time":")" + base::FormatRFC3339Seconds(clock_.Now()) +
                        R"(","trust_seq":41,"trust_head":")" + sig::Encode(base::Bytes(32, 0x3C)) +
                        R"(","restricted":)" +
                        (c.net_restricted || c.exec_restricted ? "true" : "false") +
                        R"(,"forked":true,"version":"v2.0.0","latest_version":"v2.1.0"})");

    // The execution daemon saw the device's own object and keys.
    ASSERT_EQ(backend_.Begun().size(), static_cast<size_t>(n));
    EXPECT_EQ(backend_.Begun().back(), sig::Encode(id));
    const std::string object = backend_.Objects().back();
    EXPECT_NE(object.find(R"("dev":")" + device_.id + "\""), std::string::npos);
    const noisex::Claims claims = backend_.ClaimsSeen().back();
    const crypto::X25519Key device_static = device_.static_key.Public();
    EXPECT_EQ(claims.static_key, base::Bytes(device_static.begin(), device_static.end()));

    // Echoes the method and the length of the session id it was given, which shows that both
    // crossed the socket.
    backend_.SetRPC(
        [](const secret::Secret& sid, const wire::Map& request) -> base::Result<wire::Value> {
          const wire::Value* m = request.Find("m");
          return wire::Value(wire::Map{{"method", wire::Value(*m->AsText())},
                                       {"sid_len", wire::Value::Uint(sid.Reveal().size())}});
        });
    auto reply = Call(id, wire::Value::Uint(9), "node.info", wire::Value(wire::Map{}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, "res");
    // The length 22 is that of a 16-byte id written at six bits a character without padding: 128 /
    // 6, rounded up.
    EXPECT_EQ(reply->data,
              wire::Value(wire::Map{{"id", wire::Value::Uint(9)},
                                    {"ok", wire::Value::Bool(true)},
                                    {"r", wire::Map{{"method", wire::Value("node.info")},
                                                    {"sid_len", wire::Value::Uint(22)}}}}));

    // The device's close ends the session on the execution daemon's side too.
    Frame(id, wire::kFrameClose, wire::EncodeClosePayload("bye", "").value());
    // The backend's list of ended sessions grows over the cases, so case n waits for n entries.
    ASSERT_TRUE(backend_.WaitForEnds(static_cast<size_t>(n)));
    EXPECT_EQ(backend_.EndedSessions().back().sid, sig::Encode(id));
    // The message two of the handshake is the only notice: a close from the device is not answered
    // with another.
    EXPECT_EQ(Notices(id), std::vector<std::string>{"hs2"});
  }
}

TEST_F(ExecSocketTest, ARefusalOfTheExecutionDaemonRejectsTheSession) {
  Start([&](SessionConfig& cfg) { cfg.exec = &client_->Sessions(); });
  backend_.SetBegin(base::Fail(noisex::Code("session_user").Err()));
  Announce(ID(1));
  Frame(ID(1), wire::kFrameHandshake1, Message1(ID(1)));
  ASSERT_TRUE(WaitNoticeCount(ID(1), 2));
  // The device learns only that it was rejected; the reason, session_user, stays in the node's
  // log.
  EXPECT_EQ(Notices(ID(1)), Told("session_rejected"));
  EXPECT_EQ(logs_.Described(), std::vector<std::string>{"session rejected/session_user"});
}

class HandshakeTest : public testing::SessionHarness {
 protected:
  void SetUp() override { Start(); }

  // Sends the first message and does not wait for an outcome, so each test has to wait for the
  // notice or log line it expects.
  void Open(int n) {
    Announce(ID(n));
    Frame(ID(n), wire::kFrameHandshake1, Message1(ID(n)));
  }
};

TEST_F(HandshakeTest, FailuresAreToldAsRejectedWithTheirKind) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string kind;
    // How often the exec session is asked. It is 0 for the unknown device, which is refused before
    // the approval, and 1 for the rest.
    int begun;
  };
  const std::vector<Case> cases = {
      {"unknown device", [this] { trust_.Revoke(device_.id); }, "session_device", 0},
      {"exec replay", [this] { exec_.refusal = noisex::Code("session_replay"); }, "session_replay",
       1},
      {"exec storage failure", [this] { exec_.refusal = trust::StorageError(); }, "noise_state", 1},
      {"no trust head to report",
       [this] {
         std::lock_guard lock(status_mu_);
         status_.trust_head.clear();
       },
       "noise_key", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a known device, no refusal and a valid trust head, so one case's
    // arrangement does not reach the next.
    trust_.Set(device_.id, device_.public_key);
    exec_.refusal.reset();
    {
      std::lock_guard lock(status_mu_);
      status_.trust_head = sig::Encode(base::Bytes(32, 0xAB));
    }
    c.arrange();
    const size_t lines = logs_.Lines().size();
    const size_t begun = exec_.Begun().size();
    Open(++n);
    ASSERT_TRUE(WaitNoticeCount(ID(n), 2));
    EXPECT_EQ(Notices(ID(n)), Told("session_rejected"));
    ASSERT_TRUE(exec_.WaitGone());
    // The index is the line count from before the handshake, so this is the first line the case
    // itself logged.
    EXPECT_EQ(logs_.Described().at(lines), "session rejected/" + c.kind);
    EXPECT_EQ(exec_.Begun().size() - begun, static_cast<size_t>(c.begun));
  }
  EXPECT_EQ(exec_.Closes(), 1);  // the session admitted before the status failed
}

TEST_F(HandshakeTest, ADeviceRevokedDuringApprovalGetsRevoked) {
  // Runs after the device was found in the trust data, so only the second check, made after the
  // approval, can catch the revocation.
  exec_.on_begin = [&](const base::Context&) {
    trust_.Revoke(device_.id);
    return base::Ok();
  };
  Open(1);
  ASSERT_TRUE(WaitNoticeCount(ID(1), 2));
  EXPECT_EQ(Notices(ID(1)), Told("revoked"));
  ASSERT_TRUE(exec_.WaitGone(1));
  // The approval had succeeded, so the admitted exec session has to be closed again.
  EXPECT_EQ(exec_.Closes(), 1);
  EXPECT_TRUE(logs_.Lines().empty());
}

TEST_F(HandshakeTest, TheHandshakeEndsAfterThirtySeconds) {
  base::Event in_begin;
  exec_.on_begin = [&](const base::Context& ctx) -> base::Status {
    in_begin.Set();
    // Never set, so the wait ends only when the handshake's context does.
    base::Event never;
    return never.Wait(ctx);
  };
  Open(1);
  // The deadline is set before the approval starts. Moving the clock earlier could put the 30
  // seconds ahead of the deadline's start, and it would not run out.
  ASSERT_TRUE(in_begin.Wait(base::Context()));
  clock_.Advance(seconds(30));
  ASSERT_TRUE(WaitNoticeCount(ID(1), 2));
  EXPECT_EQ(Notices(ID(1)), Told("session_rejected"));
  EXPECT_EQ(logs_.Described(), std::vector<std::string>{"session rejected/noise_state"});
}

TEST_F(HandshakeTest, AMessageTwoThatCannotBeSentEndsTheSession) {
  exec_.on_begin = [&](const base::Context&) {
    // Cuts the relay during the approval: message one has arrived by then, but message two has no
    // way out.
    relay_.Disconnect();
    return base::Ok();
  };
  Open(1);
  // With the relay gone no notice can arrive, so the log line is what the test waits for.
  ASSERT_TRUE(logs_.WaitForCount(1));
  EXPECT_EQ(logs_.Described(), std::vector<std::string>{"session rejected/noise_state"});
  ASSERT_TRUE(exec_.WaitGone(1));
  EXPECT_TRUE(Notices(ID(1)).empty());
}

TEST_F(HandshakeTest, RevocationByTrustChangeEndsTheSession) {
  Connect(ID(1));
  Connect(ID(2));
  manager_->TrustChanged(base::Context());
  EXPECT_EQ(exec_.Live(), 2);  // both devices still active

  trust_.Revoke(device_.id);
  // One revocation ends both sessions, since both belong to device_.
  manager_->TrustChanged(base::Context());
  ASSERT_TRUE(exec_.WaitGone(2));
  for (int i : {1, 2}) {
    std::vector<std::string> want = {"hs2"};
    for (const std::string& told : Told("revoked")) want.push_back(told);
    EXPECT_EQ(Notices(ID(i)), want);
  }
  EXPECT_TRUE(logs_.Lines().empty());
}

TEST_F(HandshakeTest, AFailingTrustQuestionRevokesToo) {
  Connect(ID(1));
  // A question that cannot be answered counts as a device that is not active, so the session ends
  // as if revoked.
  trust_.Fail(base::Error("trust copy unreadable"));
  manager_->TrustChanged(base::Context());
  ASSERT_TRUE(exec_.WaitGone(1));
  EXPECT_EQ(Notices(ID(1)),
            (std::vector<std::string>{"hs2", "close:revoked", "relay:session_closed:revoked"}));
}

TEST_F(HandshakeTest, DetachDropsEverySessionWithoutAWord) {
  Connect(ID(1));
  Connect(ID(2));
  Announce(ID(3));
  const size_t frames = relay_.Frames().size();
  Detach();
  EXPECT_EQ(exec_.Live(), 0);  // every task was joined
  // Two and not three: the third session was only announced and had no exec session to close.
  EXPECT_EQ(exec_.Closes(), 2);
  // The same number of frames as before, so no close was sent to the devices.
  EXPECT_EQ(relay_.Frames().size(), frames);
  EXPECT_TRUE(logs_.Lines().empty());

  // Remembered across connections: none of the three is new.
  detach_ = manager_->Attach(relay_.Sender());
  for (int i : {1, 2, 3}) {
    Frame(ID(i), wire::kFrameHandshake1, Message1(ID(i)));
    // Read without waiting, so the refusal must be made within the call to Frame. It covers
    // session 3 too, which had only been announced.
    EXPECT_EQ(Notices(ID(i)).back(), "relay:session_closed:session_replay") << i;
  }
}

}  // namespace
}  // namespace quorlet::node::net
