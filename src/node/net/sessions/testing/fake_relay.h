// The relay connection's side of the session manager in tests: a sender
// that records every frame in order, refusing, as the real one does, once
// the caller's context has ended or the connection is gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "node/net/sessions/session_config.h"

namespace quorlet::node::net::testing {

inline const base::Error kErrRelayGone{"fake relay: connection ended"};

// "relay:<type>:<code>" for a control frame, "close:<code>" for a node
// frame of type 4, "hs2" and "data" for types 2 and 3.
std::string DescribeFrame(base::ByteView frame);

class FakeRelay {
 public:
  FrameSender Sender();
  // Every later send fails.
  void Disconnect();

  std::vector<base::Bytes> Frames();
  // The descriptions of the frames for one session, in order.
  std::vector<std::string> Described(const SessionID& id);
  // Waits (in real time, as a guard) until pred holds for the frames.
  bool WaitFor(const std::function<bool(const std::vector<base::Bytes>&)>& pred);
  // Waits until at least n frames of that session were sent.
  bool WaitForCount(const SessionID& id, size_t n);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Bytes> frames_;  // guarded by mu_
  bool gone_ = false;                // guarded by mu_
};

// The session a frame belongs to.
SessionID FrameSession(base::ByteView frame);

}  // namespace quorlet::node::net::testing
