/*
 * Times the answer to a device's first handshake message and splits off the part spent in
 * admission. Start wires a session manager to the loaded trust chain, to a fake relay that
 * collects its frames, and to the exec client through a wrapper that clocks each Begin. OpenOnce
 * then plays the device: it hands the manager the open and message 1, waits for the relay to hold
 * a frame for that id, and subtracts the wrapper's last reading from the total. That reading is a
 * single slot, so sessions must be opened one after another.
 */
#include "local_responder.h"

#include <atomic>
#include <cerrno>
#include <chrono>

#include "acting_as.h"
#include "base/format.h"
#include "cmd/quorlet/daemon/net_daemon.h"
#include "crypto/random.h"
#include "noisex/key_pair.h"
#include "noisex/testing/initiator.h"
#include "sig/sig.h"
#include "wire/close_payload.h"
#include "wire/frame.h"

namespace quorlet::bench {

using Clock = std::chrono::steady_clock;

class TimedAdmissions final : public node::net::ExecSessions {
 public:
  explicit TimedAdmissions(node::net::ExecSessions& next) : next_(next) {}

  base::Result<node::net::ExecAdmission> Begin(const base::Context& ctx, const secret::Secret& sid,
                                               const secret::Secret& session_open,
                                               const noisex::Claims& claims) override {
    // The reading covers the whole call below, socket round trip included, and is stored whether
    // the admission succeeded or was refused.
    const Clock::time_point start = Clock::now();
    auto admitted = next_.Begin(ctx, sid, session_open, claims);
    last_.store(std::chrono::duration<double>(Clock::now() - start).count());
    return admitted;
  }
  // Seconds of the last admission; read once its session answered.
  double Last() const { return last_.load(); }

 private:
  node::net::ExecSessions& next_;
  std::atomic<double> last_{0};
};

LocalResponder::LocalResponder(e2e::Workspace& workspace) : workspace_(workspace) {}

base::Result<std::unique_ptr<LocalResponder>> LocalResponder::Start(e2e::Workspace& workspace,
                                                                    const cmd::ServiceUser& user) {
  std::unique_ptr<LocalResponder> r(new LocalResponder(workspace));
  const node::net::NodeKeys& keys = workspace.NodeKeys();
  Q_ASSIGN_OR_RETURN(r->chain_, cmd::LoadNetTrust(workspace.Paths().net_trust,
                                                  workspace.Host().State().workspace, &r->clock_));
  r->trust_ = std::make_unique<noisex::TrustReaderOf<trust::Chain>>(*r->chain_);
  r->exec_ = node::net::NewIPCClient(workspace.Paths().socket);
  // The init-capture takes the current dialer before SetDialer replaces it, so the new one wraps
  // the old instead of calling itself. Connecting happens while the ActingAs object is in scope.
  r->exec_->SetDialer([dial = r->exec_->CurrentDialer(),
                       user](const base::Context& ctx) -> base::Result<base::UniqueFd> {
    ActingAs as(user);
    if (!as.Ok()) {
      return base::Fail(base::Errorf("act as the service account: %w", base::Error::Errno(errno)));
    }
    return dial(ctx);
  });
  r->admissions_ = std::make_unique<TimedAdmissions>(r->exec_->Sessions());
  Q_ASSIGN_OR_RETURN(noisex::KeyPair static_key, noisex::ImportKey(keys.nxk));
  // Taken once: the status callback keeps this copy, so each handshake reports the sequence and
  // head the chain had at Start.
  const trust::State trust = r->chain_->Snapshot();
  node::net::SessionConfig cfg{
      .node = keys.node_id,
      .static_key = std::move(static_key),
      .trust = r->trust_.get(),
      .exec = r->admissions_.get(),
      .status =
          [trust] {
            return node::net::HandshakeStatus{.trust_seq = static_cast<uint64_t>(trust.seq),
                                              .trust_head = trust.head};
          },
      .logger = base::Logger::Stderr(base::Level::kWarn),
      .clock = &r->clock_,
  };
  Q_ASSIGN_OR_RETURN(r->manager_, node::net::NewSessionManager(std::move(cfg)));
  r->detach_ = r->manager_->Attach(r->relay_.Sender());
  return r;
}

LocalResponder::~LocalResponder() {
  // Empty when Start failed before Attach. Otherwise it runs while the manager and relay are both
  // still alive, since members are destroyed after this body.
  if (detach_) detach_();
}

base::Result<LocalResponder::Times> LocalResponder::OpenOnce() {
  const node::net::NodeKeys& keys = workspace_.NodeKeys();
  const noisex::testing::TestDevice& device = workspace_.Device();
  node::net::SessionID id{};
  Q_TRY(crypto::RandomBytes(id));
  Q_ASSIGN_OR_RETURN(
      auto initiator,
      noisex::testing::Initiator::New(device, keys.node_id, keys.public_x25519, sig::Encode(id)));
  Q_ASSIGN_OR_RETURN(base::Bytes message1, initiator->WriteOpen(std::chrono::system_clock::now()));
  Q_ASSIGN_OR_RETURN(base::Bytes close, wire::EncodeClosePayload("closed", "bye"));
  const base::Context ctx;

  // The random id, the signed message 1 and the close payload are made before this point, so their
  // cost stays out of the result.
  const Clock::time_point start = Clock::now();
  manager_->HandleControl(ctx,
                          wire::SessionOpenMessage{base::Bytes(id.begin(), id.end()), device.id});
  manager_->HandleFrame(ctx, wire::NodeFrame{wire::kFrameHandshake1, id, std::move(message1)});
  // The session's first frame is message 2, or the close of a refusal.
  const bool answered = relay_.WaitForCount(id, 1);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!answered) return base::Fail(base::Error("no answer to message 1"));
  const std::string first = relay_.Described(id).front();
  if (first != "hs2") return base::Fail(base::Errorf("message 1 refused: %s", first));
  manager_->HandleFrame(ctx, wire::NodeFrame{wire::kFrameClose, id, std::move(close)});
  // For example, 5 ms in total with 3 ms inside Begin gives a handshake of 2 ms.
  const double admission = admissions_->Last();
  return Times{seconds - admission, admission};
}

}  // namespace quorlet::bench
