/*
 * Runs the answer decoders on literal JSON bodies and pins what they accept, what they refuse and
 * the exact error text. Most tests hold a table of cases that one loop walks, printing the case
 * name or the input on failure. The poll decoder, with its plain string members, carries the
 * general reading rules; the other tests add integers, lists, nested objects, booleans and times.
 * Inside the loops an ASSERT ends the whole test at the first bad row, while an EXPECT lets the
 * later rows run.
 */
#include "cmd/quorlet/console/answers.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/time.h"

namespace quorlet::cmd::console {
namespace {

// Each body here must decode without an error, however unusual it looks. An empty expected string
// therefore means that the member was absent, null or under a name that did not match, not that
// decoding failed.
TEST(Answers, FollowTheTolerantReading) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::string status;  // of the decoded record
    std::string token;
  };
  // Members are taken in the order of the text and each match overwrites the one before, so Status
  // "a", status "b", STATUS "c" ends as "c". A null overwrites too: "a" followed by null leaves an
  // empty status. Only the first JSON value is read, which is why the broken text after it does no
  // harm. The two non-ASCII letters that match, U+212A and U+017F, are those whose simple case
  // folding is an ASCII letter; U+00E1 is not one.
  const Case cases[] = {
      {"members", R"({"status":"approved","token":"t1","expires_at":"x"})", "approved", "t1"},
      {"first value only", R"( {"status":"a"} {"status":"b"} trailing ]])", "a", ""},
      {"names without regard to case", R"({"STATUS":"a","Token":"t"})", "a", "t"},
      {"last repeated member wins", R"({"Status":"a","status":"b","STATUS":"c"})", "c", ""},
      {"exact case does not beat a later member", R"({"status":"b","Status":"a"})", "a", ""},
      {"kelvin sign folds to k", R"({"to\u212Aen":"t"})", "", "t"},
      {"long s folds to s", R"({"\u017Ftatus":"s"})", "s", ""},
      {"other letters do not fold", R"({"st\u00e1tus":"x"})", "", ""},
      {"unknown members ignored", R"({"status":"a","extra":{"deep":[1,{"x":null}]},"n":1.5e3})",
       "a", ""},
      {"null is absent", R"({"status":"a","status":null,"token":null})", "", ""},
      {"null answer", "null", "", ""},
      {"absent members empty", "{}", "", ""},
      {"escapes decoded", R"({"status":"a\"b\\c\u00e9"})", "a\"b\\c\xc3\xa9", ""},
  };
  for (const Case& c : cases) {
    auto got = DecodePollResponse(c.body);
    // The record may be read only once the result is known to hold one, hence ASSERT here and
    // EXPECT for the members.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->status, c.status) << c.name;
    EXPECT_EQ(got->token, c.token) << c.name;
  }
}

// The counterpart of the tolerant cases: names and repeats are read loosely, but the JSON must be
// well formed, a member must have its type and a token must fit a header.
TEST(Answers, RefuseWrongTypesAndBrokenBodies) {
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "decode poll response: json: empty answer"},
      {" \n", "decode poll response: json: empty answer"},
      {R"({"status":"a")", "decode poll response: json: malformed or cut-off answer"},
      {R"({"status" "a"})", "decode poll response: json: malformed or cut-off answer"},
      {R"({"status":1})", "decode poll response: json: member \"status\" is not a UTF-8 string"},
      {R"({"token":["t"]})", "decode poll response: json: member \"token\" is not a UTF-8 string"},
      {R"({"status":"\ud800"})",
       "decode poll response: json: member \"status\" is not a UTF-8 string"},
      {R"({"status":"ok","status":true})",
       "decode poll response: json: member \"status\" is not a UTF-8 string"},
      {R"(["status"])", "decode poll response: json: value is not an object"},
      {R"("approved")", "decode poll response: json: value is not an object"},
      // No later call could send these.
      {R"({"status":"approved","token":"t\r\nX-Other: 1"})",
       "decode poll response: token holds a control character or a blank"},
      {R"({"status":"approved","token":"t\n"})",
       "decode poll response: token holds a control character or a blank"},
      {R"({"status":"approved","token":"t u"})",
       "decode poll response: token holds a control character or a blank"},
      {R"({"status":"approved","token":"t\u007f"})",
       "decode poll response: token holds a control character or a blank"},
      {R"({"status":"pending","token":"\t"})",
       "decode poll response: token holds a control character or a blank"},
  };
  for (const Case& c : cases) {
    auto got = DecodePollResponse(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    // The whole text is compared: the name of the call, the layer that failed and the reason.
    // Rewording any of them breaks these rows.
    EXPECT_EQ(got.error().Text(), c.error) << c.body;
  }
}

TEST(Answers, ReadIntegersOnlyAsWholeNumbers) {
  struct Case {
    // JSON text put into the body as it stands, so "5" is a number there and "\"5\"" a string.
    std::string_view interval;
    std::optional<int64_t> want;
  };
  // The written form decides, not the value: 5.0 and 1e3 are refused although both are whole.
  // 9223372036854775807 is the largest int64_t; one more is an error rather than a wrapped or
  // clamped number.
  const Case cases[] = {
      {"5", 5},          {"-3", -3},        {"0", 0},     {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt}, {"1.5", std::nullopt}, {"1e3", std::nullopt},
      {"5.0", std::nullopt}, {"\"5\"", std::nullopt}, {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string body = base::Format(R"({"user_code":"ABCD","interval":%s})", c.interval);
    auto got = DecodeAuthorizeResponse(body);
    // Compares success with expectation in both directions, so below this line c.want holds a
    // value whenever got does.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.interval;
    if (got) {
      EXPECT_EQ(got->interval, *c.want);
      EXPECT_EQ(got->user_code, "ABCD");
    } else {
      EXPECT_EQ(got.error().Text(),
                "decode authorize response: json: member \"interval\" is not a 64-bit integer");
    }
  }
}

TEST(Answers, EnrollmentKeepsTrustLinesAndThePollSecret) {
  const std::string_view enroll = R"({"enroll_id":"e1","poll_secret":"ps-123","user_code":"WXYZ",
      "verify_url":"https://c/v","verify_url_complete":"https://c/v?c=WXYZ","expires_in":600,
      "interval":5})";
  auto started = DecodeEnrollResponse(enroll);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  EXPECT_EQ(started->enroll_id, "e1");
  EXPECT_EQ(started->poll_secret.Reveal(), "ps-123");
  // Formatting a Secret prints the placeholder under both verbs; the text comes out only through
  // Reveal, as checked just above.
  EXPECT_EQ(base::Format("%v %s", started->poll_secret, started->poll_secret),
            "[REDACTED] [REDACTED]");
  EXPECT_EQ(started->verify_url_complete, "https://c/v?c=WXYZ");
  EXPECT_EQ(started->expires_in, 600);
  EXPECT_EQ(started->interval, 5);
  // Being a Secret does not loosen the type check: a number is refused as it would be for a plain
  // string.
  EXPECT_FALSE(DecodeEnrollResponse(R"({"poll_secret":7})").has_value());

  // The spacing is uneven on purpose. A trust element must come back byte for byte, with the
  // blanks inside it kept and those around it dropped, so decoding and writing it again would fail
  // this test. A null element stays in both lists, as the text "null" in trust and as an empty
  // string in central_addrs.
  const std::string_view approved = R"({"status":"approved","ws":"w1","node_id":"n_x",
      "trust":[ {"seq":0, "kind" : "genesis"} ,{"seq":1},null],
      "central_addrs":["relay.example:443",null],"relay_url":"wss://r"})";
  auto got = DecodeEnrollPollResponse(approved);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->status, "approved");
  EXPECT_EQ(got->ws, "w1");
  EXPECT_EQ(got->node_id, "n_x");
  EXPECT_EQ(got->trust, (std::vector<std::string>{R"({"seq":0, "kind" : "genesis"})",
                                                  R"({"seq":1})", "null"}));
  EXPECT_EQ(got->central_addrs, (std::vector<std::string>{"relay.example:443", ""}));
  EXPECT_EQ(got->relay_url, "wss://r");
  auto wrong = DecodeEnrollPollResponse(R"({"central_addrs":"relay:443"})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(),
            "decode enroll poll response: json: member \"central_addrs\" is not a list");
  // A single entry is not taken as a list of one.
  EXPECT_FALSE(DecodeEnrollPollResponse(R"({"trust":{"seq":0}})").has_value());
}

TEST(Answers, AccountReads) {
  // A null workspace becomes a record of defaults instead of being skipped, so the third element
  // stays at index 2. Its "ID" shows that names inside list elements are matched without regard to
  // case too.
  auto me = DecodeMeResponse(R"({"id":"u1","email":"a@b.c","display_name":"A",
      "workspaces":[{"id":"w1","name":"Main","plan":"free","node_limit":3},null,{"ID":"w3"}]})");
  ASSERT_TRUE(me.has_value()) << me.error().Text();
  EXPECT_EQ(me->email, "a@b.c");
  EXPECT_EQ(me->display_name, "A");
  ASSERT_EQ(me->workspaces.size(), 3u);
  EXPECT_EQ(me->workspaces[0].name, "Main");
  EXPECT_EQ(me->workspaces[0].node_limit, 3);
  EXPECT_EQ(me->workspaces[1].id, "");
  EXPECT_EQ(me->workspaces[2].id, "w3");
  // The error names the list member, not the position of the element that is wrong.
  auto bad_workspace = DecodeMeResponse(R"({"workspaces":["w1"]})");
  ASSERT_FALSE(bad_workspace.has_value());
  EXPECT_EQ(bad_workspace.error().Text(),
            "decode /me response: json: member \"workspaces\" is not a list of objects");

  // Null means two things here: last_seen_at becomes nullopt, while info, kept as raw text,
  // becomes the four characters "null".
  auto nodes = DecodeNodeList(R"([{"node_id":"n_1","name":"web","tags":["a","b"],
      "info":{"os" : "linux","b":[1]},"online":true,"last_seen_at":"2026-01-02T03:04:05Z"},
      {"node_id":"n_2","last_seen_at":null,"info":null}])");
  ASSERT_TRUE(nodes.has_value()) << nodes.error().Text();
  ASSERT_EQ(nodes->size(), 2u);
  const NodeMeta& web = (*nodes)[0];
  EXPECT_EQ(web.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(web.info, R"({"os" : "linux","b":[1]})");
  EXPECT_TRUE(web.online);
  EXPECT_EQ(web.last_seen_at, "2026-01-02T03:04:05Z");
  EXPECT_EQ((*nodes)[1].last_seen_at, std::nullopt);
  EXPECT_EQ((*nodes)[1].info, "null");
  // A null answer is an empty list, but a single node object, as below, is not a list of one.
  EXPECT_EQ(DecodeNodeList("null")->size(), 0u);
  auto not_list = DecodeNodeList(R"({"node_id":"n_1"})");
  ASSERT_FALSE(not_list.has_value());
  EXPECT_EQ(not_list.error().Text(), "decode nodes: json: value is not a list");
  auto bad_online = DecodeNode(R"({"online":"yes"})");
  ASSERT_FALSE(bad_online.has_value());
  EXPECT_EQ(bad_online.error().Text(), "decode node: json: member \"online\" is not a boolean");
}

TEST(Answers, PendingDeviceAndItsExpiry) {
  struct Case {
    std::string_view expires_at;
    std::optional<base::WallTime> want;
  };
  // This is 2026-01-02T03:04:05Z in Unix seconds, the instant the accepted rows are measured
  // against.
  const base::WallTime at = base::FromUnixSeconds(1767323045);
  // The offset is applied, so 12:04:05+09:00 is the same instant as 03:04:05Z, and .250 adds 250
  // milliseconds. A blank in place of the "T" is refused. Null fails as well: unlike the string
  // members, the expiry has no empty value to fall back on.
  const Case cases[] = {
      {R"("2026-01-02T03:04:05Z")", at},
      {R"("2026-01-02T03:04:05.250Z")", at + std::chrono::milliseconds(250)},
      {R"("2026-01-02T12:04:05+09:00")", at},
      {R"("2026-01-02 03:04:05Z")", std::nullopt},
      {R"("")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    // expires_at goes in as JSON text, quotes included, so that the null row can be a real null.
    // "Device" and "NAME" check that folding also reaches the nested object, and "extra" that
    // unknown members are ignored there.
    const std::string body = base::Format(
        R"({"pending_id":"p1","pair_code":"ABCD-EFGH","status":"pending","expires_at":%s,
            "Device":{"id":"d_1","ed25519":"k","NAME":"laptop\n","platform":"linux",
                      "added_at":"2026-01-01T00:00:00Z","extra":1}})",
        c.expires_at);
    auto got = DecodePendingDevice(body);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.expires_at;
    if (!got) {
      // Only the prefix is checked, since the rest depends on why the time did not parse.
      EXPECT_TRUE(got.error().Text().starts_with("decode pending expiry: ")) << got.error().Text();
      continue;
    }
    EXPECT_EQ(got->expires_at, *c.want);
    EXPECT_EQ(got->pending_id, "p1");
    EXPECT_EQ(got->pair_code, "ABCD-EFGH");
    EXPECT_EQ(got->status, "pending");
    EXPECT_EQ(got->device.id, "d_1");
    EXPECT_EQ(got->device.name, "laptop\n");
    EXPECT_EQ(got->device.platform, "linux");
    EXPECT_EQ(got->device.added_at, "2026-01-01T00:00:00Z");
  }
  // The expiry is absent here too, yet the device error is the one reported.
  auto bad_device = DecodePendingDevice(R"({"device":"d_1"})");
  ASSERT_FALSE(bad_device.has_value());
  EXPECT_EQ(bad_device.error().Text(),
            "decode pending device: json: member \"device\" is not an object");
}

TEST(Answers, ErrorBodyMembersStayEmptyWhenTheyDoNotDecode) {
  // The fields own their text: two bodies are built by concatenation, and a view of such a
  // temporary would dangle once the table is set up.
  struct Case {
    std::string name;
    std::string body;
    std::string code;
    std::string msg_key;
  };
  // Longer than the 65536 bytes that are read, so whatever follows it in a body lies beyond the
  // limit.
  const std::string padding(70000, ' ');
  // The two members fail independently: a code of 5 is dropped and msg_key still read. Malformed
  // JSON loses both, even a code that stood complete before the break. That decides the padded
  // rows: with the padding inside the object the cut removes its closing braces and nothing is
  // kept, while with the padding after the object only blanks are cut.
  const Case cases[] = {
      {"both", R"({"error":{"code":"trust_fork","msg_key":"errors.trust"}})", "trust_fork",
       "errors.trust"},
      {"case and repeats", R"({"ERROR":{"Code":"a","code":"trust_x","MSG_KEY":"k"}})", "trust_x",
       "k"},
      {"one of the wrong type", R"({"error":{"code":5,"msg_key":"errors.pending_expired"}})", "",
       "errors.pending_expired"},
      {"error not an object", R"({"error":"trust_fork"})", "", ""},
      {"empty", "", "", ""},
      {"malformed", R"({"error":{"code":"trust_fork")", "", ""},
      {"cut off at 64 KiB", R"({"error":{"code":"trust_fork",)" + padding + R"("msg_key":"k"}})",
       "", ""},
      {"ends within 64 KiB", R"({"error":{"code":"trust_fork"}})" + padding, "trust_fork", ""},
  };
  for (const Case& c : cases) {
    const APIErrorBody got = ReadAPIError(c.body);
    EXPECT_EQ(got.code, c.code) << c.name;
    EXPECT_EQ(got.msg_key, c.msg_key) << c.name;
  }
}

}  // namespace
}  // namespace quorlet::cmd::console
