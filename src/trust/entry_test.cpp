/*
 * Pins down how strictly trust lines, their time texts and their bodies are read, and which
 * spellings of a line share one hash. Entry lines come from ChainBuilder with keys made from
 * labels and are then varied as text or as Json. Shape errors must match kTrustJson and time
 * errors kTrustTime, while a wrong value of the right JSON type must still parse. The line tests
 * go through Parse and Hash; the body test fills an Entry by hand and calls ParseBody directly.
 */
#include "trust/entry.h"

#include <gtest/gtest.h>

#include "trust/body.h"
#include "trust/code.h"
#include "trust/strict_time.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::trust {
namespace {

using testing::ByDevice;
using testing::ChainBuilder;
using testing::Json;
using testing::TestKey;

// A well-formed genesis line to vary.
std::string GenesisLine() {
  // The malformed-line test searches this line for exact text such as "ws":"ws_1", so a different
  // ws here must be changed there as well.
  ChainBuilder b("ws_1");
  return b.Genesis(TestKey::FromLabel("root"), TestKey::FromLabel("recovery"));
}

TEST(ParseTest, DecodesTheNineMembers) {
  auto root = TestKey::FromLabel("root");
  ChainBuilder b("ws_1");
  b.Genesis(root, TestKey::FromLabel("recovery"));
  // A second entry is needed to see a filled prev: it must equal the hash of the genesis line,
  // whose own prev is null.
  std::string line = b.AddNode(ByDevice(root), TestKey::FromLabel("node"));
  auto entry = Parse(line);
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_EQ(entry->v, 1);
  EXPECT_EQ(entry->ws, "ws_1");
  EXPECT_EQ(entry->seq, 1);
  EXPECT_EQ(entry->prev, Hash(b.Lines()[0]).value());
  EXPECT_EQ(entry->ts, "2026-01-02T03:04:05Z");
  EXPECT_EQ(entry->kind, "add_node");
  EXPECT_EQ(entry->signer.type, "device");
  EXPECT_EQ(entry->signer.id, root.device_id);
  // A 64-byte signature is 512 bits, at 6 bits per character 85.3, so 86 characters without
  // padding.
  EXPECT_EQ(entry->sig.size(), 86u);
  // The entry keeps its body as raw JSON text, so it is parsed again before a member can be
  // compared.
  auto body = Json::parse(entry->body);
  EXPECT_EQ(body["default_user"], "root");

  auto genesis = Parse(b.Lines()[0]);
  ASSERT_TRUE(genesis);
  EXPECT_FALSE(genesis->prev.has_value());
}

TEST(ParseTest, RefusesMalformedLinesAsJson) {
  std::string good = GenesisLine();
  // Edits the first match in a copy, leaving the good line intact for the next case. The
  // expectation names a pattern that is not found, but does not stop the test; the replace would
  // then throw std::out_of_range.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string line = good;
    size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return line.replace(at, from.size(), to);
  };
  struct Case {
    std::string name;
    std::string line;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"white space only", " \n"},
      {"array", "[1]"},
      {"truncated", good.substr(0, good.size() - 1)},
      {"trailing data", good + "x"},
      {"second object", good + "{}"},
      {"repeated top member", replaced("{\"v\":1,", "{\"v\":1,\"v\":1,")},
      {"repeated name through escape", replaced("{\"v\":1,", "{\"v\":1,\"\\u0076\":1,")},
      {"repeated nested member", replaced("\"name\":\"root\"", "\"name\":\"root\",\"name\":\"x\"")},
      {"fraction", replaced("\"v\":1", "\"v\":1.0")},
      {"exponent", replaced("\"seq\":0", "\"seq\":0e0")},
      {"beyond 2^53", replaced("\"seq\":0", "\"seq\":9007199254740992")},
      {"missing v", replaced("\"v\":1,", "")},
      {"v as string", replaced("\"v\":1", "\"v\":\"1\"")},
      {"ws as number", replaced("\"ws\":\"ws_1\"", "\"ws\":1")},
      {"prev as number", replaced("\"prev\":null", "\"prev\":0")},
      {"prev as false", replaced("\"prev\":null", "\"prev\":false")},
      {"ts as null", replaced("\"ts\":\"2026-01-02T03:04:05Z\"", "\"ts\":null")},
      {"body as array", replaced("\"body\":{", "\"body\":[],\"b\":{")},
      {"signer as string", replaced("\"signer\":{", "\"signer\":\"x\",\"y\":{")},
      {"signer without id", replaced("\"type\":\"device\",\"id\":", "\"type\":\"device\",\"iD\":")},
      {"signer type not text", replaced("\"type\":\"device\"", "\"type\":true")},
      {"sig as number", replaced("\"sig\":\"", "\"sig\":1,\"z\":\"")},
      {"body record member missing", replaced("\"platform\":\"linux\",", "")},
      {"body record member not text", replaced("\"platform\":\"linux\"", "\"platform\":7")},
      {"body member missing", replaced("\"recovery_pub\":", "\"recovery_pubkey\":")},
      {"invalid utf-8", replaced("\"root\"", "\"r\xff\"")},
  };
  // Hash is held to the same refusals as Parse, so no malformed line can obtain a hash by skipping
  // a separate call to Parse.
  for (const auto& c : cases) {
    auto entry = Parse(c.line);
    ASSERT_FALSE(entry) << c.name;
    EXPECT_TRUE(kTrustJson.Matches(entry.error())) << c.name << ": " << entry.error().Text();
    auto hash = Hash(c.line);
    ASSERT_FALSE(hash) << c.name;
    EXPECT_TRUE(kTrustJson.Matches(hash.error())) << c.name;
  }
}

TEST(ParseTest, LeavesValuesToValidation) {
  // Version, sequence, time, signer type, kind and signature are not
  // judged while parsing.
  ChainBuilder b("ws_1");
  auto key = TestKey::FromLabel("root");
  // The draft is never sealed with a key; its signature is simply overwritten below, which works
  // because parsing does not verify it.
  Json draft = b.Draft("no_such_kind", Json{{"anything", 1}}, ByDevice(key));
  // Each replacement keeps the JSON type that parsing asks for: integers for v and seq, strings
  // for the others. A wrong type here would turn this into a kTrustJson refusal.
  draft["v"] = 7;
  draft["seq"] = -3;
  draft["ts"] = "yesterday";
  draft["signer"]["type"] = "admin";
  draft["sig"] = "!";
  auto entry = Parse(draft.dump());
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_EQ(entry->v, 7);
  EXPECT_EQ(entry->seq, -3);
  EXPECT_EQ(entry->kind, "no_such_kind");
}

TEST(ParseTest, KeepsExtraMembersOutOfTheEntry) {
  Json line = Json::parse(GenesisLine());
  // The numeric "sig" sits one level down and must not be mistaken for the entry's own signature,
  // which has to be a string.
  line["extra"] = {{"sig", 5}};
  line["signer"]["role"] = "owner";
  auto entry = Parse(line.dump());
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_EQ(entry->signer.type, "device");
}

TEST(HashTest, IgnoresWhiteSpaceOrderAndEscapes) {
  std::string line = GenesisLine();
  auto want = Hash(line);
  ASSERT_TRUE(want) << want.error().Text();
  // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits per character that takes 43 characters
  // without padding.
  EXPECT_EQ(want->size(), 43u);

  Json parsed = Json::parse(line);
  std::string pretty = parsed.dump(2);
  // Members in reverse order.
  std::string reversed = "{";
  // The text is joined by hand because the member order has to be forced. The size exceeds 1 once
  // something follows the opening brace, so the separator, itself odd white space, goes before
  // each member except the first.
  for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) {
    if (reversed.size() > 1) reversed += " ,\t";
    reversed += Json(it.key()).dump() + " : " + it.value().dump();
  }
  reversed += "}\r\n";
  std::string escaped = line;
  escaped.replace(escaped.find("\"genesis\""), 9, "\"g\\u0065n\\u0065sis\"");

  // All four variants differ from the line in bytes but not in content, so one hash must come out
  // of both Hash and HashParsed.
  for (const auto& variant : {pretty, reversed, escaped, " " + line + "\n"}) {
    auto got = Hash(variant);
    ASSERT_TRUE(got) << variant;
    EXPECT_EQ(*got, *want) << variant;
    // The hash made while parsing is the hash of the line's canonical form.
    EXPECT_EQ(HashParsed(variant).value(), *want) << variant;
  }

  // Unknown members are left out of Entry but still count in the hash, so adding one yields a
  // different entry hash.
  Json extra = parsed;
  extra["note"] = "x";
  EXPECT_NE(Hash(extra.dump()).value(), *want);
}

TEST(StrictTimeTest, AcceptsOnlyTheCanonicalUtcForm) {
  struct Case {
    std::string text;
    bool ok;
  };
  // An instant has a single accepted spelling: 04:04:05+01:00 is the same moment as 03:04:05Z and
  // is still refused. Calendar rules apply too: February 29 passes in 2024 but not in 2023, and
  // neither hour 24 nor second 60 is taken.
  std::vector<Case> cases = {
      {"2026-01-02T03:04:05Z", true},
      {"2024-02-29T23:59:59Z", true},
      {"1970-01-01T00:00:00Z", true},
      {"2261-12-31T23:59:59Z", true},
      // Every four-digit year, beyond what a nanosecond WallTime holds.
      {"1677-12-31T23:59:59Z", true},
      {"2262-01-01T00:00:00Z", true},
      {"9999-12-31T23:59:59Z", true},
      {"0001-01-01T00:00:00Z", true},
      {"0000-01-01T00:00:00Z", true},
      {"-001-01-01T00:00:00Z", false},
      {"10000-01-01T00:00:00Z", false},
      {"+9999-12-31T23:59:59Z", false},
      {"2026-01-02T03:04:05.000Z", false},
      {"2026-01-02T03:04:05.5Z", false},
      {"2026-01-02T03:04:05+00:00", false},
      {"2026-01-02T03:04:05-00:00", false},
      {"2026-01-02T04:04:05+01:00", false},
      {"2026-01-02T03:04:05z", false},
      {"2026-01-02t03:04:05Z", false},
      {"2026-01-02 03:04:05Z", false},
      {"2023-02-29T00:00:00Z", false},
      {"2026-13-01T00:00:00Z", false},
      {"2026-01-02T24:00:00Z", false},
      {"2026-01-02T03:04:60Z", false},
      {"2026-1-02T03:04:05Z", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (!t) {
      EXPECT_TRUE(kTrustTime.Matches(t.error())) << c.text;
    }
  }
  // These two check the value and not just acceptance: one minute after the epoch is 60 s, and
  // year 1 lies 719162 days of 86400 s before it, which is -62135596800 s.
  EXPECT_EQ(ParseTime("1970-01-01T00:01:00Z").value(), Time(std::chrono::seconds(60)));
  EXPECT_EQ(ParseTime("0001-01-01T00:00:00Z").value(), Time(std::chrono::seconds(-62135596800)));
}

TEST(ParseBodyTest, ReadsEachKind) {
  // ParseBody is given only a kind and a body here; the other fields of the entry keep their
  // defaults.
  Entry entry;
  entry.kind = "add_node";
  entry.body =
      R"({"node":{"id":"n_x","ed25519":"k","x25519":"x","hostname":"h","machine_hash":"m","more":1},)"
      R"("replaces":null,"default_user":"ops","key_expires_at":"2026-07-01T00:00:00Z","z":[1]})";
  auto body = ParseBody(entry);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(body->node.hostname, "h");
  EXPECT_FALSE(body->replaces.has_value());
  EXPECT_EQ(body->default_user, "ops");
  EXPECT_EQ(body->key_expires_at, "2026-07-01T00:00:00Z");

  // A set_node body can name a member or leave it out, and null is a third case. An expiry of null
  // sets the flag but holds no value, which tells "never expires" apart from "leave the expiry as
  // it is".
  entry.kind = "set_node";
  entry.body = R"({"node_id":"n_x","key_expires_at":null})";
  body = ParseBody(entry);
  ASSERT_TRUE(body);
  EXPECT_FALSE(body->key_expires_at.has_value());
  EXPECT_TRUE(body->sets_key_expires_at);
  EXPECT_FALSE(body->sets_default_user);

  // The expiry flag must be false again although the previous body set it: nothing carries over
  // from one ParseBody call to the next.
  entry.body = R"({"node_id":"n_x","default_user":"ops"})";
  body = ParseBody(entry);
  ASSERT_TRUE(body);
  EXPECT_FALSE(body->sets_key_expires_at);
  EXPECT_TRUE(body->sets_default_user);
  EXPECT_EQ(body->default_user, "ops");

  entry.kind = "set_approver";
  entry.body = R"({"node_id":"n_x","approver":true})";
  EXPECT_TRUE(ParseBody(entry).value().approver);

  // An unknown kind is no parse error: its body only has to be an object here, and the result
  // keeps empty fields.
  entry.kind = "unknown";
  entry.body = R"({"whatever":[]})";
  body = ParseBody(entry);
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->node_id.empty());

  struct Case {
    std::string kind;
    std::string body;
  };
  // Null is not accepted everywhere: set_node takes it for key_expires_at but refuses it for
  // default_user. An add_device body must also carry cooldown_until, so leaving it out fails just
  // as the number 5 does.
  std::vector<Case> bad = {
      {"genesis", R"({"root_device":"d","recovery_pub":"k"})"},
      {"genesis",
       R"({"root_device":{"id":"d","ed25519":"k","name":"n","platform":"p"},"recovery_pub":"k"})"},
      {"add_device",
       R"({"device":{"id":"d","ed25519":"k","name":"n","platform":"p","added_at":"t"},"via":"device","cooldown_until":5})"},
      {"add_device",
       R"({"device":{"id":"d","ed25519":"k","name":"n","platform":"p","added_at":"t"},"via":"device"})"},
      {"revoke_device", R"({"device_id":"d"})"},
      {"add_node",
       R"({"node":{"id":"n","ed25519":"k","x25519":"x","hostname":"h","machine_hash":"m"},"replaces":null,"default_user":"u","key_expires_at":false})"},
      {"set_node", R"({"node_id":"n","default_user":null})"},
      {"set_node", R"({"default_user":"u"})"},
      {"remove_node", R"({"node_id":1})"},
      {"set_approver", R"({"node_id":"n","approver":"yes"})"},
      {"rotate_recovery", R"({})"},
      {"rotate_recovery", R"([])"},
      {"genesis", R"(null)"},
  };
  for (const auto& c : bad) {
    Entry e;
    e.kind = c.kind;
    e.body = c.body;
    auto got = ParseBody(e);
    ASSERT_FALSE(got) << c.kind << " " << c.body;
    EXPECT_TRUE(kTrustJson.Matches(got.error()));
  }
}

}  // namespace
}  // namespace quorlet::trust
