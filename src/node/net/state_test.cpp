/*
 * Checks the state file's codec and its trip to disk. Two fixtures, one nearly empty and one with
 * every member set, feed the exact-bytes table in both directions, and the full one also goes
 * through SaveState and LoadState. Hand-written JSON then shows what the parser accepts and
 * refuses. Load failures are told apart by the start of their text and by whether kErrNotExist can
 * still be found in them.
 */
#include "node/net/state.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "node/net/write_atomic.h"

namespace quorlet::node::net {
namespace {

State Minimal() {
  State s;
  s.node_id = "n_abc";
  s.workspace = "w_1";
  return s;
}

// Gives every member a value other than its default, so one that the writer drops or the parser
// skips makes the round trip unequal. A member added to State needs a value here too, or its loss
// goes unnoticed.
State Full() {
  State s = Minimal();
  s.central_addrs = {"wss://relay.example/v1/node", "relay2.example:443"};
  s.last_sync = "2026-12-14T14:43:26Z";
  s.connected = true;
  s.connection_known = true;
  s.clock_skew_ms = -1500;
  s.clock_skew_known = true;
  s.latest_version = "v1.2.3";
  s.forked = true;
  s.key_expired = true;
  s.node_name = "web-1";
  s.key_expires_at = "2027-01-01T00:00:00Z";
  // The largest uint64_t, 2^64 - 1: a parser going through int64_t or double could not give it
  // back.
  s.trust_seq = 18446744073709551615u;
  s.trust_head = "aGVhZA";
  return s;
}

TEST(StateFile, ExactBytes) {
  struct Case {
    std::string name;
    State state;
    std::string want;
  };
  // Both flags are written although the values they vouch for, false and 0, are left out: only the
  // flag tells a known zero from an unknown one.
  State skew_zero = Minimal();
  skew_zero.clock_skew_known = true;
  skew_zero.connection_known = true;
  // A list holding one empty string is not an empty list: it is written as an array instead of
  // null and must come back with its one element.
  State empty_list_member = Minimal();
  empty_list_member.central_addrs = {""};
  const Case cases[] = {
      {"minimal", Minimal(),
       "{\n  \"node_id\": \"n_abc\",\n  \"ws\": \"w_1\",\n  \"central_addrs\": null\n}"},
      {"skew known but zero", skew_zero,
       "{\n  \"node_id\": \"n_abc\",\n  \"ws\": \"w_1\",\n  \"central_addrs\": null,\n"
       "  \"connection_known\": true,\n  \"clock_skew_known\": true\n}"},
      {"one empty address", empty_list_member,
       "{\n  \"node_id\": \"n_abc\",\n  \"ws\": \"w_1\",\n  \"central_addrs\": [\n    \"\"\n  ]\n}"},
      {"full", Full(),
       "{\n"
       "  \"node_id\": \"n_abc\",\n"
       "  \"ws\": \"w_1\",\n"
       "  \"central_addrs\": [\n"
       "    \"wss://relay.example/v1/node\",\n"
       "    \"relay2.example:443\"\n"
       "  ],\n"
       "  \"last_sync\": \"2026-12-14T14:43:26Z\",\n"
       "  \"connected\": true,\n"
       "  \"connection_known\": true,\n"
       "  \"clock_skew_ms\": -1500,\n"
       "  \"clock_skew_known\": true,\n"
       "  \"latest_version\": \"v1.2.3\",\n"
       "  \"forked\": true,\n"
       "  \"key_expired\": true,\n"
       "  \"node_name\": \"web-1\",\n"
       "  \"key_expires_at\": \"2027-01-01T00:00:00Z\",\n"
       "  \"trust_seq\": 18446744073709551615,\n"
       "  \"trust_head\": \"aGVhZA\"\n"
       "}"},
  };
  // Parsing starts from the literal, not from MarshalState's output, so matching mistakes in
  // writer and parser cannot cancel out.
  for (const auto& c : cases) {
    EXPECT_EQ(MarshalState(c.state), c.want) << c.name;
    auto back = ParseState(c.want);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().Text();
    EXPECT_EQ(*back, c.state) << c.name;
  }
}

TEST(StateFile, ReadsByNameIgnoringUnknownAndNull) {
  auto s = ParseState(R"({"trust_seq":7,"extra":{"a":[1,2]},"ws":"w","node_id":"n",
                          "central_addrs":null,"last_sync":null,"clock_skew_ms":-3})");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  State want;
  want.node_id = "n";
  want.workspace = "w";
  want.trust_seq = 7;
  want.clock_skew_ms = -3;
  EXPECT_EQ(*s, want);
  // A bare null counts as an object with no members, while an empty text is refused in the next
  // test.
  auto empty = ParseState("null");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, State{});
}

TEST(StateFile, RefusesWrongTypes) {
  // Numbers are held to the member's type: 9223372036854775808 is 2^63, one past int64_t, and
  // 18446744073709551616 is 2^64, one past uint64_t. 1e3 is refused even though it equals the
  // whole number 1000.
  const char* cases[] = {
      R"({"node_id":1})",
      R"({"central_addrs":"a"})",
      R"({"central_addrs":[1]})",
      R"({"connected":"true"})",
      R"({"clock_skew_ms":1.5})",
      R"({"clock_skew_ms":9223372036854775808})",
      R"({"trust_seq":-1})",
      R"({"trust_seq":1e3})",
      R"({"trust_seq":18446744073709551616})",
      R"([])",
      R"("x")",
      R"({"node_id":"n",})",
      "",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(ParseState(text).has_value()) << text;
  }
}

TEST(StateFile, LoadErrors) {
  base::testing::TempDir dir;
  auto missing = LoadState(dir.Join("net/state.json"));
  ASSERT_FALSE(missing.has_value());
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(missing.error().Text().rfind("read state file: open ", 0), 0u);
  EXPECT_TRUE(base::Is(missing.error(), base::kErrNotExist));

  // The temporary stream closes at the end of the statement, so the cut-off text is on disk before
  // LoadState reads it.
  std::ofstream(dir.Join("state.json")) << "{\"ws\":";
  auto broken = LoadState(dir.Join("state.json"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Text().rfind("unmarshal state file: ", 0), 0u);
  EXPECT_FALSE(base::Is(broken.error(), base::kErrNotExist));
}

TEST(StateFile, SaveAndLoadWhateverTheMask) {
  // Mask 0077 would turn a requested 0644 into 0600, and mask 0 removes nothing, so the checks
  // below hold only if each file's mode is set explicitly.
  for (mode_t mask : {0000, 0077}) {
    base::testing::TempDir dir;
    const std::string path = dir.Join("net/state.json");
    // The umask belongs to the whole process, so it is put back before the first ASSERT can leave
    // the test.
    const mode_t old_mask = ::umask(mask);
    auto saved = SaveState(path, Full());
    auto trust_saved = SaveTrust(dir.Join("net/trust.jsonl"), "{}\n");
    ::umask(old_mask);
    ASSERT_TRUE(saved.has_value() && trust_saved.has_value()) << std::oct << mask;

    EXPECT_EQ(*base::ReadFile(path), MarshalState(Full()));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << std::oct << mask;
    ASSERT_EQ(::stat(dir.Join("net/trust.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << mask;
    auto loaded = LoadState(dir.Path() + "/net/../net/state.json");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(*loaded, Full());
  }
}

}  // namespace
}  // namespace quorlet::node::net
