/*
 * Drives Execute through CommandHarness, which supplies the environment, captures the two output
 * streams and gives the tests files to work on. The tests cover dispatch, the choice of language,
 * and the version and lang commands, comparing exit code, error text and output. Error text comes
 * back in the result; the unknown-command test also checks that nothing of it was printed.
 */
#include "cmd/quorlet/execute.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/quorlet/testing/command_harness.h"
#include "version/version.h"

namespace quorlet::cmd {
namespace {

class ExecuteTest : public ::testing::Test {
 protected:
  void WriteConfig(const std::string& content) { cli_.WriteFile(cli_.Env().paths.config, content); }

  testing::CommandHarness cli_;
};

TEST_F(ExecuteTest, MissingEnvironment) {
  HandlerResult result = Execute(base::Context(), {"version"}, nullptr);
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err.has_value());
  EXPECT_EQ(result.err->Text(), "missing CLI environment");
}

TEST_F(ExecuteTest, NoArgumentRunsVersion) {
  HandlerResult result = cli_.Run({});
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_FALSE(result.err.has_value());
  EXPECT_EQ(cli_.Out(), "quorlet version " + std::string(version::ReleaseVersion()) +
                            "\nCommit: " + version::Commit() + "\nProtocol: 1\n");
  EXPECT_EQ(cli_.Err(), "");
}

TEST_F(ExecuteTest, UnknownCommandIsAUsageError) {
  // An empty word is still a word, so it is refused, while an empty argument list runs version.
  // Help words and "auth" are not in the table either.
  for (const char* word : {"foo", "--help", "help", "auth", "Version", ""}) {
    HandlerResult result = cli_.Run({word, "x"});
    EXPECT_EQ(result.code, kExitUsage) << word;
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Unknown command.\n") << word;
    EXPECT_EQ(cli_.Out(), "") << word;
    EXPECT_EQ(cli_.Err(), "") << word;
  }
}

TEST_F(ExecuteTest, LanguageComesFromTheConfigThenTheEnvironment) {
  // The rows show the precedence: a usable config value wins, then quorlet_lang, then lang. A
  // config value that is no known language, such as 5 or "fr", is passed over: with 5 the choice
  // falls to quorlet_lang "en", and with "fr" and an empty quorlet_lang to lang "ko".
  struct Case {
    const char* config;  // null: no file
    const char* quorlet_lang;
    const char* lang;
    const char* want;
  } cases[] = {
      {nullptr, "", "ko_KR.UTF-8", "알 수 없는 명령입니다.\n"},
      {nullptr, "en", "ko_KR.UTF-8", "Unknown command.\n"},
      {R"({"lang": "ko"})", "en", "en_US.UTF-8", "알 수 없는 명령입니다.\n"},
      {R"({"lang": 5})", "en", "ko_KR.UTF-8", "Unknown command.\n"},
      {R"({"lang": "fr"})", "", "ko", "알 수 없는 명령입니다.\n"},
  };
  for (const auto& c : cases) {
    // Clears the config of the row before, so that a row with none really starts without a file.
    std::filesystem::remove_all(cli_.Join("etc"));
    if (c.config != nullptr) WriteConfig(c.config);
    cli_.Env().quorlet_lang = c.quorlet_lang;
    cli_.Env().lang = c.lang;
    HandlerResult result = cli_.Run({"foo"});
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), c.want) << (c.config ? c.config : "(none)");
  }
}

TEST_F(ExecuteTest, VersionUsageAndWriteFailure) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"version", "x"}, std::vector<std::string>{"version", "--json"}}) {
    HandlerResult usage = cli_.Run(args);
    EXPECT_EQ(usage.code, kExitUsage);
    ASSERT_TRUE(usage.err.has_value());
    EXPECT_EQ(usage.err->Text(), "Usage: quorlet version\n");
  }

  testing::FailingWriter broken;
  cli_.Env().out = &broken;
  HandlerResult failed = cli_.Run({"version"});
  EXPECT_EQ(failed.code, kExitFailure);
  ASSERT_TRUE(failed.err.has_value());
  EXPECT_EQ(failed.err->Text(), "Could not write command output.\n");
}

TEST_F(ExecuteTest, LangStoresTheSettingAndAnswersInIt) {
  // The reply is in the language just set, not in the "en" that was stored when the run began. The
  // other setting survives the rewrite, and 1.50 keeps its last zero, so the number stays as it
  // was written.
  WriteConfig(R"({"theme": {"n": 1.50}, "lang": "en"})");
  HandlerResult result = cli_.Run({"lang", "ko"});
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_FALSE(result.err.has_value());
  EXPECT_EQ(cli_.Out(), "CLI 언어를 ko(으)로 설정했습니다.\n");
  EXPECT_EQ(cli_.ReadFile(cli_.Env().paths.config),
            "{\n  \"lang\": \"ko\",\n  \"theme\": {\n    \"n\": 1.50\n  }\n}");

  // The stored setting now wins over the environment.
  cli_.Env().quorlet_lang = "en";
  ASSERT_EQ(cli_.Run({"lang", "en"}).code, kExitOK);
  // Out() holds the last run only: the Korean line of the first one is not in it.
  EXPECT_EQ(cli_.Out(), "CLI language set to en.\n");
}

TEST_F(ExecuteTest, LangCreatesTheConfigFile) {
  ASSERT_EQ(cli_.Run({"lang", "ko"}).code, kExitOK);
  EXPECT_EQ(cli_.ReadFile(cli_.Env().paths.config), "{\n  \"lang\": \"ko\"\n}");
}

TEST_F(ExecuteTest, LangUsageErrors) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"lang"}, std::vector<std::string>{"lang", "KO"},
        std::vector<std::string>{"lang", "fr"}, std::vector<std::string>{"lang", "ko", "en"},
        std::vector<std::string>{"lang", "ko", "--bogus"}}) {
    HandlerResult result = cli_.Run(args);
    EXPECT_EQ(result.code, kExitUsage) << args.size();
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Usage: quorlet lang ko|en\n");
  }
  // A usage error is found before anything is written, so no config file appears.
  EXPECT_FALSE(std::filesystem::exists(cli_.Env().paths.config));
}

TEST_F(ExecuteTest, LangRefusesAnUnsafeOrInvalidConfig) {
  cli_.WriteFile(cli_.Join("elsewhere.json"), R"({"lang": "en"})");
  std::filesystem::create_directories(cli_.Join("etc/quorlet"));
  // The config path is a symbolic link to a readable, well-formed file, so the link itself is the
  // reason for the refusal; the target has to stay as it was.
  std::filesystem::create_symlink(cli_.Join("elsewhere.json"), cli_.Env().paths.config);
  HandlerResult linked = cli_.Run({"lang", "ko"});
  EXPECT_EQ(linked.code, kExitFailure);
  ASSERT_TRUE(linked.err.has_value());
  EXPECT_EQ(linked.err->Text(), "Could not save the CLI language setting.\n");
  EXPECT_EQ(cli_.ReadFile(cli_.Join("elsewhere.json")), R"({"lang": "en"})");
  EXPECT_EQ(cli_.Out(), "");

  std::filesystem::remove(cli_.Env().paths.config);
  // null is valid JSON but not an object that could hold "lang".
  WriteConfig("null");
  HandlerResult invalid = cli_.Run({"lang", "ko"});
  EXPECT_EQ(invalid.code, kExitFailure);
  EXPECT_EQ(invalid.err->Text(), "Could not save the CLI language setting.\n");
  EXPECT_EQ(cli_.ReadFile(cli_.Env().paths.config), "null");
}

}  // namespace
}  // namespace quorlet::cmd
