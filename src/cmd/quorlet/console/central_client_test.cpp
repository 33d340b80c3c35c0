/*
 * Runs CentralClient against fake consoles and checks both directions: the requests that arrive,
 * and the value or error that the caller gets back. Small factories wrap each operation as a Call,
 * which takes a client and gives a bare status, so one table can drive operations whose answers
 * have different types. A typical test starts a console with a fixed answer or a handler, builds a
 * client on its URL, runs calls and then reads the requests the console recorded. The later tests
 * cover the choice of base URL, which depends on an environment variable shared by the whole
 * process.
 */
#include "cmd/quorlet/console/central_client.h"

#include <stdlib.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "cmd/quorlet/console/errors.h"
#include "cmd/quorlet/console/testing/fake_console.h"
#include "version/version.h"

namespace quorlet::cmd::console {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::ClosedConsoleURL;
using testing::RecordedRequest;
using testing::Reply;
using testing::StartConsole;
namespace http = node::platform::http;

using Call = std::function<base::Status(const CentralClient&)>;

// Reduces a typed result to its status. The error is handed on as it is, so base::Is still finds
// what it wraps.
template <class T>
base::Status Drop(const base::Result<T>& result) {
  if (!result) return base::Fail(result.error());
  return base::Ok();
}

// Has no cancel function, so calls made with it end by an answer, a failure or the client's
// time-out.
const base::Context kBackground;

// The arguments fixed in this factory and those below reappear in the targets and bodies expected
// by SendsEachCallAsTheConsoleExpectsIt, so the two must change together.
Call AuthorizeCall() {
  return [](const CentralClient& c) { return Drop(c.Authorize(kBackground, "linux", "h1", "v9")); };
}
Call PollCall() {
  return [](const CentralClient& c) { return Drop(c.Poll(kBackground, "req-1", "ps-1")); };
}
Call LogoutCall() {
  return [](const CentralClient& c) { return c.Logout(kBackground, "tok-1"); };
}
Call EnrollCall() {
  return [](const CentralClient& c) {
    // The members stand out of name order here, "id" before "ed25519", while the expected body has
    // them sorted: the order given does not reach the console. The two strings of "tags" become a
    // JSON array, because an initializer list turns into an object only when its elements are
    // themselves name and value pairs.
    const JSONMap node_rec = {{"id", "n_1"}, {"hostname", "h1"}, {"ed25519", "pk"}};
    const JSONMap info = {{"os", "linux"}, {"tags", {"a", "b"}}, {"hostname", "h1"}};
    return Drop(c.Enroll(kBackground, node_rec, info));
  };
}
Call EnrollPollCall() {
  return [](const CentralClient& c) {
    return Drop(c.EnrollPoll(kBackground, "e-1", secret::Secret("s3cr3t-poll")));
  };
}
Call GetMeCall() {
  return [](const CentralClient& c) { return Drop(c.GetMe(kBackground, "tok-1")); };
}
Call ListCall(std::string workspace = "w1") {
  // The name is captured by value, since the Call outlives the factory's parameter.
  return [workspace](const CentralClient& c) {
    return Drop(c.ListWorkspaceNodes(kBackground, "tok-1", workspace));
  };
}
Call GetNodeCall(std::string node = "n_1") {
  return [node](const CentralClient& c) { return Drop(c.GetNode(kBackground, "tok-1", node)); };
}

// Answers 200 with an empty record (a list for the node list).
Reply EmptyRecord(const RecordedRequest& req) {
  // The leading slash and the match at the end matter: "/workspaces/w1/nodes" gets a list, while
  // "/nodes/n_1" gets an object.
  return Answer("200 OK", req.target.ends_with("/nodes") ? "[]" : "{}");
}

// The built-in URL is one where nothing listens, so a client that ignored `url` would fail as
// unreachable instead of passing by luck.
CentralClient ClientFor(const std::string& url, HTTPClient http = {}) {
  return NewCentralClient(ClosedConsoleURL(), url, http);
}

TEST(CentralClient, SendsEachCallAsTheConsoleExpectsIt) {
  struct Case {
    std::string name;
    Call call;
    std::string method;
    std::string target;
    std::string body;
    bool bearer;
  };
  // Enroll is given only node_rec and info; "proto" and "version" are added by the client, and the
  // top-level members are sorted by name too. An empty body means that none is sent, as for
  // logout, which is a POST all the same.
  const Case cases[] = {
      {"authorize", AuthorizeCall(), "POST", "/cli/authorize",
       R"({"cli_version":"v9","hostname":"h1","os":"linux"})", false},
      {"poll", PollCall(), "POST", "/cli/poll", R"({"cli_req_id":"req-1","poll_secret":"ps-1"})",
       false},
      {"logout", LogoutCall(), "POST", "/cli/logout", "", true},
      {"enroll", EnrollCall(), "POST", "/enroll",
       base::Format(R"({"info":{"hostname":"h1","os":"linux","tags":["a","b"]},)"
                    R"("node_rec":{"ed25519":"pk","hostname":"h1","id":"n_1"},)"
                    R"("proto":1,"version":"%s"})",
                    version::ReleaseVersion()),
       false},
      {"enroll poll", EnrollPollCall(), "POST", "/enroll/poll",
       R"({"enroll_id":"e-1","poll_secret":"s3cr3t-poll"})", false},
      {"me", GetMeCall(), "GET", "/me", "", true},
      {"nodes", ListCall(), "GET", "/workspaces/w1/nodes", "", true},
      {"node", GetNodeCall(), "GET", "/nodes/n_1", "", true},
  };
  for (const Case& c : cases) {
    auto server = StartConsole(EmptyRecord);
    // The base URL has a path of its own, so the call's path must be appended to it and not
    // replace it: "/api" and "/me" give "/api/me".
    ASSERT_TRUE(c.call(ClientFor(server->URL("/api"))).has_value()) << c.name;
    const std::vector<RecordedRequest> got = server->Requests();
    ASSERT_EQ(got.size(), 1u) << c.name;
    const RecordedRequest& req = got[0];
    EXPECT_EQ(req.method, c.method) << c.name;
    EXPECT_EQ(req.target, "/api" + c.target) << c.name;
    EXPECT_EQ(req.body, c.body) << c.name;
    // An expected "" stands for a header that is absent. The comparison of name sets below is what
    // tells an absent header from one sent empty.
    EXPECT_EQ(req.Find("Content-Type"), c.body.empty() ? "" : "application/json") << c.name;
    EXPECT_EQ(req.Find("Authorization"), c.bearer ? "Bearer tok-1" : "") << c.name;
    // Nothing else is asked of the console, no "Expect: 100-continue".
    std::set<std::string> names;
    for (const http::Header& h : req.headers) names.insert(h.name);
    std::set<std::string> allowed = {"Host", "Accept"};
    if (c.bearer) allowed.insert("Authorization");
    // Logout has no body but is still a POST, so it carries a Content-Length and no Content-Type.
    if (c.method == "POST") allowed.insert("Content-Length");
    if (!c.body.empty()) allowed.insert("Content-Type");
    EXPECT_EQ(names, allowed) << c.name;
  }
}

TEST(CentralClient, MapsEveryStatus) {
  struct Case {
    std::string name;
    Call call;
    std::string status;
    std::optional<base::Error> sentinel;
    std::string text;  // of the error; empty for a success
  };
  // The same status can mean different things to different calls. A 400 is "unauthorized" for the
  // two polls but a plain status failure for me, nodes and node; a 401 is "unauthorized" for me
  // but a plain failure for logout. A 201 is no success for authorize.
  const std::vector<Case> cases = {
      {"authorize 200", AuthorizeCall(), "200 OK", {}, ""},
      {"authorize 201", AuthorizeCall(), "201 Created", {}, "authorize failed: status 201"},
      {"poll 200", PollCall(), "200 OK", {}, ""},
      {"poll 429", PollCall(), "429 Too Many Requests", {}, ""},
      {"poll 400", PollCall(), "400 Bad Request", ErrUnauthorized, "unauthorized"},
      {"poll 401", PollCall(), "401 Unauthorized", ErrUnauthorized, "unauthorized"},
      {"poll 403", PollCall(), "403 Forbidden", {}, "poll failed: status 403"},
      {"logout 200", LogoutCall(), "200 OK", {}, ""},
      {"logout 401", LogoutCall(), "401 Unauthorized", {}, "logout status 401"},
      {"enroll 200", EnrollCall(), "200 OK", {}, ""},
      {"enroll 500", EnrollCall(), "500 Internal Server Error", {}, "enroll failed: status 500"},
      {"enroll poll 200", EnrollPollCall(), "200 OK", {}, ""},
      {"enroll poll 429", EnrollPollCall(), "429 Too Many Requests", {}, ""},
      {"enroll poll 400", EnrollPollCall(), "400 Bad Request", ErrUnauthorized, "unauthorized"},
      {"enroll poll 401", EnrollPollCall(), "401 Unauthorized", ErrUnauthorized, "unauthorized"},
      {"enroll poll 410", EnrollPollCall(), "410 Gone", {}, "enroll poll failed: status 410"},
      {"me 200", GetMeCall(), "200 OK", {}, ""},
      {"me 401", GetMeCall(), "401 Unauthorized", ErrUnauthorized, "unauthorized"},
      {"me 400", GetMeCall(), "400 Bad Request", {}, "get /me failed: status 400"},
      {"me 429", GetMeCall(), "429 Too Many Requests", {}, "get /me failed: status 429"},
      {"nodes 200", ListCall(), "200 OK", {}, ""},
      {"nodes 401", ListCall(), "401 Unauthorized", ErrUnauthorized, "unauthorized"},
      {"nodes 400", ListCall(), "400 Bad Request", {}, "list nodes failed: status 400"},
      {"node 200", GetNodeCall(), "200 OK", {}, ""},
      {"node 401", GetNodeCall(), "401 Unauthorized", ErrUnauthorized, "unauthorized"},
      {"node 404", GetNodeCall(), "404 Not Found", {}, "not found"},
      {"node 400", GetNodeCall(), "400 Bad Request", {}, "get node failed: status 400"},
  };
  for (const Case& c : cases) {
    // The body of a status that is no success is never read: a broken one
    // changes nothing.
    auto server = StartConsole([&](const RecordedRequest& req) {
      // The polls' 429 gets the broken body too and must still succeed, so "slow_down" cannot come
      // from decoding the answer.
      return c.status.starts_with("200") ? EmptyRecord(req) : Answer(c.status, "{broken");
    });
    const base::Status got = c.call(ClientFor(server->URL("")));
    if (c.text.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.text) << c.name;
    // Checked in both directions: a case without a sentinel must not match ErrUnauthorized either.
    // That keeps "logout 401" apart from "me 401", though both consoles sent the same status.
    EXPECT_EQ(base::Is(got.error(), ErrUnauthorized),
              c.sentinel.has_value() && c.sentinel->SameNode(ErrUnauthorized))
        << c.name;
    // A status arrived, so the console was reached, whatever it answered.
    EXPECT_FALSE(base::Is(got.error(), ErrCentralUnreachable)) << c.name;
  }
}

// The 429 body claims an approval and carries a token and a workspace. None of it may show in the
// result, or a caller told to slow down could take the answer for a finished login.
TEST(CentralClient, SlowDownCarriesNothingElse) {
  auto server = StartConsole(
      Answer("429 Too Many Requests", R"({"status":"approved","token":"t","ws":"w"})"));
  const CentralClient client = ClientFor(server->URL(""));
  auto poll = client.Poll(kBackground, "r", "s");
  ASSERT_TRUE(poll.has_value()) << poll.error().Text();
  EXPECT_EQ(poll->status, "slow_down");
  EXPECT_EQ(poll->token, "");
  auto enroll_poll = client.EnrollPoll(kBackground, "e", secret::Secret("s"));
  ASSERT_TRUE(enroll_poll.has_value()) << enroll_poll.error().Text();
  EXPECT_EQ(enroll_poll->status, "slow_down");
  EXPECT_EQ(enroll_poll->ws, "");
  EXPECT_TRUE(enroll_poll->trust.empty());
}

TEST(CentralClient, DecodesTheAnswerOfASuccess) {
  auto server = StartConsole([](const RecordedRequest& req) {
    // Compared whole and not by prefix, so "/enroll/poll" falls through to the second answer.
    if (req.target == "/enroll") {
      return Answer("200 OK", R"({"enroll_id":"e1","poll_secret":"ps","interval":5})");
    }
    // Both members have the wrong type; the expected error names "status".
    return Answer("200 OK", R"({"enroll_id":1,"status":1})");
  });
  const CentralClient client = ClientFor(server->URL(""));
  auto enrolled = client.Enroll(kBackground, {}, {});
  ASSERT_TRUE(enrolled.has_value()) << enrolled.error().Text();
  EXPECT_EQ(enrolled->enroll_id, "e1");
  EXPECT_EQ(enrolled->poll_secret.Reveal(), "ps");
  EXPECT_EQ(enrolled->interval, 5);
  // The secret goes from the enrol answer straight into the poll, as in a real enrolment. The last
  // check sees it in the body in its revealed form.
  auto wrong = client.EnrollPoll(kBackground, "e1", enrolled->poll_secret);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(),
            "decode enroll poll response: json: member \"status\" is not a UTF-8 string");
  EXPECT_EQ(server->Requests().back().body, R"({"enroll_id":"e1","poll_secret":"ps"})");
}

TEST(CentralClient, ARefusedConnectionIsUnreachable) {
  const CentralClient client = ClientFor(ClosedConsoleURL());
  // The sample covers a GET, a POST without a body and POSTs with one, since all must fail the
  // same way when no connection is made.
  for (const Call& call : {AuthorizeCall(), LogoutCall(), GetMeCall(), EnrollPollCall()}) {
    const base::Status got = call(client);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Text().starts_with("central server unreachable: "))
        << got.error().Text();
    // The prefix alone would pass the check above; the greater length demands that the text of the
    // cause follows it.
    EXPECT_GT(got.error().Text().size(), std::string("central server unreachable: ").size());
    EXPECT_TRUE(base::Is(got.error(), ErrCentralUnreachable));
    // The HTTP layer's own error must stay findable next to the console's sentinel, so wrapping
    // may not replace the cause.
    EXPECT_TRUE(base::Is(got.error(), http::ErrNoAnswer));
  }
}

TEST(CentralClient, ACancelledCallIsUnreachableAndCancelled) {
  auto server = StartConsole(Reply{"", true});
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Cancels only once the console has recorded the request, so the cancellation meets a call in
  // flight and not one still to be sent. The init-capture gives the thread its own copy of the
  // cancel function.
  std::thread canceller([&, cancel = cancel] {
    if (server->AwaitRequests(base::Context(), 1)) cancel();
  });
  auto got = ClientFor(server->URL("")).GetMe(ctx, "tok");
  // Joined before the first assertion: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrCentralUnreachable)) << got.error().Text();
  EXPECT_TRUE(base::Is(got.error(), base::kCanceled)) << got.error().Text();
}

TEST(CentralClient, AStallAfterTheHeadersIsADecodingError) {
  // The headers promise 100 bytes but only the 9 of {"email": follow, so the call waits for the
  // rest until its time-out. As the headers did arrive, the failure must be reported as one of the
  // body and not as an unreachable console.
  auto server =
      StartConsole(Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"email\":", true});
  // The short time-out replaces the default of 10 seconds, which the test would otherwise wait out
  // in full.
  auto got = ClientFor(server->URL(""), HTTPClient{.timeout = 200ms}).GetMe(kBackground, "tok");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().starts_with("decode /me response: ")) << got.error().Text();
  EXPECT_TRUE(base::Is(got.error(), http::ErrBody));
  EXPECT_FALSE(base::Is(got.error(), ErrCentralUnreachable));
}

TEST(CentralClient, ReadsAnswersUpToFourMiB) {
  const std::string record = R"({"email":"a@b.c"})";
  // Tries the limit itself, 4194304 bytes, and one byte more. The 17-byte record is padded with
  // blanks, which JSON allows after a value, so the length is all that differs between the two
  // answers.
  for (const size_t size : {size_t{4} << 20, (size_t{4} << 20) + 1}) {
    auto server = StartConsole(Answer("200 OK", record + std::string(size - record.size(), ' ')));
    auto got = ClientFor(server->URL("")).GetMe(kBackground, "tok");
    if (size == size_t{4} << 20) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->email, "a@b.c");
    } else {
      ASSERT_FALSE(got.has_value());
      // The first 4 MiB would decode by themselves, so this error also shows that the body is not
      // cut at the limit and then accepted.
      EXPECT_EQ(got.error().Text(), "decode /me response: answer longer than 4194304 bytes");
      EXPECT_TRUE(base::Is(got.error(), http::ErrBodyTooLarge));
    }
  }
}

// A console over plain http is on this machine; a redirect could lead a
// call, and the poll secret in its body, in clear to any host, so no call
// follows one, wherever it leads. (An https console is not reachable from
// a test: the HTTP layer trusts the system's roots only.)
TEST(CentralClient, FollowsNoRedirectOverPlainHTTP) {
  // Answers with a success, so a redirect followed to it would turn the expected failure into
  // "followed".
  auto elsewhere = StartConsole(EmptyRecord);
  const std::string away = elsewhere->URL("");
  // The base URL's first segment picks where the console sends the call.
  auto console = StartConsole([away](const RecordedRequest& req) {
    if (req.target.starts_with("/moved")) return EmptyRecord(req);
    // Splits off the first segment: "/here/cli/poll" leaves "/cli/poll". "/here" then leads to
    // "/moved" on the same console, "/away" to the other console, and the remaining "/tls" to that
    // console's address under https, made by replacing the four letters of "http".
    const std::string rest = req.target.substr(req.target.find('/', 1));
    const std::string to = req.target.starts_with("/here/")   ? "/moved" + rest
                           : req.target.starts_with("/away/") ? away + rest
                                                              : "https" + away.substr(4) + rest;
    // A 307 asks for the same method and body to be sent again, so following it would repeat a
    // POST along with its secret.
    return Answer("307 Temporary Redirect", "", "Location: " + to + "\r\n");
  });
  const std::string at = console->URL("");
  struct Case {
    std::string name;
    Call call;
    std::string text;
  };
  const Case calls[] = {
      {"authorize", AuthorizeCall(), "authorize failed: status 307"},
      {"poll", PollCall(), "poll failed: status 307"},
      {"enroll", EnrollCall(), "enroll failed: status 307"},
      {"enroll poll", EnrollPollCall(), "enroll poll failed: status 307"},
      {"me", GetMeCall(), "get /me failed: status 307"},
  };
  size_t sent = 0;
  // The upper-case spelling shows that the rule does not hang on how the scheme is written.
  for (const std::string scheme : {"http", "HTTP"}) {
    for (const std::string location : {"/here", "/away", "/tls"}) {
      const std::string base = scheme + at.substr(4) + location;
      for (const Case& c : calls) {
        SCOPED_TRACE(base + " " + c.name);
        base::Status got = c.call(ClientFor(base));
        EXPECT_EQ(got ? "followed" : got.error().Text(), c.text);
        // One request more per call, 30 after the 2 schemes, 3 locations and 5 calls. A redirect
        // followed on the same console would add a second one.
        EXPECT_EQ(console->Requests().size(), ++sent);
      }
    }
  }
  for (const RecordedRequest& req : console->Requests()) {
    EXPECT_FALSE(req.target.starts_with("/moved")) << req.target;
  }
  EXPECT_TRUE(elsewhere->Requests().empty());
}

TEST(CentralClient, RefusesATokenThatWouldBreakItsHeader) {
  auto server = StartConsole(EmptyRecord);
  const CentralClient client = ClientFor(server->URL(""));
  // The length given for "a\0b" keeps the zero byte, at which a plain literal would end. The line
  // break in "a\r\nX-Injected: 1" would start a header of its own if it were sent.
  const std::vector<std::string> tokens = {"a b", "a\tb", "a\x7f", "a\r\nX-Injected: 1",
                                           std::string("a\0b", 3), "\x1f"};
  for (const std::string& token : tokens) {
    for (const base::Status& got : {client.Logout(kBackground, token),
                                   Drop(client.GetMe(kBackground, token)),
                                   Drop(client.GetNode(kBackground, token, "n_1"))}) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(),
                "login token cannot be sent: it holds a control character or a blank");
    }
  }
  // Bytes above 0x7f are neither control characters nor blanks, so a token with a UTF-8 letter
  // goes out. It is the one request the console sees; the refused tokens fail before sending.
  EXPECT_TRUE(client.Logout(kBackground, "tok-\xc3\xa9").has_value());
  EXPECT_EQ(server->Requests().size(), 1u);
}

TEST(CentralClient, EncodesPathSegments) {
  auto server = StartConsole(EmptyRecord);
  const CentralClient client = ClientFor(server->URL(""));
  ASSERT_TRUE(ListCall("A/B")(client).has_value());
  ASSERT_TRUE(GetNodeCall("n;1?x=../y")(client).has_value());
  // Escaping cannot help here, since an escaped dot in a URL means the same as a plain one and the
  // segment would still be resolved away. Dots beside other characters are harmless, as in
  // "..%2Fy" below.
  for (const std::string dots : {".", ".."}) {
    const base::Status got = GetNodeCall(dots)(client);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "node ID \"" + dots + "\" cannot be sent as a path segment");
    EXPECT_FALSE(ListCall(dots)(client).has_value());
  }
  const auto requests = server->Requests();
  // Two requests, so the refused dot names never reached the console.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/workspaces/A%2FB/nodes");
  EXPECT_EQ(requests[1].target, "/nodes/n%3B1%3Fx%3D..%2Fy");
}

// The base URL comes from the argument, QUORLET_CENTRAL_URL or the build,
// in that order.
class BaseURLChoice : public ::testing::Test {
 protected:
  // The variable belongs to the process and would steer later tests that give no base URL.
  // TearDown runs even when an ASSERT has left the test early.
  void TearDown() override { ::unsetenv("QUORLET_CENTRAL_URL"); }
};

TEST_F(BaseURLChoice, TakesTheFirstGivenWithoutItsTrailingSlashes) {
  auto server = StartConsole(EmptyRecord);
  const std::string closed = ClosedConsoleURL();
  struct Case {
    std::string name;
    std::optional<std::string> env;
    std::string builtin;
    std::string given;
    std::string target;
  };
  // The closed URL stands in the places that must lose, so a wrong choice fails as unreachable. In
  // the first case "/b///" loses all its slashes before "/me" is appended, which gives "/b/me".
  const Case cases[] = {
      {"built-in", std::nullopt, server->URL("/b///"), "", "/b/me"},
      {"empty variable ignored", "", server->URL("/b"), "", "/b/me"},
      {"variable", server->URL("/v/"), closed, "", "/v/me"},
      {"argument first", closed, closed, server->URL("/g//"), "/g/me"},
  };
  for (const Case& c : cases) {
    if (c.env) {
      ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", c.env->c_str(), 1), 0);
    } else {
      ASSERT_EQ(::unsetenv("QUORLET_CENTRAL_URL"), 0);
    }
    // The console is shared by the cases and its record grows, so each case counts from where the
    // last one stopped.
    const size_t before = server->Requests().size();
    auto got = NewCentralClient(c.builtin, c.given).GetMe(kBackground, "tok");
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().target, c.target) << c.name;
  }
}

TEST_F(BaseURLChoice, RefusesAVariableThatIsNeitherHTTPSNorLoopback) {
  auto server = StartConsole(EmptyRecord);
  for (const std::string url : {"http://console.example", "file:///etc/passwd", "localhost:1"}) {
    ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", url.c_str(), 1), 0);
    // The built-in URL would work, so the empty record at the end shows that a refused variable is
    // an error and does not fall back to it.
    const CentralClient client = NewCentralClient(server->URL(""));
    for (const base::Status& got : {Drop(client.GetMe(kBackground, "tok")),
                                   Drop(client.Authorize(kBackground, "linux", "h", "v")),
                                   client.Logout(kBackground, "tok")}) {
      ASSERT_FALSE(got.has_value()) << url;
      EXPECT_EQ(got.error().Text(), "central URL \"" + url +
                                        "\" refused: it must be https, or http to a loopback "
                                        "address");
      EXPECT_FALSE(base::Is(got.error(), ErrCentralUnreachable));
    }
  }
  EXPECT_TRUE(server->Requests().empty());
}

}  // namespace
}  // namespace quorlet::cmd::console
