/*
 * Runs a WebSocket server on loopback whose connections a test steers by hand. One I/O thread owns
 * all the socket work: AcceptLoop takes connections, and Serve carries each through the optional
 * TLS handshake, the HTTP request and the optional upgrade, then queues it as a Peer for Accept.
 * Peer methods run on the test's threads; they post an operation to the I/O thread and wait for
 * its Outcome. Core is shared by the relay and its peers, so a peer may outlive the relay, but
 * after the relay stops no posted operation runs any more.
 */
#include "node/net/ws/testing/test_relay.h"

#include <openssl/ssl.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <thread>
#include <type_traits>

#include "base/chan.h"
#include "base/format.h"

namespace quorlet::node::net::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using beast::error_code;

base::Error FromCode(std::string_view op, const error_code& ec) {
  return base::Errorf("test relay: %s: %s", op, ec.message());
}

// The relay's I/O thread; shared with its peers so their sockets never
// outlive the io_context.
struct Core {
  asio::io_context ioc{1};
  // Keeps run() from returning while there is nothing to do, as is the case before the accept loop
  // is spawned.
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  std::thread thread;

  // Started in the body, when ioc and work are already built, because the thread uses ioc at once.
  Core() {
    thread = std::thread([this] { ioc.run(); });
  }
  // May be called twice, by the relay and again by the destructor: after the join the thread is no
  // longer joinable and the second call returns.
  void Stop() {
    if (!thread.joinable()) return;
    work.reset();
    ioc.stop();
    thread.join();
  }
  ~Core() { Stop(); }
};

template <bool kTls>
struct PeerState {
  using Next = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  // The constraints leave one constructor per transport: the TLS stream needs the context, while
  // the plain one accepts the same arguments and ignores it, so Serve can construct both alike.
  PeerState(tcp::socket socket, ssl::context* tls)
    requires kTls
      : ws(beast::tcp_stream(std::move(socket)), *tls) {}
  PeerState(tcp::socket socket, ssl::context*)
    requires(!kTls)
      : ws(beast::tcp_stream(std::move(socket))) {}

  websocket::stream<Next> ws;
  beast::flat_buffer http_buffer;
  UpgradeRequest request;
  // The name the client asked for in its TLS handshake (SNI); stays empty on a plain connection or
  // when the client sent none.
  std::string server_name;
  // One item per ping a read met; Beast answers each on its own.
  base::Chan<bool> pings{1024};
  // One item per pong a read met.
  base::Chan<bool> pongs{1024};
};

// One operation's outcome, filled on the I/O thread before `done` is set.
struct Outcome {
  base::Event done;
  error_code ec;
  beast::flat_buffer buffer;
  bool text = false;
  websocket::close_reason close;
};

template <bool kTls>
class Peer final : public RelayPeer {
 public:
  Peer(std::shared_ptr<Core> core, std::shared_ptr<PeerState<kTls>> state)
      : core_(std::move(core)), state_(std::move(state)) {}

  // Drops the TCP connection without a WebSocket close frame. The close is posted because the
  // socket belongs to the I/O thread, and the captured state keeps it alive until then.
  ~Peer() override {
    asio::post(core_->ioc, [state = state_] {
      error_code ignored;
      beast::get_lowest_layer(state->ws).socket().close(ignored);
    });
  }

  // Serve fills the request and the server name before it hands the peer over, and nothing writes
  // them afterwards, so they are read without a lock.
  const UpgradeRequest& Request() const override { return state_->request; }
  const std::string& ServerName() const override { return state_->server_name; }

  base::Result<Message> Read(const base::Context& ctx) override {
    // Shared with the completion handler: if ctx ends the wait first, the read is still pending
    // and needs its buffer.
    auto out = std::make_shared<Outcome>();
    asio::post(core_->ioc, [state = state_, out] {
      state->ws.async_read(out->buffer, [state, out](error_code ec, size_t) {
        out->ec = ec;
        out->text = state->ws.got_text();
        if (ec == websocket::error::closed) out->close = state->ws.reason();
        out->done.Set();
      });
    });
    Q_TRY(out->done.Wait(ctx));
    // The client's close frame reaches the caller as an error carrying its code and reason, and is
    // also kept for ClientClose.
    if (out->ec == websocket::error::closed) {
      std::lock_guard lock(mu_);
      const std::string reason(out->close.reason.data(), out->close.reason.size());
      client_close_ = CloseFrame{out->close.code, reason};
      return base::Fail(CloseError(out->close.code, reason));
    }
    if (out->ec) return base::Fail(FromCode("read", out->ec));
    auto bytes = out->buffer.data();
    const auto* begin = static_cast<const uint8_t*>(bytes.data());
    return Message{out->text ? MessageType::kText : MessageType::kBinary,
                   base::Bytes(begin, begin + bytes.size())};
  }

  base::Status Write(const base::Context& ctx, MessageType type, base::ByteView data) override {
    // The caller's bytes may be gone if ctx ends the wait before the write completes, so the
    // handler holds a copy of its own.
    auto copy = std::make_shared<base::Bytes>(data.begin(), data.end());
    return Run(ctx, "write", [copy, type](PeerState<kTls>& state, auto done) {
      state.ws.text(type == MessageType::kText);
      state.ws.async_write(asio::buffer(*copy), [copy, done](error_code ec, size_t) { done(ec); });
    });
  }

  base::Status Close(const base::Context& ctx, uint16_t code, std::string_view reason) override {
    // A control frame carries at most 125 bytes and the code takes 2 of them, which leaves 123 for
    // the reason.
    websocket::close_reason frame(static_cast<websocket::close_code>(code), reason);
    return Run(ctx, "close", [frame](PeerState<kTls>& state, auto done) {
      state.ws.async_close(frame, done);
    });
  }

  // Empty until a Read has met the client's close frame, since nothing else records it.
  std::optional<CloseFrame> ClientClose() const override {
    std::lock_guard lock(mu_);
    return client_close_;
  }

  // A ping is noticed only while a read is running, so something has to be reading for the count
  // to rise. The number n is a total since the connection began, not a number of further pings.
  bool AwaitPings(const base::Context& ctx, size_t n) override {
    return Await(ctx, state_->pings, pings_seen_, n);
  }

  bool AwaitPongs(const base::Context& ctx, size_t n) override {
    return Await(ctx, state_->pongs, pongs_seen_, n);
  }

  base::Status Ping(const base::Context& ctx, std::string_view payload) override {
    return Control(ctx, websocket::frame_type::ping, payload);
  }

  base::Status Pong(const base::Context& ctx, std::string_view payload) override {
    return Control(ctx, websocket::frame_type::pong, payload);
  }

  // Writes beneath the WebSocket layer, so the bytes go out unframed, though still encrypted on a
  // TLS connection. It must not overlap another write on this peer, or the two could mix on the
  // wire.
  base::Status WriteRaw(const base::Context& ctx, base::ByteView bytes) override {
    auto copy = std::make_shared<base::Bytes>(bytes.begin(), bytes.end());
    return Run(ctx, "write raw", [copy](PeerState<kTls>& state, auto done) {
      asio::async_write(state.ws.next_layer(), asio::buffer(*copy),
                        [copy, done](error_code ec, size_t) { done(ec); });
    });
  }

 private:
  // Receives just the items still lacking: after a wait for 2, a wait for 3 takes one more, and a
  // repeated wait for 2 returns true at once. Progress survives a failed wait, because seen grows
  // with each item received.
  static bool Await(const base::Context& ctx, base::Chan<bool>& met, size_t& seen, size_t n) {
    for (; seen < n; ++seen) {
      auto one = met.Recv(ctx);
      if (!one || !*one) return false;
    }
    return true;
  }

  base::Status Control(const base::Context& ctx, websocket::frame_type kind,
                       std::string_view payload) {
    // Cut to 125 bytes, the most a WebSocket control frame may carry.
    const websocket::ping_data data(payload.data(), std::min(payload.size(), size_t{125}));
    return Run(ctx, "control frame", [kind, data](PeerState<kTls>& state, auto done) {
      if (kind == websocket::frame_type::ping) {
        state.ws.async_ping(data, done);
      } else {
        state.ws.async_pong(data, done);
      }
    });
  }

  // Starts an operation on the I/O thread with the handler that reports
  // its outcome, and waits for that.
  template <class Start>
  base::Status Run(const base::Context& ctx, const char* what, Start start) {
    // Owned jointly by the waiter and the handler, so a completion after ctx has ended the wait
    // still has somewhere to write.
    auto out = std::make_shared<Outcome>();
    asio::post(core_->ioc, [state = state_, out, start = std::move(start)] {
      start(*state, [out](error_code ec) {
        out->ec = ec;
        out->done.Set();
      });
    });
    Q_TRY(out->done.Wait(ctx));
    if (out->ec) return base::Fail(FromCode(what, out->ec));
    return {};
  }

  // Declared before state_ and therefore destroyed after it: the sockets in the state need the
  // io_context to be there still.
  std::shared_ptr<Core> core_;
  std::shared_ptr<PeerState<kTls>> state_;
  mutable std::mutex mu_;
  std::optional<CloseFrame> client_close_;  // guarded by mu_
  size_t pings_seen_ = 0;                   // AwaitPings' caller only
  size_t pongs_seen_ = 0;                   // AwaitPongs' caller only
};

}  // namespace

struct TestRelay::Impl {
  Options options;
  std::shared_ptr<Core> core = std::make_shared<Core>();
  std::unique_ptr<ssl::context> tls;
  // Built on core's io_context, so it must stay declared after core.
  tcp::acceptor acceptor{core->ioc};
  uint16_t port = 0;
  base::Chan<std::unique_ptr<RelayPeer>> accepted{64};

  template <bool kTls>
  asio::awaitable<void> Serve(tcp::socket socket) {
    // With redirect_error a failed operation sets ec instead of throwing. Each failure below
    // simply ends the coroutine, which drops the connection; Accept never hears of it.
    error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    auto state = std::make_shared<PeerState<kTls>>(std::move(socket), tls.get());
    if constexpr (kTls) {
      co_await state->ws.next_layer().async_handshake(ssl::stream_base::server, token);
      if (ec) co_return;
      // The name is known only once the handshake is done, and it belongs to the TLS session, so
      // it is copied.
      if (const char* name = SSL_get_servername(state->ws.next_layer().native_handle(),
                                                TLSEXT_NAMETYPE_host_name)) {
        state->server_name = name;
      }
    }
    // The request is read here rather than by async_accept, so that the test can inspect its
    // target and headers; the parsed request is then passed on for the upgrade.
    http::request<http::empty_body> request;
    co_await http::async_read(state->ws.next_layer(), state->http_buffer, request, token);
    if (ec) co_return;
    state->request.method = std::string(request.method_string());
    state->request.target = std::string(request.target());
    for (const auto& field : request) {
      state->request.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
    }
    // Without the answer the peer is handed over with the client still waiting for its upgrade
    // response, which a test can supply through WriteRaw.
    if (options.answer_upgrade) {
      co_await state->ws.async_accept(request, token);
      if (ec) co_return;
      // Captures a plain pointer: a shared one, stored in a stream that the state itself owns,
      // would keep the state alive for ever.
      state->ws.control_callback([raw = state.get()](websocket::frame_type kind,
                                                     beast::string_view) {
        if (kind == websocket::frame_type::ping) raw->pings.TrySend(true);
        if (kind == websocket::frame_type::pong) raw->pongs.TrySend(true);
      });
    }
    accepted.TrySend(std::make_unique<Peer<kTls>>(core, std::move(state)));
  }

  asio::awaitable<void> AcceptLoop() {
    for (;;) {
      error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // As a real relay: its small frames go out at once.
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      if (tls) {
        // Each connection gets a coroutine of its own, so a client that stalls in its handshake
        // does not hold up the next accept.
        asio::co_spawn(core->ioc, Serve<true>(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(core->ioc, Serve<false>(std::move(socket)), asio::detached);
      }
    }
  }
};

TestRelay::TestRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The thread must be joined before impl_ is destroyed, since the coroutines it runs use Impl
// through this. Closing the channel first lets Accept report that the relay has stopped.
TestRelay::~TestRelay() {
  impl_->accepted.Close();
  // Ends the accept loop and the handshakes in flight; peers still held
  // keep the io_context, though nothing runs on it any more.
  impl_->core->Stop();
}

base::Result<std::unique_ptr<TestRelay>> TestRelay::Start(const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // The asio calls below are the overloads that throw; the catch turns a bad certificate or a
  // failed bind into an ordinary error.
  try {
    // TLS needs both the certificate and the key; with either one empty the relay speaks plain ws.
    if (!options.cert_pem.empty() && !options.key_pem.empty()) {
      impl->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
      impl->tls->use_certificate_chain(asio::buffer(options.cert_pem));
      impl->tls->use_private_key(asio::buffer(options.key_pem), ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, which is read back after the bind, so relays can
    // run side by side.
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    impl->acceptor.open(endpoint.protocol());
    impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl->acceptor.bind(endpoint);
    impl->acceptor.listen();
    impl->port = impl->acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("test relay: start: %s", e.what()));
  }
  // Taken before impl is moved: the object stays at the same address on the heap, so the loop's
  // pointer remains valid. The loop is spawned only now, when the acceptor is listening and tls is
  // settled.
  Impl* raw = impl.get();
  asio::co_spawn(raw->core->ioc, raw->AcceptLoop(), asio::detached);
  return std::unique_ptr<TestRelay>(new TestRelay(std::move(impl)));
}

uint16_t TestRelay::Port() const { return impl_->port; }

std::string TestRelay::URL(std::string_view host, std::string_view path) const {
  return base::Format("%s://%s:%d%s", impl_->tls ? "wss" : "ws", host, impl_->port, path);
}

base::Result<std::unique_ptr<RelayPeer>> TestRelay::Accept(const base::Context& ctx) {
  Q_ASSIGN_OR_RETURN(auto peer, impl_->accepted.Recv(ctx));
  // An empty item, as opposed to an error from Recv, means the channel was closed.
  if (!peer) return base::Fail(base::Error("test relay: stopped"));
  return std::move(*peer);
}

}  // namespace quorlet::node::net::testing
