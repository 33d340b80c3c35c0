/*
 * Loads terminal configurations from a temporary login.defs and from the host itself. The cases
 * cover a file that is present, missing and unreadable, and the loaded results are passed through
 * CheckTerminalConfig where they should be complete.
 */
#include "node/exec/terminal_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "node/term/code.h"

namespace quorlet::node::exec {
namespace {

TEST(TerminalConfigTest, ReadsLoginDefsAndLanguage) {
  base::testing::TempDir dir;
  const std::string path = dir.Join("login.defs");
  std::ofstream(path) << "ENV_PATH PATH=/a\n";
  auto config = LoadTerminalConfig(path, "ko_KR.UTF-8");
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->login_defs, "ENV_PATH PATH=/a\n");
  EXPECT_EQ(config->lang, "ko_KR.UTF-8");
  EXPECT_NE(config->accounts, nullptr);
  EXPECT_NE(config->factory, nullptr);
  EXPECT_NE(config->timers, nullptr);
  EXPECT_TRUE(CheckTerminalConfig(*config));
}

TEST(TerminalConfigTest, MissingLoginDefsIsEmpty) {
  base::testing::TempDir dir;
  // The new directory is empty, so the path names no file.
  auto config = LoadTerminalConfig(dir.Join("login.defs"), "");
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->login_defs, "");
  EXPECT_EQ(config->lang, "");
}

TEST(TerminalConfigTest, UnreadableLoginDefsIsTermEnvironment) {
  base::testing::TempDir dir;
  // A directory in the file's place: it opens but cannot be read.
  const std::string path = dir.Join("login.defs");
  // Reading a directory fails for root too, which removed permission bits would not ensure.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  auto config = LoadTerminalConfig(path, "C");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().Text(), "err.term_environment");
  EXPECT_TRUE(term::kErrTermEnvironment.Matches(config.error()));
}

TEST(TerminalConfigTest, SystemConfigurationLoadsOnThisHost) {
  // This holds on a host without /etc/login.defs or LANG as well, since both may be missing.
  auto config = SystemTerminalConfig();
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_TRUE(CheckTerminalConfig(*config));
}

}  // namespace
}  // namespace quorlet::node::exec
