// The relay's end of one node connection: a reader keeps every frame the
// node sends, in order, and the test takes the ones it waits for, so
// status reports and session traffic may interleave freely.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "node/net/ws/testing/test_relay.h"
#include "wire/control.h"
#include "wire/frame.h"

namespace quorlet::e2e {

using SessionID = std::array<uint8_t, 16>;

inline constexpr auto kWait = std::chrono::seconds(20);

class RelayEnd {
 public:
  explicit RelayEnd(std::unique_ptr<node::net::testing::RelayPeer> peer);
  ~RelayEnd();
  RelayEnd(const RelayEnd&) = delete;
  RelayEnd& operator=(const RelayEnd&) = delete;

  bool Send(const wire::ControlMessage& msg);
  bool SendNode(uint8_t type, const SessionID& sid, base::Bytes payload);

  // Takes the first control message of kind T not yet taken that matches.
  template <class T>
  std::optional<T> Await(std::function<bool(const T&)> match = nullptr,
                         std::chrono::milliseconds limit = kWait) {
    std::optional<T> found;
    Take(
        [&](base::ByteView frame) {
          if (frame.empty() || frame[0] != wire::kControlFrameByte) return false;
          auto msg = wire::DecodeControlFrame(frame);
          if (!msg) return false;
          const T* want = std::get_if<T>(&*msg);
          if (want == nullptr || (match && !match(*want))) return false;
          found = *want;
          return true;
        },
        limit);
    return found;
  }
  // Takes the session's first node frame of one of those types not yet taken.
  std::optional<wire::NodeFrame> AwaitNode(const SessionID& sid,
                                           std::initializer_list<uint8_t> types,
                                           std::chrono::milliseconds limit = kWait);
  std::optional<wire::NodeFrame> AwaitNode(const SessionID& sid, uint8_t type,
                                           std::chrono::milliseconds limit = kWait) {
    return AwaitNode(sid, {type}, limit);
  }
  // Takes the node's "session_closed" for `sid` with `code`.
  bool AwaitSessionClosed(const SessionID& sid, const std::string& code);
  // Every control message of kind T received so far, taken or not.
  template <class T>
  std::vector<T> All() {
    std::vector<T> out;
    for (const base::Bytes& frame : Frames()) {
      if (frame.empty() || frame[0] != wire::kControlFrameByte) continue;
      auto msg = wire::DecodeControlFrame(frame);
      if (msg && std::holds_alternative<T>(*msg)) out.push_back(std::get<T>(*msg));
    }
    return out;
  }
  std::vector<base::Bytes> Frames();

  // Waits until the connection has ended.
  bool AwaitEnd(std::chrono::milliseconds limit = kWait);

 private:
  void Read();
  bool Write(const base::Result<base::Bytes>& frame);
  bool Take(const std::function<bool(base::ByteView)>& match, std::chrono::milliseconds limit);

  std::unique_ptr<node::net::testing::RelayPeer> peer_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex write_mu_;  // one write at a time on the websocket
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Bytes> frames_;  // guarded by mu_
  std::vector<bool> taken_;          // guarded by mu_
  bool ended_ = false;               // guarded by mu_
  std::thread reader_;
};

}  // namespace quorlet::e2e
