// A session manager between fakes at its seams (clock, trust copy, exec
// sessions, relay sender) and test devices that run the real Noise
// handshake and transport against it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "node/net/sessions/session_manager.h"
#include "node/net/sessions/testing/fake_exec_sessions.h"
#include "node/net/sessions/testing/fake_relay.h"
#include "noisex/testing/fake_trust.h"
#include "noisex/testing/initiator.h"
#include "wire/transport.h"

namespace quorlet::node::net::testing {

inline constexpr std::string_view kNodeID = "n_abcdefghijklmnopqrstuvwxyz";
// The parameters of a request that takes none.
inline const wire::Value kEmptyMap{wire::Map{}};

struct LogLine {
  std::string level;
  std::string msg;
  std::string kind;
};

class LogCapture {
 public:
  explicit LogCapture(const base::Clock* clock) : clock_(clock) {}
  base::Logger Logger();
  std::vector<LogLine> Lines();
  // "msg/kind" of every line.
  std::vector<std::string> Described();
  bool WaitForCount(size_t n);

 private:
  const base::Clock* clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LogLine> lines_;  // guarded by mu_
};

class SessionHarness : public ::testing::Test {
 protected:
  SessionHarness();
  ~SessionHarness() override;

  // Builds the manager, then attaches the fake relay unless told not to.
  void Start(const std::function<void(SessionConfig&)>& adjust = nullptr, bool attach = true);
  SessionConfig Config();
  void Detach();

  static SessionID ID(int n);
  void Announce(const SessionID& id);
  void RelayClose(const SessionID& id, size_t sid_size = 16);
  void Frame(const SessionID& id, uint8_t type, base::Bytes payload);
  // Message 1 of a fresh handshake of the test device for id.
  base::Bytes Message1(const SessionID& id);
  // Announces id, sends message 1 and waits for message 2; gives its
  // status text.
  std::string Connect(const SessionID& id);
  // Device to node.
  void Transmit(const SessionID& id, uint64_t c, std::string_view type, wire::Value d);
  void TransmitPlain(const SessionID& id, std::string_view plaintext);
  // The next transport message to the device on id; nothing when none
  // comes in time.
  std::optional<wire::TransportMessage> Next(const SessionID& id);
  // The device side of id's handshake.
  noisex::testing::Initiator& DeviceOf(const SessionID& id) { return *devices_.at(id).initiator; }
  // Every transport message to the device not yet read, without waiting.
  std::vector<wire::TransportMessage> Rest(const SessionID& id);
  // "req" on channel 0 with this id value; gives the next message.
  std::optional<wire::TransportMessage> Call(const SessionID& id, wire::Value req_id,
                                             std::string_view method, wire::Value params);
  // The session's frames other than transport frames, in order.
  std::vector<std::string> Notices(const SessionID& id);
  // Waits until the session has at least n such frames.
  bool WaitNoticeCount(const SessionID& id, size_t n);

  base::testing::FakeClock clock_;
  noisex::testing::FakeTrust trust_;
  FakeExecSessions exec_;
  FakeRelay relay_;
  LogCapture logs_{&clock_};
  noisex::KeyPair node_static_;
  noisex::testing::TestDevice device_;
  std::mutex status_mu_;
  HandshakeStatus status_;  // guarded by status_mu_
  std::unique_ptr<SessionManager> manager_;
  std::function<void()> detach_;
  base::Context reader_ctx_;

 private:
  struct Device {
    std::unique_ptr<noisex::testing::Initiator> initiator;
    size_t seen = 0;  // transport frames opened so far
  };
  std::map<SessionID, Device> devices_;
};

// The frames of one session, described, transport frames aside.
std::vector<std::string> NoticesOf(const std::vector<base::Bytes>& frames, const SessionID& id);

// What a session ended by the node with `code` shows: the close frame to the
// device, then the notice to the relay.
inline std::vector<std::string> Told(const std::string& code) {
  return {"close:" + code, "relay:session_closed:" + code};
}

// The status text's members.
nlohmann::json ParseStatus(const std::string& text);

}  // namespace quorlet::node::net::testing
