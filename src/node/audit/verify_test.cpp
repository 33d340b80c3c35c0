// Record lines in forms other than the one the writer uses, each judged as
// the checks of a record say: the hash covers the canonical form without
// "hash", whatever the spacing, escaping or member order of the line.
#include "node/audit/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/codec.h"
#include "crypto/hash.h"
#include "node/audit/record.h"
#include "node/audit/testing/log_fixture.h"
#include "sig/jcs/jcs.h"

namespace quorlet::node::audit {
namespace {

using Json = nlohmann::ordered_json;

// The first record of 2026-01-02 as the writer forms it, without "hash".
Json FirstRecord() {
  Record r = NewRecord(testing::Begin(), 0, "2026-01-02T10:00:00Z", std::nullopt);
  return Json::parse(MarshalRecord(r));
}

// The hash as a reader outside the log computes it: SHA-256 of the
// canonical form of the object without "hash".
std::string IndependentHash(Json object) {
  object.erase("hash");
  auto canonical = sig::jcs::Canonicalize(object.dump());
  EXPECT_TRUE(canonical.has_value());
  return base::EncodeBase64URL(crypto::Sha256(base::AsBytes(*canonical)));
}

std::string Sealed(Json object) {
  object["hash"] = IndependentHash(object);
  return object.dump();
}

bool Accepted(std::string_view line) {
  Position position;
  return VerifyRecordLine(position, "2026-01-02", line).has_value();
}

TEST(VerifyRecordLine, JudgesEveryFormOfALine) {
  auto changed = [](const std::function<void(Json&)>& change) {
    Json r = FirstRecord();
    change(r);
    return Sealed(r);
  };
  auto at = [&](std::string ts) { return changed([&](Json& r) { r["ts"] = ts; }); };
  const std::string sealed = Sealed(FirstRecord());
  std::string spaced = sealed;
  for (size_t i = spaced.find(','); i != std::string::npos; i = spaced.find(',', i + 3)) {
    spaced.replace(i, 1, " ,\t");
  }
  std::string escaped = sealed;
  escaped.replace(escaped.find("\"d_dev\""), 7, R"("\u0064_dev")");
  Json reordered;
  {
    Json r = Json::parse(sealed);
    for (auto it = r.rbegin(); it != r.rend(); ++it) reordered[it.key()] = it.value();
  }
  const struct {
    std::string name;
    std::string line;
    bool accepted;
  } cases[] = {
      {"as written", sealed, true},
      {"spaced", spaced, true},
      {"escaped", escaped, true},
      {"members in another order", reordered.dump(), true},
      {"a hash member inside detail", changed([](Json& r) {
         r["detail"] = Json{{"hash", "x"}};
       }),
       true},
      {"last second of the day", at("2026-01-02T23:59:59Z"), true},
      {"an eleventh member", changed([](Json& r) { r["sig"] = "x"; }), false},
      {"a repeated member",
       [&] {
         std::string line = sealed;
         line.insert(1, R"("seq":0,)");
         return line;
       }(),
       false},
      {"hash of another record",
       [&] {
         Json r = Json::parse(sealed);
         r["dev"] = "d_other";
         return r.dump();
       }(),
       false},
      {"hash no string",
       [] {
         Json r = FirstRecord();
         r["hash"] = 5;
         return r.dump();
       }(),
       false},
      {"a fraction in detail", changed([](Json& r) {
         r["detail"] = Json{{"count", 1.5}};
       }),
       false},
      {"lower-case t", at("2026-01-02t10:00:00Z"), false},
      {"lower-case z", at("2026-01-02T10:00:00z"), false},
      {"hour 24", at("2026-01-02T24:00:00Z"), false},
      {"leap second", at("2026-01-02T23:59:60Z"), false},
      {"fraction of a second", at("2026-01-02T10:00:00.0Z"), false},
      {"offset", at("2026-01-02T10:00:00+00:00"), false},
      {"space for T", at("2026-01-02 10:00:00Z"), false},
      {"date of another day", at("2026-01-03T10:00:00Z"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Accepted(c.line), c.accepted) << c.name << ": " << c.line;
}

// Records are dated in the years a WallTime holds in full, no others.
TEST(VerifyRecordLine, TimesOfTheYearsAWallTimeHolds) {
  const struct {
    std::string ts;
    bool accepted;
  } cases[] = {
      {"1677-12-31T23:59:59Z", false}, {"1678-01-01T00:00:00Z", true},
      {"2261-12-31T23:59:59Z", true},  {"2262-01-01T00:00:00Z", false},
      {"0001-01-01T00:00:00Z", false}, {"9999-12-31T23:59:59Z", false},
  };
  for (const auto& c : cases) {
    Json r = FirstRecord();
    r["ts"] = c.ts;
    Position position;
    EXPECT_EQ(VerifyRecordLine(position, c.ts.substr(0, 10), Sealed(r)).has_value(), c.accepted)
        << c.ts;
  }
}

}  // namespace
}  // namespace quorlet::node::audit
