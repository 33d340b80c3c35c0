/*
 * Lets a test play the relay end of a websocket while a real relay client runs against it on a
 * second thread. RelaySide reads and writes the frames of one accepted connection; the fixture
 * builds the client's config, starts Run, and later cancels it and collects its result. Callbacks
 * of the client append delays, log records and statuses to lists under one mutex, and the waits
 * for those lists sleep on a shared condition variable. Start must come before Stop or StopAt,
 * since both call the cancel function it sets.
 */
#include "node/net/relay/testing/relay_client_harness.h"

#include <chrono>

#include "base/codec.h"
#include "base/time.h"
#include "crypto/random.h"
#include "wire/frame.h"

namespace quorlet::node::net::testing {

using namespace std::chrono_literals;

namespace {

// Bounds one blocking call to kTestWait, 10 s, so that a client that stays silent fails the test
// instead of hanging it.
std::pair<base::Context, base::CancelFunc> Guard() {
  return base::WithTimeout(base::Context(), kTestWait);
}

}  // namespace

bool RelaySide::Send(const wire::ControlMessage& msg) {
  base::Result<base::Bytes> frame = wire::EncodeControlFrame(msg);
  EXPECT_TRUE(frame.has_value()) << frame.error().Text();
  return frame && SendRaw(MessageType::kBinary, *frame);
}

bool RelaySide::SendRaw(MessageType type, base::ByteView data) {
  auto [ctx, cancel] = Guard();
  base::Status sent = peer_->Write(ctx, type, data);
  EXPECT_TRUE(sent.has_value()) << sent.error().Text();
  return sent.has_value();
}

// Records no test failure when the read fails: AwaitClose counts on a failing read to find the
// close frame, and Next reports the error itself.
base::Result<Message> RelaySide::ReadMessage() {
  auto [ctx, cancel] = Guard();
  return peer_->Read(ctx);
}

std::optional<wire::ControlMessage> RelaySide::Next() {
  base::Result<Message> msg = ReadMessage();
  if (!msg) {
    ADD_FAILURE() << "relay read: " << msg.error().Text();
    return std::nullopt;
  }
  EXPECT_EQ(msg->type, MessageType::kBinary);
  base::Result<wire::ControlMessage> decoded = wire::DecodeControlFrame(msg->data);
  if (!decoded) {
    ADD_FAILURE() << "decode: " << decoded.error().Text();
    return std::nullopt;
  }
  return std::move(*decoded);
}

std::optional<wire::NodeAuthMessage> RelaySide::Challenge(base::WallTime server_now,
                                                          std::vector<uint64_t> proto) {
  // The nonce stays in the public field so that a test can check the answer against the bytes
  // sent; the next challenge overwrites it.
  nonce.assign(32, 0);
  EXPECT_TRUE(crypto::RandomBytes(nonce));
  wire::ChallengeMessage challenge{.nonce = nonce,
                                   .server_time = static_cast<uint64_t>(base::UnixMillis(server_now)),
                                   .proto = std::move(proto)};
  if (!Send(challenge)) return std::nullopt;
  std::optional<wire::ControlMessage> answer = Next();
  if (!answer) return std::nullopt;
  auto* auth = std::get_if<wire::NodeAuthMessage>(&*answer);
  EXPECT_NE(auth, nullptr) << "expected auth";
  // EXPECT_NE records the failure and goes on, so this return keeps the null pointer from being
  // read.
  if (auth == nullptr) return std::nullopt;
  return *auth;
}

bool RelaySide::Authenticate(base::WallTime server_now, const wire::AuthOKMessage& ok) {
  // The answer is checked to be an auth message, not for its content. A failed challenge stops at
  // the && and `ok` is not sent.
  return Challenge(server_now).has_value() && Send(ok);
}

std::optional<CloseFrame> RelaySide::AwaitClose() {
  // Messages that come before the close are read and dropped, each read with a time limit of its
  // own. A read that fails with no close frame behind it, such as a timeout, is a test failure.
  for (;;) {
    base::Result<Message> msg = ReadMessage();
    if (!msg) {
      if (!peer_->ClientClose()) ADD_FAILURE() << "read: " << msg.error().Text();
      return peer_->ClientClose();
    }
  }
}

void RelaySide::ExpectClose() {
  std::optional<CloseFrame> close = AwaitClose();
  ASSERT_TRUE(close.has_value()) << "no close frame";
  EXPECT_EQ(close->code, 1000);
  EXPECT_EQ(close->reason, "disconnect");
}

base::Bytes HeadBytes(const std::string& head) {
  // 43 base64url characters carry 258 bits, 32 bytes and two spare bits, so the default head of 43
  // 'A's gives 32 zero bytes.
  std::optional<base::Bytes> bytes = base::DecodeBase64URL(head);
  EXPECT_TRUE(bytes.has_value() && bytes->size() == 32) << head;
  return bytes.value_or(base::Bytes(32, 0));
}

wire::AuthOKMessage AuthOK(const std::string& head) {
  return wire::AuthOKMessage{.server_time = 0, .trust_head = HeadBytes(head)};
}

RelayClientTest::RelayClientTest() {
  auto relay = TestRelay::Start({});
  EXPECT_TRUE(relay.has_value()) << relay.error().Text();
  if (relay) relay_ = std::move(*relay);
  auto keys = GenerateNodeKeys();
  EXPECT_TRUE(keys.has_value());
  if (keys) keys_ = std::make_shared<const NodeKeys>(std::move(*keys));
}

RelayClientTest::~RelayClientTest() {
  // Run uses the client on the other thread, so it is cancelled and joined before the client goes.
  // The two conditions cover a test that never called Start or already went through Stop.
  if (cancel_) cancel_();
  if (run_.joinable()) run_.join();
  client_.reset();
}

Config RelayClientTest::BaseConfig() {
  Config cfg;
  cfg.relay_url = relay_->URL();
  cfg.node_keys = keys_;
  cfg.workspace = "ws_1";
  cfg.exec_client = &exec_;
  cfg.clock = &clock_;
  cfg.backoff = NewBackoff();
  cfg.backoff->reader = [](std::span<uint8_t> out) {
    std::fill(out.begin(), out.end(), 0);
    out[0] = 0x80;  // u = 0.5: no jitter
    return base::Ok();
  };
  cfg.logger = base::Logger(
      [this](std::string_view line) {
        std::lock_guard lock(mu_);
        logs_.push_back(nlohmann::json::parse(line));
        cv_.notify_all();
      },
      base::Level::kDebug, &clock_);
  // Returns at once, so a back-off costs no real time; handing back the context's state lets a
  // cancelled Run notice it here.
  cfg.sleep = [this](const base::Context& ctx, base::Duration d) {
    std::lock_guard lock(mu_);
    delays_.push_back(d);
    cv_.notify_all();
    return ctx.Err();
  };
  cfg.on_status_sent = [this](const wire::StatusMessage& msg) {
    std::lock_guard lock(mu_);
    statuses_.push_back(msg);
    cv_.notify_all();
  };
  return cfg;
}

void RelayClientTest::Start(Config cfg) {
  auto client = New(std::move(cfg));
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  client_ = std::move(*client);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel_ = cancel;
  // The channel has room for one result, so the thread can leave it there and end before anyone
  // waits.
  run_ = std::jthread([this, ctx = ctx] { result_.TrySend(client_->Run(ctx)); });
}

base::Status RelayClientTest::Stop() {
  cancel_();
  std::optional<base::Status> result = WaitRun();
  EXPECT_TRUE(result.has_value()) << "Run did not return";
  if (!result) return base::Ok();
  client_.reset();
  return *result;
}

base::Status RelayClientTest::StopAt(RelaySide& side) {
  cancel_();
  // The relay must read to meet the client's close, so this comes before the wait for Run.
  side.ExpectClose();
  return Stop();
}

std::optional<base::Status> RelayClientTest::WaitRun() {
  auto [ctx, cancel] = Guard();
  auto got = result_.Recv(ctx);
  // Without a result the thread is not joined: Run may still be going, and the join would block
  // without limit.
  if (!got || !got->has_value()) return std::nullopt;
  if (run_.joinable()) run_.join();
  return std::move(**got);
}

RelaySide RelayClientTest::Accept() {
  auto [ctx, cancel] = Guard();
  auto peer = relay_->Accept(ctx);
  EXPECT_TRUE(peer.has_value()) << peer.error().Text();
  return RelaySide(peer ? std::move(*peer) : nullptr);
}

RelaySide RelayClientTest::Connect(const std::string& head) {
  RelaySide side = Accept();
  // The challenge carries the fake clock's time, which BaseConfig also gives the client, so both
  // sides agree on the time.
  EXPECT_TRUE(side.Authenticate(clock_.Now(), AuthOK(head)));
  return side;
}

std::vector<base::Duration> RelayClientTest::Delays() {
  std::lock_guard lock(mu_);
  return delays_;
}

bool RelayClientTest::WaitDelays(size_t n) {
  std::unique_lock lock(mu_);
  // Counts from the last ClearRecords and waits in real time, whatever the fake clock shows.
  return cv_.wait_for(lock, kTestWait, [&] { return delays_.size() >= n; });
}

std::vector<nlohmann::json> RelayClientTest::Logs() {
  std::lock_guard lock(mu_);
  return logs_;
}

std::vector<nlohmann::json> RelayClientTest::LogsOf(const std::string& msg) {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& line : Logs()) {
    if (line.value("msg", "") == msg) out.push_back(line);
  }
  return out;
}

bool RelayClientTest::WaitLogs(const std::string& msg, size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kTestWait, [&] {
    size_t count = 0;
    // A match adds 1; a record without "msg" is taken as having an empty one.
    for (const nlohmann::json& line : logs_) count += line.value("msg", "") == msg;
    return count >= n;
  });
}

std::vector<wire::StatusMessage> RelayClientTest::SentStatuses() {
  std::lock_guard lock(mu_);
  return statuses_;
}

bool RelayClientTest::WaitSentStatuses(size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kTestWait, [&] { return statuses_.size() >= n; });
}

void RelayClientTest::ClearRecords() {
  std::lock_guard lock(mu_);
  delays_.clear();
  logs_.clear();
  statuses_.clear();
}

std::optional<State> RelayClientTest::SavedState() {
  base::Result<State> state = LoadState(dir_.Join("state.json"));
  if (!state) return std::nullopt;
  return std::move(*state);
}

}  // namespace quorlet::node::net::testing
