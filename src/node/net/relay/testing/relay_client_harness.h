// A relay client against the scriptable loopback relay: the test plays the
// relay on each accepted connection, while the client runs on a fake clock
// with a recorded back-off and fakes at its other seams.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/chan.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "node/net/relay/relay_client.h"
#include "node/net/relay/testing/relay_test_support.h"
#include "node/net/state.h"
#include "node/net/ws/testing/test_relay.h"
#include "wire/control.h"

namespace quorlet::node::net::testing {

// One connection as the relay sees it.
class RelaySide {
 public:
  explicit RelaySide(std::unique_ptr<RelayPeer> peer) : peer_(std::move(peer)) {}

  RelayPeer& Peer() { return *peer_; }
  const UpgradeRequest& Request() const { return peer_->Request(); }
  std::string Path() const { return peer_->Request().target; }

  bool Send(const wire::ControlMessage& msg);
  bool SendRaw(MessageType type, base::ByteView data);
  // The next message, whatever it is.
  base::Result<Message> ReadMessage();
  // The next control message.
  std::optional<wire::ControlMessage> Next();
  // The next control message of kind T, passing over status messages.
  template <class T>
  std::optional<T> NextOf() {
    for (;;) {
      std::optional<wire::ControlMessage> msg = Next();
      if (!msg) return std::nullopt;
      if (auto* want = std::get_if<T>(&*msg)) return *want;
      if (!std::holds_alternative<wire::StatusMessage>(*msg)) {
        ADD_FAILURE() << "unexpected control message";
        return std::nullopt;
      }
    }
  }
  // Challenge with `proto`, then the node's answer.
  std::optional<wire::NodeAuthMessage> Challenge(base::WallTime server_now,
                                                 std::vector<uint64_t> proto = {1});
  // Challenge, "auth", then `ok`.
  bool Authenticate(base::WallTime server_now, const wire::AuthOKMessage& ok);
  // The client's close frame: the read that meets it fails.
  std::optional<CloseFrame> AwaitClose();
  // The close frame must be 1000 "disconnect".
  void ExpectClose();

  base::Bytes nonce;  // of the last challenge

 private:
  std::unique_ptr<RelayPeer> peer_;
};

// A 32-byte head from its text.
base::Bytes HeadBytes(const std::string& head);
wire::AuthOKMessage AuthOK(const std::string& head = std::string(43, 'A'));

class RelayClientTest : public ::testing::Test {
 protected:
  RelayClientTest();
  ~RelayClientTest() override;

  // ws://127.0.0.1:<port>/v1/node of the relay, a fake exec and clock, a
  // back-off with fixed jitter bytes (delay 1 s, 2 s, ...), the recorded
  // sleep and the log capture.
  Config BaseConfig();
  void Start(Config cfg);
  // Ends Run and gives its result.
  base::Status Stop();
  // Ends Run while the relay reads on `side` and answers the client's
  // close, which must be 1000 "disconnect".
  base::Status StopAt(RelaySide& side);
  // Run's result once it returned by itself.
  std::optional<base::Status> WaitRun();

  RelaySide Accept();
  // Waits until the client, done dialling, waits for the challenge: its
  // read is the only timer on the clock then.
  bool AwaitChallengeRead() { return clock_.WaitForTimers(1); }
  // Accepts and authenticates with an auth_ok carrying `head`.
  RelaySide Connect(const std::string& head = std::string(43, 'A'));

  std::vector<base::Duration> Delays();
  bool WaitDelays(size_t n);
  std::vector<nlohmann::json> Logs();
  // Waits until n records with message msg exist.
  bool WaitLogs(const std::string& msg, size_t n);
  std::vector<nlohmann::json> LogsOf(const std::string& msg);
  std::vector<wire::StatusMessage> SentStatuses();
  bool WaitSentStatuses(size_t n);
  std::optional<State> SavedState();
  // Forgets the delays, log records and statuses seen so far.
  void ClearRecords();

  base::testing::FakeClock clock_{base::WallTime(std::chrono::milliseconds(1767323045999))};
  std::unique_ptr<TestRelay> relay_;
  std::shared_ptr<const NodeKeys> keys_;
  FakeExec exec_;
  base::testing::TempDir dir_;
  std::unique_ptr<Client> client_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Duration> delays_;          // guarded by mu_
  std::vector<nlohmann::json> logs_;            // guarded by mu_
  std::vector<wire::StatusMessage> statuses_;   // guarded by mu_
  base::CancelFunc cancel_;
  base::Chan<base::Status> result_{1};
  std::jthread run_;
};

}  // namespace quorlet::node::net::testing
