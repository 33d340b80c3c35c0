/*
 * Collects a node's frames on a reader thread and lets the test wait for particular ones. Read
 * appends to frames_ and wakes the waiters; Take scans that list under the same mutex and marks
 * its match in taken_, and the typed waits are built on it. Frames are never removed, so indexes
 * stay valid and Frames can still give the full history.
 */
#include "tests/e2e/relay_end.h"

#include <algorithm>

#include "tests/e2e/trace.h"

namespace quorlet::e2e {

RelayEnd::RelayEnd(std::unique_ptr<node::net::testing::RelayPeer> peer) : peer_(std::move(peer)) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Context());
  // The thread starts last, once the context it reads with is set.
  reader_ = std::thread([this] { Read(); });
}

RelayEnd::~RelayEnd() {
  // Cancelling first ends a pending read; without it the join could wait for a frame that does not
  // come.
  cancel_();
  reader_.join();
}

void RelayEnd::Read() {
  for (;;) {
    // Read without the lock, so that waiters can look at the frames while none arrives.
    base::Result<node::net::Message> msg = peer_->Read(ctx_);
    std::lock_guard lock(mu_);
    if (!msg) {
      ended_ = true;
      cv_.notify_all();
      return;
    }
    Trace("net", "relay", DescribeRelayFrame(msg->data));
    frames_.push_back(std::move(msg->data));
    // One flag per frame at the same index, so both lists grow under one lock.
    taken_.push_back(false);
    cv_.notify_all();
  }
}

bool RelayEnd::Write(const base::Result<base::Bytes>& frame) {
  // A message that could not be encoded counts as a failed send.
  if (!frame) return false;
  std::lock_guard lock(write_mu_);
  // Derived from ctx_, so a write ends by its own limit or when this object is cancelled.
  auto [ctx, cancel] = base::WithTimeout(ctx_, kWait);
  Trace("relay", "net", DescribeRelayFrame(*frame));
  const bool ok = peer_->Write(ctx, node::net::MessageType::kBinary, *frame).has_value();
  cancel();
  return ok;
}

bool RelayEnd::Send(const wire::ControlMessage& msg) {
  return Write(wire::EncodeControlFrame(msg));
}

bool RelayEnd::SendNode(uint8_t type, const SessionID& sid, base::Bytes payload) {
  return Write(wire::EncodeNodeFrame(
      wire::NodeFrame{.type = type, .sid = sid, .payload = std::move(payload)}));
}

bool RelayEnd::Take(const std::function<bool(base::ByteView)>& match,
                    std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Kept across wake-ups, so that each frame is offered to match once. If frames 0 and 1 do not
  // match, the next wake-up starts at 2.
  size_t seen = 0;
  return cv_.wait_for(lock, limit, [&] {
    for (; seen < frames_.size(); ++seen) {
      if (!taken_[seen] && match(frames_[seen])) {
        taken_[seen] = true;
        return true;
      }
    }
    // The end of the connection stops the wait early, but only after the frames already received
    // were searched. A match leaves seen at its index, below the size; an end without one leaves
    // it at the size, which gives false.
    return ended_;
  }) && seen < frames_.size();
}

std::optional<wire::NodeFrame> RelayEnd::AwaitNode(const SessionID& sid,
                                                   std::initializer_list<uint8_t> types,
                                                   std::chrono::milliseconds limit) {
  std::optional<wire::NodeFrame> found;
  Take(
      [&](base::ByteView frame) {
        // The type byte is checked first, so other frames are not decoded.
        if (frame.empty() || std::find(types.begin(), types.end(), frame[0]) == types.end()) {
          return false;
        }
        auto node = wire::DecodeNodeFrame(frame);
        if (!node || node->sid != sid) return false;
        found = std::move(*node);
        return true;
      },
      limit);
  return found;
}

bool RelayEnd::AwaitSessionClosed(const SessionID& sid, const std::string& code) {
  const base::Bytes want(sid.begin(), sid.end());
  return Await<wire::SessionClosedMessage>([&](const wire::SessionClosedMessage& m) {
           return m.sid == want && m.code == code;
         }).has_value();
}

std::vector<base::Bytes> RelayEnd::Frames() {
  std::lock_guard lock(mu_);
  return frames_;
}

bool RelayEnd::AwaitEnd(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return ended_; });
}

}  // namespace quorlet::e2e
