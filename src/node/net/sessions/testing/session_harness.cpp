/*
 * Plays both the relay and the device against a real session manager: messages and frames go in
 * through manager_, and the answers are read from the record in relay_. Start has to succeed
 * before anything that reaches manager_. For each session, Message1 creates the device's initiator
 * in devices_, and message 2 must be read, as Connect does, before transport messages can be
 * exchanged. From then on Device::seen marks how many of the session's transport frames have been
 * read, and Next and Rest continue from there.
 */
#include "node/net/sessions/testing/session_harness.h"

#include <nlohmann/json.hpp>

#include "sig/sig.h"
#include "wire/frame.h"

namespace quorlet::node::net::testing {

base::Logger LogCapture::Logger() {
  return base::Logger(
      [this](std::string_view line) {
        // Parsing happens before the lock is taken, and a member the line lacks becomes an empty
        // string. A line that is not JSON throws.
        auto json = nlohmann::json::parse(line);
        LogLine parsed{json.value("level", ""), json.value("msg", ""), json.value("kind", "")};
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(parsed));
        cv_.notify_all();
      },
      base::Level::kDebug, clock_);
}

std::vector<LogLine> LogCapture::Lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::Described() {
  std::vector<std::string> out;
  for (const LogLine& line : Lines()) out.push_back(line.msg + "/" + line.kind);
  return out;
}

bool LogCapture::WaitForCount(size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kGuard, [&] { return lines_.size() >= n; });
}

SessionHarness::SessionHarness() {
  node_static_ = noisex::GenerateKey().value();
  device_ = noisex::testing::NewTestDevice().value();
  // Announce sends this same device id, so the trust copy holds its key before any session opens.
  trust_.Set(device_.id, device_.public_key);
  status_ =
      HandshakeStatus{7, sig::Encode(base::Bytes(32, 0xAB)), false, false, "v1.2.3", "v1.3.0"};
}

SessionHarness::~SessionHarness() {
  // The manager is detached and destroyed here, while every member it was given a pointer to is
  // still alive.
  Detach();
  manager_.reset();
}

SessionConfig SessionHarness::Config() {
  SessionConfig cfg;
  cfg.node = std::string(kNodeID);
  cfg.account = "ws_test";
  cfg.static_key = node_static_;
  cfg.trust = &trust_;
  cfg.exec = &exec_;
  // The status is read at each call, so a test can change status_ under status_mu_ after Start and
  // the next call sees it.
  cfg.status = [this] {
    std::lock_guard lock(status_mu_);
    return status_;
  };
  cfg.logger = logs_.Logger();
  cfg.clock = &clock_;
  return cfg;
}

void SessionHarness::Start(const std::function<void(SessionConfig&)>& adjust, bool attach) {
  SessionConfig cfg = Config();
  // adjust sees the filled-in config and can replace any default before the manager is built.
  if (adjust) adjust(cfg);
  auto manager = NewSessionManager(std::move(cfg));
  // A failed ASSERT leaves only Start, not the test that called it, and manager_ then stays null.
  ASSERT_TRUE(manager) << manager.error().Text();
  manager_ = std::move(*manager);
  if (attach) detach_ = manager_->Attach(relay_.Sender());
}

void SessionHarness::Detach() {
  // The exchange empties detach_ before calling it, so the destructor's Detach does nothing after
  // a test has already detached.
  if (detach_) std::exchange(detach_, nullptr)();
}

// Byte 0 holds the high byte of n and the other 15 the low byte: ID(258) is 1 followed by 2s. Ids
// are distinct for n from 0 to 65535, but ID(0) equals the all-zero id that FrameSession gives for
// frames without a session.
SessionID SessionHarness::ID(int n) {
  SessionID id;
  id.fill(static_cast<uint8_t>(n));
  id[0] = static_cast<uint8_t>(n >> 8);
  return id;
}

void SessionHarness::Announce(const SessionID& id) {
  manager_->HandleControl(reader_ctx_,
                          wire::SessionOpenMessage{base::Bytes(id.begin(), id.end()), device_.id});
}

void SessionHarness::RelayClose(const SessionID& id, size_t sid_size) {
  base::Bytes sid(id.begin(), id.end());
  // A size other than 16 cuts the id short or pads it with zeros, which lets a test send a sid of
  // the wrong length.
  sid.resize(sid_size, 0);
  manager_->HandleControl(reader_ctx_, wire::SessionClosedMessage{sid, "gone"});
}

void SessionHarness::Frame(const SessionID& id, uint8_t type, base::Bytes payload) {
  manager_->HandleFrame(reader_ctx_, wire::NodeFrame{type, id, std::move(payload)});
}

base::Bytes SessionHarness::Message1(const SessionID& id) {
  // Calling this again for the same id replaces the earlier initiator, so messages of the old
  // handshake can no longer be opened through devices_.
  Device& device = devices_[id];
  device.initiator =
      noisex::testing::Initiator::New(device_, kNodeID, node_static_.Public(), sig::Encode(id))
          .value();
  device.seen = 0;
  return device.initiator->WriteOpen(clock_.Now()).value();
}

std::string SessionHarness::Connect(const SessionID& id) {
  Announce(id);
  Frame(id, wire::kFrameHandshake1, Message1(id));
  std::string status;
  // The result of the wait is not checked here: after a timeout the loop below finds no message 2,
  // status stays empty and the last EXPECT reports it.
  relay_.WaitFor([&](const std::vector<base::Bytes>& frames) {
    for (const base::Bytes& frame : frames) {
      if (FrameSession(frame) == id && !frame.empty() && frame[0] == wire::kFrameHandshake2) {
        return true;
      }
    }
    return false;
  });
  for (const base::Bytes& frame : relay_.Frames()) {
    if (FrameSession(frame) != id || frame[0] != wire::kFrameHandshake2) continue;
    auto node = wire::DecodeNodeFrame(frame).value();
    auto payload = devices_[id].initiator->ReadMessage2(node.payload);
    EXPECT_TRUE(payload) << payload.error().Text();
    if (payload) status = std::string(base::AsText(*payload));
  }
  EXPECT_FALSE(status.empty()) << "no message 2";
  return status;
}

void SessionHarness::TransmitPlain(const SessionID& id, std::string_view plaintext) {
  // at() throws for an id that never went through Message1.
  auto sealed = devices_.at(id).initiator->Seal(plaintext);
  ASSERT_TRUE(sealed) << sealed.error().Text();
  Frame(id, wire::kFrameTransport, std::move(*sealed));
}

void SessionHarness::Transmit(const SessionID& id, uint64_t c, std::string_view type,
                              wire::Value d) {
  auto encoded = wire::EncodeTransportMessage({c, std::string(type), std::move(d)});
  ASSERT_TRUE(encoded) << encoded.error().Text();
  TransmitPlain(id, base::AsText(*encoded));
}

// Waits until there are more transport frames than seen, then opens the one at that index: with
// seen at 2 it needs a third frame and takes index 2.
std::optional<wire::TransportMessage> SessionHarness::Next(const SessionID& id) {
  Device& device = devices_.at(id);
  auto data_frames = [&](const std::vector<base::Bytes>& frames) {
    std::vector<base::Bytes> out;
    for (const base::Bytes& frame : frames) {
      if (FrameSession(frame) == id && frame[0] == wire::kFrameTransport) out.push_back(frame);
    }
    return out;
  };
  if (!relay_.WaitFor(
          [&](const auto& frames) { return data_frames(frames).size() > device.seen; })) {
    return std::nullopt;
  }
  // The record only grows, so the index the wait established also holds in this later copy. seen
  // moves on before decryption, so a frame that fails to open is not tried again.
  base::Bytes frame = data_frames(relay_.Frames())[device.seen++];
  auto node = wire::DecodeNodeFrame(frame).value();
  auto plaintext = device.initiator->Open(node.payload);
  EXPECT_TRUE(plaintext) << plaintext.error().Text();
  if (!plaintext) return std::nullopt;
  auto msg = wire::DecodeTransportMessage(base::AsBytes(*plaintext));
  EXPECT_TRUE(msg) << msg.error().Text();
  if (!msg) return std::nullopt;
  return std::move(*msg);
}

std::vector<wire::TransportMessage> SessionHarness::Rest(const SessionID& id) {
  // Counting first keeps Next from waiting, as the frames it will read are already recorded. With
  // 5 recorded and 2 seen it reads 3; frames that arrive meanwhile are left for a later call.
  size_t data = 0;
  for (const base::Bytes& frame : relay_.Frames()) {
    if (FrameSession(frame) == id && frame[0] == wire::kFrameTransport) ++data;
  }
  std::vector<wire::TransportMessage> out;
  while (devices_.at(id).seen < data) {
    std::optional<wire::TransportMessage> msg = Next(id);
    if (!msg) break;
    out.push_back(std::move(*msg));
  }
  return out;
}

std::optional<wire::TransportMessage> SessionHarness::Call(const SessionID& id, wire::Value req_id,
                                                           std::string_view method,
                                                           wire::Value params) {
  Transmit(id, 0, wire::kTransportReq,
           wire::Map{{"id", std::move(req_id)},
                     {"m", wire::Value(std::string(method))},
                     {"p", std::move(params)}});
  // The reply is not matched against req_id: this is whichever transport message comes next, so
  // earlier ones must be read first.
  return Next(id);
}

// Works on the frames passed in, so WaitNoticeCount can use it inside the relay's wait, where
// Notices would lock the relay's mutex again.
std::vector<std::string> NoticesOf(const std::vector<base::Bytes>& frames, const SessionID& id) {
  std::vector<std::string> out;
  for (const base::Bytes& frame : frames) {
    if (FrameSession(frame) != id) continue;
    std::string d = DescribeFrame(frame);
    if (d != "data") out.push_back(std::move(d));
  }
  return out;
}

std::vector<std::string> SessionHarness::Notices(const SessionID& id) {
  return NoticesOf(relay_.Frames(), id);
}

bool SessionHarness::WaitNoticeCount(const SessionID& id, size_t n) {
  return relay_.WaitFor(
      [&](const std::vector<base::Bytes>& frames) { return NoticesOf(frames, id).size() >= n; });
}

nlohmann::json ParseStatus(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace quorlet::node::net::testing
