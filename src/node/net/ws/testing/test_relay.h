// A scriptable websocket relay on 127.0.0.1 for tests: it accepts
// connections, keeps each upgrade request for inspection, and lets the test
// read, send and close on every accepted connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "node/net/ws/websocket_conn.h"

namespace quorlet::node::net::testing {

struct UpgradeRequest {
  std::string method;
  std::string target;
  // In the order they arrived, names as the client wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct CloseFrame {
  uint16_t code = 0;
  std::string reason;
};

// One accepted connection. Its calls block until done or until ctx ends;
// once the relay is gone they only end with ctx.
class RelayPeer {
 public:
  virtual ~RelayPeer() = default;
  virtual const UpgradeRequest& Request() const = 0;
  // The server name the client sent over TLS; empty without one.
  virtual const std::string& ServerName() const = 0;
  // A close frame from the client fails the read with CloseError.
  virtual base::Result<Message> Read(const base::Context& ctx) = 0;
  virtual base::Status Write(const base::Context& ctx, MessageType type,
                             base::ByteView data) = 0;
  virtual base::Status Close(const base::Context& ctx, uint16_t code,
                             std::string_view reason) = 0;
  // The client's close frame, once a read met it.
  virtual std::optional<CloseFrame> ClientClose() const = 0;
  // Waits until reads have met (and answered) n pings from the client in
  // all; false when ctx ends first. Only a peer that reads answers pings.
  virtual bool AwaitPings(const base::Context& ctx, size_t n) = 0;
  // Waits until reads have met n pongs from the client in all.
  virtual bool AwaitPongs(const base::Context& ctx, size_t n) = 0;
  virtual base::Status Ping(const base::Context& ctx, std::string_view payload) = 0;
  virtual base::Status Pong(const base::Context& ctx, std::string_view payload) = 0;
  // Bytes as they are, beneath the websocket's framing: a frame in pieces.
  virtual base::Status WriteRaw(const base::Context& ctx, base::ByteView bytes) = 0;
};

class TestRelay {
 public:
  struct Options {
    // With both set the relay speaks TLS with this certificate.
    std::string cert_pem;
    std::string key_pem;
    // False: take the upgrade request and never answer it.
    bool answer_upgrade = true;
  };

  static base::Result<std::unique_ptr<TestRelay>> Start(const Options& options);
  ~TestRelay();

  uint16_t Port() const;
  // "ws://" or "wss://", host, the port, path.
  std::string URL(std::string_view host = "127.0.0.1", std::string_view path = "/v1/node") const;

  // The next connection whose upgrade request has arrived (and was answered,
  // unless the relay does not answer).
  base::Result<std::unique_ptr<RelayPeer>> Accept(const base::Context& ctx);

  struct Impl;

 private:
  explicit TestRelay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorlet::node::net::testing
