/*
 * Turns raw frames into short labels and session ids, and records what a sender was given so that
 * tests can look back over it. The sender appends under mu_ and wakes the waiters on cv_, which
 * run their predicate over the whole record, so a frame sent before the wait began counts too.
 * Nothing removes a recorded frame, so positions in the record stay valid. The sender holds a
 * pointer to its relay and must not be called after the relay is gone.
 */
#include "node/net/sessions/testing/fake_relay.h"

#include <algorithm>

#include "node/net/sessions/testing/fake_exec_sessions.h"
#include "wire/close_payload.h"
#include "wire/frame.h"

namespace quorlet::node::net::testing {

std::string DescribeFrame(base::ByteView frame) {
  if (!frame.empty() && frame[0] == wire::kControlFrameByte) {
    auto msg = wire::DecodeControlFrame(frame);
    if (!msg) return "relay:undecodable";
    if (const auto* closed = std::get_if<wire::SessionClosedMessage>(&*msg)) {
      return "relay:session_closed:" + closed->code;
    }
    return "relay:other";
  }
  auto node = wire::DecodeNodeFrame(frame);
  if (!node) return "undecodable";
  switch (node->type) {
    case wire::kFrameHandshake2:
      return "hs2";
    case wire::kFrameTransport:
      return "data";
    case wire::kFrameClose: {
      auto payload = wire::DecodeClosePayload(node->payload);
      return "close:" + (payload ? payload->code : std::string("?"));
    }
    default:
      return "type" + std::to_string(node->type);
  }
}

// A frame that names no session gives the all-zero id: an empty or short one, an undecodable
// control frame, another control message, or a sid of the wrong length.
SessionID FrameSession(base::ByteView frame) {
  SessionID id{};
  if (!frame.empty() && frame[0] == wire::kControlFrameByte) {
    auto msg = wire::DecodeControlFrame(frame);
    const auto* closed = msg ? std::get_if<wire::SessionClosedMessage>(&*msg) : nullptr;
    if (closed != nullptr && closed->sid.size() == id.size()) {
      std::copy(closed->sid.begin(), closed->sid.end(), id.begin());
    }
    return id;
  }
  // Byte 0 is the type and bytes 1 to 16 are the id, so fewer than 17 bytes cannot hold one.
  if (frame.size() >= 17) std::copy(frame.begin() + 1, frame.begin() + 17, id.begin());
  return id;
}

FrameSender FakeRelay::Sender() {
  return [this](const base::Context& ctx, base::ByteView frame) -> base::Status {
    Q_TRY(ctx.Err());
    std::lock_guard lock(mu_);
    if (gone_) return base::Fail(kErrRelayGone);
    frames_.emplace_back(frame.begin(), frame.end());
    cv_.notify_all();
    return base::Ok();
  };
}

void FakeRelay::Disconnect() {
  std::lock_guard lock(mu_);
  gone_ = true;
}

std::vector<base::Bytes> FakeRelay::Frames() {
  std::lock_guard lock(mu_);
  return frames_;
}

std::vector<std::string> FakeRelay::Described(const SessionID& id) {
  std::vector<std::string> out;
  for (const base::Bytes& frame : Frames()) {
    if (FrameSession(frame) == id) out.push_back(DescribeFrame(frame));
  }
  return out;
}

bool FakeRelay::WaitFor(const std::function<bool(const std::vector<base::Bytes>&)>& pred) {
  std::unique_lock lock(mu_);
  // pred runs with mu_ held, so it must use the frames it is given; calling Frames() or
  // Described() from it would lock mu_ twice.
  return cv_.wait_for(lock, kGuard, [&] { return pred(frames_); });
}

bool FakeRelay::WaitForCount(const SessionID& id, size_t n) {
  return WaitFor([&](const std::vector<base::Bytes>& frames) {
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [&](const auto& f) {
             return FrameSession(f) == id;
           })) >= n;
  });
}

}  // namespace quorlet::node::net::testing
