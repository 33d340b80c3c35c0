// One authenticated relay connection: its tasks, the frame reader and the
// trust exchange with the relay.
#include <functional>
#include <thread>
#include <variant>

#include "base/codec.h"
#include "node/net/relay/relay_client.h"
#include "wire/frame.h"

namespace quorlet::node::net {

// Takes over what the relay said at authentication. The state is saved once for the connection
// itself and a second time only when AdoptAdvertised reports that the address list changed.
void Client::AcceptAuthOK(const std::string& address, const wire::AuthOKMessage& ok) {
  {
    std::lock_guard lock(mu_);
    connected_ = true;
    latest_version_ = ok.latest_version;
  }
  // Zero means the relay gave no time, and the skew measured earlier then stays as it was.
  if (ok.server_time != 0) SetClockSkew(ok.server_time);
  status_->EvaluateMinVersion(ok.min_version);
  if (!ok.latest_version.empty()) status_->SetLatestVersion(ok.latest_version);
  SaveState();
  cfg_.logger.Info("relay connected", {{"addr", address}});
  if (AdoptAdvertised(ok.central_addrs)) {
    base::Attr addrs("central_addrs", std::vector<std::string>{});
    {
      // Copies the list under the lock, so the logging below runs without holding it.
      std::lock_guard lock(mu_);
      addrs.value = central_addrs_;
    }
    cfg_.logger.Info("central addresses updated", {addrs});
    SaveState();
  }
  // Reset here, after the relay has accepted the node: a dial that succeeds but is then refused
  // does not reach this line.
  backoff_->Reset();
  if (cfg_.on_connected) cfg_.on_connected();
}

// Reads on the calling thread until the connection fails and returns that error; writing, status
// reports and version checks run beside it. The tasks use outbox, a local of this function, so
// they must all have ended before it returns.
base::Error Client::Serve(const base::Context& ctx, WebSocketConn& ws,
                          const wire::AuthOKMessage& ok) {
  auto [conn, cancel] = base::WithCancel(ctx);
  Outbox outbox(conn, cancel, ws);
  outbox.StartWriter();
  std::function<void()> detach;
  if (sessions_) {
    detach = sessions_->Attach([&outbox](const base::Context& send_ctx, base::ByteView frame) {
      return outbox.Send(send_ctx, base::Bytes(frame.begin(), frame.end()));
    });
  }
  // Comes before the first status on purpose: a node in step records its sync now and so can
  // report itself unrestricted at once, while one that is behind has its fetch queued first.
  SyncOrFetch(conn, outbox, ok.trust_head);
  // The period counts from the first status. Read before it is queued: a
  // relay that has the status may already move the clock on.
  const base::SteadyTime first_tick = clock_.Steady() + cfg_.status_interval;
  SendStatus(outbox);
  std::jthread reporter(
      [this, conn = conn, &outbox, first_tick] { ReportStatus(conn, outbox, first_tick); });
  std::jthread checker;
  if (cfg_.version_checker != nullptr) {
    checker = std::jthread([this, conn = conn] { VersionCheckLoop(conn); });
  }
  base::Error err = ReadFrames(conn, ws, outbox);
  // The read can fail while ctx is still live, so the tasks have to be told to stop. Without this
  // the joins below could wait forever.
  cancel();
  outbox.Join();
  reporter.join();
  // The thread exists only with a version checker configured, and joining an empty one throws.
  if (checker.joinable()) checker.join();
  // Session tasks still sending fail at once: the connection has ended.
  if (detach) detach();
  return err;
}

// Returns only when a read fails. A frame that does not decode is dropped and the connection goes
// on.
base::Error Client::ReadFrames(const base::Context& conn, WebSocketConn& ws, Outbox& outbox) {
  for (;;) {
    base::Result<Message> msg = ws.Read(conn);
    if (!msg) return msg.error();
    if (msg->type != MessageType::kBinary) continue;
    // An empty message also takes this branch, which keeps data[0] from being read out of range.
    if (msg->data.empty() || msg->data[0] == wire::kControlFrameByte) {
      base::Result<wire::ControlMessage> control = wire::DecodeControlFrame(msg->data);
      if (control) HandleControl(conn, outbox, std::move(*control));
      continue;
    }
    if (!sessions_) continue;
    base::Result<wire::NodeFrame> frame = wire::DecodeNodeFrame(msg->data);
    if (frame) sessions_->HandleFrame(conn, std::move(*frame));
  }
}

void Client::HandleControl(const base::Context& conn, Outbox& outbox, wire::ControlMessage msg) {
  if (std::holds_alternative<wire::SessionOpenMessage>(msg) ||
      std::holds_alternative<wire::SessionClosedMessage>(msg)) {
    if (sessions_) sessions_->HandleControl(conn, msg);
  } else if (auto* append = std::get_if<wire::TrustAppendMessage>(&msg)) {
    if (append->entries.empty()) return;
    std::vector<base::Bytes> entries;
    entries.reserve(append->entries.size());
    for (const std::string& entry : append->entries) entries.push_back(base::ToBytes(entry));
    // Applying a batch counts as a sync. The status below goes out either way, so the relay also
    // hears about a failed batch.
    if (trust_.ApplyTrust(conn, entries)) RecordSync(conn);
    SendStatus(outbox);
  } else if (auto* head = std::get_if<wire::TrustHeadMessage>(&msg)) {
    SyncOrFetch(conn, outbox, head->head);
  }
}

// The relay's head arrives as raw bytes and is encoded to base64url, the form the node keeps its
// own in. Equal heads record a sync and send nothing.
void Client::SyncOrFetch(const base::Context& conn, Outbox& outbox, base::ByteView relay_head) {
  const std::string relay = base::EncodeBase64URL(relay_head);
  const TrustPosition node = status_->Head();
  // An empty head is never in step: a node without one fetches from 0.
  if (!node.head.empty() && node.head == relay) {
    RecordSync(conn);
    return;
  }
  // The next entry the node lacks: 3 for a node at sequence 2, 1 for one holding just the genesis,
  // 0 for one without a head.
  const uint64_t from = node.seq == 0 && node.head.empty() ? 0 : node.seq + 1;
  (void)outbox.Queue(wire::TrustFetchMessage{.from_seq = from});
}

// The time is read once, so the status and the execution daemon get the same instant. A failed
// Sync call is ignored and the state is saved regardless.
void Client::RecordSync(const base::Context& ctx) {
  const base::WallTime now = clock_.Now();
  status_->SetLastSync(now);
  (void)exec_.Sync(ctx, now);
  SaveState();
}

void Client::SendStatus(Outbox& outbox) {
  const StatusSnapshot snapshot = status_->Snapshot(clock_);
  const wire::StatusMessage msg{
      .version = snapshot.version,
      .clock_skew_ms = snapshot.clock_skew_ms,
      .restricted = snapshot.restricted,
      .forked = snapshot.forked,
  };
  // The callback runs once the message is queued, which does not mean it has been written to the
  // socket.
  if (outbox.Queue(msg) && cfg_.on_status_sent) cfg_.on_status_sent(msg);
}

}  // namespace quorlet::node::net
