/*
 * Exercises Parse, the text of usage errors and Synopsis against a few small commands declared
 * here as constants. The declarations differ in the ways the parser cares about: flags with and
 * without a value, a one-dash flag, and argument bounds of none, exactly one, and none or one. The
 * parser tests feed word lists to those constants and look at the resulting error text or Parsed
 * record, and the synopsis test prints the same constants, so changing a declaration affects
 * several tests.
 */
#include "cliref/command.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cliref/render.h"

namespace quorlet::cliref {
namespace {

constexpr Flag kName{"--name", "NAME", "k.name"};
constexpr Flag kTags{"--tags", "TAG,TAG", "k.tags"};
constexpr Flag kUser{"--user", "", "k.user"};
constexpr Flag kFollow{"-f", "", "k.follow"};
constexpr Flag kNet{"--net", "", "k.net"};
constexpr Flag kSince{"--since", "DATE", "k.since"};
constexpr Flag kJSON{"--json", "", "k.json"};

// The command holds only a span over this array, so the array needs static storage to be usable in
// a constexpr Command.
constexpr std::string_view kLoginPath[] = {"auth", "login"};
// The array holds copies of the flags, so a later Has(kName) passes a different object from the
// declared one and has to be matched by content, not by address.
constexpr Flag kLoginFlags[] = {kName, kTags, kUser};
// Leaving out min_args and max_args keeps both at 0, so any positional word is a wrong argument
// count.
constexpr Command kLogin{.path = kLoginPath, .flags = kLoginFlags, .key = "k.login"};

constexpr std::string_view kLogsPath[] = {"logs"};
constexpr Flag kLogsFlags[] = {kFollow, kNet};
constexpr Command kLogs{.path = kLogsPath, .flags = kLogsFlags};

constexpr std::string_view kAuditPath[] = {"audit"};
constexpr Flag kAuditFlags[] = {kSince};
constexpr Command kAudit{.path = kAuditPath, .flags = kAuditFlags};

constexpr std::string_view kInfoPath[] = {"server", "info"};
constexpr Flag kInfoFlags[] = {kJSON};
constexpr Command kInfo{
    .path = kInfoPath, .args = "<name>", .min_args = 1, .max_args = 1, .flags = kInfoFlags};

constexpr std::string_view kLangPath[] = {"lang"};
constexpr Command kLang{.path = kLangPath, .args = "ko|en", .min_args = 1, .max_args = 1};

constexpr std::string_view kApprovePath[] = {"device", "approve"};
constexpr Command kApprove{.path = kApprovePath, .args = "[CODE]", .min_args = 0, .max_args = 1};

// Flag errors win over the argument count: "ko en --bogus" has two words where one is allowed, yet
// the flag is reported. An unknown "--bogus=1" is named without its value, while "-f=1" is named
// whole because the "=" form belongs to two-dash flags. "--" does not end the flags; it is itself
// an unknown one.
TEST(ParseTest, UsageErrors) {
  struct Case {
    const Command* command;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {&kAudit, {"--bogus"}, "audit: unknown flag --bogus"},
      {&kAudit, {"--bogus=1"}, "audit: unknown flag --bogus"},
      {&kLogin, {"--name", "a", "--name=b"}, "auth login: repeated flag --name"},
      {&kAudit, {"--since"}, "audit: missing value for --since"},
      {&kLogs, {"--net=1"}, "logs: takes no value: --net"},
      {&kInfo, {"--json="}, "server info: takes no value: --json"},
      {&kLogs, {"-f=1"}, "logs: unknown flag -f=1"},
      {&kLogs, {"--"}, "logs: unknown flag --"},
      {&kLogs, {"--", "-f"}, "logs: unknown flag --"},
      {&kLogs, {"--Net"}, "logs: unknown flag --Net"},
      {&kInfo, {}, "server info: wrong number of arguments"},
      {&kInfo, {"a", "b"}, "server info: wrong number of arguments"},
      {&kLang, {"ko", "--bogus"}, "lang: unknown flag --bogus"},
      {&kLang, {"ko", "en", "--bogus"}, "lang: unknown flag --bogus"},
      {&kLogs, {"x"}, "logs: wrong number of arguments"},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.args, *c.command);
    ASSERT_FALSE(parsed.has_value()) << c.want;
    EXPECT_EQ(parsed.error().Text(), c.want);
    // The text alone would not show that callers can recognise the failure as a usage error, so
    // the wrapped kErrUsage is checked too.
    EXPECT_TRUE(base::Is(parsed.error(), kErrUsage)) << c.want;
  }
}

TEST(ParseTest, AcceptedForms) {
  // An empty value after "=" still counts as given, unlike a bare "--since" at the end of the
  // words, which is a missing value.
  auto parsed = Parse({"--name="}, kLogin);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->Has(kName));
  EXPECT_EQ(parsed->Value(kName), "");

  // A valued flag takes the next word whatever it looks like, so "--user" becomes the name here
  // and the boolean flag stays unset.
  parsed = Parse({"--name", "--user"}, kLogin);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Value(kName), "--user");
  EXPECT_FALSE(parsed->Has(kUser));

  // Only the first "=" splits the word, so the value keeps its own: "a,b=c". Boolean flags may
  // repeat, whereas a repeated valued flag is an error.
  parsed = Parse({"--tags=a,b=c", "--user", "--user", "--name", "-"}, kLogin);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Value(kTags), "a,b=c");
  EXPECT_EQ(parsed->Value(kName), "-");
  EXPECT_TRUE(parsed->Has(kUser));
  // A boolean flag that was given has no value, so Value cannot be used to test for its presence;
  // Has can.
  EXPECT_EQ(parsed->Value(kUser), std::nullopt);

  parsed = Parse({"-f", "-f"}, kLogs);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->Has(kFollow));
  EXPECT_FALSE(parsed->Has(kNet));

  // Positional arguments mix with flags; "" and "-" are positional.
  parsed = Parse({"--json", "web-1"}, kInfo);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->args, std::vector<std::string>{"web-1"});
  EXPECT_TRUE(parsed->Has(kJSON));
  // An empty word counts towards the bounds: it meets the minimum of one that no words at all
  // would miss.
  parsed = Parse({""}, kInfo);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->args, std::vector<std::string>{""});
  // "ko|en" is only placeholder text. Parse checks how many words there are, not what they say, so
  // "-" passes.
  parsed = Parse({"-"}, kLang);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->args, std::vector<std::string>{"-"});
}

TEST(ParseTest, AskingForAnUndeclaredFlagStops) {
  auto parsed = Parse({}, kLogs);
  ASSERT_TRUE(parsed.has_value());
  // EXPECT_EXIT runs the call in a child process, so the stop ends that child and the test goes
  // on; the message is matched on its standard error.
  EXPECT_EXIT(parsed->Has(kJSON), ::testing::ExitedWithCode(1),
              "cliref: logs does not declare --json");
  EXPECT_EXIT(parsed->Value(kSince), ::testing::ExitedWithCode(1),
              "cliref: logs does not declare --since");
}

TEST(UsageErrorTest, TextWithAndWithoutFlag) {
  EXPECT_EQ((UsageError{"audit", "unknown flag", "--x"}.Err().Text()), "audit: unknown flag --x");
  EXPECT_EQ((UsageError{"lang", "wrong number of arguments", ""}.Err().Text()),
            "lang: wrong number of arguments");
  // An error with the same text is not a usage error: matching goes by the identity of kErrUsage,
  // not by its wording.
  EXPECT_FALSE(base::Is(base::Error("usage"), kErrUsage));
}

// The flags come out in declaration order, and a command without arguments or flags leaves no
// stray space or empty brackets.
TEST(SynopsisTest, WordsArgumentsAndFlags) {
  EXPECT_EQ(Synopsis(kLogin), "quorlet auth login [--name NAME] [--tags TAG,TAG] [--user]");
  EXPECT_EQ(Synopsis(kInfo), "quorlet server info <name> [--json]");
  EXPECT_EQ(Synopsis(kApprove), "quorlet device approve [CODE]");
  EXPECT_EQ(Synopsis(kLang), "quorlet lang ko|en");
  EXPECT_EQ(Synopsis(kLogs), "quorlet logs [-f] [--net]");
  EXPECT_EQ(kLogin.Name(), "auth login");
}

}  // namespace
}  // namespace quorlet::cliref
