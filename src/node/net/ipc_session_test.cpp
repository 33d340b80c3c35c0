/*
 * Exercises exec sessions while the test plays the daemon. The fixture's Begin answers
 * "session.begin" and keeps the daemon's end of the connection in end_; a test then calls through
 * the session and reads requests and writes replies on that end, often from a second thread
 * because a call blocks until it is answered. The tests separate what fails one call, such as a
 * refusal, an oversize request or an expired context, from what ends the session for every call,
 * such as a malformed reply or a close. Ids count per session: the begin takes 1, so a test's
 * first call is 2. Deadlines that have to pass are moved by a fake clock.
 */
#include "node/net/ipc_session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "node/ipc/protocol.h"
#include "node/ipc/testing/socket_peer.h"
#include "node/net/ipc_client.h"
#include "node/net/remote_error.h"
#include "node/net/testing/pair_dialer.h"
#include "noisex/session.h"
#include "trust/code.h"

namespace quorlet::node::net {
namespace {

using base::Bytes;
using ipc::testing::BytesBeforeClose;
using ipc::testing::Hex;
using ipc::testing::kSocketBound;
using ipc::testing::ReadMessage;
using ipc::testing::SendBytes;
using ipc::testing::SendMessage;
using wire::Map;
using wire::Value;

const secret::Secret kSID("AwMDAwMDAwMDAwMDAwMDAw");
// Holds the same ID as kSID, as a real signed object would.
const secret::Secret kObject(R"({"sid":"AwMDAwMDAwMDAwMDAwMDAw"})");
// The keys have different fill bytes, so swapping them in the payload would be noticed.
const noisex::Claims kClaims{Bytes(32, 0x5A), Bytes(32, 0xE1)};

// Neither helper checks what it dereferences; they are for requests known to be well formed.
// DataOf returns a reference into the request, which must outlive it.
uint64_t IdOf(const Value& request) { return *request.AsMap()->Find("id")->AsUint(); }
const Map& DataOf(const Value& request) { return *request.AsMap()->Find("d")->AsMap(); }

// Whether nothing waits to be read on fd right now.
bool NothingToRead(int fd) {
  // A zero timeout makes poll answer at once. A hangup also counts as an event, so true means that
  // the connection is still open as well as quiet.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// Tests may return without calling Close: the session's destructor shuts the socket and joins its
// reader.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { client_->SetDialer(dialer_.Get()); }

  // Begins a session whose "session.begin" the daemon answers with `result`.
  std::shared_ptr<ExecSession> Begin(Value result = Value(Map{{"ok", Value::Bool(true)}})) {
    // On its own thread because Begin does not return before the reply is in. The members it sets
    // are read only after the join below.
    std::jthread daemon([&] {
      end_ = dialer_.Accept();
      std::optional<Value> request = ReadMessage(end_.Get());
      if (request) begin_request_ = *request;
      // The begin is the first request on its connection, so its id is known to be 1.
      SendMessage(end_.Get(), ipc::OkReply(1, result));
    });
    auto admitted = client_->Sessions().Begin(base::Context(), kSID, kObject, kClaims);
    daemon.join();
    EXPECT_TRUE(admitted) << admitted.error().Text();
    // The null pointer lets the calling test stop at its own assertion.
    if (!admitted) return nullptr;
    policy_ = admitted->policy;
    return admitted->session;
  }

  // `n` tells the requests of parallel callers apart once they are echoed.
  static Map Req(int n) { return Map{{"m", Value("x")}, {"n", Value::Int(n)}}; }

  testing::PairDialer dialer_;
  std::unique_ptr<IPCClient> client_ = NewIPCClient("/nonexistent/exec.sock");
  base::UniqueFd end_;  // the daemon's end of the session connection
  Value begin_request_;
  SessionPolicy policy_;
};

// The whole request is compared, which also shows that the session ID is not sent beside the
// object.
TEST_F(SessionTest, BeginSendsTheObjectAndKeysAndReadsThePolicy) {
  auto session = Begin(Value(Map{{"ok", Value::Bool(true)},
                                 {"restricted", Value::Bool(true)},
                                 {"cooldown", Value::Bool(true)}}));
  ASSERT_TRUE(session);
  EXPECT_EQ(begin_request_,
            ipc::RequestMessage(1, "session.begin",
                                Map{{"session_open_obj", Value(base::ToBytes(kObject.Reveal()))},
                                    {"eph", Value(kClaims.ephemeral)},
                                    {"initiator_static", Value(kClaims.static_key)}}));
  EXPECT_TRUE(policy_.restricted);
  EXPECT_TRUE(policy_.cooldown);
}

TEST_F(SessionTest, MissingPolicyFlagsAreFalse) {
  // A text where a boolean belongs, a result that is no map, and a null. None of them stops the
  // admission: a flag counts only as a real boolean in a map.
  for (Value result : {Value(Map{{"restricted", Value("yes")}}), Value("odd"), Value::Null()}) {
    auto session = Begin(result);
    ASSERT_TRUE(session);
    EXPECT_FALSE(policy_.restricted);
    EXPECT_FALSE(policy_.cooldown);
  }
}

// The dial's own error is dropped, so the caller sees a session code and not "no socket".
TEST_F(SessionTest, FailedDialIsNoiseState) {
  client_->SetDialer([](const base::Context&) -> base::Result<base::UniqueFd> {
    return base::Fail(base::Error("no socket"));
  });
  auto admitted = client_->Sessions().Begin(base::Context(), kSID, kObject, kClaims);
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().Text(), "noise_state");
  EXPECT_TRUE(noisex::Code("noise_state").Matches(admitted.error()));
}

// A refused Begin closes the session itself: it shuts the sending side, which the daemon sees as
// the end of input after 0 bytes, and then waits for the daemon's close. Without the Reset, Begin
// would wait on until its time limit of 10 seconds.
TEST_F(SessionTest, RefusedBeginClosesTheConnection) {
  long sent_after_reply = -1;
  std::jthread daemon([&] {
    end_ = dialer_.Accept();
    ReadMessage(end_.Get());
    SendMessage(end_.Get(), ipc::ErrorReply(1, "session_replay"));
    // The daemon closes after a refusal; the client waits for that.
    sent_after_reply = BytesBeforeClose(end_.Get());
    end_.Reset();
  });
  auto admitted = client_->Sessions().Begin(base::Context(), kSID, kObject, kClaims);
  daemon.join();
  ASSERT_FALSE(admitted);
  EXPECT_TRUE(noisex::Code("session_replay").Matches(admitted.error()));
  EXPECT_EQ(sent_after_reply, 0);
}

TEST_F(SessionTest, ConcurrentCallsMatchRepliesById) {
  auto session = Begin();
  ASSERT_TRUE(session);
  constexpr int kCalls = 8;
  std::vector<std::jthread> callers;
  // Sized in advance, so each thread writes its own element and nothing moves under it.
  std::vector<base::Result<std::optional<Value>>> results(kCalls, base::Fail(base::Error("unset")));
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] { results[i] = session->RPC(base::Context(), Req(i)); });
  }
  std::vector<Value> requests;
  // Arrival order is not fixed, so requests[k] need not come from caller k. The echoed `n` is what
  // ties a reply to its caller.
  for (int i = 0; i < kCalls; ++i) requests.push_back(ReadMessage(end_.Get()).value());
  // Answer in reverse order of arrival, the first one twice.
  std::reverse(requests.begin(), requests.end());
  // After the reversal this is the request that arrived last. It gets this reply first and its
  // echo in the loop; the second one is dropped, since its slot is filled or already gone.
  SendMessage(end_.Get(), ipc::OkReply(IdOf(requests[0]), Value("duplicate must not win")));
  for (const Value& request : requests) {
    EXPECT_EQ(*DataOf(request).Find("sid"), Value(kSID.Reveal()));
    const Value& req = *DataOf(request).Find("req");
    SendMessage(end_.Get(), ipc::OkReply(IdOf(request), req));
  }
  // Destroying the jthreads joins them, so `results` is complete from here on.
  callers.clear();
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().Text();
    const Value& got = results[i]->value();
    if (got == Value("duplicate must not win")) {
      // The duplicate came first for that id; it is the only reply it gets.
      continue;
    }
    EXPECT_EQ(got, Value(Req(i))) << i;
  }
  std::vector<uint64_t> ids;
  for (const Value& r : requests) ids.push_back(IdOf(r));
  std::sort(ids.begin(), ids.end());
  // The begin used 1, so eight calls take 2 to 9, each exactly once. They are sorted because only
  // the set is certain.
  EXPECT_EQ(ids, (std::vector<uint64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

// Session codes become noisex codes, an empty code becomes trust_state and the rest stay
// RemoteError. Each row uses the same session, which shows that a refusal fails one call and
// leaves the session open.
TEST_F(SessionTest, ReplyCodesMap) {
  auto session = Begin();
  ASSERT_TRUE(session);
  struct Case {
    const char* code;
    std::function<bool(const base::Error&)> check;
  };
  const Case cases[] = {
      {"session_replay",
       [](const base::Error& e) { return noisex::Code("session_replay").Matches(e); }},
      {"trust_kind",
       [](const base::Error& e) {
         // Even a code with a trust name stays a plain RemoteError here and must not be found as a
         // trust code.
         return RemoteError::FindIn(e) == "trust_kind" && trust::Code::FindIn(e).empty();
       }},
      {"err.term_user", [](const base::Error& e) { return RemoteError::FindIn(e) == "err.term_user"; }},
      {"", [](const base::Error& e) { return trust::kTrustState.Matches(e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::jthread daemon([&] {
      Value request = ReadMessage(end_.Get()).value();
      SendMessage(end_.Get(), ipc::ErrorReply(IdOf(request), c.code));
    });
    auto result = session->RPC(base::Context(), Req(1));
    daemon.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(c.check(result.error())) << result.error().Text();
    // A session's errors carry the bare code, without the "exec rejected" text of the one-shot
    // requests.
    EXPECT_EQ(result.error().Text(), std::string(c.code).empty() ? "trust_state" : c.code);
  }
}

TEST_F(SessionTest, OkWithoutResultIsAbsent) {
  auto session = Begin();
  ASSERT_TRUE(session);
  std::jthread daemon([&] {
    Value request = ReadMessage(end_.Get()).value();
    SendMessage(end_.Get(), Map{{"id", Value::Uint(IdOf(request))}, {"ok", Value::Bool(true)}});
  });
  auto result = session->RPC(base::Context(), Req(1));
  ASSERT_TRUE(result);
  // Success and absence are separate: the outer result is ok, and only the optional inside it is
  // empty.
  EXPECT_FALSE(result->has_value());
}

// The reader delivers the reply, then meets the end and clears its table of waiting calls. The
// answered caller still holds its slot and looks there before it looks at the end flag, so its
// reply is not lost.
TEST_F(SessionTest, DaemonCloseFailsWaitingCallsExceptAnsweredOnes) {
  auto session = Begin();
  ASSERT_TRUE(session);
  std::vector<base::Result<std::optional<Value>>> results(3, base::Fail(base::Error("unset")));
  std::vector<std::jthread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] { results[i] = session->RPC(base::Context(), Req(i)); });
  }
  std::vector<Value> requests;
  // All three requests are read first, so every call is in flight when the connection closes.
  for (int i = 0; i < 3; ++i) requests.push_back(ReadMessage(end_.Get()).value());
  const Value& answered = requests[1];
  // The reply and the close arrive together.
  SendMessage(end_.Get(), ipc::OkReply(IdOf(answered), *DataOf(answered).Find("req")));
  end_.Reset();
  callers.clear();
  // Which caller is answered depends on arrival order, so the test counts: one reply and two
  // failures.
  int closed = 0;
  for (int i = 0; i < 3; ++i) {
    if (results[i]) {
      EXPECT_EQ(results[i]->value(), *DataOf(answered).Find("req"));
    } else {
      EXPECT_EQ(results[i].error().Text(), "net: exec session closed");
      ++closed;
    }
  }
  EXPECT_EQ(closed, 2);
  auto later = session->RPC(base::Context(), Req(9));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), "net: exec session closed");
  // The socket is already shut down, which Close takes as success, the second time as well.
  EXPECT_TRUE(session->Close(base::Context()));
  EXPECT_TRUE(session->Close(base::Context()));
}

// The prefix announces 262,145 bytes, one more than the socket carries. The stream cannot be
// followed past it, so the fault ends both calls and not just one.
TEST_F(SessionTest, OversizePrefixEndsEveryCall) {
  auto session = Begin();
  ASSERT_TRUE(session);
  std::vector<base::Result<std::optional<Value>>> results(2, base::Fail(base::Error("unset")));
  std::vector<std::jthread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&, i] { results[i] = session->RPC(base::Context(), Req(i)); });
  }
  // Waits until both calls are in flight before the bad prefix goes out.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(ReadMessage(end_.Get()));
  ASSERT_TRUE(SendBytes(end_.Get(), Hex("00040001")));
  callers.clear();
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "net: exec session closed");
  }
  // The client closed its end too.
  EXPECT_EQ(BytesBeforeClose(end_.Get()), 0);
}

TEST_F(SessionTest, MalformedRepliesEndTheSession) {
  // In order: a body that is no map, an id that is text, an integer not in its shortest form and a
  // length of zero. With no usable id the reply belongs to no call, so the session ends instead of
  // leaving a caller waiting.
  const Bytes cases[] = {
      ipc::EncodeFrame(Value(wire::List{})).value(),
      ipc::EncodeFrame(Map{{"id", Value("2")}, {"ok", Value::Bool(true)}}).value(),
      Hex("00000005 A1 6161 1801"),
      Hex("00000000"),
  };
  for (const Bytes& reply : cases) {
    // The previous reply ended its session, so each case begins a new one.
    auto session = Begin();
    ASSERT_TRUE(session);
    std::jthread daemon([&] {
      ReadMessage(end_.Get());
      SendBytes(end_.Get(), reply);
    });
    auto result = session->RPC(base::Context(), Req(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), "net: exec session closed");
  }
}

TEST_F(SessionTest, LargestReplyIsDelivered) {
  auto session = Begin();
  ASSERT_TRUE(session);
  // Past 65,535 bytes a string's head is 5 bytes, whatever its length.
  const size_t overhead =
      ipc::EncodeFrame(ipc::OkReply(2, Value(Bytes(70000)))).value().size() - ipc::kPrefixSize -
      70000;
  // Fills the body to the socket's bound. Replies are held to that and not to the smaller bound on
  // a device's requests.
  const Value result(Bytes(kSocketBound - overhead, 7));
  std::jthread daemon([&] {
    Value request = ReadMessage(end_.Get()).value();
    const Bytes frame = ipc::EncodeFrame(ipc::OkReply(IdOf(request), result)).value();
    EXPECT_EQ(frame.size(), ipc::kPrefixSize + kSocketBound);
    SendBytes(end_.Get(), frame);
  });
  auto got = session->RPC(base::Context(), Req(1));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->value(), result);
}

// A device's request is held to 65,519 bytes, as it always was, though the
// socket carries more.
TEST_F(SessionTest, DeviceRequestBound) {
  // Measures the largest blob whose request body is 65,519 bytes, then sends one byte more and
  // after that exactly this size. The oversize request fails while it is encoded, before a byte
  // goes out, so the session can go on.
  auto session = Begin();
  ASSERT_TRUE(session);
  // Id 2 stands in for 3 as well: CBOR writes both in one byte, so the measured cost holds for the
  // second call too.
  auto rpc_of = [](size_t blob) {
    return ipc::RequestMessage(
        2, "rpc", Map{{"sid", Value(kSID.Reveal())}, {"req", Map{{"blob", Value(Bytes(blob, 1))}}}});
  };
  // A byte string of 256 to 65,535 bytes has a 3-byte head.
  const size_t largest = 65519 - (ipc::EncodeFrame(rpc_of(60000)).value().size() -
                                  ipc::kPrefixSize - 60000);
  // Bounded, so a request that went out anyway fails the test, not hangs it.
  auto [guard, cancel] = base::WithTimeout(base::Context(), ipc::testing::kGuard);
  auto refused = session->RPC(guard, Map{{"blob", Value(Bytes(largest + 1, 1))}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "ipc_size");
  EXPECT_EQ(RemoteError::FindIn(refused.error()), "ipc_size");
  EXPECT_TRUE(NothingToRead(end_.Get()));
  // The session goes on, and the largest request goes out whole.
  size_t written = 0;
  std::jthread daemon([&] {
    std::optional<Bytes> frame = ipc::testing::ReadFrameBytes(end_.Get());
    written = frame ? frame->size() : 0;
    // The refused call used up id 2 without sending anything, so this request carries 3.
    SendMessage(end_.Get(), ipc::OkReply(3, Value("fine")));
  });
  auto next = session->RPC(base::Context(), Map{{"blob", Value(Bytes(largest, 1))}});
  daemon.join();
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(next->value(), Value("fine"));
  EXPECT_EQ(written, ipc::kPrefixSize + 65519);
}

TEST_F(SessionTest, FailedWriteEndsTheSendingSide) {
  auto session = Begin();
  ASSERT_TRUE(session);
  // The daemon stops reading: the next write fails with a broken pipe.
  ASSERT_EQ(::shutdown(end_.Get(), SHUT_RD), 0);
  auto result = session->RPC(base::Context(), Req(1));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "net: exec session closed");
  EXPECT_EQ(BytesBeforeClose(end_.Get()), 0);
  // A failed write shuts the socket's sending side but does not mark the session as shut down.
  // This call therefore gets an id of its own and fails in its own write, with the same text.
  auto later = session->RPC(base::Context(), Req(2));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), "net: exec session closed");
  // The client still waits for the daemon's own close.
  EXPECT_TRUE(SendMessage(end_.Get(), ipc::OkReply(7, Value("late"))));
  // Close finds the sending side already shut, which is no error, and waits only for this close.
  std::jthread daemon([&] { end_.Reset(); });
  EXPECT_TRUE(session->Close(base::Context()));
}

// An expired context removes just its own call from the table. The connection and the session's
// other calls are untouched.
TEST_F(SessionTest, CallerContextEndsItsWaitOnly) {
  auto session = Begin();
  ASSERT_TRUE(session);
  base::testing::FakeClock clock;
  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(1), clock);
  Value first;
  std::jthread daemon([&] {
    first = ReadMessage(end_.Get()).value();
    // The time runs out only after the request was read, so the call ends in its wait for the
    // reply and not before it was sent.
    clock.Advance(std::chrono::seconds(1));
  });
  auto result = session->RPC(ctx, Req(1));
  daemon.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), base::kDeadlineExceeded));
  // Its late reply is dropped; the next call gets its own.
  std::jthread again([&] {
    // Whether this arrives before or after the next call is registered makes no difference, as its
    // id matches no waiting call.
    SendMessage(end_.Get(), ipc::OkReply(IdOf(first), Value("late")));
    Value request = ReadMessage(end_.Get()).value();
    SendMessage(end_.Get(), ipc::OkReply(IdOf(request), Value("mine")));
  });
  auto next = session->RPC(base::Context(), Req(2));
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(next->value(), Value("mine"));
}

TEST_F(SessionTest, CloseEndsCalls) {
  auto session = Begin();
  ASSERT_TRUE(session);
  base::Result<std::optional<Value>> waiting = base::Fail(base::Error("unset"));
  std::jthread caller([&] { waiting = session->RPC(base::Context(), Req(1)); });
  // Makes sure the call is in flight, so that Close interrupts a wait and does not merely refuse a
  // new call.
  ASSERT_TRUE(ReadMessage(end_.Get()));
  std::jthread daemon([&] {
    EXPECT_EQ(BytesBeforeClose(end_.Get()), 0);
    end_.Reset();
  });
  // Waiting callers are woken before Close starts to wait for the daemon, so they do not depend on
  // the daemon's answer.
  EXPECT_TRUE(session->Close(base::Context()));
  caller.join();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().Text(), "net: exec session closed");
  EXPECT_TRUE(session->Close(base::Context()));
  // Refused by the session's own flag, before anything is written to the socket.
  auto later = session->RPC(base::Context(), Req(2));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), "net: exec session closed");
}

// The daemon ends the session when it reads the close and closes its end
// after that; until then the session still counts there.
TEST_F(SessionTest, CloseWaitsUntilTheDaemonClosesItsEnd) {
  auto session = Begin();
  ASSERT_TRUE(session);
  std::atomic<bool> daemon_closed{false};
  std::jthread daemon([&] {
    EXPECT_EQ(BytesBeforeClose(end_.Get()), 0);
    // The client still reads what the daemon sends while it ends the session.
    EXPECT_TRUE(SendMessage(end_.Get(), ipc::OkReply(7, Value("late"))));
    // Set before the Reset on purpose: in the other order Close could return before the flag is
    // up, and the check below would fail now and then.
    daemon_closed = true;
    end_.Reset();
  });
  EXPECT_TRUE(session->Close(base::Context()));
  EXPECT_TRUE(daemon_closed);
}

// The daemon sees the end of input but keeps its own end open. Once the caller's context expires,
// Close shuts both directions and returns the context's error instead of success.
TEST_F(SessionTest, CloseGivesUpOnASilentDaemonWhenItsContextEnds) {
  auto session = Begin();
  ASSERT_TRUE(session);
  base::testing::FakeClock clock;
  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(10), clock);
  std::jthread daemon([&] {
    EXPECT_EQ(BytesBeforeClose(end_.Get()), 0);
    clock.Advance(std::chrono::seconds(10));
  });
  base::Status closed = session->Close(ctx);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), base::kDeadlineExceeded));
  // end_ is the daemon thread's until it is joined.
  daemon.join();
  // The connection is shut down whole: nothing reaches the client any more.
  EXPECT_FALSE(SendMessage(end_.Get(), ipc::OkReply(7, Value("late"))));
}

TEST_F(SessionTest, CloseAfterTheDaemonClosedSucceeds) {
  auto session = Begin();
  ASSERT_TRUE(session);
  // The reader may or may not have noticed this when Close runs; Close must succeed either way.
  end_.Reset();
  EXPECT_TRUE(session->Close(base::Context()));
}

TEST_F(SessionTest, TerminalOperationsAreUnsupported) {
  auto session = Begin();
  ASSERT_TRUE(session);
  std::vector<base::Error> errors;
  errors.push_back(session->OpenTerminal(base::Context(), 1, TermOpen{80, 24}).error());
  errors.push_back(session->TerminalInput(base::Context(), 1, secret::Secret("ls\n")).error());
  errors.push_back(session->TerminalResize(base::Context(), 1, 100, 40).error());
  for (const base::Error& e : errors) {
    EXPECT_EQ(e.Text(), "term_unsupported");
    EXPECT_EQ(RemoteError::FindIn(e), "term_unsupported");
  }
  // The refusals are made locally: not one byte of a terminal request reaches the daemon.
  EXPECT_TRUE(NothingToRead(end_.Get()));
}

}  // namespace
}  // namespace quorlet::node::net
