#include "node/net/sessions/session_manager.h"

#include <utility>
#include <vector>

#include "node/net/sessions/notify_closed.h"

namespace quorlet::node::net {
namespace {

SessionConfig Completed(SessionConfig cfg) {
  if (!cfg.limiter) {
    cfg.limiter = NewSessionLimiter(kDefaultSessionsPerNode, kDefaultSessionsPerAccount);
  }
  if (!cfg.logger) cfg.logger = base::Logger::Stderr();
  if (cfg.open_ttl <= base::Duration::zero()) cfg.open_ttl = kDefaultOpenTTL;
  return cfg;
}

}  // namespace

base::Result<std::unique_ptr<SessionManager>> NewSessionManager(SessionConfig cfg) {
  if (cfg.node.empty() || cfg.trust == nullptr || cfg.exec == nullptr || !cfg.status ||
      cfg.clock == nullptr) {
    return base::Fail(kErrIncompleteSessionConfig);
  }
  if (cfg.static_key.Public() == crypto::X25519Key{}) return base::Fail(kErrMissingStaticKey);
  return std::unique_ptr<SessionManager>(new SessionManager(Completed(std::move(cfg))));
}

SessionManager::SessionManager(SessionConfig cfg) : cfg_(std::move(cfg)), logger_(*cfg_.logger) {}

SessionManager::~SessionManager() { Detach(); }

void SessionManager::Warn(std::string_view msg, std::string_view kind) const {
  logger_.Warn(msg, {{"kind", kind}});
}

std::function<void()> SessionManager::Attach(FrameSender send) {
  std::lock_guard lock(mu_);
  send_ = std::move(send);
  return [this] { Detach(); };
}

void SessionManager::Detach() {
  std::vector<std::shared_ptr<Session>> dropped;
  {
    std::lock_guard lock(mu_);
    send_ = nullptr;
    for (auto& [id, open] : pending_) open.release();
    pending_.clear();
    for (auto& [id, session] : active_) dropped.push_back(session);
  }
  for (const auto& session : dropped) session->Cancel();
  tasks_.Wait();
}

void SessionManager::HandleControl(const base::Context& ctx, const wire::ControlMessage& msg) {
  if (const auto* open = std::get_if<wire::SessionOpenMessage>(&msg)) {
    SessionID id;
    if (open->sid.size() != id.size()) return;
    std::copy(open->sid.begin(), open->sid.end(), id.begin());
    Open(ctx, id);
  } else if (const auto* closed = std::get_if<wire::SessionClosedMessage>(&msg)) {
    SessionID id;
    if (closed->sid.size() != id.size()) return;
    std::copy(closed->sid.begin(), closed->sid.end(), id.begin());
    RelayClosed(id);
  }
}

void SessionManager::Open(const base::Context& ctx, const SessionID& id) {
  const base::SteadyTime now = cfg_.clock->Steady();
  std::unique_lock lock(mu_);
  SweepLocked(now);
  if (active_.contains(id)) {
    lock.unlock();
    Warn("session open ignored", "session_replay");
    return;
  }
  if (pending_.contains(id) || seen_.contains(id)) {
    lock.unlock();
    Reject(ctx, id, "session_replay", "session_replay");
    return;
  }
  if (seen_.size() >= kMaxSeen) {
    lock.unlock();
    Reject(ctx, id, "session_limit", "sid_records");
    return;
  }
  base::Result<ReleaseFunc> release = cfg_.limiter->Acquire(cfg_.node, cfg_.account);
  if (!release) {
    lock.unlock();
    const bool node = base::Is(release.error(), kErrNodeSessionLimit);
    Reject(ctx, id, "session_limit", node ? "node_limit" : "account_limit");
    return;
  }
  seen_[id] = now;
  pending_[id] = PendingOpen{now, std::move(*release)};
}

void SessionManager::SweepLocked(base::SteadyTime now) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second.at > cfg_.open_ttl || it->second.at > now) {
      it->second.release();
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = seen_.begin(); it != seen_.end();) {
    const bool live = active_.contains(it->first) || pending_.contains(it->first);
    if (!live && it->second <= now && now - it->second >= kSeenFor) {
      it = seen_.erase(it);
    } else {
      ++it;
    }
  }
}

void SessionManager::HandleFrame(const base::Context& ctx, wire::NodeFrame frame) {
  switch (frame.type) {
    case wire::kFrameHandshake1:
      Message1(ctx, std::move(frame));
      return;
    case wire::kFrameTransport:
      // The wait for room happens outside mu_.
      if (std::shared_ptr<Session> session = ActiveSession(frame.sid)) {
        session->Deliver(ctx, std::move(frame.payload));
      }
      return;
    case wire::kFrameClose:
      DeviceClosed(frame.sid);
      return;
    default:
      if (std::shared_ptr<Session> session = ActiveSession(frame.sid)) {
        session->End("session_protocol", true);
      }
      return;
  }
}

void SessionManager::Message1(const base::Context& ctx, wire::NodeFrame frame) {
  const SessionID& id = frame.sid;
  const base::SteadyTime now = cfg_.clock->Steady();
  std::unique_lock lock(mu_);
  if (auto it = active_.find(id); it != active_.end()) {
    std::shared_ptr<Session> session = it->second;
    lock.unlock();
    Warn("session rejected", "session_replay");
    session->End("session_protocol", true);
    return;
  }
  if (auto it = pending_.find(id); it != pending_.end()) {
    PendingOpen open = std::move(it->second);
    pending_.erase(it);
    if (now - open.at > cfg_.open_ttl || open.at > now) {
      lock.unlock();
      open.release();
      Reject(ctx, id, "session_expired", "open_expired");
      return;
    }
    if (!send_) {
      lock.unlock();
      open.release();
      return;
    }
    auto session = std::make_shared<Session>(*this, id, send_, ctx, std::move(open.release));
    active_[id] = session;
    // Started under mu_, so a detach cannot miss the task.
    tasks_.Go([session, message1 = std::move(frame.payload)]() mutable {
      session->Run(std::move(message1));
    });
    return;
  }
  const bool remembered = seen_.contains(id);
  lock.unlock();
  if (remembered) {
    Reject(ctx, id, "session_replay", "session_replay");
  } else {
    Reject(ctx, id, "session_rejected", "no_session_open");
  }
}

std::shared_ptr<Session> SessionManager::ForgetPendingLocked(const SessionID& id) {
  if (auto it = pending_.find(id); it != pending_.end()) {
    it->second.release();
    pending_.erase(it);
  }
  auto it = active_.find(id);
  return it == active_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> SessionManager::ActiveSession(const SessionID& id) {
  std::lock_guard lock(mu_);
  auto it = active_.find(id);
  return it == active_.end() ? nullptr : it->second;
}

void SessionManager::DeviceClosed(const SessionID& id) {
  std::lock_guard lock(mu_);
  if (std::shared_ptr<Session> session = ForgetPendingLocked(id)) {
    session->End("session_closed", false);
  }
}

void SessionManager::RelayClosed(const SessionID& id) {
  std::lock_guard lock(mu_);
  if (std::shared_ptr<Session> session = ForgetPendingLocked(id)) session->Cancel();
}

void SessionManager::TrustChanged(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  for (auto& [id, session] : active_) {
    const std::string& device = session->Device();
    if (device.empty()) continue;
    if (!cfg_.trust->ActiveDevice(ctx, device)) session->End("revoked", true);
  }
}

void SessionManager::Reject(const base::Context& ctx, const SessionID& id, std::string_view code,
                            std::string_view kind) {
  Warn("session rejected", kind);
  FrameSender sender;
  {
    std::lock_guard lock(mu_);
    sender = send_;
  }
  if (sender) NotifyClosed(ctx, sender, code, id);
}

void SessionManager::Remove(const SessionID& id, const Session* session) {
  std::lock_guard lock(mu_);
  auto it = active_.find(id);
  if (it != active_.end() && it->second.get() == session) active_.erase(it);
}

}  // namespace quorlet::node::net
