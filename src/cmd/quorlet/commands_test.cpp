/*
 * Checks the command table against the message catalog, the synopsis renderer and the parser, then
 * the helpers that work on it. The cases use the real definitions rather than made-up ones, so a
 * changed flag, bound or privilege that they cover shows up here. PrintUsage is driven with an
 * error taken from a real parse, which ties the parser's errors to the exit code.
 */
#include "cmd/quorlet/commands.h"

#include <set>

#include <gtest/gtest.h>

#include "cliref/render.h"
#include "cmd/quorlet/testing/test_writer.h"

namespace quorlet::cmd {
namespace {

using testing::StringWriter;

TEST(CommandsTest, TableOrderNamesAndKeys) {
  // Written out rather than derived from the table, so adding, removing or moving a command fails
  // until this list follows.
  const std::vector<std::string> want = {
      "auth login", "auth status", "auth logout", "servers list", "server info",
      "device approve", "status", "logs", "audit", "start", "stop", "update", "uninstall",
      "version", "lang", "daemon exec", "daemon net"};
  std::vector<std::string> names;
  for (const Command& command : kCommands) names.push_back(command.Name());
  EXPECT_EQ(names, want);

  // Only the English catalog is checked; a text missing from another language does not show here.
  const i18n::Catalog en = *i18n::Load("en");
  for (const Command& command : kCommands) {
    EXPECT_TRUE(en.Lookup(std::string(command.key) + ".summary").has_value()) << command.Name();
    EXPECT_TRUE(en.Lookup(std::string(command.key) + ".detail").has_value()) << command.Name();
    // Some commands, such as server info, leave usage_key empty and have nothing to look up.
    if (!command.usage_key.empty()) {
      EXPECT_TRUE(en.Lookup(command.usage_key).has_value()) << command.Name();
    }
    std::set<std::string_view> flag_names;
    for (const Flag& flag : command.flags) {
      EXPECT_TRUE(en.Lookup(flag.key).has_value()) << flag.name;
      // insert gives false in second for a name already in the set, so a flag listed twice in one
      // command fails.
      EXPECT_TRUE(flag_names.insert(flag.name).second) << command.Name() << " " << flag.name;
    }
    EXPECT_LE(command.min_args, command.max_args) << command.Name();
  }
}

// The cases cover the shapes a synopsis can take from this table: flags with and without a value,
// a required, an optional and a two-choice argument, and a command with neither flags nor
// arguments.
TEST(CommandsTest, Synopses) {
  struct Case {
    const Command* command;
    const char* want;
  } cases[] = {
      {&kAuthLogin, "quorlet auth login [--name NAME] [--tags TAG,TAG] [--server URL] "
                    "[--key PATH] [--user]"},
      {&kServerInfo, "quorlet server info <name> [--json]"},
      {&kDeviceApprove, "quorlet device approve [CODE]"},
      {&kUninstall, "quorlet uninstall [--yes] [--keep-data] [--purge]"},
      {&kLang, "quorlet lang ko|en"},
      {&kLogs, "quorlet logs [-f] [--net] [--exec]"},
      {&kAudit, "quorlet audit [--since DATE] [--verify]"},
      {&kDaemonExec, "quorlet daemon exec"},
      {&kVersion, "quorlet version"},
  };
  for (const auto& c : cases) EXPECT_EQ(cliref::Synopsis(*c.command), c.want);
}

TEST(CommandsTest, PrivilegesAndBounds) {
  EXPECT_EQ(kAuthLogin.privilege, Privilege::kRootOnServer);
  EXPECT_EQ(kAuthLogout.privilege, Privilege::kRootOnServer);
  EXPECT_EQ(kDeviceApprove.privilege, Privilege::kRoot);
  EXPECT_EQ(kUpdate.privilege, Privilege::kRoot);
  EXPECT_EQ(kUninstall.privilege, Privilege::kRoot);
  EXPECT_EQ(kDaemonExec.privilege, Privilege::kRoot);
  // The two daemons differ on purpose in this check: exec needs root, net does not.
  EXPECT_EQ(kDaemonNet.privilege, Privilege::kNone);
  EXPECT_EQ(kStatus.privilege, Privilege::kNone);
  EXPECT_EQ(kDeviceApprove.max_args, 1);
  EXPECT_EQ(kLang.min_args, 1);
}

// Pins the parser's finer rules on real commands. A repeated switch is accepted, but a repeated
// flag with a value is refused even when spelled once as --name=a and once as --name b. An equals
// sign alone counts as giving a value, so --json= fails.
TEST(CommandsTest, ParsingTheRealDefinitions) {
  struct Case {
    const Command* command;
    std::vector<std::string> args;
    const char* error;  // null: accepted
  } cases[] = {
      {&kLogs, {"-f=1"}, "logs: unknown flag -f=1"},
      {&kLogs, {"--net=1"}, "logs: takes no value: --net"},
      {&kLogs, {"-f", "-f"}, nullptr},
      {&kServerInfo, {}, "server info: wrong number of arguments"},
      {&kServerInfo, {"a", "b"}, "server info: wrong number of arguments"},
      {&kServersList, {"--json="}, "servers list: takes no value: --json"},
      {&kAuthLogin, {"--name"}, "auth login: missing value for --name"},
      {&kAuthLogin, {"--name=a", "--name", "b"}, "auth login: repeated flag --name"},
      {&kAudit, {"--since", "2026-01-02", "--verify"}, nullptr},
      {&kLang, {"ko", "--bogus"}, "lang: unknown flag --bogus"},
      {&kAuthStatus, {"--bogus"}, "auth status: unknown flag --bogus"},
  };
  for (const auto& c : cases) {
    auto parsed = cliref::Parse(c.args, *c.command);
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed.has_value()) << c.command->Name();
    } else {
      // ASSERT rather than EXPECT: the next line reads error(), which is there only when parsing
      // failed.
      ASSERT_FALSE(parsed.has_value()) << c.error;
      EXPECT_EQ(parsed.error().Text(), c.error);
    }
  }
  // A flag that takes a value consumes the next argument whatever it looks like, so "--user"
  // becomes the name and the --user switch stays unset.
  auto login = cliref::Parse({"--name", "--user"}, kAuthLogin);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->Value(kFlagName), "--user");
  EXPECT_FALSE(login->Has(kFlagUser));
}

TEST(SubcommandTest, FindsTwoWordCommandsOfTheGroup) {
  auto login = Subcommand("auth", {"login", "--user", "x"});
  ASSERT_TRUE(login.has_value());
  EXPECT_TRUE(IsCommand(*login->command, kAuthLogin));
  EXPECT_EQ(login->rest, (std::vector<std::string>{"--user", "x"}));

  auto net = Subcommand("daemon", {"net"});
  ASSERT_TRUE(net.has_value());
  EXPECT_TRUE(IsCommand(*net->command, kDaemonNet));
  EXPECT_TRUE(net->rest.empty());

  EXPECT_FALSE(Subcommand("auth", {}).has_value());
  EXPECT_FALSE(Subcommand("auth", {"bogus"}).has_value());
  // A one-word command is not a subcommand of itself.
  EXPECT_FALSE(Subcommand("status", {"status"}).has_value());
  EXPECT_FALSE(Subcommand("daemon", {"--help"}).has_value());
  // "servers list" and "server info" both exist, but the group must match in full, so their words
  // do not mix.
  EXPECT_FALSE(Subcommand("servers", {"info"}).has_value());
  EXPECT_FALSE(IsCommand(kAuthLogin, kAuthLogout));
}

TEST(PrintUsageTest, UsageErrorsPrintTheSynopsis) {
  const i18n::Catalog en = *i18n::Load("en");
  StringWriter err_out;
  auto parsed = cliref::Parse({"--bogus"}, kAuthStatus);
  ASSERT_FALSE(parsed.has_value());
  HandlerResult usage = PrintUsage(err_out, en, parsed.error(), kAuthStatus);
  EXPECT_EQ(usage.code, kExitUsage);
  ASSERT_TRUE(usage.err.has_value());
  EXPECT_EQ(usage.err->Text(), "auth status: unknown flag --bogus");
  EXPECT_EQ(err_out.text, "Usage: quorlet auth status [--user]\n");

  // A fresh writer, so the empty text proves that the non-usage error printed nothing.
  StringWriter quiet;
  HandlerResult other = PrintUsage(quiet, en, base::Error("boom"), kAuthStatus);
  EXPECT_EQ(other.code, kExitFailure);
  EXPECT_EQ(other.err->Text(), "boom");
  EXPECT_EQ(quiet.text, "");
}

}  // namespace
}  // namespace quorlet::cmd
