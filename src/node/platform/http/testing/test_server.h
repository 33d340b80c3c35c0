// A loopback HTTP server for the tests of HTTP clients: it records every
// request and answers each from the test's script; an answer may also end
// early or hold the connection open until the server stops. Connections
// are served one after the other.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "node/platform/http/request.h"

namespace quorlet::node::platform::http::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1"
  // In the order they arrived, names as the client wrote them.
  std::vector<Header> headers;
  // Content-Length bytes of it.
  std::string body;

  // The first value of the header, its name matched without regard to
  // letter case; empty when there is none.
  std::string Find(std::string_view name) const;
};

struct Reply {
  // Written as they stand; empty closes without an answer.
  std::string bytes;
  // Holds the connection open after the bytes until the server stops.
  bool stall = false;
};

// A whole answer: "HTTP/1.1 <status>", its Content-Length, "Connection:
// close", the extra lines (each ending "\r\n") and the body.
Reply Answer(std::string_view status, std::string_view body,
             std::string_view extra_headers = "");

class TestServer {
 public:
  using Script = std::function<Reply(const RecordedRequest&)>;

  // Listens on 127.0.0.1, on a port of its own.
  static base::Result<std::unique_ptr<TestServer>> Start(Script script);
  ~TestServer();

  // "http://127.0.0.1:<port>" and the path.
  std::string URL(std::string_view path) const;
  // Every request so far, recorded before its answer.
  std::vector<RecordedRequest> Requests() const;
  // Waits until n requests have arrived; false when ctx ends first.
  bool AwaitRequests(const base::Context& ctx, size_t n) const;

  struct Impl;

 private:
  explicit TestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorlet::node::platform::http::testing
