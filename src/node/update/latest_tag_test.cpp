#include "node/update/latest_tag.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/context.h"
#include "base/fd.h"
#include "base/format.h"
#include "node/update/errors.h"
#include "node/update/http_get.h"

namespace quorlet::node::update {
namespace {

using namespace std::chrono_literals;

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string Response(std::string_view status, std::string_view body,
                     std::string_view extra_headers = "") {
  return base::Format("HTTP/1.1 %s\r\nContent-Length: %d\r\nConnection: close\r\n%s\r\n%s",
                      status, body.size(), extra_headers, body);
}

// A blocking HTTP server on 127.0.0.1: one connection at a time, one
// request each; the handler writes the answer to the connection.
class TestServer {
 public:
  using Handler = std::function<void(int fd, const std::string& request)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.Get(), 8) != 0 ||
        ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TestServer() {
    stopping_.Set();
    ::shutdown(listener_.Get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }

  std::string URL(std::string_view path) const {
    return base::Format("http://127.0.0.1:%d%s", port_, path);
  }

  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Set when the test ends; handlers that hold a connection open wait on it.
  const base::Event& Stopping() const { return stopping_; }

 private:
  void Serve() {
    for (;;) {
      base::UniqueFd conn(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn.Valid()) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(conn.Get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      handler_(conn.Get(), request);
    }
  }

  Handler handler_;
  base::UniqueFd listener_;
  int port_ = 0;
  base::Event stopping_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
  std::thread thread_;
};

TestServer::Handler Answer(std::string response) {
  return [response](int fd, const std::string&) { WriteAll(fd, response); };
}

TEST(LatestTag, ReadsTagWithFixedUserAgent) {
  TestServer server(Answer(Response(
      "200 OK",
      R"({"tag_name":"v1.4.0","name":"x","assets":[{"name":"checksums.txt",)"
      R"("browser_download_url":"https://example.invalid/c","size":3}]})")));
  auto tag = NewLatestTag(server.URL("/repos/o/quorlet/releases/latest")).Check(base::Context());
  ASSERT_TRUE(tag.has_value()) << tag.error().Text();
  EXPECT_EQ(*tag, "v1.4.0");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /repos/o/quorlet/releases/latest HTTP/1.1\r\n"))
      << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: quorlet-update/1\r\n"), std::string::npos)
      << requests[0];
}

TEST(LatestTag, ReportsFailures) {
  struct Case {
    std::string name;
    std::string response;
    std::string want;  // the text; "*" at its end matches any rest
  };
  const std::string big_tail(kMaxReleaseInfoBytes, 'x');
  const Case cases[] = {
      {"not found", Response("404 Not Found", "{\"message\":\"Not Found\"}"),
       "fetch latest release: download URL: HTTP 404"},
      {"server error empty", Response("500 Internal Server Error", ""),
       "fetch latest release: download URL: HTTP 500"},
      {"empty tag", Response("200 OK", R"({"tag_name":""})"),
       "update: latest release unavailable"},
      {"missing tag", Response("200 OK", R"({"assets":[]})"),
       "update: latest release unavailable"},
      {"null answer", Response("200 OK", "null"), "update: latest release unavailable"},
      {"not json", Response("200 OK", "<html>"), "parse latest release: *"},
      {"tag not text", Response("200 OK", R"({"tag_name":5})"), "parse latest release: *"},
      {"assets not list", Response("200 OK", R"({"tag_name":"v1","assets":{}})"),
       "parse latest release: *"},
      {"list answer", Response("200 OK", R"(["v1"])"), "parse latest release: *"},
      {"oversize", Response("200 OK", "{\"tag_name\":\"v1\"}" + big_tail),
       "fetch latest release: download URL: exceeds 4194304 bytes"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"tag",
       "fetch latest release: read download: *"},
      {"redirect elsewhere", Response("302 Found", "", "Location: file:///etc/passwd\r\n"),
       "fetch latest release: download: *"},
  };
  for (const Case& c : cases) {
    TestServer server(Answer(c.response));
    const std::string url = server.URL("/latest");
    auto tag = NewLatestTag(url).Check(base::Context());
    ASSERT_FALSE(tag.has_value()) << c.name;
    std::string want = c.want;
    if (auto at = want.find("URL"); at != std::string::npos) want.replace(at, 3, url);
    if (want.ends_with("*")) {
      want.pop_back();
      EXPECT_TRUE(tag.error().Text().starts_with(want)) << c.name << ": " << tag.error().Text();
      EXPECT_GT(tag.error().Text().size(), want.size()) << c.name;
    } else {
      EXPECT_EQ(tag.error().Text(), want) << c.name;
    }
  }
}

TEST(LatestTag, EmptyTagMatchesSentinel) {
  TestServer server(Answer(Response("200 OK", R"({"tag_name":null})")));
  auto tag = NewLatestTag(server.URL("/latest")).Check(base::Context());
  ASSERT_FALSE(tag.has_value());
  EXPECT_TRUE(base::Is(tag.error(), ErrReleaseUnavailable));
}

TEST(LatestTag, AcceptsBodyAtTheCap) {
  std::string body = R"({"tag_name":"v2.0.0","pad":")";
  const std::string end = "\"}";
  body.append(kMaxReleaseInfoBytes - body.size() - end.size(), 'p');
  body += end;
  ASSERT_EQ(body.size(), kMaxReleaseInfoBytes);
  TestServer server(Answer(Response("200 OK", body)));
  auto tag = NewLatestTag(server.URL("/latest")).Check(base::Context());
  ASSERT_TRUE(tag.has_value()) << tag.error().Text();
  EXPECT_EQ(*tag, "v2.0.0");
}

TEST(LatestTag, FollowsHTTPRedirectOnLoopback) {
  TestServer server([](int fd, const std::string& request) {
    if (request.starts_with("GET /old ")) {
      WriteAll(fd, Response("301 Moved Permanently", "", "Location: /new\r\n"));
    } else {
      WriteAll(fd, Response("200 OK", R"({"tag_name":"v3"})"));
    }
  });
  auto tag = NewLatestTag(server.URL("/old")).Check(base::Context());
  ASSERT_TRUE(tag.has_value()) << tag.error().Text();
  EXPECT_EQ(*tag, "v3");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].starts_with("GET /new ")) << requests[1];
}

// The server takes the request, tells the test and holds the connection
// without answering until the test ends.
TEST(LatestTag, CancelledContextEndsTheLookup) {
  base::Event asked;
  TestServer* server_ptr = nullptr;
  TestServer server([&](int, const std::string&) {
    asked.Set();
    server_ptr->Stopping().Wait(base::Context());
  });
  server_ptr = &server;
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::jthread canceller([&asked, cancel = cancel] {
    if (asked.Wait(base::Context())) cancel();
  });
  auto tag = NewLatestTag(server.URL("/latest")).Check(ctx);
  ASSERT_FALSE(tag.has_value());
  EXPECT_EQ(tag.error().Text(), "fetch latest release: download: context canceled");
  EXPECT_TRUE(base::Is(tag.error(), base::kCanceled));
}

TEST(HTTPFetcher, LimitsTheBody) {
  struct Case {
    size_t size;
    bool ok;
  };
  for (const Case c : {Case{0, true}, Case{9, true}, Case{10, true}, Case{11, false},
                       Case{5000, false}}) {
    const std::string body(c.size, 'b');
    TestServer server(Answer(Response("200 OK", body)));
    const std::string url = server.URL("/file");
    auto got = HTTPFetcher(kHTTPTimeout, 10).Fetch(base::Context(), url);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.size << ": " << got.error().Text();
      EXPECT_EQ(base::AsText(*got), body);
    } else {
      ASSERT_FALSE(got.has_value()) << c.size;
      EXPECT_EQ(got.error().Text(), "download " + url + ": exceeds 10 bytes");
    }
  }
}

TEST(HTTPFetcher, ReportsRequestAndConnectionFailures) {
  // A port nobody listens on: bound once, then released.
  base::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(probe.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string closed_url = base::Format("http://127.0.0.1:%d/x", ntohs(addr.sin_port));
  probe.Reset();

  HTTPFetcher fetcher(kHTTPTimeout, kMaxDownloadBytes);
  auto refused = fetcher.Fetch(base::Context(), closed_url);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Text().starts_with("download: ")) << refused.error().Text();

  auto bad = fetcher.Fetch(base::Context(), "http://[::1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("build download request: "))
      << bad.error().Text();

  auto other_scheme = fetcher.Fetch(base::Context(), "ftp://127.0.0.1/x");
  ASSERT_FALSE(other_scheme.has_value());
  EXPECT_TRUE(other_scheme.error().Text().starts_with("download: "))
      << other_scheme.error().Text();
}

TEST(HTTPFetcher, OverallTimeOutEndsAStalledRequest) {
  TestServer* server_ptr = nullptr;
  TestServer server([&](int, const std::string&) {
    server_ptr->Stopping().Wait(base::Context());
  });
  server_ptr = &server;
  auto got = HTTPFetcher(200ms, kMaxDownloadBytes).Fetch(base::Context(), server.URL("/x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().starts_with("download: ")) << got.error().Text();
}

TEST(GitHubChecker, RefusesMissingSettings) {
  auto fetcher = std::make_shared<HTTPFetcher>(kHTTPTimeout, kMaxReleaseInfoBytes);
  auto no_fetcher = GitHubChecker("https://example.invalid/latest", nullptr).Check({});
  ASSERT_FALSE(no_fetcher.has_value());
  EXPECT_EQ(no_fetcher.error().Text(), "update: release checker has no fetcher");
  auto no_url = GitHubChecker("", fetcher).Check({});
  ASSERT_FALSE(no_url.has_value());
  EXPECT_EQ(no_url.error().Text(), "update: release checker has no release URL");
}

}  // namespace
}  // namespace quorlet::node::update
