// The network daemon's device sessions. The relay announces a session and
// the device opens it with Noise message 1; the manager decides which
// announcements and message-1 frames it admits, limits how many sessions
// live at once, starts a task for each admitted one and ends sessions on
// either side's close, on protocol errors, on revocation and when the relay
// connection goes. Every refusal, and every end it causes for a protocol,
// handshake or trust reason, is told to the device and to the relay.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "base/task_group.h"
#include "node/net/sessions/session.h"
#include "node/net/sessions/session_config.h"
#include "wire/control.h"
#include "wire/frame.h"

namespace quorlet::node::net {

inline const base::Error kErrIncompleteSessionConfig{"net: incomplete session configuration"};
inline const base::Error kErrMissingStaticKey{"net: missing node static key"};

// An announced ID is remembered this long, and at most this many at once.
inline constexpr auto kSeenFor = std::chrono::seconds(600);
inline constexpr size_t kMaxSeen = 4096;

class SessionManager {
 public:
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;
  // Drops every session as a detach does.
  ~SessionManager();

  // Attaches the sender of one relay connection; the function returned
  // detaches it, drops every session without telling anyone and returns
  // once all session tasks have ended.
  std::function<void()> Attach(FrameSender send);
  // Takes "session_open" and "session_closed"; ignores the rest.
  void HandleControl(const base::Context& ctx, const wire::ControlMessage& msg);
  // A full inbox makes this wait: the back-pressure of a slow session.
  void HandleFrame(const base::Context& ctx, wire::NodeFrame frame);
  // Ends, "revoked", each session whose device is no longer active.
  void TrustChanged(const base::Context& ctx);

 private:
  friend class Session;
  friend base::Result<std::unique_ptr<SessionManager>> NewSessionManager(SessionConfig cfg);

  struct PendingOpen {
    base::SteadyTime at;
    ReleaseFunc release;
  };

  explicit SessionManager(SessionConfig cfg);

  void Open(const base::Context& ctx, const SessionID& id);
  void SweepLocked(base::SteadyTime now);
  void Message1(const base::Context& ctx, wire::NodeFrame frame);
  void DeviceClosed(const SessionID& id);
  void RelayClosed(const SessionID& id);
  // Drops the pending open of id and gives its active session; under mu_.
  std::shared_ptr<Session> ForgetPendingLocked(const SessionID& id);
  std::shared_ptr<Session> ActiveSession(const SessionID& id);
  void Detach();
  void Reject(const base::Context& ctx, const SessionID& id, std::string_view code,
              std::string_view kind);
  // Removes the session's entry if it is still this session.
  void Remove(const SessionID& id, const Session* session);
  void Warn(std::string_view msg, std::string_view kind) const;

  const SessionConfig cfg_;
  const base::Logger logger_;

  // Under mu_ may be taken: the limiter's lock, the trust copy's read lock
  // and a session's end lock; none of them is held while taking mu_.
  std::mutex mu_;
  FrameSender send_;                                      // guarded by mu_
  std::map<SessionID, PendingOpen> pending_;              // guarded by mu_
  std::map<SessionID, std::shared_ptr<Session>> active_;  // guarded by mu_
  std::map<SessionID, base::SteadyTime> seen_;            // guarded by mu_; when announced
  base::TaskGroup tasks_;                                 // session tasks
};

base::Result<std::unique_ptr<SessionManager>> NewSessionManager(SessionConfig cfg);

}  // namespace quorlet::node::net
