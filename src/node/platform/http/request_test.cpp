/*
 * Runs Send over real sockets against a scripted TestServer on loopback. A test starts a server
 * with a prepared answer, sends one request, and compares both ends: what Send returned with the
 * script, and what the server recorded with what was asked. Failures are told apart by kind,
 * ErrRequest, ErrNoAnswer or ErrBody, so the scripts stop at chosen points of the exchange. The
 * tables build a new server for each row, which keeps recorded requests from mixing and ends a
 * stalled answer when the row's scope closes.
 */
#include "node/platform/http/request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/format.h"
#include "node/platform/http/testing/test_server.h"

namespace quorlet::node::platform::http {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

// Far longer than a test should take, so where a case ends by time, the cause is the short limit
// or the context it set itself and not this one.
constexpr base::Duration kLong = std::chrono::seconds(300);

// A server that fails to start is reported here as a test failure and gives null. The message
// after << is evaluated only when the expectation fails, so error() is not touched on a good
// result.
std::unique_ptr<TestServer> Serve(TestServer::Script script) {
  auto server = TestServer::Start(std::move(script));
  EXPECT_TRUE(server.has_value()) << server.error().Text();
  return server ? std::move(*server) : nullptr;
}

// The reply is captured by value because the script runs later, on the server's thread, when this
// call has returned. Each request gets the same reply, a followed redirect included.
std::unique_ptr<TestServer> Serve(Reply reply) {
  return Serve([reply](const RecordedRequest&) { return reply; });
}

// Fields not named here, such as the method and the redirect bound, keep Request's own defaults.
// The default of 1024 bytes lies above the bodies of the tests that leave it out, so those do not
// meet the limit by accident.
Request Get(std::string url, uint64_t body_limit = 1024) {
  return Request{.url = std::move(url), .timeout = kLong, .body_limit = body_limit};
}

// A loopback port nobody listens on: bound once, then released.
std::string ClosedURL() {
  base::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is still zero, which asks the kernel for a free port. getsockname then writes the
  // port it chose over addr, and the URL is built from that.
  EXPECT_EQ(::bind(probe.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  return base::Format("http://127.0.0.1:%d/x", ntohs(addr.sin_port));
}

// Compares names exactly, letter case included, unlike RecordedRequest::Find. Counting also shows
// a header that was sent twice, which a lookup of the first match would hide.
size_t Count(const std::vector<Header>& headers, std::string_view name) {
  size_t n = 0;
  for (const Header& h : headers) n += h.name == name ? 1 : 0;
  return n;
}

TEST(Send, SendsMethodTargetHeadersAndBodyAsGiven) {
  struct Case {
    std::string name;
    Request request;
    std::string method;
    std::string body;
    std::string content_type;
  };
  // X-Empty is the special one: libcurl takes a plain "Name:" line without a value as an order to
  // drop that header, so sending an empty value needs its other form.
  const std::vector<Header> given = {{"User-Agent", "quorlet-test/1"},
                                     {"Accept", "application/json"},
                                     {"X-Empty", ""},
                                     {"Authorization", "Bearer t0k"}};
  // libcurl would announce a body this long with "Expect: 100-continue".
  const std::string kLargeBody(1024 * 1024 + 1, 'j');
  // kLargeBody has 1048577 bytes, below the server's cap of 4194304, so it is recorded whole and
  // can be compared byte for byte.
  const Case cases[] = {
      {"get", {.method = Method::kGet, .headers = given}, "GET", "", ""},
      {"post with body",
       {.method = Method::kPost,
        .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
        .body = kLargeBody},
       "POST", kLargeBody, "application/json"},
      {"bodyless post", {.method = Method::kPost, .headers = given}, "POST", "", ""},
  };
  for (const Case& c : cases) {
    auto server = Serve(Answer("200 OK", "done"));
    Request request = c.request;
    // Dot segments and an escaped slash are what a URL parser likes to tidy up. The target must
    // arrive exactly as written, since /v1/b/A/B would be another resource.
    request.url = server->URL("/v1/a/../b/./A%2FB?q=1");
    request.timeout = kLong;
    request.body_limit = 16;
    auto got = Send(base::Context(), request);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->status, 200) << c.name;
    EXPECT_EQ(base::AsText(got->body), "done") << c.name;

    const std::vector<RecordedRequest> seen = server->Requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    const RecordedRequest& r = seen[0];
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, "/v1/a/../b/./A%2FB?q=1") << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    for (const Header& h : request.headers) {
      // Find gives an empty string for a missing header too, so for X-Empty only the count proves
      // that the header was sent.
      EXPECT_EQ(Count(r.headers, h.name), 1u) << c.name << ": " << h.name;
      EXPECT_EQ(r.Find(h.name), h.value) << c.name << ": " << h.name;
    }
    // libcurl adds a form content type of its own to a POST. Where the case names no type, both
    // the value and the count must show that none went out.
    EXPECT_EQ(r.Find("Content-Type"), c.content_type) << c.name;
    EXPECT_EQ(Count(r.headers, "Content-Type"), c.content_type.empty() ? 0u : 1u) << c.name;
    // The server sends no interim answer, so a client that announced its body this way would hold
    // it back and wait for nothing.
    EXPECT_EQ(Count(r.headers, "Expect"), 0u) << c.name;
    // A POST states its length even without a body, here "0", while a GET carries no
    // Content-Length at all.
    if (c.method == "POST") {
      EXPECT_EQ(r.Find("Content-Length"), std::to_string(c.body.size())) << c.name;
    } else {
      EXPECT_EQ(Count(r.headers, "Content-Length"), 0u) << c.name;
    }
  }
}

TEST(Send, GivesStatusHeadersAndBodyOfAnyStatus) {
  auto server = Serve(Answer("404 Not Found", R"({"error":"gone"})",
                             "X-One: first\r\nX-Two:  second value \r\n"));
  auto got = Send(base::Context(), Get(server->URL("/missing")));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(base::AsText(got->body), R"({"error":"gone"})");
  // The comparison covers order and number as well as values. The first two come from Answer, 16
  // being the length of the JSON body, and X-Two has lost the blanks around its value but not the
  // one inside.
  const std::vector<Header> want = {{"Content-Length", "16"},
                                    {"Connection", "close"},
                                    {"X-One", "first"},
                                    {"X-Two", "second value"}};
  EXPECT_EQ(got->headers, want);
}

TEST(Send, ReadsTheBodyUnderTheChosenStatusesOnly) {
  struct Case {
    std::string status;
    int want_status;
    std::string want_body;
  };
  // With a limit of 16, reading these 5000 bytes would fail the call. The 404 therefore succeeds
  // with an empty body only if its body is left alone.
  const std::string long_body(5000, 'e');
  for (const Case& c : {Case{"200 OK", 200, "ok"}, Case{"410 Gone", 410, "gone"},
                        Case{"404 Not Found", 404, ""}, Case{"204 No Content", 204, ""}}) {
    // A body under another status is neither read nor held to the limit.
    const std::string body = c.want_body.empty() ? long_body : c.want_body;
    // Extra headers follow the two that Answer writes, so X-Status is the last one. The check of
    // back() below relies on this and shows that headers are kept even when the body is not read.
    auto server = Serve(Answer(c.status, body, "X-Status: " + c.status + "\r\n"));
    Request request = Get(server->URL("/"), 16);
    request.body_statuses = {200, 410};
    auto got = Send(base::Context(), request);
    ASSERT_TRUE(got.has_value()) << c.status << ": " << got.error().Text();
    EXPECT_EQ(got->status, c.want_status);
    EXPECT_EQ(base::AsText(got->body), c.want_body);
    EXPECT_EQ(got->headers.back(), (Header{"X-Status", c.status}));
  }
}

TEST(Send, LimitsTheBody) {
  struct Case {
    size_t size;
    bool ok;
  };
  // The sizes lie around the limit of 10: a body of exactly 10 bytes still fits, and 11 is the
  // first that does not.
  for (const Case c : {Case{0, true}, Case{9, true}, Case{10, true}, Case{11, false},
                       Case{5000, false}}) {
    const std::string body(c.size, 'b');
    auto server = Serve(Answer("200 OK", body));
    auto got = Send(base::Context(), Get(server->URL("/"), 10));
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.size << ": " << got.error().Text();
      EXPECT_EQ(base::AsText(got->body), body);
    } else {
      ASSERT_FALSE(got.has_value()) << c.size;
      EXPECT_TRUE(base::Is(got.error(), ErrBodyTooLarge)) << c.size;
      // The error matches the narrow kind and the general one, so a caller that only knows ErrBody
      // still recognises it. The status stays available because the headers had arrived before the
      // body failed.
      EXPECT_TRUE(base::Is(got.error(), ErrBody)) << c.size;
      EXPECT_EQ(BodyFailureStatus(got.error()), 200) << c.size;
      EXPECT_EQ(got.error().Text(), "answer longer than 10 bytes");
    }
  }
}

// The same limit as an ordinary cut instead of an error: 11 bytes give the first 10 with cut set,
// while exactly 10 come whole and unmarked. substr gives a shorter body unchanged, so one
// expectation serves all sizes.
TEST(Send, CutsTheBodyAtTheLimitWhenAsked) {
  for (const size_t size : {size_t{0}, size_t{10}, size_t{11}, size_t{100000}}) {
    const std::string body(size, 'c');
    auto server = Serve(Answer("404 Not Found", body));
    Request request = Get(server->URL("/"), 10);
    request.cut_at_limit = true;
    auto got = Send(base::Context(), request);
    ASSERT_TRUE(got.has_value()) << size << ": " << got.error().Text();
    EXPECT_EQ(got->status, 404);
    EXPECT_EQ(base::AsText(got->body), body.substr(0, 10)) << size;
    EXPECT_EQ(got->cut, size > 10) << size;
  }
}

// Each failure matches exactly one kind; the text is the cause's.
TEST(Send, TellsWhereItFailed) {
  // The kinds follow the progress of a call: refused before sending, ended without an acceptable
  // final answer, or failed after that answer's headers had come.
  enum Kind { kRequest, kNoAnswer, kBody };
  struct Case {
    std::string name;
    Reply reply;
    Kind kind;
    std::string url_path = "/";
    std::vector<Header> headers = {};
    base::Duration timeout = kLong;
    std::string text = "";  // a part of the text, when given
  };
  // A stalled reply is held until the server stops, so those rows need a short limit of their own.
  // In the body row, 1s must also leave time for the headers to arrive, or the failure would count
  // as kNoAnswer. The 1099511627776 bytes claimed in another row are 2^40, of which three arrive.
  const Case cases[] = {
      {"closed before an answer", Reply{""}, kNoAnswer},
      {"not http", Reply{"SSH-2.0-x\r\n\r\n"}, kNoAnswer},
      {"stalled before the headers", Reply{"HTTP/1.1 200 OK\r\n", true}, kNoAnswer, "/", {}, 300ms,
       "timed out"},
      {"redirect to another scheme",
       Answer("302 Found", "", "Location: file:///etc/passwd\r\n"), kNoAnswer},
      {"short body", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"tag"}, kBody},
      {"short body of a 404", Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n{"},
       kBody},
      {"claimed size far beyond the data",
       Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nabc"}, kBody},
      {"stalled in the body",
       Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"tag", true}, kBody, "/", {}, 1s,
       "timed out"},
      {"header with a line break", Answer("200 OK", ""), kRequest, "/",
       {{"X-Bad", "a\r\nInjected: yes"}}, kLong, "header \"X-Bad\" cannot be sent"},
      {"header name with a colon", Answer("200 OK", ""), kRequest, "/", {{"X:Bad", "v"}}},
      {"no time limit", Answer("200 OK", ""), kRequest, "/", {}, base::Duration::zero(),
       "no time limit"},
  };
  for (const Case& c : cases) {
    auto server = Serve(c.reply);
    Request request = Get(server->URL(c.url_path), 1024);
    request.headers = c.headers;
    request.timeout = c.timeout;
    // Redirects are allowed so that the row with another scheme fails because of its target. With
    // a bound of zero the 302 itself would be returned as a good answer.
    request.max_redirects = 5;
    auto got = Send(base::Context(), request);
    ASSERT_FALSE(got.has_value()) << c.name;
    const base::Error& err = got.error();
    // Each kind is compared with the row's, in both directions, so an error matching two kinds
    // fails the row just as one matching none does.
    EXPECT_EQ(base::Is(err, ErrRequest), c.kind == kRequest) << c.name << ": " << err.Text();
    EXPECT_EQ(base::Is(err, ErrNoAnswer), c.kind == kNoAnswer) << c.name << ": " << err.Text();
    EXPECT_EQ(base::Is(err, ErrBody), c.kind == kBody) << c.name << ": " << err.Text();
    // Only a failed body comes with its answer's status.
    std::optional<int> status;
    // The expected status is read from the end of the row's name. A new kBody row with a status
    // other than 200 has to fit this rule or extend it.
    if (c.kind == kBody) status = c.name.ends_with("404") ? 404 : 200;
    EXPECT_EQ(BodyFailureStatus(err), status) << c.name;
    EXPECT_FALSE(err.Text().empty()) << c.name;
    EXPECT_NE(err.Text().find(c.text), std::string::npos) << c.name << ": " << err.Text();
    // A refused request must not reach the network, so the server has recorded nothing.
    if (c.kind == kRequest) {
      EXPECT_TRUE(server->Requests().empty()) << c.name;
    }
  }

  // These fail without a test server. The first is refused at connect and the second has a scheme
  // Send does not speak, both counted as no answer; the third has an unclosed bracket and is not a
  // usable URL.
  const std::vector<std::pair<std::string, Kind>> urls = {
      {ClosedURL(), kNoAnswer}, {"ftp://127.0.0.1/x", kNoAnswer}, {"http://[::1", kRequest}};
  for (const auto& [url, kind] : urls) {
    auto got = Send(base::Context(), Get(url));
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(base::Is(got.error(), ErrNoAnswer), kind == kNoAnswer) << url;
    EXPECT_EQ(base::Is(got.error(), ErrRequest), kind == kRequest) << url;
    EXPECT_FALSE(base::Is(got.error(), ErrBody)) << url;
  }
}

// The chain is /a to /b to /c. A bound of 0 follows nothing and gives the 302 as the result, a
// bound of 2 reaches /c with three requests, and a bound of 1 fails after two, when /b asks for
// another hop.
TEST(Send, FollowsRedirectsWithinTheirBound) {
  struct Case {
    std::string name;
    long max_redirects;
    bool ok;
    int status;
    size_t requests;
  };
  const Case cases[] = {
      {"none followed", 0, true, 302, 1},
      {"all followed", 2, true, 200, 3},
      {"one too many", 1, false, 0, 2},
  };
  for (const Case& c : cases) {
    // One script plays all three stops by looking at the target. Its answers close their
    // connections, so the next hop opens a new one, which the server takes up after finishing the
    // last.
    auto server = Serve([](const RecordedRequest& r) {
      if (r.target == "/a") return Answer("302 Found", "hop", "Location: /b\r\nX-Hop: a\r\n");
      if (r.target == "/b") return Answer("301 Moved", "", "Location: /c\r\nX-Hop: b\r\n");
      return Answer("200 OK", "final", "X-Final: yes\r\n");
    });
    Request request = Get(server->URL("/a"));
    request.max_redirects = c.max_redirects;
    auto got = Send(base::Context(), request);
    // Checked before the branch on c.ok, so the failing row's two requests are counted as well.
    EXPECT_EQ(server->Requests().size(), c.requests) << c.name;
    if (!c.ok) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(base::Is(got.error(), ErrNoAnswer)) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->status, c.status) << c.name;
    // Only the final answer's headers and body are given.
    if (c.status == 302) {
      EXPECT_EQ(base::AsText(got->body), "hop") << c.name;
      EXPECT_EQ(got->headers.back(), (Header{"X-Hop", "a"})) << c.name;
    } else {
      EXPECT_EQ(base::AsText(got->body), "final") << c.name;
      EXPECT_EQ(got->headers.back(), (Header{"X-Final", "yes"})) << c.name;
      EXPECT_EQ(Count(got->headers, "X-Hop"), 0u) << c.name;
    }
  }
}

TEST(Send, RedirectsLeadOverHTTPOrHTTPSOnly) {
  for (const std::string location : {"file:///etc/passwd", "ftp://127.0.0.1/x",
                                     "gopher://127.0.0.1/x"}) {
    auto server = Serve(Answer("302 Found", "", "Location: " + location + "\r\n"));
    Request request = Get(server->URL("/"));
    // Leaves room for further hops, so it is the scheme of the location that ends the call.
    request.max_redirects = 5;
    auto got = Send(base::Context(), request);
    ASSERT_FALSE(got.has_value()) << location;
    EXPECT_TRUE(base::Is(got.error(), ErrNoAnswer)) << location << ": " << got.error().Text();
    // The one request is the original; the refused location caused no second one here.
    EXPECT_EQ(server->Requests().size(), 1u) << location;
  }
}

// The server holds the request without answering; the request's own time
// limit is far away.
TEST(Send, CancelledContextEndsTheRequestAtOnce) {
  auto server = Serve(Reply{"", true});
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Cancels only once the server has recorded the request, so the cancellation meets a call that
  // waits for its answer. The thread is declared after the server it refers to and is therefore
  // joined before the server is destroyed.
  std::jthread canceller([&server, cancel = cancel] {
    if (server->AwaitRequests(base::Context(), 1)) cancel();
  });
  auto got = Send(ctx, Get(server->URL("/")));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "context canceled");
  // The context's own error stays recognisable beside the kind, so a caller can tell a
  // cancellation from a server that failed to answer.
  EXPECT_TRUE(base::Is(got.error(), base::kCanceled));
  EXPECT_TRUE(base::Is(got.error(), ErrNoAnswer));
}

TEST(Send, EndedContextEndsTheBodysRead) {
  auto server = Serve(Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", true});
  // The headers and 4 of the 100 promised bytes come at once and then nothing more. One second
  // leaves time for them, so the deadline falls into the body and the error is ErrBody and not
  // ErrNoAnswer.
  auto [ctx, cancel] = base::WithTimeout(base::Context(), 1s);
  auto got = Send(ctx, Get(server->URL("/")));
  cancel();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "context deadline exceeded");
  EXPECT_TRUE(base::Is(got.error(), base::kDeadlineExceeded));
  EXPECT_TRUE(base::Is(got.error(), ErrBody));
}

}  // namespace
}  // namespace quorlet::node::platform::http
