#include "cmd/quorlet/execute.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "cmd/quorlet/testing/test_writer.h"
#include "version/version.h"

namespace quorlet::cmd {
namespace {

using testing::FailingWriter;
using testing::StringWriter;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the configuration path is redirected; the language variables
    // start empty so the host's own do not leak in.
    env_.out = &out_;
    env_.err_out = &err_out_;
    env_.paths = DefaultCLIPaths();
    env_.paths.config = dir_.Join("etc/quorlet/config.json");
  }
  void WriteConfig(const std::string& content) {
    std::filesystem::create_directories(dir_.Join("etc/quorlet"));
    std::ofstream(env_.paths.config, std::ios::binary) << content;
  }
  HandlerResult Run(std::vector<std::string> args) {
    return Execute(base::Context(), std::move(args), &env_);
  }

  base::testing::TempDir dir_;
  StringWriter out_;
  StringWriter err_out_;
  CliEnv env_;
};

TEST_F(ExecuteTest, MissingEnvironment) {
  HandlerResult result = Execute(base::Context(), {"version"}, nullptr);
  EXPECT_EQ(result.code, 1);
  ASSERT_TRUE(result.err.has_value());
  EXPECT_EQ(result.err->Text(), "missing CLI environment");
}

TEST_F(ExecuteTest, NoArgumentRunsVersion) {
  HandlerResult result = Run({});
  EXPECT_EQ(result.code, 0);
  EXPECT_FALSE(result.err.has_value());
  EXPECT_EQ(out_.text, "quorlet version " + std::string(version::ReleaseVersion()) +
                           "\nCommit: " + version::Commit() + "\nProtocol: 1\n");
  EXPECT_EQ(err_out_.text, "");
}

TEST_F(ExecuteTest, UnknownCommandIsAUsageError) {
  for (const char* word : {"foo", "--help", "help", "auth", "Version", ""}) {
    HandlerResult result = Run({word, "x"});
    EXPECT_EQ(result.code, 2) << word;
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Unknown command.\n") << word;
  }
  EXPECT_EQ(out_.text, "");
  EXPECT_EQ(err_out_.text, "");
}

TEST_F(ExecuteTest, LanguageComesFromTheConfigThenTheEnvironment) {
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
    std::filesystem::remove_all(dir_.Join("etc"));
    if (c.config != nullptr) WriteConfig(c.config);
    env_.quorlet_lang = c.quorlet_lang;
    env_.lang = c.lang;
    HandlerResult result = Run({"foo"});
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), c.want) << (c.config ? c.config : "(none)");
  }
}

TEST_F(ExecuteTest, CommandsOfLaterBuildsSayTheyAreNotAvailable) {
  for (const char* word : {"update", "uninstall", "device"}) {
    HandlerResult result = Run({word, "--anything"});
    EXPECT_EQ(result.code, 1) << word;
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), std::string(word) + ": not available in this build");
  }
}

TEST_F(ExecuteTest, VersionUsageAndWriteFailure) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"version", "x"}, std::vector<std::string>{"version", "--json"}}) {
    HandlerResult usage = Run(args);
    EXPECT_EQ(usage.code, 2);
    ASSERT_TRUE(usage.err.has_value());
    EXPECT_EQ(usage.err->Text(), "Usage: quorlet version\n");
  }

  FailingWriter broken;
  env_.out = &broken;
  HandlerResult failed = Run({"version"});
  EXPECT_EQ(failed.code, 1);
  ASSERT_TRUE(failed.err.has_value());
  EXPECT_EQ(failed.err->Text(), "Could not write command output.\n");
}

TEST_F(ExecuteTest, LangStoresTheSettingAndAnswersInIt) {
  WriteConfig(R"({"theme": {"n": 1.50}, "lang": "en"})");
  HandlerResult result = Run({"lang", "ko"});
  EXPECT_EQ(result.code, 0);
  EXPECT_FALSE(result.err.has_value());
  EXPECT_EQ(out_.text, "CLI 언어를 ko(으)로 설정했습니다.\n");
  EXPECT_EQ(Slurp(env_.paths.config),
            "{\n  \"lang\": \"ko\",\n  \"theme\": {\n    \"n\": 1.50\n  }\n}");

  // The stored setting now wins over the environment.
  env_.quorlet_lang = "en";
  out_.text.clear();
  ASSERT_EQ(Run({"lang", "en"}).code, 0);
  EXPECT_EQ(out_.text, "CLI language set to en.\n");
}

TEST_F(ExecuteTest, LangCreatesTheConfigFile) {
  ASSERT_EQ(Run({"lang", "ko"}).code, 0);
  EXPECT_EQ(Slurp(env_.paths.config), "{\n  \"lang\": \"ko\"\n}");
}

TEST_F(ExecuteTest, LangUsageErrors) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"lang"}, std::vector<std::string>{"lang", "KO"},
        std::vector<std::string>{"lang", "fr"}, std::vector<std::string>{"lang", "ko", "en"},
        std::vector<std::string>{"lang", "ko", "--bogus"}}) {
    HandlerResult result = Run(args);
    EXPECT_EQ(result.code, 2) << args.size();
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Usage: quorlet lang ko|en\n");
  }
  EXPECT_FALSE(std::filesystem::exists(env_.paths.config));
}

TEST_F(ExecuteTest, LangRefusesAnUnsafeOrInvalidConfig) {
  std::filesystem::create_directories(dir_.Join("etc/quorlet"));
  std::ofstream(dir_.Join("elsewhere.json")) << R"({"lang": "en"})";
  std::filesystem::create_symlink(dir_.Join("elsewhere.json"), env_.paths.config);
  HandlerResult linked = Run({"lang", "ko"});
  EXPECT_EQ(linked.code, 1);
  ASSERT_TRUE(linked.err.has_value());
  EXPECT_EQ(linked.err->Text(), "Could not save the CLI language setting.\n");
  EXPECT_EQ(Slurp(dir_.Join("elsewhere.json")), R"({"lang": "en"})");
  EXPECT_EQ(out_.text, "");

  std::filesystem::remove(env_.paths.config);
  WriteConfig("null");
  HandlerResult invalid = Run({"lang", "ko"});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_EQ(invalid.err->Text(), "Could not save the CLI language setting.\n");
  EXPECT_EQ(Slurp(env_.paths.config), "null");
}

}  // namespace
}  // namespace quorlet::cmd
