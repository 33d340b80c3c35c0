/*
 * Feeds BuildSpec a size, a login.defs text, a LANG value and an account, and compares the
 * environment, path or error that comes back; no process is started. The two accounts at the top,
 * one ordinary and one with UID 0, select between the ENV_PATH and ENV_SUPATH rules. The path and
 * refusal rules are tables with one BuildSpec call per row, and a failing row prints its label, so
 * a new rule usually needs just a new row.
 */
#include "node/term/process_spec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "node/term/code.h"
#include "node/term/testing/test_support.h"

namespace quorlet::node::term {
namespace {

const Account kUser{"alice", 1000, 1000, {1000}, "/home/alice", "/bin/bash"};
const Account kRoot{"root", 0, 0, {0}, "/root", "/bin/sh"};

// A fixture that cannot be opened gives an empty text, so it shows up as the default path in the
// fixture rows, not as a read error.
std::string FixtureText(const std::string& name) {
  std::ifstream in(std::string(QUORLET_TERM_TESTDATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string PathOf(const Spec& spec) {
  for (const std::string& entry : spec.env) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return "<none>";
}

TEST(BuildSpecTest, ExactEnvironment) {
  auto spec = BuildSpec(kSize, "", "de_DE.UTF-8", kUser);
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->account, kUser);
  EXPECT_EQ(spec->size, kSize);
  // Compares the whole vector, so an extra entry or a changed order fails too.
  EXPECT_EQ(spec->env, (std::vector<std::string>{
                           "HOME=/home/alice", "USER=alice", "LOGNAME=alice", "SHELL=/bin/bash",
                           "PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm-256color",
                           "LANG=de_DE.UTF-8"}));
}

TEST(BuildSpecTest, EmptyLangIsCUtf8) {
  auto spec = BuildSpec(kSize, "", "", kRoot);
  ASSERT_TRUE(spec.has_value());
  // Relies on LANG being the last entry, the order that ExactEnvironment pins down.
  EXPECT_EQ(spec->env.back(), "LANG=C.UTF-8");
  EXPECT_EQ(PathOf(*spec), "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
}

TEST(BuildSpecTest, LoginDefsPath) {
  struct Case {
    std::string label;
    std::string login_defs;
    Account account;
    std::string want;
  };
  const std::string fixture = FixtureText("login_defs_paths");
  const Case cases[] = {
      {"fixture, last plain match wins", fixture, kUser, "/b"},
      {"fixture, root reads only ENV_SUPATH", fixture, kRoot, "/root/sbin:/root/bin"},
      {"no matching line keeps the default", "ENV_SUPATH /s\n", kUser, "/usr/local/bin:/usr/bin:/bin"},
      {"root ignores ENV_PATH", "ENV_PATH /p\n", kRoot,
       "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
      {"key after # is ignored", "# ENV_PATH /p\nX 1 # ENV_PATH /q\n", kUser,
       "/usr/local/bin:/usr/bin:/bin"},
      {"comment after the value", "ENV_PATH /p#/q\n", kUser, "/p"},
      {"three fields ignored", "ENV_PATH /p /q\n", kUser, "/usr/local/bin:/usr/bin:/bin"},
      {"quotes stripped on both ends", "ENV_PATH \"'PATH=/p'\"\n", kUser, "/p"},
      {"only a leading PATH= is cut", "ENV_PATH /p:PATH=/q\n", kUser, "/p:PATH=/q"},
      {"PATH= alone gives an empty path", "ENV_PATH PATH=\n", kUser, ""},
      {"only quotes give an empty path", "ENV_PATH ''\n", kUser, ""},
      {"crlf line", "ENV_PATH /p\r\n", kUser, "/p"},
      {"no final line feed", "ENV_PATH /p", kUser, "/p"},
      {"key is case-sensitive", "env_path /p\n", kUser, "/usr/local/bin:/usr/bin:/bin"},
  };
  for (const Case& c : cases) {
    auto spec = BuildSpec(kSize, c.login_defs, "C", c.account);
    ASSERT_TRUE(spec.has_value()) << c.label;
    EXPECT_EQ(PathOf(*spec), c.want) << c.label;
  }
}

TEST(BuildSpecTest, Refusals) {
  // UID 999 is one below that of kUser, just inside the refused range.
  Account system = kUser;
  system.uid = 999;
  struct Case {
    std::string label;
    Size size;
    std::string login_defs;
    std::string lang;
    Account account;
    std::string want;
  };
  // The first row breaks both the account and the size rule, and its expected error fixes which
  // one is checked first. The explicit lengths 14 and 3 keep the embedded NUL, where a plain
  // literal would end.
  const Case cases[] = {
      {"account rule first", {0, 24}, "", "C", system, "err.term_user"},
      {"zero columns", {0, 24}, "", "C", kUser, "err.term_size"},
      {"zero rows", {80, 0}, "", "C", kUser, "err.term_size"},
      {"nul in path", kSize, std::string("ENV_PATH /a\0b\n", 14), "C", kUser, "err.term_start"},
      {"nul in lang", kSize, "", std::string("C\0x", 3), kUser, "err.term_start"},
      {"line feed in lang", kSize, "", "C\nX=1", kUser, "err.term_start"},
      {"carriage return in lang", kSize, "", "C\r", kUser, "err.term_start"},
  };
  for (const Case& c : cases) {
    auto spec = BuildSpec(c.size, c.login_defs, c.lang, c.account);
    ASSERT_FALSE(spec.has_value()) << c.label;
    EXPECT_EQ(spec.error().Text(), c.want) << c.label;
  }
}

TEST(SizeTest, Valid) {
  EXPECT_TRUE((Size{1, 1}.Valid()));
  // 65535 is the largest value a uint16_t holds, so there is no upper limit besides the type's.
  EXPECT_TRUE((Size{65535, 65535}.Valid()));
  EXPECT_FALSE((Size{0, 24}.Valid()));
  EXPECT_FALSE((Size{80, 0}.Valid()));
}

}  // namespace
}  // namespace quorlet::node::term
