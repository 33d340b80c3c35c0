/*
 * Runs the tag lookup and the fetcher under it against a scripted local server, so URL checks,
 * transport, parsing and error wrapping are exercised together. A test scripts the raw reply,
 * calls Check or Fetch, then compares the value or the error text; where it matters that no
 * further request was sent, it also counts what the server recorded. The expected texts are exact,
 * so rewording an error in the checker or the fetcher breaks these tests. Server URLs are plain
 * http to a loopback address, the one form the fetcher takes without TLS.
 */
#include "node/update/latest_tag.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/fd.h"
#include "base/format.h"
#include "node/platform/http/testing/test_server.h"
#include "node/update/errors.h"
#include "node/update/http_get.h"

namespace quorlet::node::update {
namespace {

using namespace std::chrono_literals;
using platform::http::testing::Answer;
using platform::http::testing::RecordedRequest;
using platform::http::testing::Reply;
using platform::http::testing::TestServer;

// A failed start is recorded with EXPECT, because ASSERT returns without a value and cannot be
// used in a function that returns one. The error is read only when the expectation fails.
std::unique_ptr<TestServer> Serve(TestServer::Script script) {
  auto server = TestServer::Start(std::move(script));
  EXPECT_TRUE(server.has_value()) << server.error().Text();
  return server ? std::move(*server) : nullptr;
}

// The script holds its own copy of the reply and ignores the request, so repeated requests to one
// server get the same answer.
std::unique_ptr<TestServer> Serve(Reply reply) {
  return Serve([reply](const RecordedRequest&) { return reply; });
}

TEST(LatestTag, ReadsTagWithFixedUserAgent) {
  auto server = Serve(Answer(
      "200 OK",
      R"({"tag_name":"v1.4.0","name":"x","assets":[{"name":"checksums.txt",)"
      R"("browser_download_url":"https://example.invalid/c","size":3}]})"));
  auto tag = NewLatestTag(server->URL("/repos/o/quorlet/releases/latest")).Check(base::Context());
  ASSERT_TRUE(tag.has_value()) << tag.error().Text();
  EXPECT_EQ(*tag, "v1.4.0");
  auto requests = server->Requests();
  // Exactly one request, so the lookup neither probes first nor retries after a success.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/repos/o/quorlet/releases/latest");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  EXPECT_EQ(requests[0].Find("User-Agent"), "quorlet-update/1");
}

TEST(LatestTag, ReportsFailures) {
  struct Case {
    std::string name;
    Reply response;
    // "URL" in the text stands for the address of the case's server, filled in by the loop below.
    std::string want;  // the text; "*" at its end matches any rest
  };
  // The filler alone is as long as the cap. Behind the 17 bytes of valid JSON it makes a body of
  // 4194321 bytes, so the size has to be what fails, although a usable tag comes first.
  const std::string big_tail(kMaxReleaseInfoBytes, 'x');
  // The cases separate three stages: a failed fetch, JSON of the wrong shape, and a well-formed
  // answer without a tag, for which "null" and an object lacking the field give the same error.
  // The short body announces 100 bytes but sends 5, so the failure comes while reading, after a
  // good status.
  const Case cases[] = {
      {"not found", Answer("404 Not Found", "{\"message\":\"Not Found\"}"),
       "fetch latest release: download URL: HTTP 404"},
      {"server error empty", Answer("500 Internal Server Error", ""),
       "fetch latest release: download URL: HTTP 500"},
      {"empty tag", Answer("200 OK", R"({"tag_name":""})"),
       "update: latest release unavailable"},
      {"missing tag", Answer("200 OK", R"({"assets":[]})"),
       "update: latest release unavailable"},
      {"null answer", Answer("200 OK", "null"), "update: latest release unavailable"},
      {"not json", Answer("200 OK", "<html>"), "parse latest release: *"},
      {"tag not text", Answer("200 OK", R"({"tag_name":5})"), "parse latest release: *"},
      {"assets not list", Answer("200 OK", R"({"tag_name":"v1","assets":{}})"),
       "parse latest release: *"},
      {"list answer", Answer("200 OK", R"(["v1"])"), "parse latest release: *"},
      {"oversize", Answer("200 OK", "{\"tag_name\":\"v1\"}" + big_tail),
       "fetch latest release: download URL: exceeds 4194304 bytes"},
      {"short body", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"tag"},
       "fetch latest release: read download: *"},
      // Plain http follows no redirect.
      {"redirect elsewhere", Answer("302 Found", "", "Location: file:///etc/passwd\r\n"),
       "fetch latest release: download URL: HTTP 302"},
  };
  for (const Case& c : cases) {
    auto server = Serve(c.response);
    const std::string url = server->URL("/latest");
    auto tag = NewLatestTag(url).Check(base::Context());
    ASSERT_FALSE(tag.has_value()) << c.name;
    std::string want = c.want;
    // The table is written before a server runs, so the address can only be put in here. Texts
    // without "URL" stay as they are.
    if (auto at = want.find("URL"); at != std::string::npos) want.replace(at, 3, url);
    if (want.ends_with("*")) {
      want.pop_back();
      EXPECT_TRUE(tag.error().Text().starts_with(want)) << c.name << ": " << tag.error().Text();
      // The star must stand for at least one character: a parse error that lost its underlying
      // reason would still pass the prefix check.
      EXPECT_GT(tag.error().Text().size(), want.size()) << c.name;
    } else {
      EXPECT_EQ(tag.error().Text(), want) << c.name;
    }
  }
}

TEST(LatestTag, EmptyTagMatchesSentinel) {
  auto server = Serve(Answer("200 OK", R"({"tag_name":null})"));
  auto tag = NewLatestTag(server->URL("/latest")).Check(base::Context());
  ASSERT_FALSE(tag.has_value());
  // Matches the error itself and not its text, which callers need to tell a missing release from a
  // failed lookup. A null tag counts as an empty one.
  EXPECT_TRUE(base::Is(tag.error(), ErrReleaseUnavailable));
}

TEST(LatestTag, AcceptsBodyAtTheCap) {
  std::string body = R"({"tag_name":"v2.0.0","pad":")";
  const std::string end = "\"}";
  // Pads to the cap exactly: the opening takes 28 bytes and the end 2, which leaves 4194274 for
  // the filler. The end must be subtracted here, or the body would run over by 2 bytes.
  body.append(kMaxReleaseInfoBytes - body.size() - end.size(), 'p');
  body += end;
  ASSERT_EQ(body.size(), kMaxReleaseInfoBytes);
  auto server = Serve(Answer("200 OK", body));
  auto tag = NewLatestTag(server->URL("/latest")).Check(base::Context());
  ASSERT_TRUE(tag.has_value()) << tag.error().Text();
  EXPECT_EQ(*tag, "v2.0.0");
}

// Over plain http, which only tests use, a redirect could lead on to
// plain http anywhere.
TEST(LatestTag, FollowsNoRedirectOverPlainHTTP) {
  // The target of the redirect would answer with a valid tag, so a client that followed it would
  // succeed and fail this test.
  auto server = Serve([](const RecordedRequest& request) {
    if (request.target == "/old") return Answer("301 Moved Permanently", "", "Location: /new\r\n");
    return Answer("200 OK", R"({"tag_name":"v3"})");
  });
  const std::string url = server->URL("/old");
  auto tag = NewLatestTag(url).Check(base::Context());
  ASSERT_FALSE(tag.has_value());
  EXPECT_EQ(tag.error().Text(), "fetch latest release: download " + url + ": HTTP 301");
  EXPECT_EQ(server->Requests().size(), 1u);
}

// The server takes the request and holds the connection without answering
// until the test ends; the test cancels once the request arrived.
TEST(LatestTag, CancelledContextEndsTheLookup) {
  auto server = Serve(Reply{"", true});
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Waiting for the request makes sure the cancel hits a lookup under way, not one still to begin.
  // The thread is declared after the server and joins when destroyed, so it ends before the server
  // it refers to goes away.
  std::jthread canceller([&server, cancel = cancel] {
    if (server->AwaitRequests(base::Context(), 1)) cancel();
  });
  auto tag = NewLatestTag(server->URL("/latest")).Check(ctx);
  ASSERT_FALSE(tag.has_value());
  EXPECT_EQ(tag.error().Text(), "fetch latest release: download: context canceled");
  // The cancel cause must stay recognisable through both layers of wrapping, the fetcher's and the
  // checker's.
  EXPECT_TRUE(base::Is(tag.error(), base::kCanceled));
}

TEST(HTTPFetcher, LimitsTheBody) {
  struct Case {
    size_t size;
    bool ok;
  };
  // Sizes around a bound of 10: the bound itself is accepted, 11 is the first refused, and an
  // empty body is a success.
  for (const Case c : {Case{0, true}, Case{9, true}, Case{10, true}, Case{11, false},
                       Case{5000, false}}) {
    const std::string body(c.size, 'b');
    auto server = Serve(Answer("200 OK", body));
    const std::string url = server->URL("/file");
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

// A body is held in no more room than the bound, however it arrives, so a
// download never holds more than its bound; one byte over is refused.
TEST(HTTPFetcher, BodyTakesNoMoreRoomThanTheBound) {
  constexpr uint64_t kBound = 300000;
  // 150001 is just over half the bound: a buffer doubled from that size would take 300002 bytes,
  // more than allowed, though the body itself fits.
  for (const size_t size : {size_t{1}, size_t{150001}, size_t{kBound}, size_t{kBound + 1}}) {
    SCOPED_TRACE(size);
    const std::string body(size, 'b');
    auto server = Serve(Answer("200 OK", body));
    auto got = HTTPFetcher(kHTTPTimeout, kBound).Fetch(base::Context(), server->URL("/file"));
    if (size > kBound) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(base::AsText(*got), body);
    // Capacity is checked because size would not show room reserved beyond the body.
    EXPECT_LE(got->capacity(), kBound);
  }
}

TEST(HTTPFetcher, ReportsRequestAndConnectionFailures) {
  // A port nobody listens on: bound once, then released.
  base::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so the system picks a free one; getsockname then reads it back
  // for the URL.
  ASSERT_EQ(::bind(probe.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string closed_url = base::Format("http://127.0.0.1:%d/x", ntohs(addr.sin_port));
  probe.Reset();

  HTTPFetcher fetcher(kHTTPTimeout, kMaxDownloadBytes);
  auto refused = fetcher.Fetch(base::Context(), closed_url);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Text().starts_with("download: ")) << refused.error().Text();

  // The bracket is never closed, so the address is refused while the request is being built, which
  // the different prefix shows.
  auto bad = fetcher.Fetch(base::Context(), "http://[::1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("build download request: "))
      << bad.error().Text();

}

// Release addresses come from the unsigned listing: https, or plain http
// to a loopback IP address for tests; anything else is refused before any
// connection.
TEST(HTTPFetcher, FetchesHTTPSOrLoopbackHTTPOnly) {
  auto server = Serve(Answer("200 OK", "body"));
  const std::string at = server->URL("");
  // Keeps the colon, as in ":8080", so that it can be put straight behind any host below.
  const std::string port = at.substr(at.rfind(':'));
  HTTPFetcher fetcher(kHTTPTimeout, kMaxDownloadBytes);
  // The scheme is matched without regard to case, and the authority may end at a query as well as
  // at a path.
  for (const std::string& url :
       {"http://127.0.0.1" + port + "/x", "HTTP://127.0.0.1" + port + "/x?y#z",
        "http://127.0.0.1" + port + "?q"}) {
    auto got = fetcher.Fetch(base::Context(), url);
    ASSERT_TRUE(got.has_value()) << url << ": " << got.error().Text();
    EXPECT_EQ(base::AsText(*got), "body");
  }
  ASSERT_EQ(server->Requests().size(), 3u);

  const std::string refused[] = {
      "http://localhost" + port + "/x",
      "http://127.1" + port + "/x",
      "http://0x7f000001" + port + "/x",
      "http://127.0.0.1@example.invalid" + port + "/x",
      "http://example.invalid@127.0.0.1" + port + "/x",
      "http://127.0.0.1" + port + "\\@example.invalid/x",
      "http://127.0.0.1:/x",
      "http://127.0.0.1:123456/x",
      "http://[::1/x",
      "http://[::2]" + port + "/x",
      "http://10.0.0.1" + port + "/x",
      "http://example.invalid/x",
      "ftp://127.0.0.1" + port + "/x",
      "file:///etc/passwd",
      "//127.0.0.1" + port + "/x",
      "127.0.0.1" + port + "/x",
      " https://127.0.0.1" + port + "/x",
      "",
  };
  for (const std::string& url : refused) {
    auto got = fetcher.Fetch(base::Context(), url);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().Text(),
              "build download request: only https, or plain http to a loopback address, is "
              "fetched")
        << url;
  }
  // Still the three requests from above: none of the refused URLs reached the server.
  EXPECT_EQ(server->Requests().size(), 3u);

  // Taken, and tried: nothing listens there, and the server speaks no TLS
  // (it waits for a request's end, so the time-out ends the try).
  HTTPFetcher quick(500ms, kMaxDownloadBytes);
  for (const std::string& url : {"http://[::1]" + port + "/x", "https://127.0.0.1" + port}) {
    auto got = quick.Fetch(base::Context(), url);
    ASSERT_FALSE(got.has_value()) << url;
    // The prefix tells that the URL passed the address check and failed later, in the transfer.
    EXPECT_TRUE(got.error().Text().starts_with("download: ")) << url << ": " << got.error().Text();
  }
}

TEST(HTTPFetcher, OverallTimeOutEndsAStalledRequest) {
  auto server = Serve(Reply{"", true});
  // The context never ends here, so only the fetcher's own 200 ms can stop the wait.
  auto got = HTTPFetcher(200ms, kMaxDownloadBytes).Fetch(base::Context(), server->URL("/x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().starts_with("download: ")) << got.error().Text();
}

TEST(GitHubChecker, RefusesMissingSettings) {
  // A working fetcher is passed in the second case, so that the empty URL is the only thing left
  // to refuse.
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
