/*
 * Serves scripted HTTP over a loopback socket from one background thread. Start binds and listens
 * before it launches the thread, so a URL can be used as soon as Start returns. The thread accepts
 * a connection, reads one request, records it under the mutex, wakes waiters, and then writes the
 * script's bytes and closes. The destructor sets the stop event, shuts down the sockets to end
 * blocking calls, and joins the thread before the shared state is freed.
 */
#include "node/platform/http/testing/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/chan.h"
#include "base/fd.h"
#include "base/format.h"

namespace quorlet::node::platform::http::testing {
namespace {

// Bounds on what one request may bring; a test's requests are small.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 4 * 1024 * 1024;

// Strips blanks and tabs only. A string of nothing else gives an empty view, which the early
// return needs, as there is no last character to measure from.
std::string_view Trim(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// The casts matter: std::tolower is undefined for negative values, which a plain char above 127
// can have.
bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that would end the test process. A client
// that stops reading early is normal here, so the remainder is dropped without a report.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The request line and header lines of `head` (without its blank line).
RecordedRequest ParseHead(std::string_view head) {
  RecordedRequest req;
  size_t end = head.find("\r\n");
  const std::string_view first = head.substr(0, end);
  // For "GET /a HTTP/1.1" this is 3, and the second space is at 2 in the rest. A missing space
  // gives npos, which substr takes as up to the end, so a short line fills only the first fields.
  const size_t space = first.find(' ');
  req.method = std::string(first.substr(0, space));
  if (space != std::string_view::npos) {
    const std::string_view rest = first.substr(space + 1);
    const size_t second = rest.find(' ');
    req.target = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) req.version = std::string(rest.substr(second + 1));
  }
  // Each round drops the line before, with its two end bytes, and takes the next. The last header
  // has no line end, so end becomes npos and the loop stops after it; a line without a colon is
  // skipped.
  while (end != std::string_view::npos) {
    head.remove_prefix(end + 2);
    end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1)))});
  }
  return req;
}

}  // namespace

std::string RecordedRequest::Find(std::string_view name) const {
  for (const Header& h : headers) {
    if (SameName(h.name, name)) return h.value;
  }
  return "";
}

// The length is taken from the body, so the two agree. An extra line without its own "\r\n" would
// use up the one that forms the blank line, and the body would run into the headers.
Reply Answer(std::string_view status, std::string_view body, std::string_view extra_headers) {
  return {base::Format("HTTP/1.1 %s\r\nContent-Length: %d\r\nConnection: close\r\n%s\r\n%s",
                       status, body.size(), extra_headers, body)};
}

// script, listener and port are set before the thread starts and stay as they are, so they are
// read without the lock.
struct TestServer::Impl {
  Script script;
  base::UniqueFd listener;
  int port = 0;
  base::Event stopping;
  mutable std::mutex mu;
  mutable std::condition_variable_any arrived;
  std::vector<RecordedRequest> requests;  // guarded by mu
  int active = -1;                        // the connection being served; guarded by mu
  std::thread thread;

  void Serve() {
    for (;;) {
      base::UniqueFd conn(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn.Valid()) return;
      {
        // Testing the stop and publishing the connection under one lock leaves no gap: either the
        // destructor finds active and shuts it down, or this thread sees the stop and leaves.
        std::lock_guard lock(mu);
        if (stopping.IsSet()) return;
        active = conn.Get();
      }
      Handle(conn.Get());
      // active is cleared before conn closes at the end of the round, so the destructor cannot
      // shut down a descriptor number that has been given out again.
      std::lock_guard lock(mu);
      active = -1;
    }
  }

  // Reads one request, records it, answers it.
  void Handle(int fd) {
    std::string data;
    char buf[4096];
    size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxHead) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    if (head_end == std::string::npos) return;
    RecordedRequest req = ParseHead(std::string_view(data).substr(0, head_end));
    size_t length = 0;
    const std::string declared = req.Find("Content-Length");
    // A missing or unreadable length leaves the zero in place, and so does one too large for
    // size_t.
    std::from_chars(declared.data(), declared.data() + declared.size(), length);
    length = std::min(length, kMaxBody);
    // The reads may have brought body bytes along with the head. They start after the 4 bytes of
    // the blank line, and the loop fetches only what is still missing.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < length) {
      const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, length - req.body.size()), 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<size_t>(n));
    }
    {
      // Recorded before the answer, so a test that has its answer finds its request. The lock is
      // released before the script runs, which may therefore call Requests itself.
      std::lock_guard lock(mu);
      requests.push_back(req);
    }
    arrived.notify_all();
    const Reply reply = script(req);
    WriteAll(fd, reply.bytes);
    if (reply.stall) (void)stopping.Wait(base::Context());
  }
};

base::Result<std::unique_ptr<TestServer>> TestServer::Start(Script script) {
  auto impl = std::make_unique<Impl>();
  impl->script = std::move(script);
  impl->listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!impl->listener.Valid() ||
      ::bind(impl->listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listener.Get(), 16) != 0 ||
      ::getsockname(impl->listener.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return base::Fail(base::Errorf("test server: listen: %w", base::Error::Errno(errno)));
  }
  impl->port = ntohs(addr.sin_port);
  // Moving the unique_ptr does not move the Impl, so this pointer stays valid until the destructor
  // has joined the thread.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Serve(); });
  return std::unique_ptr<TestServer>(new TestServer(std::move(impl)));
}

TestServer::TestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// A stalled answer ends with the stop; a connection still being read is
// shut down, and the listener wakes the accept.
TestServer::~TestServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping.Set();
    if (impl_->active >= 0) ::shutdown(impl_->active, SHUT_RDWR);
  }
  ::shutdown(impl_->listener.Get(), SHUT_RDWR);
  impl_->thread.join();
}

std::string TestServer::URL(std::string_view path) const {
  return base::Format("http://127.0.0.1:%d%s", impl_->port, path);
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

bool TestServer::AwaitRequests(const base::Context& ctx, size_t n) const {
  std::unique_lock lock(impl_->mu);
  return base::WaitFor(ctx, impl_->arrived, lock, [&] { return impl_->requests.size() >= n; });
}

}  // namespace quorlet::node::platform::http::testing
