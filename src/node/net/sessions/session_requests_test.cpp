// Channel 0 of a device session: requests, their replies and trust pushes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "node/net/ipc_session.h"
#include "node/net/remote_error.h"
#include "node/net/sessions/testing/session_harness.h"
#include "noisex/session.h"
#include "trust/code.h"
#include "wire/close_payload.h"
#include "wire/frame.h"

namespace quorlet::node::net {
namespace {

using wire::List;
using wire::Map;
using wire::Value;

// Spelled out here instead of using the session's own helper, so a change to the shape of failure
// replies makes these tests fail.
Value Failed(Value id, const std::string& code, const std::string& msg_key) {
  return Value(Map{{"id", std::move(id)},
                   {"ok", Value::Bool(false)},
                   {"e", Map{{"code", Value(code)}, {"msg_key", Value(msg_key)}}}});
}

using AnswerFn =
    std::function<base::Result<std::optional<Value>>(const base::Context&, const Map&)>;

// Connects one session to a scripted exec side and records the requests that reach it, along with
// the entry lists given to the trust hook. The callbacks run on the session's side while the test
// body reads the records, so mu_ guards the records as well as the answer and hook result that
// tests change between calls.
class RequestTest : public testing::SessionHarness {
 protected:
  void SetUp() override {
    // Set before Connect, because the exec session is created with the script. The callback goes
    // through Answer, so a test can change the behaviour later with SetAnswer and leave the script
    // alone.
    exec_.script.rpc = [this](const base::Context& ctx, const Map& request) {
      return Answer(ctx, request);
    };
    Start([this](SessionConfig& cfg) {
      cfg.push_trust = [this](const base::Context&, const std::vector<base::Bytes>& entries) {
        std::lock_guard lock(mu_);
        pushed_.push_back(entries);
        return push_result_;
      };
    });
    Connect(kID);
  }

  // The execution daemon's answer to one request.
  base::Result<std::optional<Value>> Answer(const base::Context& ctx, const Map& request) {
    // Copied under the lock but called after its release. An answer that blocks, like the gated
    // one in the ninth-request test, would otherwise keep other requests from being recorded.
    AnswerFn answer;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      answer = answer_;
    }
    if (answer) return answer(ctx, request);
    // The default answer echoes the method name, so a request that gets here must carry "m".
    return std::optional<Value>(Value(Map{{"echo", *request.Find("m")}}));
  }

  void SetAnswer(AnswerFn answer) {
    std::lock_guard lock(mu_);
    // An empty function brings the echoing default back.
    answer_ = std::move(answer);
  }

  const SessionID kID = ID(1);
  std::mutex mu_;
  std::vector<Map> requests_;
  std::vector<std::vector<base::Bytes>> pushed_;
  base::Status push_result_;
  AnswerFn answer_;
};

TEST_F(RequestTest, NodeInfoGoesToTheExecutionDaemonAndComesBackAsRes) {
  auto reply = Call(kID, Value("a-1"), "node.info", Value(Map{{"x", Value::Int(-1)}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->channel, 0u);
  EXPECT_EQ(reply->type, "res");
  EXPECT_EQ(reply->data, Value(Map{{"id", Value("a-1")},
                                   {"ok", Value::Bool(true)},
                                   {"r", Map{{"echo", Value("node.info")}}}}));
  std::lock_guard lock(mu_);
  ASSERT_EQ(requests_.size(), 1u);
  // The exec side receives the whole request, with its id, method and parameters.
  EXPECT_EQ(
      requests_[0],
      (Map{{"id", Value("a-1")}, {"m", Value("node.info")}, {"p", Map{{"x", Value::Int(-1)}}}}));
}

TEST_F(RequestTest, AReplyWithoutResultHasNoR) {
  // An empty optional means success without a value. An optional holding a null value would
  // instead put an "r" into the reply.
  SetAnswer([](const base::Context&, const Map&) { return std::optional<Value>(); });
  // The null id comes back as it was sent, since ServeRequest copies the id without interpreting
  // it.
  auto reply = Call(kID, Value::Null(), "audit.verify", Value(Map{}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->data, Value(Map{{"id", Value::Null()}, {"ok", Value::Bool(true)}}));
}

TEST_F(RequestTest, ErrorsMapToCodesAndMessageKeys) {
  struct Case {
    std::string name;
    base::Error err;
    std::string code;
    std::string msg_key;
  };
  // Codes that do not start with "err." share the general message key. An error of no known kind
  // is reported as "internal", so the text "exec rejected rpc: boom" does not show up in the
  // reply.
  const std::vector<Case> cases = {
      {"trust code from the daemon", RemoteError("trust_kind"), "trust_kind", "err.request_failed"},
      {"message key", RemoteError("err.term_user"), "err.term_user", "err.term_user"},
      {"session code", noisex::Code("session_device"), "session_device", "err.request_failed"},
      {"typed trust code", trust::kTrustStorage, "trust_storage", "err.request_failed"},
      {"deadline", base::kDeadlineExceeded, "canceled", "err.request_failed"},
      {"other", base::Error("exec rejected rpc: boom"), "internal", "err.request_failed"},
  };
  uint64_t id = 0;
  for (const Case& c : cases) {
    // Capturing c by reference works because Call waits for the reply before the loop moves on,
    // and no request follows the last case.
    SetAnswer([&](const base::Context&, const Map&) -> base::Result<std::optional<Value>> {
      return base::Fail(c.err);
    });
    // Each case has its own id, so a reply left over from an earlier case could not pass for this
    // one.
    auto reply = Call(kID, Value::Uint(++id), "users.list", Value(Map{}));
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->data, Failed(Value::Uint(id), c.code, c.msg_key)) << c.name;
  }
}

TEST_F(RequestTest, AResultTooLargeForOneMessageIsResSize) {
  SetAnswer([](const base::Context&, const Map&) {
    // The value alone takes 65,519 bytes and the reply map around it adds more. The first send
    // fails, and ServeRequest then sends its small "res_size" failure under the same id.
    return std::optional<Value>(Value(base::Bytes(65519, 7)));
  });
  auto reply = Call(kID, Value::Uint(3), "audit.list", Value(Map{}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->data, Failed(Value::Uint(3), "res_size", "err.request_failed"));
  // The session goes on.
  SetAnswer(nullptr);
  auto next = Call(kID, Value::Uint(4), "node.info", Value(Map{}));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next->data.AsMap()->Find("ok"), Value::Bool(true));
}

TEST_F(RequestTest, TrustPushIsAppliedHereNotByTheExecutionDaemon) {
  struct Case {
    std::string name;
    Value params;
    base::Status hook;
    Value want_ok;
    std::string code;
    std::vector<std::string> pushed;  // absent hook calls leave this empty
    // Tells an empty list, which does reach the hook, from a refused push, which does not; pushed
    // is empty in both cases.
    bool called;
  };
  const std::vector<Case> cases = {
      {"entries in order",
       Value(Map{{"entries", List{Value("{\"a\":1}"), Value("{\"b\":2}")}}}),
       base::Ok(),
       Value::Bool(true),
       "",
       {"{\"a\":1}", "{\"b\":2}"},
       true},
      {"empty list", Value(Map{{"entries", List{}}}), base::Ok(), Value::Bool(true), "", {}, true},
      {"hook fails",
       Value(Map{{"entries", List{Value("x")}}}),
       base::Fail(trust::kTrustFork.Err()),
       Value::Bool(false),
       "trust_fork",
       {"x"},
       true},
      {"entry is a number",
       Value(Map{{"entries", List{Value("x"), Value::Uint(1)}}}),
       base::Ok(),
       Value::Bool(false),
       "trust_json",
       {},
       false},
      {"no entries",
       Value(Map{{"other", List{}}}),
       base::Ok(),
       Value::Bool(false),
       "trust_json",
       {},
       false},
      {"params not a map",
       Value("entries"),
       base::Ok(),
       Value::Bool(false),
       "trust_json",
       {},
       false},
  };
  uint64_t id = 100;
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mu_);
      // Cleared for each case, so the count checked below belongs to this push alone.
      pushed_.clear();
      push_result_ = c.hook;
    }
    auto reply = Call(kID, Value::Uint(++id), "trust.push", c.params);
    ASSERT_TRUE(reply) << c.name;
    // PushTrust returns only a status, so a push that works is answered without "r".
    if (c.code.empty()) {
      EXPECT_EQ(reply->data, Value(Map{{"id", Value::Uint(id)}, {"ok", Value::Bool(true)}}))
          << c.name;
    } else {
      EXPECT_EQ(reply->data, Failed(Value::Uint(id), c.code, "err.request_failed")) << c.name;
    }
    std::lock_guard lock(mu_);
    // For the list of "x" and the number 1 the count is 0: the check covers all entries before the
    // hook runs, so not even "x" is passed on.
    ASSERT_EQ(pushed_.size(), c.called ? 1u : 0u) << c.name;
    if (c.called) {
      std::vector<std::string> got;
      for (const base::Bytes& b : pushed_[0]) got.emplace_back(b.begin(), b.end());
      EXPECT_EQ(got, c.pushed) << c.name;
    }
    // This list is not cleared between cases, so a push that leaked to the exec side would fail
    // its own case and those after it.
    EXPECT_TRUE(requests_.empty()) << c.name;
  }
}

TEST_F(RequestTest, TrustPushWithoutAHookIsTrustState) {
  // SetUp configured a hook, so the test starts over without one and connects under a new id.
  Detach();
  Start();
  Connect(ID(2));
  // An empty list is valid input, so PushTrust gets past its checks of the parameters and fails on
  // the missing hook.
  auto reply = Call(ID(2), Value::Uint(1), "trust.push", Value(Map{{"entries", List{}}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->data, Failed(Value::Uint(1), "trust_state", "err.request_failed"));
}

TEST_F(RequestTest, OnlyReqCountsOnChannelZero) {
  Transmit(kID, 0, "close", Value(Map{}));
  Transmit(kID, 0, "res", Value(Map{{"id", Value::Uint(1)}, {"ok", Value::Bool(true)}}));
  auto reply = Call(kID, Value::Uint(2), "node.info", Value(Map{}));
  ASSERT_TRUE(reply);
  // The first reply to arrive belongs to id 2, so the "close" and the "res" before it were not
  // answered. The count below shows that they did not reach the exec side either.
  EXPECT_EQ(*reply->data.AsMap()->Find("id"), Value::Uint(2));
  std::lock_guard lock(mu_);
  EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(RequestTest, ANinthRequestWaitsAndRepliesMatchTheirRequests) {
  std::mutex gate_mu;
  std::condition_variable_any gate;
  int in_flight = 0;
  int most = 0;
  // Each answer blocks until its id is in this set, which lets the test decide when a request
  // finishes. The highest number of answers blocked at once is kept in most.
  std::set<uint64_t> released;
  SetAnswer(
      [&](const base::Context& ctx, const Map& request) -> base::Result<std::optional<Value>> {
        const uint64_t id = *request.Find("id")->AsUint();
        std::unique_lock lock(gate_mu);
        most = std::max(most, ++in_flight);
        gate.notify_all();
        base::WaitFor(ctx, gate, lock, [&] { return released.contains(id); });
        --in_flight;
        // Ties the result to the request: id 7 has to come back with 70.
        return std::optional<Value>(Value::Uint(id * 10));
      });
  // Ids 1 to 8 take the slots. Id 9 then blocks in Rpc, and what is sent after it is not handled
  // until a slot is free.
  for (uint64_t id = 1; id <= 9; ++id) {
    Transmit(kID, 0, "req",
             Value(Map{{"id", Value::Uint(id)}, {"m", Value("node.info")}, {"p", Value(Map{})}}));
  }
  // Waits behind the ninth request, as the device's other channels do.
  Transmit(kID, 1, "term.in", Value(base::Bytes{'x'}));
  {
    std::unique_lock lock(gate_mu);
    // Waits until the slots are full before releasing a request; otherwise the limit might not be
    // reached.
    ASSERT_TRUE(gate.wait_for(lock, testing::kGuard, [&] { return in_flight == 8; }));
  }
  // Released newest first; each reply carries its own id and result.
  for (uint64_t id : {8, 7, 6, 5, 4, 3, 2, 1, 9}) {
    {
      std::lock_guard lock(gate_mu);
      // Id 9 may be released before its answer has started. The id stays in the set, so its wait
      // finds the condition already true.
      released.insert(id);
      gate.notify_all();
    }
  }
  std::map<uint64_t, Value> replies;
  std::vector<std::string> order;
  // Nine replies and the one "close" of channel 1 make ten messages.
  for (int i = 0; i < 10; ++i) {
    auto msg = Next(kID);
    ASSERT_TRUE(msg);
    if (msg->type == "close") {
      order.push_back("close");
      continue;
    }
    const uint64_t id = *msg->data.AsMap()->Find("id")->AsUint();
    replies[id] = *msg->data.AsMap()->Find("r");
    order.push_back("res");
  }
  // Read without the lock: nine replies have arrived, so no answer is running that could still
  // change it.
  EXPECT_EQ(most, 8);
  ASSERT_EQ(replies.size(), 9u);
  for (auto& [id, r] : replies) EXPECT_EQ(r, Value::Uint(id * 10)) << id;
  // The channel's "close" could only follow a reply that freed a place.
  EXPECT_EQ(order.front(), "res");
}

TEST_F(RequestTest, ALostExecConnectionEndsTheSession) {
  SetAnswer([](const base::Context&, const Map&) -> base::Result<std::optional<Value>> {
    return base::Fail(kErrExecSessionClosed);
  });
  auto reply = Call(kID, Value::Uint(5), "node.info", Value(Map{}));
  ASSERT_TRUE(reply);
  // The device still gets its reply, because ServeRequest sends before it calls End.
  EXPECT_EQ(reply->data, Failed(Value::Uint(5), "internal", "err.request_failed"));
  // Lets the exec session be closed and destroyed before the notices are compared.
  ASSERT_TRUE(exec_.WaitGone(1));
  EXPECT_EQ(Notices(kID), (std::vector<std::string>{"hs2", "close:session_protocol",
                                                    "relay:session_closed:session_protocol"}));
}

TEST_F(RequestTest, RequestsCutShortByTheEndGetNoReply) {
  base::Event asked;
  SetAnswer([&](const base::Context& ctx, const Map&) -> base::Result<std::optional<Value>> {
    asked.Set();
    // Nothing sets this event, so the wait can end only through ctx, when the session ends.
    base::Event never;
    Q_TRY(never.Wait(ctx));
    return std::optional<Value>();
  });
  Transmit(kID, 0, "req",
           Value(Map{{"id", Value::Uint(1)}, {"m", Value("audit.list")}, {"p", Value(Map{})}}));
  // The close frame must not overtake the request, or there would be no running request to cut
  // short.
  ASSERT_TRUE(asked.Wait(base::Context()));
  Frame(kID, wire::kFrameClose, wire::EncodeClosePayload("bye", "").value());
  ASSERT_TRUE(exec_.WaitGone(1));
  // No reply follows "hs2": with its context done, ServeRequest skips the fallback failure too.
  EXPECT_EQ(relay_.Described(kID), std::vector<std::string>{"hs2"});
}

}  // namespace
}  // namespace quorlet::node::net
