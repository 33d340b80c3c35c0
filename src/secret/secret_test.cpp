/*
 * Checks that a Secret gives its content through Reveal and nowhere else that is tried here. One
 * group covers copying, moving and comparing; the rest sends a known content through streams,
 * format strings, JSON and the logger, and expects the fixed redacted text.
 */
#include "secret/secret.h"

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/codec.h"
#include "base/format.h"
#include "base/log.h"

namespace quorlet::secret {
namespace {

constexpr std::string_view kContent = "hunter2-seed";

struct Record {
  std::string name;
  Secret token;
};

// Converting `token` picks up Secret's own to_json, which is what redacts it inside a record. Each
// JSON type needs its own overload.
void to_json(nlohmann::json& j, const Record& r) { j = {{"name", r.name}, {"token", r.token}}; }

void to_json(nlohmann::ordered_json& j, const Record& r) {
  j = {{"name", r.name}, {"token", r.token}};
}

TEST(Secret, RevealGivesTheContent) {
  Secret s{std::string(kContent)};
  EXPECT_EQ(s.Reveal(), kContent);
  Secret copy = s;
  EXPECT_EQ(copy.Reveal(), kContent);
  Secret moved = std::move(copy);
  EXPECT_EQ(moved.Reveal(), kContent);
  // The move constructor wipes its source, so it is empty here by the class's own rule, not just
  // in an unspecified state.
  EXPECT_TRUE(copy.Reveal().empty());  // NOLINT(bugprone-use-after-move)
  Secret assigned;
  assigned = moved;
  EXPECT_EQ(assigned.Reveal(), kContent);
  // Replaces 12 characters with 100, so the value has to outgrow the old one.
  assigned = Secret(std::string(100, 'x'));
  EXPECT_EQ(assigned.Reveal(), std::string(100, 'x'));
  EXPECT_TRUE(Secret().Reveal().empty());
}

// Pairs differ in case, in length or only in the last character. The strings with a null byte are
// built with length 3; without it both would end at "a" and compare equal. Each pair is compared
// both ways round.
TEST(Secret, Equal) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"same", "same", true},
      {"", "", true},
      {"same", "Same", false},
      {"abc", "abcd", false},
      {"", "a", false},
      {std::string(1000, 'a'), std::string(1000, 'a'), true},
      {std::string(1000, 'a'), std::string(999, 'a') + "b", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(Secret(c.a).Equal(Secret(c.b)), c.equal);
    EXPECT_EQ(Secret(c.b).Equal(Secret(c.a)), c.equal);
  }
}

TEST(Secret, EveryRenderingIsRedacted) {
  const Secret s{std::string(kContent)};
  std::ostringstream stream;
  stream << s;
  const std::pair<const char*, std::string> renderings[] = {
      {"String", s.String()},
      {"DebugString", s.DebugString()},
      {"LogValue", s.LogValue()},
      {"Error", s.Error().Text()},
      {"stream", stream.str()},
      {"gtest printer", ::testing::PrintToString(s)},
      {"fmt {}", fmt::format("{}", s)},
      {"fmt width", fmt::format("{:>30}", s)},
      {"fmt fill and precision", fmt::format("{:*^30.3}", s)},
      {"fmt runtime spec", fmt::format(fmt::runtime("{:x}"), s)},
      {"base %s", base::Format("%s", s)},
      {"base %v", base::Format("%v", s)},
  };
  for (const auto& [what, text] : renderings) EXPECT_EQ(text, "[REDACTED]") << what;
  EXPECT_EQ(s.MarshalJSON(), "\"[REDACTED]\"");
  // Ten characters and two quotes.
  EXPECT_EQ(s.MarshalJSON().size(), 12u);
}

// Every directive writes the ten characters as they are: no quotes, padding or hex.
TEST(Secret, EveryFormattingVerbGivesExactlyRedacted) {
  const Secret s{std::string(kContent)};
  for (const char* verb : {"%s", "%v", "%q", "%x", "%X", "%d", "%20s", "%-20v", "%.3s"}) {
    EXPECT_EQ(base::Format(verb, s), "[REDACTED]") << verb;
  }
}

TEST(Secret, JSONOfARecordIsRedacted) {
  const Record r{"alice", Secret(std::string(kContent))};
  // Both JSON types give the same text, because "name" comes before "token" in sorted order as
  // well as in insertion order.
  EXPECT_EQ(nlohmann::json(r).dump(), R"({"name":"alice","token":"[REDACTED]"})");
  EXPECT_EQ(nlohmann::ordered_json(r).dump(), R"({"name":"alice","token":"[REDACTED]"})");
  EXPECT_EQ(nlohmann::json(r.token).dump(), "\"[REDACTED]\"");
}

TEST(Secret, LoggerShowsRedacted) {
  std::vector<std::string> lines;
  base::Logger logger([&](std::string_view line) { lines.emplace_back(line); },
                      base::Level::kInfo);
  const Secret s{std::string(kContent)};
  // One secret is attached through With and one is passed in the call, so both ways into a log
  // line are covered.
  logger.With({{"seed", s}}).Info("opened", {{"session", s}});
  ASSERT_EQ(lines.size(), 1u);
  auto line = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(line["seed"], "[REDACTED]");
  EXPECT_EQ(line["session"], "[REDACTED]");
  // Searches the raw line, so the content would be found outside the two checked fields as well.
  EXPECT_EQ(lines[0].find(kContent), std::string::npos);
}

}  // namespace
}  // namespace quorlet::secret
