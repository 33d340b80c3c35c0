// The websocket client behind WebSocketConn. A Beast stream is not
// thread-safe, so each connection owns one I/O thread with its own
// io_context: callers post their operation there and wait for its
// completion or for the end of their context, whichever comes first. The
// keep-alive runs there too, on timers of the configured clock.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "base/format.h"
#include "base/zero.h"
#include "node/net/ws/keep_alive.h"
#include "node/net/ws/websocket_dialer.h"
#include "node/net/ws/websocket_url.h"

namespace quorlet::node::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using beast::error_code;

// How long Close waits for the closing handshake before it drops the socket.
constexpr base::Duration kCloseTimeout = std::chrono::seconds(5);
// A close frame's reason has room for this many bytes.
constexpr size_t kMaxCloseReason = 123;

base::Error FromCode(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return base::Error::Errno(ec.value());
  return base::Error(ec.message());
}

// One operation handed to the I/O thread and its completion.
struct Op {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;  // guarded by mu
  error_code ec;      // guarded by mu; written before done
  // Filled by the I/O thread before completion.
  const char* step = "dial";
  websocket::close_reason close;
  MessageType type = MessageType::kBinary;
  beast::flat_buffer buffer;
  base::Bytes data;

  ~Op() {
    base::SecureZero(data);
    auto bytes = buffer.data();
    base::SecureZero(bytes.data(), bytes.size());
  }

  void Complete(error_code result) {
    std::lock_guard lock(mu);
    if (done) return;
    ec = result;
    done = true;
    cv.notify_all();
  }

  // True once done; false when ctx ended first.
  bool Wait(const base::Context& ctx) {
    std::unique_lock lock(mu);
    return base::WaitFor(ctx, cv, lock, [&] { return done; });
  }

  error_code Result() {
    std::lock_guard lock(mu);
    return ec;
  }
};

bool IsAddress(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::string_view TrimReason(std::string_view reason) {
  if (reason.size() <= kMaxCloseReason) return reason;
  size_t end = kMaxCloseReason;
  // Do not cut a UTF-8 sequence in two.
  while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
  return reason.substr(0, end);
}

// Lets a clock's timer reach the I/O thread only while the connection
// lives: the clock may run a timer's function after the timer was dropped.
struct TickGate {
  std::mutex mu;
  bool open = true;  // guarded by mu
};

template <bool kTls>
class BeastConn final : public WebSocketConn {
  using Next = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  explicit BeastConn(std::unique_ptr<ssl::context> tls)
    requires kTls
      : work_(ioc_.get_executor()), tls_(std::move(tls)), ws_(ioc_, *tls_) {
    Start();
  }
  BeastConn()
    requires(!kTls)
      : work_(ioc_.get_executor()), ws_(ioc_) {
    Start();
  }

  ~BeastConn() override { Stop(); }

  base::Status Dial(const base::Context& ctx, const WebSocketURL& url, base::Duration timeout,
                    base::Duration stall_timeout, base::Clock& clock) {
    auto op = std::make_shared<Op>();
    clock_ = &clock;
    asio::post(ioc_, [this, timeout] {
      dialing_ = true;
      dial_limit_.expires_after(timeout);
      dial_limit_.async_wait([this](error_code ec) {
        if (ec || !dialing_) return;
        timed_out_ = true;
        AbortDial();
      });
    });
    asio::co_spawn(ioc_, Handshake(url, op),
                   [this, op, stall_timeout](std::exception_ptr failure, error_code ec) {
                     dialing_ = false;
                     dial_limit_.cancel();
                     if (failure) ec = asio::error::fault;
                     if (!ec) StartKeepAlive(stall_timeout);
                     op->Complete(ec);
                   });
    if (!op->Wait(ctx)) {
      asio::post(ioc_, [this] { AbortDial(); });
      op->Wait(base::Context());
      return ctx.Err();
    }
    error_code ec = op->Result();
    if (!ec) return {};
    // Written by the I/O thread before the completion that Wait observed.
    if (timed_out_) return base::Fail(kErrWebSocketDialTimeout);
    if (ec == websocket::error::upgrade_declined) {
      return base::Fail(base::Errorf("%s %s: %w", op->step, url.authority,
                                     base::Error(base::Format("%s (HTTP %d)", ec.message(),
                                                              declined_status_))));
    }
    return base::Fail(base::Errorf("%s %s: %w", op->step, url.authority, FromCode(ec)));
  }

  base::Status Close(uint16_t code, std::string_view reason) override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return base::Fail(kErrWebSocketClosed);
      closed_ = true;
    }
    auto op = std::make_shared<Op>();
    websocket::close_reason frame(static_cast<websocket::close_code>(code), TrimReason(reason));
    asio::post(ioc_, [this, op, frame] {
      // The closing handshake has a bound of its own.
      StopKeepAlive();
      CloseWithin(frame, [op](error_code ec) { op->Complete(ec); });
    });
    op->Wait(base::Context());
    Stop();
    if (error_code ec = op->Result()) {
      return base::Fail(base::Errorf("net: websocket: close: %w", FromCode(ec)));
    }
    return {};
  }

  base::Result<Message> Read(const base::Context& ctx) override {
    std::shared_ptr<Op> op;
    bool start = false;
    {
      std::lock_guard lock(mu_);
      if (closed_) return base::Fail(kErrWebSocketClosed);
      if (!read_) {
        if (broken_) return base::Fail(*broken_);
        read_ = std::make_shared<Op>();
        start = true;
      }
      op = read_;
    }
    // A read that outlived an earlier caller's context is kept running and
    // its message handed to the next caller: the stream stays usable and a
    // later Close can still complete the closing handshake.
    if (start) {
      // Timed from the call: the I/O thread may come to it later.
      asio::post(ioc_, [this, op, at = clock_->Steady()] {
        if (keep_alive_) {
          keep_alive_->ReadStarted(at);
          Schedule();
        }
        ReadMessage(op);
      });
    }
    if (!op->Wait(ctx)) return base::Fail(ctx.Err().error());
    {
      std::lock_guard lock(mu_);
      read_.reset();
    }
    if (error_code ec = op->Result()) return base::Fail(Broken(ReadError(ec, op->close)));
    auto bytes = op->buffer.data();
    const auto* begin = static_cast<const uint8_t*>(bytes.data());
    return Message{op->type, base::Bytes(begin, begin + bytes.size())};
  }

  base::Status Write(const base::Context& ctx, MessageType type, base::ByteView data) override {
    std::shared_ptr<Op> earlier;
    {
      std::lock_guard lock(mu_);
      if (closed_) return base::Fail(kErrWebSocketClosed);
      earlier = write_;
    }
    // A write left running by an earlier caller goes out first.
    if (earlier) {
      if (!earlier->Wait(ctx)) return ctx.Err();
      if (error_code ec = earlier->Result()) Broken(WriteError(ec));
    }
    auto op = std::make_shared<Op>();
    op->data.assign(data.begin(), data.end());
    {
      std::lock_guard lock(mu_);
      if (closed_) return base::Fail(kErrWebSocketClosed);
      if (broken_) return base::Fail(*broken_);
      write_ = op;
    }
    asio::post(ioc_, [this, op, type, at = clock_->Steady()] {
      if (keep_alive_) {
        keep_alive_->WriteStarted(KeepAlive::Write::kMessage, at);
        Schedule();
      }
      ws_.binary(type == MessageType::kBinary);
      ws_.async_write(asio::buffer(op->data), [this, op](error_code ec, size_t) {
        if (keep_alive_) keep_alive_->WriteEnded(KeepAlive::Write::kMessage);
        op->Complete(ec);
      });
    });
    if (!op->Wait(ctx)) return ctx.Err();
    {
      std::lock_guard lock(mu_);
      write_.reset();
    }
    if (error_code ec = op->Result()) return base::Fail(Broken(WriteError(ec)));
    return {};
  }

 private:
  void Start() {
    // The read limit is kept by ReadMessage: Beast's own limit tears the
    // connection down without waiting for the peer's close, which over TLS
    // hides the reason behind a shutdown error.
    ws_.read_message_max(0);
    // Beast answers the relay's pings itself; only pongs matter here.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong || !keep_alive_) return;
      keep_alive_->Pong(std::string_view(payload.data(), payload.size()));
      Schedule();
    });
    io_ = std::thread([this] {
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (...) {
          // A handler threw; the operation it belonged to still completes
          // through the stream's own error paths.
        }
      }
    });
  }

  void Stop() {
    {
      std::lock_guard lock(gate_->mu);
      gate_->open = false;
    }
    if (io_.joinable()) {
      work_.reset();
      ioc_.stop();
      io_.join();
    }
    tick_.reset();
    // Nothing runs on the I/O thread any more: wake whoever still waits.
    std::lock_guard lock(mu_);
    if (read_) read_->Complete(asio::error::operation_aborted);
    if (write_) write_->Complete(asio::error::operation_aborted);
  }

  asio::awaitable<error_code> Handshake(WebSocketURL url, std::shared_ptr<Op> op) {
    error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    // Names the step that failed; an abort between steps counts as a failure.
    auto failed = [&](const char* step) {
      if (!ec && aborted_) ec = asio::error::operation_aborted;
      if (ec) op->step = step;
      return static_cast<bool>(ec);
    };
    auto endpoints = co_await resolver_.async_resolve(url.host, url.port, token);
    if (failed("lookup")) co_return ec;
    auto& tcp_stream = beast::get_lowest_layer(ws_);
    co_await tcp_stream.async_connect(endpoints, token);
    if (failed("connect")) co_return ec;
    SetSocketOptions(tcp_stream.socket(), ec);
    if (failed("socket options")) co_return ec;
    if constexpr (kTls) {
      auto& tls = ws_.next_layer();
      // Server names go in SNI; address literals are checked but not sent.
      if (!IsAddress(url.host) && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
        ec = error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
      }
      if (!ec) tls.set_verify_mode(ssl::verify_peer, ec);
      if (!ec) tls.set_verify_callback(ssl::host_name_verification(url.host), ec);
      if (!ec) co_await tls.async_handshake(ssl::stream_base::client, token);
      if (failed("tls handshake")) co_return ec;
    }
    websocket::response_type response;
    co_await ws_.async_handshake(response, url.authority, url.target, token);
    declined_status_ = response.result_int();
    failed("websocket handshake");
    co_return ec;
  }

  // On the I/O thread: collects one message, at most one byte past the
  // limit, in pieces sized by what is left.
  void ReadMessage(std::shared_ptr<Op> op) {
    const size_t room = kWebSocketReadLimit + 1 - op->buffer.size();
    ws_.async_read_some(op->buffer.prepare(room), [this, op](error_code ec, size_t n) {
      op->buffer.commit(n);
      if (ec) {
        if (ec == websocket::error::closed) op->close = ws_.reason();
        EndRead(*op, ec);
        return;
      }
      AckAtOnce();
      if (op->buffer.size() > kWebSocketReadLimit) {
        StopKeepAlive();
        CloseWithin(websocket::close_reason(websocket::close_code::too_big), [op](error_code) {
          op->Complete(websocket::error::message_too_big);
        });
      } else if (!ws_.is_message_done()) {
        ReadMessage(op);
      } else {
        op->type = ws_.got_text() ? MessageType::kText : MessageType::kBinary;
        EndRead(*op, {});
      }
    });
  }

  void EndRead(Op& op, error_code ec) {
    if (ec) {
      // The stream is done; nothing is left to keep alive.
      StopKeepAlive();
    } else if (keep_alive_) {
      keep_alive_->ReadEnded(clock_->Steady());
      Schedule();
    }
    op.Complete(ec);
  }

  // On the I/O thread, once connected.
  void StartKeepAlive(base::Duration stall_timeout) {
    keep_alive_.emplace(stall_timeout, clock_->Steady());
    Schedule();
  }

  void StopKeepAlive() {
    keep_alive_.reset();
    tick_.reset();
    tick_at_.reset();
  }

  // Arms the timer for the keep-alive's next due time unless it already
  // fires by then; one that fires early only makes Tick look again. A time
  // already past is looked at once, with no timer.
  void Schedule() {
    std::optional<base::SteadyTime> due = keep_alive_->Due();
    if (!due || (tick_at_ && *tick_at_ <= *due)) return;
    tick_at_ = due;
    const base::Duration wait = *due - clock_->Steady();
    if (wait <= base::Duration::zero()) {
      tick_.reset();
      asio::post(ioc_, [this] { Tick(); });
      return;
    }
    tick_ = clock_->AfterFunc(wait, [this, gate = gate_] {
      std::lock_guard lock(gate->mu);
      if (gate->open) asio::post(ioc_, [this] { Tick(); });
    });
  }

  void Tick() {
    tick_.reset();
    tick_at_.reset();
    if (!keep_alive_) return;
    switch (keep_alive_->Tick(clock_->Steady())) {
      case KeepAlive::Step::kNone:
        break;
      case KeepAlive::Step::kPing:
        ws_.async_ping(websocket::ping_data(keep_alive_->PingPayload()), [this](error_code) {
          if (keep_alive_) keep_alive_->WriteEnded(KeepAlive::Write::kPing);
        });
        break;
      case KeepAlive::Step::kNoAnswer:
        Expire("net: websocket: the peer answered no ping in time");
        return;
      case KeepAlive::Step::kWriteStuck:
        Expire("net: websocket: a write did not finish in time");
        return;
    }
    Schedule();
  }

  // Ends the connection for good: the read and the write in flight, and
  // every later call, fail with the time-out.
  void Expire(std::string_view text) {
    StopKeepAlive();
    std::shared_ptr<Op> read, write;
    {
      std::lock_guard lock(mu_);
      if (!broken_) broken_ = base::Error::Wrap(std::string(text), {base::Error::Errno(ETIMEDOUT)});
      read = read_;
      write = write_;
    }
    // Completed before the socket goes, so that neither reports the drop.
    if (read) read->Complete(beast::error::timeout);
    if (write) write->Complete(beast::error::timeout);
    DropSocket();
  }

  // On the I/O thread: the closing handshake, with the socket dropped when
  // the peer does not finish it in time.
  template <class Handler>
  void CloseWithin(const websocket::close_reason& frame, Handler done) {
    auto timer = std::make_shared<asio::steady_timer>(ioc_, kCloseTimeout);
    timer->async_wait([this, timer](error_code ec) {
      if (!ec) DropSocket();
    });
    ws_.async_close(frame, [timer, done = std::move(done)](error_code ec) mutable {
      timer->cancel();
      done(ec);
    });
  }

  // Small frames go out at once: with Nagle's algorithm the second of two
  // writes in a row would wait for the relay's ACK of the first.
  static void SetSocketOptions(tcp::socket& socket, error_code& ec) {
    socket.set_option(tcp::no_delay(true), ec);
  }

  // On the I/O thread, after each read. The relay may send two frames in a
  // row with no answer between them (session_open, then Noise message 1);
  // if it holds small writes until the one before is acknowledged, the
  // second waits for our delayed ACK, some 40 ms. Linux leaves quick-ACK
  // mode again once the traffic looks interactive, so it is set after every
  // read, which also sends an ACK still due. A failure only costs latency.
  void AckAtOnce() {
    const int on = 1;
    (void)::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP,
                       TCP_QUICKACK, &on, sizeof on);
  }

  // On the I/O thread: ends a dial that ran out of time or whose caller
  // gave up.
  void AbortDial() {
    if (!dialing_) return;
    aborted_ = true;
    resolver_.cancel();
    DropSocket();
  }

  void DropSocket() {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Keeps the first failure, which later calls report again.
  base::Error Broken(base::Error err) {
    std::lock_guard lock(mu_);
    if (!broken_) broken_ = err;
    return err;
  }

  base::Error ReadError(const error_code& ec, const websocket::close_reason& close) {
    if (ec == websocket::error::closed) return CloseError(close.code, std::string_view(close.reason.data(), close.reason.size()));
    if (ec == websocket::error::message_too_big) return kErrWebSocketTooBig;
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return kErrWebSocketEOF;
    if (ec == beast::error::timeout) return KeepAliveError();
    return StreamError("read", ec);
  }

  base::Error WriteError(const error_code& ec) {
    if (ec == beast::error::timeout) return KeepAliveError();
    return StreamError("write", ec);
  }

  // Only Expire completes an operation with the time-out, after it kept
  // its reason as the connection's failure.
  base::Error KeepAliveError() {
    std::lock_guard lock(mu_);
    return *broken_;
  }

  static base::Error StreamError(const char* op, const error_code& ec) {
    if (ec == asio::error::operation_aborted) return kErrWebSocketClosed;
    return base::Errorf("net: websocket: %s: %w", op, FromCode(ec));
  }

  asio::io_context ioc_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<ssl::context> tls_;  // outlives ws_
  websocket::stream<Next> ws_;
  tcp::resolver resolver_{ioc_};
  asio::steady_timer dial_limit_{ioc_};

  // Set by Dial before the I/O thread uses it.
  base::Clock* clock_ = nullptr;
  const std::shared_ptr<TickGate> gate_ = std::make_shared<TickGate>();

  // I/O thread only.
  std::optional<KeepAlive> keep_alive_;  // from the upgrade until Close or the end
  std::unique_ptr<base::Timer> tick_;
  std::optional<base::SteadyTime> tick_at_;
  bool dialing_ = false;
  bool aborted_ = false;
  bool timed_out_ = false;  // read by the caller once the dial completed
  unsigned declined_status_ = 0;

  std::mutex mu_;
  std::shared_ptr<Op> read_;           // guarded by mu_: the read in flight
  std::shared_ptr<Op> write_;          // guarded by mu_: the write in flight
  std::optional<base::Error> broken_;  // guarded by mu_
  bool closed_ = false;                // guarded by mu_

  std::thread io_;  // last: started once everything above exists
};

base::Result<std::unique_ptr<ssl::context>> ClientTLS(const DialOptions& options) {
  try {
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    error_code ec;
    tls->set_default_verify_paths(ec);
    if (!ec && !options.extra_roots_pem.empty()) {
      tls->add_certificate_authority(asio::buffer(options.extra_roots_pem), ec);
    }
    if (ec) return base::Fail(base::Errorf("tls setup: %w", FromCode(ec)));
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    return tls;
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("tls setup: %w", base::Error(e.what())));
  }
}

template <class Conn>
base::Result<std::unique_ptr<WebSocketConn>> Finish(std::unique_ptr<Conn> conn,
                                                    const base::Context& ctx,
                                                    const WebSocketURL& url,
                                                    const DialOptions& options) {
  base::Clock& clock = options.clock != nullptr ? *options.clock : base::SystemClock();
  Q_TRY(conn->Dial(ctx, url, options.timeout, options.stall_timeout, clock));
  return std::unique_ptr<WebSocketConn>(std::move(conn));
}

}  // namespace

base::Result<std::unique_ptr<WebSocketConn>> DialWebSocket(const base::Context& ctx,
                                                           std::string_view url,
                                                           const DialOptions& options) {
  Q_ASSIGN_OR_RETURN(WebSocketURL parsed, ParseWebSocketURL(url));
  Q_TRY(ctx.Err());
  try {
    if (parsed.tls) {
      Q_ASSIGN_OR_RETURN(auto tls, ClientTLS(options));
      return Finish(std::make_unique<BeastConn<true>>(std::move(tls)), ctx, parsed, options);
    }
    return Finish(std::make_unique<BeastConn<false>>(), ctx, parsed, options);
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("net: websocket: dial: %w", base::Error(e.what())));
  }
}

}  // namespace quorlet::node::net
