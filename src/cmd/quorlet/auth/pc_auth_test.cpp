/*
 * Drives the login, status and logout commands against a local HTTP console, with a fake clock in
 * place of real waiting. In the login tests Serve() loads the poll answers and Login() moves the
 * clock from tick to tick, while the console's handler records when each poll arrived. The test,
 * login and handler threads meet through one mutex and condition variable. The status and logout
 * tests reuse the harness with a console that gives one fixed answer. Commands find the console
 * through an environment variable, so Serve() or ServeMe() must come before the command.
 */
#include "cmd/quorlet/auth/pc_auth.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "cmd/quorlet/console/testing/fake_console.h"
#include "cmd/quorlet/testing/command_harness.h"

namespace quorlet::cmd {
namespace {

using console::testing::Answer;
using console::testing::ClosedConsoleURL;
using console::testing::RecordedRequest;
using console::testing::Reply;
using console::testing::StartConsole;
using console::testing::TestServer;
using std::chrono::seconds;
using testing::CommandHarness;

// The interval is left as a format slot for AuthorizeAnswer to fill, so each test chooses its
// polling period.
constexpr char kAuthorize[] =
    R"({"cli_req_id":"req-1","poll_secret":"ps-1","user_code":"ABCD-EFGH",)"
    R"("verify_url":"https://console.example/cli",)"
    R"("verify_url_complete":"https://console.example/cli?code=ABCD-EFGH",)"
    R"("expires_in":600,"interval":%d})";

// The full standard output of a login up to its first poll. A successful login adds one line to
// it; the failing outcomes add nothing.
constexpr char kPrompts[] =
    "Opening browser to log in...\n"
    "Verification code: ABCD-EFGH\n"
    "If the browser did not open, visit:\n"
    "https://console.example/cli?code=ABCD-EFGH\n"
    "Waiting for authorization...\n";

// Both values go into the JSON verbatim, so a backslash sequence in a token reaches the client as
// a JSON escape. Without a token the field is present but empty.
std::string Poll(std::string_view status, std::string_view token = "") {
  return base::Format(R"({"status":"%s","token":"%s"})", status, token);
}

std::string AuthorizeAnswer(int64_t interval) { return base::Format(kAuthorize, interval); }

// A console whose authorize answer is `authorize` and whose polls answer in
// turn from `polls`, each taking `slow` on the fake clock. Login() runs the
// login on a thread of its own and moves the fake clock to each tick once
// the login waits for it.
class PCLoginTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process and would otherwise carry a stopped console's
  // address into the next test.
  void TearDown() override { ::unsetenv("QUORLET_CENTRAL_URL"); }

  void Serve(std::string authorize, std::vector<Reply> polls, base::Duration slow = {}) {
    {
      // A test may call Serve() several times, so the poll state starts over each time. The
      // harness and its list of tickers live on.
      std::lock_guard lock(mu_);
      polls_ = std::deque<Reply>(polls.begin(), polls.end());
      start_ = cli_.Clock().Steady();
      poll_times_.clear();
      served_ = 0;
      // Tickers of earlier logins stay in the list, so the next login's ticker is one more than
      // those: after one login, the second waits for 2.
      tickers_due_ = cli_.Tickers().TickerPeriods().size() + 1;
    }
    // The answer and the delay are captured by value because the handler runs after Serve() has
    // returned.
    console_ = StartConsole([this, authorize, slow](const RecordedRequest& r) -> Reply {
      if (r.target == "/cli/authorize") return Answer("200 OK", authorize);
      if (r.target != "/cli/poll") return Answer("500 Internal Server Error", "");
      // A poll beyond the scripted ones gets a 500, which ends the login with a failure instead of
      // leaving it waiting.
      Reply next = Answer("500 Internal Server Error", "");
      {
        std::lock_guard lock(mu_);
        // Taken before the clock moves by the poll's own duration, so it is the time the poll
        // arrived.
        poll_times_.push_back(cli_.Clock().Steady() - start_);
        if (!polls_.empty()) {
          next = polls_.front();
          polls_.pop_front();
        }
        // A slow-down makes the login start a new ticker.
        if (next.bytes.find("slow_down") != std::string::npos ||
            next.bytes.starts_with("HTTP/1.1 429")) {
          // Counted before the answer is sent, so Login() waits for the replacement ticker and
          // does not move the clock while the old one is being dropped.
          ++tickers_due_;
        }
      }
      // The duration passes before the poll is counted as served. In the other order Login() could
      // work out the next tick from a clock that is still behind.
      cli_.Clock().Advance(slow);
      std::lock_guard lock(mu_);
      ++served_;
      cv_.notify_all();
      return next;
    });
    ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", console_->URL("").c_str(), 1), 0);
  }
  void Serve(int64_t interval, std::vector<Reply> polls, base::Duration slow = {}) {
    Serve(AuthorizeAnswer(interval), std::move(polls), slow);
  }

  // Each tick comes once the last poll was answered and, after a slow-down,
  // once the new ticker is made: no tick finds the login busy.
  HandlerResult Login(std::vector<std::string> args) {
    // The login thread writes the result and the done flag under mu_, and the loop below reads the
    // flag under the same lock.
    HandlerResult result;
    bool done = false;
    // Ended when the login stops making progress, so that a failure does
    // not hang the test.
    auto [ctx, cancel] = base::WithCancel(base::Context());
    std::thread login([&, ctx = ctx] {
      // The command runs without the lock, since the handler needs it to answer the polls.
      HandlerResult r = cli_.RunUser(std::move(args), ctx);
      std::lock_guard lock(mu_);
      result = std::move(r);
      done = true;
      cv_.notify_all();
    });
    // The counter holds the ticks given so far, and the loop goes on once as many polls were
    // served. At 0 it passes at once and waits for the first ticker; after the first tick it waits
    // until one poll is served.
    for (size_t ticks = 0;; ++ticks) {
      std::unique_lock lock(mu_);
      // These ten seconds are real time, a limit for a stuck login; a working one wakes the wait
      // through the condition variable.
      if (!cv_.wait_for(lock, seconds(10), [&] { return done || served_ == ticks; })) {
        ADD_FAILURE() << "the login neither polled nor ended";
        break;
      }
      if (done) break;
      // Copied while the lock is held, because the handler changes it; the wait for the ticker
      // then runs unlocked.
      const size_t tickers = tickers_due_;
      lock.unlock();
      if (!cli_.Tickers().WaitForTickers(tickers)) {
        ADD_FAILURE() << "no ticker " << tickers;
        break;
      }
      // Moves exactly to the next tick. With a 3 s period and a poll that took 2 s, that is 1 s.
      if (auto next = cli_.Clock().UntilNextTimer()) cli_.Clock().Advance(*next);
    }
    // After a break the login may still be waiting for a tick, and without the cancellation the
    // join would never return.
    cancel();
    login.join();
    return result;
  }

  std::vector<base::Duration> PollTimes() {
    std::lock_guard lock(mu_);
    return poll_times_;
  }

  // Reads the raw file instead of asking the store, so the comparison includes the newline that
  // ends the token.
  std::string StoredToken() { return CommandHarness::ReadFile(cli_.Tokens().Path()); }

  CommandHarness cli_;
  std::unique_ptr<TestServer> console_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Reply> polls_;                 // guarded by mu_
  base::SteadyTime start_;                  // guarded by mu_
  std::vector<base::Duration> poll_times_;  // guarded by mu_: fake time since Serve
  size_t served_ = 0;                       // guarded by mu_: polls of this Serve
  size_t tickers_due_ = 0;                  // guarded by mu_: tickers made by now
};

TEST_F(PCLoginTest, ApprovedStoresTheToken) {
  Serve(0, {Answer("200 OK", Poll("pending")), Answer("200 OK", Poll("approved", "tok-9"))});
  HandlerResult result = Login({"auth", "login", "--user"});
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_FALSE(result.err);
  EXPECT_EQ(cli_.Out(), std::string(kPrompts) + "Logged in successfully.\n");
  EXPECT_EQ(cli_.Err(), "");
  EXPECT_EQ(StoredToken(), "tok-9\n");
  EXPECT_EQ(cli_.Opened(), std::vector<std::string>{"https://console.example/cli?code=ABCD-EFGH"});
  // Interval 0: a poll every 3 s, the first one period after the prompts.
  EXPECT_EQ(cli_.Tickers().TickerPeriods(), std::vector<base::Duration>{seconds(3)});
  EXPECT_EQ(PollTimes(), (std::vector<base::Duration>{seconds(3), seconds(6)}));

  const auto requests = console_->Requests();
  // One authorize call and two polls; nothing is sent after the approval.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body.find(R"("hostname":"test-pc")") != std::string::npos, true)
      << requests[0].body;
  EXPECT_NE(requests[0].body.find(R"("os":"linux")"), std::string::npos);
  // The poll sends back the request ID and the secret from the authorize answer.
  EXPECT_EQ(requests[1].body, R"({"cli_req_id":"req-1","poll_secret":"ps-1"})");
}

// The polls keep to the ticker's schedule: a poll that takes 2 s does not
// push the next one back.
TEST_F(PCLoginTest, PollsKeepToTheTicker) {
  Serve(3, {Answer("200 OK", Poll("pending")), Answer("200 OK", Poll("pending")),
            Answer("200 OK", Poll("approved", "t"))},
        seconds(2));
  EXPECT_EQ(Login({"auth", "login", "--user"}).code, kExitOK);
  // The polls end at 5, 8 and 11 s. Waiting a full period after each answer would have put them at
  // 3, 8 and 13 s.
  EXPECT_EQ(PollTimes(), (std::vector<base::Duration>{seconds(3), seconds(6), seconds(9)}));
}

TEST_F(PCLoginTest, SlowDownSetsTheStartingPeriodPlusTwoSeconds) {
  // The console can ask for slower polls in two ways, by a status in the body or by a bare 429,
  // and both must have the same effect.
  Serve(5, {Answer("200 OK", Poll("slow_down")), Answer("429 Too Many Requests", ""),
            Answer("200 OK", Poll("pending")), Answer("200 OK", Poll("approved", "t"))});
  HandlerResult result = Login({"auth", "login", "--user", "--name", "ignored"});
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_EQ(cli_.Tickers().TickerPeriods(),
            (std::vector<base::Duration>{seconds(5), seconds(7), seconds(7)}));
  // The first poll comes at 5 s, then each new 7 s ticker starts at the answer before it: 12 and
  // 19 s. The pending answer keeps the ticker, which gives 26 s.
  EXPECT_EQ(PollTimes(),
            (std::vector<base::Duration>{seconds(5), seconds(12), seconds(19), seconds(26)}));
}

// An interval too long for a duration is the longest period there is,
// never a short or negative one: nothing is polled.
TEST_F(PCLoginTest, HugeIntervalsSaturate) {
  struct Case {
    int64_t interval;
    base::Duration period;
  };
  // A signed 64-bit count of nanoseconds ends just above 9223372036 s, so the first case still
  // fits and the next does not. Multiplied without a cap, 9223372037 s would turn negative, and
  // 18446744074 s would wrap to about 0.29 s.
  const std::vector<Case> cases = {
      {9223372036, seconds(9223372036)},
      {9223372037, base::Duration::max()},
      {10000000000, base::Duration::max()},
      {18446744074, base::Duration::max()},
      {std::numeric_limits<int64_t>::max(), base::Duration::max()},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].interval);
    Serve(cases[i].interval, {Answer("200 OK", Poll("pending"))});
    // Login() is not used here because it would move the clock to the tick and cause a poll.
    auto [ctx, cancel] = base::WithCancel(base::Context());
    HandlerResult result;
    std::thread login([&, ctx = ctx] { result = cli_.RunUser({"auth", "login", "--user"}, ctx); });
    // All cases share one harness, so case i makes ticker i + 1. Cancelling before it exists could
    // end the login without a period to check.
    EXPECT_TRUE(cli_.Tickers().WaitForTickers(i + 1));
    cancel();
    login.join();
    EXPECT_EQ(result.code, kExitCancelled);
    ASSERT_EQ(cli_.Tickers().TickerPeriods().size(), i + 1);
    EXPECT_EQ(cli_.Tickers().TickerPeriods()[i], cases[i].period);
    EXPECT_TRUE(PollTimes().empty());
  }
}

TEST_F(PCLoginTest, Outcomes) {
  struct Case {
    std::string name;
    Reply poll;
    int code;
    std::string err_out;
    std::string err;
  };
  // A denied status is only printed, while a 401 on the poll prints the same line and also carries
  // an error. The last token's escapes decode to a carriage return and a newline, which the client
  // refuses before the login sees an approval.
  const std::vector<Case> cases = {
      {"denied", Answer("200 OK", Poll("denied")), kExitFailure, "Login denied.\n", ""},
      {"expired", Answer("200 OK", Poll("expired")), kExitFailure, "Login request expired.\n", ""},
      {"approved without a token", Answer("200 OK", Poll("approved")), kExitFailure,
       "Login request expired.\n", ""},
      {"refused poll", Answer("401 Unauthorized", ""), kExitFailure, "Login denied.\n",
       "unauthorized"},
      {"bad status", Answer("503 Service Unavailable", ""), kExitFailure, "",
       "poll failed: status 503"},
      {"approved with a token no call could send", Answer("200 OK", Poll("approved", R"(t\r\nX)")),
       kExitFailure, "", "decode poll response: token holds a control character or a blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(1, {c.poll});
    HandlerResult result = Login({"auth", "login", "--user"});
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(cli_.Out(), kPrompts);
    EXPECT_EQ(cli_.Err(), c.err_out);
    EXPECT_EQ(result.err ? result.err->Text() : "", c.err);
    // No outcome here may leave a token behind, the approved ones included.
    EXPECT_FALSE(std::filesystem::exists(cli_.Tokens().Path())) << "nothing stored";
  }
}

TEST_F(PCLoginTest, FailedSaveAndUnreachableConsole) {
  Serve(1, {Answer("200 OK", Poll("approved", "tok"))});
  // A directory where the token file's directory should be.
  CommandHarness::WriteFile(base::DirName(cli_.Tokens().Path()), "not a directory");
  // A plain file now stands at the token directory's path, so creating the directory fails after
  // the console has approved.
  HandlerResult unsaved = Login({"auth", "login", "--user"});
  EXPECT_EQ(unsaved.code, kExitFailure);
  ASSERT_TRUE(unsaved.err);
  EXPECT_TRUE(unsaved.err->Text().starts_with("failed to save token: create token dir: "))
      << unsaved.err->Text();

  // The authorization fails: no ticker, nothing to move.
  ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", ClosedConsoleURL().c_str(), 1), 0);
  HandlerResult unreachable = cli_.RunUser({"auth", "login", "--user"});
  EXPECT_EQ(unreachable.code, kExitUnreachable);
  EXPECT_TRUE(
      cli_.Err().starts_with("Cannot connect to central server: central server "
                             "unreachable"))
      << cli_.Err();
  // The failure comes before the browser is opened, so no prompt is shown.
  EXPECT_EQ(cli_.Out(), "");
}

TEST_F(PCLoginTest, ConsoleTextsAreShownEscaped) {
  // The code holds a newline and the link an escape character. The answer leaves out verify_url
  // and expires_in and still gets as far as the prompts.
  Serve(R"({"cli_req_id":"r","poll_secret":"p","user_code":"AB\nFingerprint: X",)"
        R"("verify_url_complete":"file:///etc/passwd\u001b[2J","interval":1})",
        {Answer("200 OK", Poll("denied"))});
  HandlerResult result = Login({"auth", "login", "--user"});
  EXPECT_EQ(result.code, kExitFailure);
  // The newline is printed as \x0a, so the text after it cannot pass for a line of the program's
  // own.
  EXPECT_NE(cli_.Out().find("Verification code: AB\\x0aFingerprint: X\n"), std::string::npos)
      << cli_.Out();
  EXPECT_NE(cli_.Out().find("visit:\nfile:///etc/passwd\\x1b[2J\n"), std::string::npos)
      << cli_.Out();
}

// Takes over the harness and the cleanup of the environment variable, but not the scripted polls:
// its console gives every request the same answer, whatever the path.
class PCStatusTest : public PCLoginTest {
 protected:
  void ServeMe(Reply me) {
    console_ = StartConsole([me](const RecordedRequest&) { return me; });
    ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", console_->URL("").c_str(), 1), 0);
  }
};

TEST_F(PCStatusTest, Outcomes) {
  struct Case {
    std::string name;
    std::string token;  // in the token file; empty: none
    Reply me;
    int code;
    std::string out;
    std::string err_out;
  };
  // Of two workspaces the first is shown. The case without a token still has a console that would
  // answer, so a needless call would show up in its requests.
  const std::vector<Case> cases = {
      {"logged in", "tok",
       Answer("200 OK", R"({"email":"a@example.com","display_name":"A\u001b",)"
                        R"("workspaces":[{"id":"w1","name":"First"},{"id":"w2","name":"B"}]})"),
       kExitOK, "Logged in as: a@example.com (A\\x1b)\nWorkspace: First\n", ""},
      {"no workspace", "tok", Answer("200 OK", R"({"email":"a@x","display_name":"A"})"), kExitOK,
       "Logged in as: a@x (A)\nWorkspace: -\n", ""},
      {"no token", "", Answer("200 OK", "{}"), kExitFailure, "Not logged in.\n", ""},
      {"expired token", "tok", Answer("401 Unauthorized", ""), kExitFailure, "",
       "Login token has expired or been revoked. Please log in again.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServeMe(c.me);
    // Clears the previous case's token. It must also succeed when none is stored, as in the first
    // case.
    ASSERT_TRUE(cli_.Tokens().Delete().has_value());
    if (!c.token.empty()) {
      ASSERT_TRUE(cli_.Tokens().Set(c.token).has_value());
    }
    HandlerResult result = cli_.RunUser({"auth", "status", "--user"});
    EXPECT_EQ(result.code, c.code);
    // Even the failing cases return no error, because the printed message already says everything.
    EXPECT_FALSE(result.err);
    EXPECT_EQ(cli_.Out(), c.out);
    EXPECT_EQ(cli_.Err(), c.err_out);
    if (!c.token.empty()) {
      // The count is asserted before the first request is looked at, since indexing an empty list
      // is undefined.
      ASSERT_EQ(console_->Requests().size(), 1u);
      EXPECT_EQ(console_->Requests()[0].Find("Authorization"), "Bearer " + c.token);
    } else {
      EXPECT_TRUE(console_->Requests().empty());
    }
  }
}

TEST_F(PCStatusTest, UnreadableTokenFileIsNotLoggedIn) {
  ServeMe(Answer("200 OK", "{}"));
  // A directory in the file's place cannot be read as a token.
  CommandHarness::WriteFile(cli_.Tokens().Path() + "/inside", "tok");
  HandlerResult result = cli_.RunUser({"auth", "status", "--user"});
  EXPECT_EQ(result.code, kExitFailure);
  EXPECT_EQ(cli_.Out(), "Not logged in.\n");
  EXPECT_TRUE(console_->Requests().empty());

  ::unsetenv("QUORLET_CENTRAL_URL");
  // The path is a non-empty directory by now, so it is removed with its contents before a real
  // token can be stored there.
  std::filesystem::remove_all(cli_.Tokens().Path());
  ASSERT_TRUE(cli_.Tokens().Set("tok").has_value());
  ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", ClosedConsoleURL().c_str(), 1), 0);
  HandlerResult unreachable = cli_.RunUser({"auth", "status", "--user"});
  EXPECT_EQ(unreachable.code, kExitUnreachable);
  ASSERT_TRUE(unreachable.err);
  EXPECT_TRUE(cli_.Err().starts_with("Cannot connect to central server: ")) << cli_.Err();
}

TEST_F(PCStatusTest, Logout) {
  // Every call fails on the console's side, so a logout that depended on the answer could not
  // succeed.
  ServeMe(Answer("500 Internal Server Error", ""));
  HandlerResult none = cli_.RunUser({"auth", "logout", "--user"});
  EXPECT_EQ(none.code, kExitOK);
  EXPECT_EQ(cli_.Out(), "Logged out successfully.\n");
  EXPECT_TRUE(console_->Requests().empty()) << "no token, no call";

  ASSERT_TRUE(cli_.Tokens().Set("tok").has_value());
  HandlerResult logged_out = cli_.RunUser({"auth", "logout", "--user"});
  EXPECT_EQ(logged_out.code, kExitOK) << "the console's answer is disregarded";
  EXPECT_EQ(cli_.Out(), "Logged out successfully.\n");
  ASSERT_EQ(console_->Requests().size(), 1u);
  EXPECT_EQ(console_->Requests()[0].target, "/cli/logout");
  EXPECT_EQ(console_->Requests()[0].Find("Authorization"), "Bearer tok");
  // The local token is gone although the console answered with a 500.
  EXPECT_FALSE(std::filesystem::exists(cli_.Tokens().Path()));
}

// The token stays readable but cannot be removed: the user is told.
TEST_F(PCStatusTest, LogoutReportsATokenItCouldNotDelete) {
  ServeMe(Answer("200 OK", "{}"));
  // Get succeeds so that the logout goes as far as deleting; only Delete fails.
  class Undeletable final : public TokenStore {
   public:
    base::Status Delete() override {
      return base::Fail(base::Error("delete token file: remove x: permission denied"));
    }
    base::Result<std::string> Get() override { return std::string("tok"); }
    base::Status Set(std::string_view) override { return base::Ok(); }
  } store;
  const console::CentralClient client = console::NewCentralClient("", console_->URL(""));
  const i18n::Catalog catalog = *i18n::Load("en");
  testing::StringWriter out, err_out;
  // The dependencies are put together by hand because the harness runs commands on its own token
  // store.
  AccountDeps deps = NewAccountDeps(client, store, catalog, out, err_out);
  HandlerResult result = RunAuthLogout(base::Context(), deps);
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err);
  EXPECT_EQ(result.err->Text(), "delete token file: remove x: permission denied");
  // The success line must not appear when the token is still there.
  EXPECT_EQ(out.text, "");
}

}  // namespace
}  // namespace quorlet::cmd
