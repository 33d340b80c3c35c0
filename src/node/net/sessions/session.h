// One admitted device session of the network daemon: its task runs the
// handshake, then decrypts the device's frames and dispatches them, with
// request workers on channel 0 and one worker per open odd channel. All it
// sends goes one way: encode, throttle, encrypt, frame, relay.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "base/task_group.h"
#include "node/net/exec_client.h"
#include "node/net/sessions/session_channel.h"
#include "node/net/sessions/session_config.h"
#include "node/net/sessions/throttle.h"
#include "noisex/transport.h"
#include "secret/secret.h"
#include "wire/transport.h"
#include "wire/value.h"

namespace quorlet::node::net {

inline constexpr size_t kInboxFrames = 64;
inline constexpr size_t kMaxChannels = 32;
inline constexpr size_t kMaxRequests = 8;
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// For closing the exec connection and for telling the end.
inline constexpr auto kTeardownTimeout = std::chrono::seconds(10);

class SessionManager;

class Session {
 public:
  // The context keeps nothing of the reader's cancellation: a session ends
  // only through its own end.
  Session(SessionManager& manager, const SessionID& id, FrameSender out,
          const base::Context& reader_ctx, ReleaseFunc release);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session task; tears the session down on every way out.
  void Run(base::Bytes message1);

  // The first non-empty code decides how the session ends and whether the
  // device and relay are told; every end cancels.
  void End(const std::string& code, bool shout);
  // Ends without a code of its own.
  void Cancel();

  // Queues a transport frame's payload, waiting while the inbox is full
  // until ctx or the session ends (then the payload is dropped).
  void Deliver(const base::Context& ctx, base::Bytes payload);

  const std::string& Device() const { return device_; }  // under the manager's lock

 private:
  base::Result<std::unique_ptr<noisex::Transport>> Handshake(base::ByteView message1);
  void Receive();
  void Teardown();
  void Warn(std::string_view msg, std::string_view kind) const;

  // session_send.cpp
  base::Status Send(uint64_t c, std::string_view t, wire::Value d);
  void SendClose(uint64_t c);

  // session_channels.cpp
  void Dispatch(wire::TransportMessage& msg);
  void DispatchStream(wire::TransportMessage& msg);
  std::shared_ptr<Channel> OpenChannelFor(uint64_t c);
  void OpenChannel(uint64_t c, const wire::Value& d);
  void RemoveChannel(uint64_t c, const std::shared_ptr<Channel>& ch);
  void RunTerminal(uint64_t c, const wire::Value& d, const std::shared_ptr<Channel>& ch);
  // Serves the channel's queue until the session or the output pump ends,
  // or the device closes the channel.
  void TerminalLoop(uint64_t c, const std::shared_ptr<Channel>& ch, const base::Context& wake,
                    std::atomic<bool>& detached);
  void PumpOutput(uint64_t c, const std::shared_ptr<base::Chan<TermEvent>>& events,
                  const std::atomic<bool>& detached);

  // session_requests.cpp
  void Rpc(wire::Map request);
  void ServeRequest(wire::Map request);
  base::Status PushTrust(const base::Context& ctx, const wire::Value& p);

  SessionManager& m_;
  const SessionID id_;
  const secret::Secret sid_;  // unpadded base64url of id_
  const FrameSender out_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  ReleaseFunc release_;
  base::Chan<base::Bytes> inbox_{kInboxFrames};  // closed when the session ends
  Throttle rate_;
  // Set by the session task before any worker starts; closed at teardown.
  std::unique_ptr<noisex::Transport> transport_;
  std::shared_ptr<ExecSession> exec_;
  std::string device_;  // guarded by the manager's mu_

  std::mutex ch_mu_;                                       // never held while waiting or sending
  std::map<uint64_t, std::shared_ptr<Channel>> channels_;  // guarded by ch_mu_
  base::TaskGroup workers_;  // channel workers, their output pumps, request workers
  base::Chan<char> rpc_slots_{kMaxRequests};  // one place per request in flight

  std::mutex end_mu_;
  std::string end_code_;    // guarded by end_mu_
  bool end_shout_ = false;  // guarded by end_mu_
};

}  // namespace quorlet::node::net
