/*
 * Pins down the socket protocol from bytes to error codes: the exact frame of a reply and the
 * limits on its length, the tolerant reading of replies, and the wiping of messages. It also
 * covers two helpers that feed replies: ProtocolValue, which turns JSON records into wire values,
 * and the choice of an error's code. Each test builds its own input, so none depends on another.
 */
#include "node/ipc/protocol.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/format.h"
#include "node/ipc/error_code.h"
#include "node/ipc/protocol_value.h"
#include "node/ipc/testing/socket_peer.h"
#include "node/metrics/codes.h"
#include "node/term/code.h"
#include "noisex/session.h"
#include "trust/code.h"

namespace quorlet::node::ipc {
namespace {

using base::Bytes;
using nlohmann::ordered_json;
using testing::Hex;
using testing::kSocketBound;
using wire::Map;
using wire::Value;

TEST(Frame, PrefixesTheBody) {
  auto frame = EncodeFrame(OkReply(1, Value(Map{})));
  ASSERT_TRUE(frame);
  // The prefix is 12, the length of the body. A3 opens a map of three: "r" (61 72) with the empty
  // map A0, "id" (62 69 64) with 01, and "ok" (62 6F 6B) with F5, true. The shortest key comes
  // first and equal lengths go by their bytes, whatever order OkReply set them in.
  EXPECT_EQ(*frame, Hex("0000000C A36172A0 62696401 626F6BF5"));
}

TEST(Frame, RefusesBodiesBeyondTheBound) {
  struct Case {
    size_t max_body;
    size_t payload;
    bool ok;
  };
  // A byte string of 256 to 65535 bytes has a 3-byte head, a longer one 5.
  const Case cases[] = {
      {kSocketBound, kSocketBound - 5, true},
      {kSocketBound, kSocketBound - 4, false},
      {kSocketBound, 70000, true},
      {65519, 65519 - 3, true},
      {65519, 65519 - 2, false},
  };
  // The bound covers the head as well as the payload: under 65519, a payload of 65516 with its
  // 3-byte head just fits, and 65517 is one too many.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.max_body << " " << c.payload);
    auto frame = EncodeFrame(Value(Bytes(c.payload, 1)), c.max_body);
    ASSERT_EQ(frame.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(frame->size(), kPrefixSize + c.payload + (c.payload > 65535 ? 5 : 3));
    } else {
      EXPECT_TRUE(base::Is(frame.error(), kErrBodyTooLarge)) << frame.error().Text();
    }
  }
}

TEST(Frame, BodyLengthBounds) {
  struct Case {
    const char* prefix;
    std::optional<size_t> n;
  };
  // Both ends of the range are tried: 1 and 262144, which is kMaxBodySize, are accepted, and 0 and
  // 262145 are not. FFFFFFFF must read as a large unsigned number, not as -1.
  for (const Case& c : {Case{"00000000", std::nullopt}, Case{"00000001", 1},
                        Case{"0000FFF0", 65520}, Case{"00040000", 262144},
                        Case{"00040001", std::nullopt}, Case{"FFFFFFFF", std::nullopt}}) {
    Bytes prefix = Hex(c.prefix);
    EXPECT_EQ(BodyLength(std::span<const uint8_t, kPrefixSize>(prefix.data(), kPrefixSize)), c.n)
        << c.prefix;
  }
}

TEST(Reply, ReadsMembersLoosely) {
  // AsMap points into the temporary reply, which lives until the end of this statement; ReadReply
  // takes its map by value, so the result does not depend on it.
  IPCReply ok = ReadReply(*OkReply(5, Value("x")).AsMap());
  EXPECT_EQ(ok.id, 5u);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.result, Value("x"));
  EXPECT_EQ(ok.code, "");

  IPCReply refused = ReadReply(*ErrorReply(6, "trust_fork").AsMap());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code, "trust_fork");
  EXPECT_FALSE(refused.result);

  // Each member is present but of the wrong kind: a negative id, a text for "ok", a number for the
  // code. Each reads as if it were missing, and the reply as a whole does not fail.
  IPCReply odd = ReadReply(Map{{"id", Value::Int(-1)}, {"ok", Value("true")},
                               {"e", Map{{"code", Value::Uint(3)}}}});
  EXPECT_FALSE(odd.id);
  EXPECT_FALSE(odd.ok);
  EXPECT_EQ(odd.code, "");
}

TEST(Wipe, ZeroesBytesAndTextsEverywhere) {
  // Holds bytes in a map, a text in a list and a text in a nested map, so every branch of Wipe
  // that overwrites or recurses is reached. The 9 shows that numbers stay.
  Value v(Map{{"a", Value(Bytes{1, 2})},
              {"b", wire::List{Value("secret"), Value::Uint(9)}},
              {"c", Map{{"d", Value("xy")}}}});
  Wipe(v);
  const Map& m = *v.AsMap();
  EXPECT_EQ(*m.Find("a")->AsBytes(), (Bytes{0, 0}));
  EXPECT_EQ(*m.Find("b")->AsList()->at(0).AsText(), std::string(6, '\0'));
  EXPECT_EQ(m.Find("b")->AsList()->at(1), Value::Uint(9));
  EXPECT_EQ(*m.Find("c")->AsMap()->Find("d")->AsText(), std::string(2, '\0'));
}

TEST(ProtocolValue, ConvertsRecords) {
  // The literal for "bad_utf8" is split because a "b" right after \xff would be read as one more
  // hex digit.
  ordered_json record = {
      {"name", "node"},
      {"count", 3},
      {"negative", -7},
      {"max_signed", std::numeric_limits<int64_t>::max()},
      {"above_signed", uint64_t{1} << 63},
      {"unsigned_small", 5u},
      {"flags", {true, false, nullptr}},
      {"nested", {{"empty", ordered_json::array()}, {"obj", ordered_json::object()}}},
      {"bad_utf8", std::string("a\xff" "b")},
  };
  auto v = ProtocolValue(record);
  ASSERT_TRUE(v) << v.error().Text();
  // Integers that fit int64_t come out as Int, even the unsigned 5; only 2^63, one above the
  // signed maximum, needs Uint. The byte FF is not valid UTF-8 and becomes U+FFFD, written EF BF
  // BD.
  Value want(Map{
      {"name", Value("node")},
      {"count", Value::Int(3)},
      {"negative", Value::Int(-7)},
      {"max_signed", Value::Int(std::numeric_limits<int64_t>::max())},
      {"above_signed", Value::Uint(uint64_t{1} << 63)},
      {"unsigned_small", Value::Int(5)},
      {"flags", wire::List{Value::Bool(true), Value::Bool(false), Value::Null()}},
      {"nested", Map{{"empty", wire::List{}}, {"obj", Map{}}}},
      {"bad_utf8", Value("a\xEF\xBF\xBD" "b")},
  });
  EXPECT_EQ(*v, want);
}

TEST(ProtocolValue, RefusesWhatHasNoIntegerForm) {
  // The kind decides, not the value: 2.0 is refused although it is whole. One such element is
  // enough to refuse the list or map around it.
  const ordered_json cases[] = {
      ordered_json{{"load", 0.25}},
      ordered_json::array({1, 2.0}),
      ordered_json::binary({1, 2}),
      ordered_json(ordered_json::value_t::discarded),
  };
  for (const ordered_json& c : cases) {
    auto v = ProtocolValue(c);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text(), "trust_state");
  }
}

TEST(ErrorCode, PicksTheCodeFamiliesInOrder) {
  struct Case {
    const char* name;
    base::Error err;
    const char* code;
  };
  // In each joined pair the family that should win stands second, so a search that simply took the
  // first code in the error would fail these cases.
  const Case cases[] = {
      {"trust code", trust::kTrustFork.Err(), "trust_fork"},
      {"storage error", trust::StorageError(), "trust_storage"},
      {"wrapped session code", base::Errorf("verify: %w", noisex::Code("session_replay").Err()),
       "session_replay"},
      {"terminal code", term::kErrTermUser.Err(), "err.term_user"},
      {"wrapped metrics code",
       base::Errorf("%w: missing params", metrics::kErrMetricsInvalidRange.Err()),
       "err.metrics_invalid_range"},
      {"trust before metrics",
       base::Join({metrics::kErrMetricsInvalidStep.Err(), trust::kTrustStorage.Err()}),
       "trust_storage"},
      {"metrics before session",
       base::Join({noisex::Code("session_sid").Err(), metrics::kErrMetricsRangeTooLarge.Err()}),
       "err.metrics_range_too_large"},
      {"trust before session",
       base::Join({noisex::Code("session_time").Err(), trust::kTrustKind.Err()}), "trust_kind"},
      {"session before terminal",
       base::Join({term::kErrTermSize.Err(), noisex::Code("noise_state").Err()}), "noise_state"},
      {"plain error", base::Error("disk full"), "trust_state"},
      {"errno", base::Error::Errno(5), "trust_state"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorCode(c.err), c.code) << c.name;
  // Unlike ErrorCode, FindReplyCode leaves an error without a code empty, so a caller can tell it
  // from a real "trust_state".
  EXPECT_EQ(FindReplyCode(base::Error("disk full")), "");
  EXPECT_EQ(FindReplyCode(term::kErrTermSize.Err()), "err.term_size");
}

}  // namespace
}  // namespace quorlet::node::ipc
