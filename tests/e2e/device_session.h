// A device's session with the node through the test relay: the relay
// announces it, the device runs the Noise handshake in node frames, then
// seals its transport messages and opens the node's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/clock.h"
#include "crypto/x25519.h"
#include "noisex/testing/initiator.h"
#include "noisex/testing/test_device.h"
#include "tests/e2e/relay_end.h"
#include "wire/close_payload.h"
#include "wire/transport.h"

namespace quorlet::e2e {

class DeviceSession {
 public:
  // A fresh random session ID.
  DeviceSession(RelayEnd& relay, const noisex::testing::TestDevice& device, std::string node_id,
                const crypto::X25519Key& node_static);

  const SessionID& ID() const { return sid_; }
  // The ID's text, as the session-open object names it.
  std::string IDText() const;

  // The relay's "session_open" for this session.
  bool Announce();
  // Noise message 1 carrying the session-open object signed at `now`.
  bool SendMessage1(base::WallTime now);
  // Message 2's status text; nothing when none comes in time or it does
  // not decrypt.
  std::optional<std::string> AwaitMessage2();
  // Announce, message 1 now, message 2.
  std::optional<std::string> Open();
  // The node's first answer to the session: message 2's status text, or
  // its close. Nothing when none comes in time or it does not read.
  using Answer = std::variant<std::string, wire::ClosePayload>;
  std::optional<Answer> AwaitAnswer();

  bool Send(const wire::TransportMessage& msg);
  // The node's next transport message.
  std::optional<wire::TransportMessage> Next();
  // "req" on channel 0 and the next message.
  std::optional<wire::TransportMessage> Call(uint64_t id, std::string_view method,
                                             wire::Value params = wire::Value::Null());
  // A close node frame from the device.
  bool Close(std::string_view code, std::string_view reason);
  // The node's close node frame for this session.
  std::optional<wire::ClosePayload> AwaitClose(std::chrono::milliseconds limit = kWait);

 private:
  std::optional<std::string> ReadMessage2(const wire::NodeFrame& frame);
  std::optional<wire::ClosePayload> ReadClose(const wire::NodeFrame& frame);

  RelayEnd& relay_;
  noisex::testing::TestDevice device_;
  std::string node_id_;
  crypto::X25519Key node_static_;
  SessionID sid_{};
  std::unique_ptr<noisex::testing::Initiator> initiator_;
};

}  // namespace quorlet::e2e
