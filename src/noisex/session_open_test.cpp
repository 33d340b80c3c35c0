/*
 * Tests the parsing and checking of signed session-open objects. OpenFixture builds an object that
 * passes, a test alters part of it, and Run signs the result and hands it to VerifyNet with the
 * fixture's config and claims. Changes to `fields` are signed afterwards, so they get past the
 * signature check, while setting `text` bypasses that signing for malformed or altered objects.
 * The fake clock and trust copy belong to the fixture, so tests do not share them.
 */
#include "noisex/session_open.h"

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "noisex/key_pair.h"
#include "noisex/testing/fake_trust.h"
#include "noisex/testing/test_device.h"
#include "sig/sig.h"

namespace quorlet::noisex {
namespace {

using namespace std::chrono_literals;

// The size is in raw bytes; 16 of them become 22 characters of unpadded base64url.
std::string RandomSID(size_t size = 16) {
  base::Bytes id(size);
  EXPECT_TRUE(crypto::RandomBytes(id).has_value());
  return sig::Encode(id);
}

// Derived from a fresh device's key, so the ID is well formed and a mismatch with the fixture's
// node is the only fault.
std::string RandomNodeID() {
  auto device = testing::NewTestDevice();
  EXPECT_TRUE(device.has_value());
  auto id = sig::NodeID(device->public_key);
  EXPECT_TRUE(id.has_value());
  return *id;
}

base::Bytes Raw(const crypto::X25519Key& key) { return base::Bytes(key.begin(), key.end()); }

// One valid session-open object with everything VerifyNet needs; each test
// row changes one or two things.
struct OpenFixture {
  base::testing::FakeClock clock;
  testing::FakeTrust trust;
  testing::TestDevice device;
  KeyPair ephemeral;
  testing::OpenFields fields;
  base::Bytes signer;                // seed that signs the fields
  std::optional<std::string> text;   // replaces the signed fields when set
  VerifyConfig config;
  Claims claims;
  base::Context ctx;

  OpenFixture() {
    auto made = testing::NewTestDevice();
    EXPECT_TRUE(made.has_value());
    device = std::move(*made);
    auto eph = GenerateKey();
    EXPECT_TRUE(eph.has_value());
    ephemeral = *eph;
    // Starts as the device's own seed; a test swaps it to get a well-formed signature by the wrong
    // key.
    signer = device.seed;
    trust.Set(device.id, device.public_key);
    const std::string sid = RandomSID();
    // Points at this fixture's own trust and clock, so a fixture must not be copied or moved.
    config = VerifyConfig{RandomNodeID(), secret::Secret(sid), &trust, &clock};
    fields.node = config.node;
    fields.sid = sid;
    fields.dev = device.id;
    // This form has 20 characters with the Z at index 19, which the rows that edit the text at 19
    // depend on.
    fields.ts = base::FormatRFC3339Seconds(clock.Now());
    fields.eph = sig::Encode(ephemeral.Public());
    fields.sx = sig::Encode(device.static_key.Public());
    claims = Claims{Raw(device.static_key.Public()), Raw(ephemeral.Public())};
  }

  std::string Text() {
    // Signing happens at the time of the call, so changes made to fields up to then are included;
    // text wins when it is set.
    if (text) return *text;
    // A copy takes the other seed, so the object still names the device while another key may sign
    // it.
    testing::TestDevice as = device;
    as.seed = signer;
    auto signed_text = testing::SignOpen(as, fields);
    EXPECT_TRUE(signed_text.has_value());
    return *signed_text;
  }

  // An object text with one raw member replaced, signed by the device.
  void RawObject(const std::string& body) {
    // The signed result goes into text, so later changes to fields no longer reach VerifyNet.
    auto signed_text = testing::AddSignature(body, "session-open", device.seed);
    EXPECT_TRUE(signed_text.has_value());
    text = *signed_text;
  }

  // Builds the object by hand, without "sig", so a test can give "user" any raw JSON value or edit
  // the text before signing.
  std::string Members(const std::string& user_raw) {
    return "{\"t\":\"session-open\",\"node\":\"" + fields.node + "\",\"sid\":\"" + fields.sid +
           "\",\"dev\":\"" + fields.dev + "\",\"ts\":\"" + fields.ts + "\",\"eph\":\"" +
           fields.eph + "\",\"sx\":\"" + fields.sx + "\",\"user\":" + user_raw + "}";
  }

  base::Result<Reservation> Run() { return VerifyNet(ctx, Text(), config, claims); }
};

// Measured from the same fake clock that VerifyNet reads, so a shift of 120 s lands on the edge of
// the window.
std::string Shifted(const OpenFixture& f, std::chrono::seconds d) {
  return base::FormatRFC3339Seconds(f.clock.Now() + d);
}

TEST(VerifyNet, ValidObjectGivesItsReservation) {
  OpenFixture f;
  f.fields.user = "alice";
  auto reservation = f.Run();
  ASSERT_TRUE(reservation.has_value()) << reservation.error().Text();
  EXPECT_EQ(reservation->sid.Reveal(), f.fields.sid);
  EXPECT_EQ(reservation->device, f.device.id);
  EXPECT_EQ(reservation->user, std::optional<std::string>("alice"));
}

// Each row starts from a valid object, applies its change and names the code expected from the
// first check that fails.
TEST(VerifyNet, Table) {
  struct Case {
    const char* name;
    std::function<void(OpenFixture&)> change;
    const char* want;  // "" passes
  };
  const Case cases[] = {
      {"no trust reader", [](OpenFixture& f) { f.config.trust = nullptr; }, "noise_state"},
      {"no clock", [](OpenFixture& f) { f.config.clock = nullptr; }, "noise_state"},
      {"not json", [](OpenFixture& f) { f.text = "{\"t\":"; }, "session_json"},
      {"empty text", [](OpenFixture& f) { f.text = ""; }, "session_json"},
      {"array", [](OpenFixture& f) { f.text = "[]"; }, "session_json"},
      {"unsigned", [](OpenFixture& f) { f.text = f.Members("null"); }, "session_json"},
      {"sig not a string",
       [](OpenFixture& f) { f.text = f.Members("null").insert(1, "\"sig\":5,"); },
       "session_json"},
      {"duplicate member",
       [](OpenFixture& f) {
         // Signed first, then given a second "dev" with the same value right after the opening
         // brace: the repeat is refused even though both agree.
         f.text = f.Text();
         f.text->insert(1, "\"dev\":\"" + f.fields.dev + "\",");
       },
       "session_json"},
      {"fraction in an extra member",
       [](OpenFixture& f) {
         // The second insert lands before the first, so the text starts with "sig", then "x". With
         // a "sig" string present, the fraction is what gets the text refused.
         f.text = f.Members("null").insert(1, "\"x\":1.5,").insert(1, "\"sig\":\"\",");
       },
       "session_json"},
      {"user numeric", [](OpenFixture& f) { f.RawObject(f.Members("7")); }, "session_json"},
      {"user missing",
       [](OpenFixture& f) {
         std::string body = f.Members("null");
         // 12 is the length of ,"user":null with its leading comma, so what remains is still valid
         // JSON.
         body.erase(body.find(",\"user\":null"), 12);
         f.RawObject(body);
       },
       "session_json"},
      {"ts not a string",
       [](OpenFixture& f) {
         std::string body = f.Members("null");
         // The two extra characters are the quotes, so the string becomes the bare number 17.
         body.replace(body.find("\"" + f.fields.ts + "\""), f.fields.ts.size() + 2, "17");
         f.RawObject(body);
       },
       "session_json"},
      {"member only in another case",
       [](OpenFixture& f) {
         std::string body = f.Members("null");
         body.replace(body.find("\"node\""), 6, "\"Node\"");
         f.RawObject(body);
       },
       "session_json"},
      {"extra member ignored",
       [](OpenFixture& f) { f.RawObject(f.Members("null").insert(1, "\"x\":{\"y\":[1]},")); },
       ""},
      {"wrong type", [](OpenFixture& f) { f.fields.t = "session-close"; }, "session_type"},
      {"other node", [](OpenFixture& f) { f.fields.node = RandomNodeID(); }, "session_node"},
      {"other sid", [](OpenFixture& f) { f.fields.sid = RandomSID(); }, "session_sid"},
      {"unknown device", [](OpenFixture& f) { f.fields.dev = "d_unknown"; }, "session_device"},
      {"inactive device",
       [](OpenFixture& f) { f.trust.Revoke(f.device.id); },
       "session_device"},
      {"trust fails",
       [](OpenFixture& f) { f.trust.Fail(base::Error("trust_storage")); },
       "session_device"},
      {"other signer",
       [](OpenFixture& f) {
         // The object still names the fixture's device, so that device's key is the one the
         // signature is checked against.
         auto other = testing::NewTestDevice();
         ASSERT_TRUE(other.has_value());
         f.signer = other->seed;
       },
       "session_signature"},
      {"changed after signing",
       [](OpenFixture& f) {
         std::string t = f.Text();
         // One second stays well inside the window, so the broken signature is the only fault.
         t.replace(t.find(f.fields.ts), f.fields.ts.size(), Shifted(f, 1s));
         f.text = t;
       },
       "session_signature"},
      {"sx padded", [](OpenFixture& f) { f.fields.sx += "="; }, "noise_encoding"},
      {"eph standard alphabet",
       [](OpenFixture& f) { f.fields.eph.replace(0, 1, "+"); },
       "noise_encoding"},
      {"sx 31 bytes",
       [](OpenFixture& f) { f.fields.sx = sig::Encode(base::Bytes(31, 1)); },
       "noise_key"},
      {"eph 33 bytes",
       [](OpenFixture& f) { f.fields.eph = sig::Encode(base::Bytes(33, 1)); },
       "noise_key"},
      {"claimed static 31 bytes",
       [](OpenFixture& f) { f.claims.static_key.pop_back(); },
       "noise_key"},
      {"claimed ephemeral empty", [](OpenFixture& f) { f.claims.ephemeral.clear(); }, "noise_key"},
      {"other sx", [](OpenFixture& f) { f.claims.static_key[0] ^= 1; }, "session_sx"},
      {"signed object names another sx",
       [](OpenFixture& f) {
         auto other = GenerateKey();
         ASSERT_TRUE(other.has_value());
         f.fields.sx = sig::Encode(other->Public());
       },
       "session_sx"},
      {"other eph", [](OpenFixture& f) { f.claims.ephemeral[31] ^= 1; }, "session_eph"},
      {"ts 120 s before", [](OpenFixture& f) { f.fields.ts = Shifted(f, -120s); }, ""},
      {"ts 120 s after", [](OpenFixture& f) { f.fields.ts = Shifted(f, 120s); }, ""},
      {"ts 121 s before", [](OpenFixture& f) { f.fields.ts = Shifted(f, -121s); }, "session_time"},
      {"ts 121 s after", [](OpenFixture& f) { f.fields.ts = Shifted(f, 121s); }, "session_time"},
      {"ts with fraction",
       [](OpenFixture& f) { f.fields.ts.insert(19, ".5"); },
       "session_time"},
      {"ts with zero offset",
       [](OpenFixture& f) { f.fields.ts.replace(19, 1, "+00:00"); },
       "session_time"},
      {"ts not a time", [](OpenFixture& f) { f.fields.ts = "yesterday"; }, "session_time"},
      // Two faults: the earlier check decides.
      {"wrong type and node",
       [](OpenFixture& f) {
         f.fields.t = "command";
         f.fields.node = RandomNodeID();
       },
       "session_type"},
      {"other sid and signer",
       [](OpenFixture& f) {
         f.fields.sid = RandomSID();
         f.signer = base::Bytes(32, 3);
       },
       "session_sid"},
      {"inactive device and bad signature",
       [](OpenFixture& f) {
         // Without an active device there is no key to check the signature with.
         f.trust.Revoke(f.device.id);
         f.signer = base::Bytes(32, 3);
       },
       "session_device"},
      {"bad sx text and late ts",
       [](OpenFixture& f) {
         // "!" is outside the base64url alphabet, and the keys are decoded before the time is
         // looked at, so the 600 s never matter.
         f.fields.sx = "!";
         f.fields.ts = Shifted(f, 600s);
       },
       "noise_encoding"},
      {"other sx and other eph",
       [](OpenFixture& f) {
         f.claims.static_key[0] ^= 1;
         f.claims.ephemeral[0] ^= 1;
       },
       "session_sx"},
      {"short eph and other sx",
       [](OpenFixture& f) {
         // A valid encoding of the wrong size; the sizes of both keys are checked before sx is
         // compared.
         f.fields.eph = sig::Encode(base::Bytes(16, 1));
         f.claims.static_key[0] ^= 1;
       },
       "noise_key"},
      {"unsigned and wrong type",
       [](OpenFixture& f) {
         f.fields.t = "x";
         f.text = f.Members("null");
       },
       "session_json"},
  };
  for (const Case& c : cases) {
    OpenFixture f;
    c.change(f);
    auto got = f.Run();
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.want) << c.name;
      EXPECT_TRUE(Code(c.want).Matches(got.error())) << c.name;
    }
  }
}

// A null user and an empty one must stay apart: the first gives no user, the second a user that is
// an empty string.
TEST(VerifyNet, UserNullOrEmpty) {
  {
    OpenFixture f;
    auto reservation = f.Run();
    ASSERT_TRUE(reservation.has_value());
    EXPECT_FALSE(reservation->user.has_value());
  }
  {
    OpenFixture f;
    f.fields.user = "";
    auto reservation = f.Run();
    ASSERT_TRUE(reservation.has_value());
    EXPECT_EQ(reservation->user, std::optional<std::string>(""));
  }
}

TEST(ParseOpen, ReadsEscapedMembersAndRedacts) {
  OpenFixture f;
  // The JSON escapes get decoded: the user becomes b, ö, b, and the extra member's name becomes
  // tx, which must not be taken for t.
  f.RawObject(f.Members("\"b\\u00f6b\"").insert(1, "\"\\u0074x\":1,"));
  auto open = ParseOpen(*f.text);
  ASSERT_TRUE(open.has_value()) << open.error().Text();
  EXPECT_EQ(open->t, "session-open");
  // The literal is split in two because \xb6b would be read as one longer hex escape.
  EXPECT_EQ(open->user, std::optional<std::string>("b\xc3\xb6" "b"));
  EXPECT_EQ(open->sid, f.fields.sid);
  EXPECT_FALSE(open->sig.empty());
  std::ostringstream out;
  out << *open;
  EXPECT_EQ(out.str(), "[REDACTED]");
  EXPECT_EQ(open->String(), "[REDACTED]");
}

TEST(ParseOpen, EveryMemberIsRequired) {
  // "sig" is left out, since Members does not write it; the "unsigned" row of the table covers its
  // absence.
  for (const char* name : {"t", "node", "sid", "dev", "ts", "eph", "sx", "user"}) {
    OpenFixture f;
    std::string body = f.Members("null");
    // With both quotes and the colon, the search finds the member name and not a value; t then
    // becomes t_.
    const size_t at = body.find(std::string("\"") + name + "\":");
    ASSERT_NE(at, std::string::npos) << name;
    body.replace(at + 1, std::string_view(name).size(), std::string(name) + "_");
    f.RawObject(body);
    auto open = ParseOpen(*f.text);
    ASSERT_FALSE(open.has_value()) << name;
    EXPECT_EQ(open.error().Text(), "session_json") << name;
  }
}

TEST(ParseTime, OnlyTheWholeSecondUtcForm) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The two offset rows name the same instant as the first row and are refused for their spelling
  // alone; 30 February is no date at all.
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", true},      {"2026-01-02T03:04:05.000Z", false},
      {"2026-01-02T03:04:05+00:00", false}, {"2026-01-02T04:04:05+01:00", false},
      {"2026-01-02t03:04:05z", false},     {"2026-02-30T03:04:05Z", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto t = ParseTime(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (!c.ok && !t) {
      EXPECT_EQ(t.error().Text(), "session_time");
    }
  }
  auto t = ParseTime("2026-01-02T03:04:05Z");
  ASSERT_TRUE(t.has_value());
  // 2026 starts at 1767225600; one day (86400) and 03:04:05 (11045) bring it to 1767323045.
  EXPECT_EQ(base::UnixSeconds(*t), 1767323045);
}

}  // namespace
}  // namespace quorlet::noisex
