/*
 * Checks the client's one-shot requests with a thread playing the daemon on the other end of an
 * injected dialer. That thread reads one request, answers with raw frame bytes and closes, so a
 * malformed reply is as easy to send as a good one, while the test calls ApplyTrust or Sync and
 * compares the outcome. Errors are checked by their exact text, and by type where a caller has to
 * tell them apart. The tests at the end drop the injected dialer: one dials a missing path, the
 * other runs the client against a served socket through trust, sync and a whole session.
 */
#include "node/net/ipc_client.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "node/ipc/protocol.h"
#include "node/ipc/testing/fake_backend.h"
#include "node/ipc/testing/served_socket.h"
#include "node/ipc/testing/socket_peer.h"
#include "node/net/remote_error.h"
#include "node/net/testing/pair_dialer.h"
#include "noisex/session.h"
#include "sig/sig.h"
#include "trust/code.h"

namespace quorlet::node::net {
namespace {

using base::Bytes;
using ipc::testing::BytesBeforeClose;
using ipc::testing::Hex;
using ipc::testing::kSocketBound;
using ipc::testing::ReadFrameBytes;
using ipc::testing::ReadMessage;
using ipc::testing::SendBytes;
using ipc::testing::SendMessage;
using wire::Map;
using wire::Value;

// The client gets its dialer replaced before each test body, so requests reach dialer_ and the
// test takes the daemon's end from Accept().
class OneShotTest : public ::testing::Test {
 protected:
  void SetUp() override { client_->SetDialer(dialer_.Get()); }

  // Plays the daemon for one connection: takes the request, answers with
  // `reply` (raw frame bytes) and closes.
  std::jthread Answer(Bytes reply, std::optional<Value>* request = nullptr) {
    // The thread keeps `this` and `request` as plain pointers, so both must outlive the returned
    // jthread, which joins when destroyed. `end` closes as the lambda returns; an empty reply
    // therefore reaches the client as a bare close.
    return std::jthread([this, reply = std::move(reply), request] {
      base::UniqueFd end = dialer_.Accept();
      std::optional<Value> got = ReadMessage(end.Get());
      if (request != nullptr) *request = std::move(got);
      SendBytes(end.Get(), reply);
    });
  }

  static Bytes Frame(const Value& v) { return ipc::EncodeFrame(v).value(); }

  // Past 65,535 bytes a string's head is 5 bytes, whatever its length; so
  // is the body's growth from a given string to a longer one.
  static size_t Overhead(const std::function<Value(size_t)>& message) {
    // With a 70,000-byte probe, what remains after the prefix and the string is the fixed cost of
    // everything around it. Taking that from the bound gives the string length that fills a body
    // exactly.
    return Frame(message(70000)).size() - ipc::kPrefixSize - 70000;
  }
  static Value ApplyRequest(size_t entry) {
    // A fresh client's first request also carries id 1, so this message is as long as the one
    // ApplyTrust sends for the same entry.
    return ipc::RequestMessage(1, "trust.apply",
                               Map{{"entries", wire::List{Value(Bytes(entry, 'x'))}}});
  }
  // A reply to trust.apply whose body is exactly the largest allowed.
  static Bytes LargestReply() {
    auto reply = [](size_t n) {
      return ipc::OkReply(1, Value(Map{{"head", Value(std::string(n, 'h'))}}));
    };
    const Bytes frame = Frame(reply(kSocketBound - Overhead(reply)));
    EXPECT_EQ(frame.size(), ipc::kPrefixSize + kSocketBound);
    return frame;
  }

  // Declared before client_, which holds a function obtained from it, and so destroyed after it.
  testing::PairDialer dialer_;
  std::unique_ptr<IPCClient> client_ = NewIPCClient("/nonexistent/exec.sock");
};

// The list is checked before the dial: no daemon thread runs here, and the dial count stays 0.
TEST_F(OneShotTest, EmptyEntriesDialNothing) {
  auto head = client_->ApplyTrust(base::Context(), {});
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().Text(), "net: empty entries for trust.apply");
  EXPECT_EQ(dialer_.Dials(), 0);
}

// Sync and ApplyTrust draw ids from one counter, hence 1 and then 2, though each request has its
// own connection. Whole messages are compared, so an extra member would fail as well as a missing
// one.
TEST_F(OneShotTest, RequestsOnTheWire) {
  // Written by the server thread. Each block below ends by joining that thread, and only then may
  // this be read.
  std::optional<Value> request;
  {
    // The time 10:15:00.75 at +02:00 goes out as 08:15:00Z: two hours back, the fraction dropped
    // and not rounded. An empty result map is enough for Sync to succeed.
    auto server = Answer(Frame(ipc::OkReply(1, Value(Map{}))), &request);
    // Cut to the whole second, in UTC with "Z".
    ASSERT_TRUE(client_->Sync(base::Context(),
                              *base::ParseRFC3339("2026-03-01T10:15:00.75+02:00")));
  }
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, ipc::RequestMessage(1, "sync", Map{{"last_sync",
                                                          Value("2026-03-01T08:15:00Z")}}));
  {
    auto server = Answer(Frame(ipc::OkReply(2, Value(Map{{"head", Value("h2")}}))), &request);
    auto head = client_->ApplyTrust(base::Context(), {base::ToBytes("a"), base::ToBytes("b")});
    ASSERT_TRUE(head) << head.error().Text();
    EXPECT_EQ(*head, "h2");
  }
  EXPECT_EQ(*request,
            ipc::RequestMessage(2, "trust.apply",
                                Map{{"entries", wire::List{Value(base::ToBytes("a")),
                                                           Value(base::ToBytes("b"))}}}));
}

// Each row pairs one reply with the text the caller must see. Three trust codes come back bare,
// while other codes, session codes among them, are wrapped as "exec rejected" with the request's
// kind. A missing or badly typed head fails only trust.apply, since sync ignores the result.
TEST_F(OneShotTest, RepliesAndTheirErrors) {
  struct Case {
    const char* name;
    bool apply;  // else sync
    Bytes reply;
    const char* error;  // empty for success
  };
  // The rows share one client, so its request ids run on past 1 while these replies stay at 1.
  // That works because a one-shot connection carries a single reply, whose id is not compared.
  auto ok = [](Value r) { return Frame(ipc::OkReply(1, std::move(r))); };
  auto refused = [](const char* code) { return Frame(ipc::ErrorReply(1, code)); };
  // The raw rows stop the read at different stages. 0x00040001 announces 262,145 bytes and is
  // refused on the prefix alone; 0x00000010 announces 16 but only one follows, so the error is
  // "unexpected EOF" where a close before the prefix gives plain "EOF". In the last row the value
  // 1 is written as 18 01 instead of the shortest form, 01.
  const Case cases[] = {
      {"head", true, ok(Value(Map{{"head", Value("h9")}})), ""},
      {"another id still answers", true,
       Frame(ipc::OkReply(77, Value(Map{{"head", Value("h9")}}))), ""},
      {"ok without r: apply", true, Frame(Map{{"id", Value::Uint(1)}, {"ok", Value::Bool(true)}}),
       "net: missing head in trust.apply response"},
      {"ok without r: sync", false, Frame(Map{{"id", Value::Uint(1)}, {"ok", Value::Bool(true)}}),
       ""},
      {"r not a map", true, ok(Value("h9")), "net: missing head in trust.apply response"},
      {"head not text", true, ok(Value(Map{{"head", Value(Bytes{1})}})),
       "net: missing head in trust.apply response"},
      {"ok not a boolean", true, Frame(Map{{"id", Value::Uint(1)}, {"ok", Value("true")},
                                           {"r", Map{{"head", Value("h")}}}}),
       "exec rejected trust.apply"},
      {"ok false without code", false,
       Frame(Map{{"id", Value::Uint(1)}, {"ok", Value::Bool(false)}}), "exec rejected sync"},
      {"trust_json", true, refused("trust_json"), "exec rejected trust.apply: trust_json"},
      {"session code", false, refused("session_sid"), "exec rejected sync: session_sid"},
      {"trust_previous", true, refused("trust_previous"), "trust_previous"},
      {"trust_fork", true, refused("trust_fork"), "trust_fork"},
      {"trust_storage", false, refused("trust_storage"), "trust_storage"},
      {"not a map", true, Frame(Value(wire::List{})), "net: response is not a cbor map"},
      {"length 0", true, Hex("00000000"), "net: invalid ipc response size"},
      {"largest", true, LargestReply(), ""},
      {"length 262145", true, Hex("00040001"), "net: invalid ipc response size"},
      {"closed", true, Bytes{}, "read ipc response prefix: EOF"},
      {"short body", true, Hex("00000010 A1"), "read ipc response body: unexpected EOF"},
      {"not deterministic", true, Hex("00000005 A1 6161 1801"),
       "decode cbor response: wire: invalid CBOR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Joined at the end of each turn, so the next row's thread cannot accept this row's
    // connection.
    auto server = Answer(c.reply);
    base::Status result = base::Ok();
    if (c.apply) {
      auto head = client_->ApplyTrust(base::Context(), {Bytes{1}});
      if (!head) result = base::Fail(head.error());
    } else {
      result = client_->Sync(base::Context(), base::WallTime());
    }
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(result) << result.error().Text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Text(), c.error);
    }
  }
}

// The text alone would also match an untyped error with the same words. Callers branch on the
// code, so it must still be recognisable after crossing the socket.
TEST_F(OneShotTest, TrustCodesStayTyped) {
  for (const trust::Code& code : {trust::kTrustFork, trust::kTrustPrevious, trust::kTrustStorage}) {
    auto server = Answer(Frame(ipc::ErrorReply(1, code.Value())));
    auto head = client_->ApplyTrust(base::Context(), {Bytes{1}});
    ASSERT_FALSE(head);
    EXPECT_TRUE(code.Matches(head.error())) << code.Value();
  }
}

TEST_F(OneShotTest, RequestBound) {
  // The longest single entry whose request still fits: the bound less the fixed cost of the
  // message around it.
  const size_t largest = kSocketBound - Overhead(ApplyRequest);
  struct Case {
    size_t entry;
    bool served;
  };
  // One byte more than the largest is refused before anything is written.
  for (const Case& c : {Case{largest, true}, Case{largest + 1, false}}) {
    SCOPED_TRACE(c.entry);
    // Keeps -2 if the daemon never got as far as counting; -1 means that no whole frame arrived.
    long written = -2;
    std::jthread daemon([&] {
      base::UniqueFd end = dialer_.Accept();
      // The oversize request still dials, so the daemon has a connection to accept and counts what
      // arrives before the client closes it.
      if (!c.served) {
        written = BytesBeforeClose(end.Get());
        return;
      }
      std::optional<Bytes> frame = ReadFrameBytes(end.Get());
      written = frame ? static_cast<long>(frame->size()) : -1;
      SendMessage(end.Get(), ipc::OkReply(1, Value(Map{{"head", Value("h")}})));
    });
    auto head = client_->ApplyTrust(base::Context(), {Bytes(c.entry, 'x')});
    // `written` belongs to the daemon thread until this join.
    daemon.join();
    if (c.served) {
      ASSERT_TRUE(head) << head.error().Text();
      EXPECT_EQ(written, static_cast<long>(ipc::kPrefixSize + kSocketBound));
    } else {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error().Text(), "net: request payload exceeds limit");
      // The code sits inside an error whose text says something else, so a caller must look for it
      // with FindIn and not compare the text.
      EXPECT_EQ(RemoteError::FindIn(head.error()), "ipc_size");
      EXPECT_EQ(written, 0);
    }
  }
}

// Both faults are present, a failing dial and an entry one byte past the bound. The dial error is
// the one reported, so a caller does not split its entries while the daemon is away.
TEST_F(OneShotTest, DialFailureComesBeforeTheSizeCheck) {
  client_->SetDialer([](const base::Context&) -> base::Result<base::UniqueFd> {
    return base::Fail(base::Error("connect: no such file or directory"));
  });
  auto head = client_->ApplyTrust(base::Context(), {Bytes(kSocketBound + 1, 'x')});
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().Text(), "dial exec ipc: connect: no such file or directory");
}

// The context is put in front of the text, yet base::Is still finds the original error underneath.
TEST_F(OneShotTest, DialFailureKeepsItsCause) {
  const base::Error refused("connect: connection refused");
  client_->SetDialer([&](const base::Context&) -> base::Result<base::UniqueFd> {
    return base::Fail(refused);
  });
  auto result = client_->Sync(base::Context(), base::WallTime());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "dial exec ipc: connect: connection refused");
  EXPECT_TRUE(base::Is(result.error(), refused));
}

// The caller's 3 seconds are shorter than the client's own 10. The clock moves only after the
// daemon has read the request, so the time runs out in the wait for the reply's prefix and not in
// the dial or the write.
TEST_F(OneShotTest, TheCallersDeadlineBoundsTheExchange) {
  base::testing::FakeClock clock;
  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(3), clock);
  // Held outside the thread so that the connection stays open; closed there, it would give the
  // client an EOF instead of the deadline.
  base::UniqueFd end;
  std::jthread daemon([&] {
    end = dialer_.Accept();
    ReadMessage(end.Get());  // and never answers
    clock.Advance(std::chrono::seconds(3));
  });
  auto result = client_->Sync(ctx, base::WallTime());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "read ipc response prefix: context deadline exceeded");
}

// No dialer is set here, so the client's own one runs and its error names the path.
TEST(OneShotDial, DialsTheSocketPath) {
  base::testing::TempDir tmp;
  auto client = NewIPCClient(tmp.Join("missing.sock"));
  auto result = client->Sync(base::Context(), base::WallTime());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "dial exec ipc: dial unix " + tmp.Join("missing.sock") +
                                       ": connect: no such file or directory");
}

// Both ends together over a real socket: the client against the server.
class ClientServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(served_.Start()); }

  // served_ is built on this backend, so the backend comes first and outlives it.
  ipc::testing::FakeBackend backend_;
  ipc::testing::ServedSocket served_{backend_};
};

TEST_F(ClientServerTest, TrustSyncAndASession) {
  auto client = NewIPCClient(served_.Path());
  auto head = client->ApplyTrust(base::Context(), {base::ToBytes("line")});
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(*head, "head-1");
  ASSERT_TRUE(client->Sync(base::Context(), *base::ParseRFC3339("2026-03-01T08:15:00Z")));
  EXPECT_EQ(base::FormatRFC3339Seconds(backend_.Synced().at(0)), "2026-03-01T08:15:00Z");

  // The backend's refusal crosses the socket as a code and must come back as the same typed trust
  // error.
  backend_.SetApply(base::Fail(trust::kTrustFork.Err()));
  auto forked = client->ApplyTrust(base::Context(), {base::ToBytes("line")});
  ASSERT_FALSE(forked);
  EXPECT_TRUE(trust::kTrustFork.Matches(forked.error()));

  // The ID is written into the signed object because session.begin sends no separate one: the
  // server can learn it only from there.
  const std::string sid = sig::Encode(Bytes(16, 3));
  const secret::Secret object(R"({"sid":")" + sid + R"(","t":"session-open"})");
  auto admitted = client->Sessions().Begin(base::Context(), secret::Secret(sid), object,
                                           noisex::Claims{Bytes(32, 1), Bytes(32, 2)});
  ASSERT_TRUE(admitted) << admitted.error().Text();
  // The two flags differ, so a mix-up between them would show.
  EXPECT_TRUE(admitted->policy.restricted);
  EXPECT_FALSE(admitted->policy.cooldown);
  // Echoes the method name, which proves that the request arrived as well as the reply.
  backend_.SetRPC([](const secret::Secret&, const Map& req) -> base::Result<Value> {
    return Value(Map{{"m", Value(*req.Find("m")->AsText())}});
  });
  auto result = admitted->session->RPC(base::Context(), Map{{"m", Value("node.info")}});
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(*result, Value(Map{{"m", Value("node.info")}}));
  EXPECT_EQ(backend_.RPCSessions(), std::vector<std::string>{sid});

  ASSERT_TRUE(admitted->session->Close(base::Context()));
  // The backend's list is read only after this wait, since the end of a session is recorded on the
  // server's side.
  ASSERT_TRUE(backend_.WaitForEnds(1));
  EXPECT_EQ(backend_.EndedSessions().at(0).sid, sid);
}

}  // namespace
}  // namespace quorlet::node::net
