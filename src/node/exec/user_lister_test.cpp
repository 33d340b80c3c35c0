/*
 * Checks the shell rule and the line filter on literal text, then the whole path from file to
 * names on a fixture.
 */
#include "node/exec/user_lister.h"

#include <gtest/gtest.h>

namespace quorlet::node::exec {
namespace {

TEST(UserListerTest, IsLoginShell) {
  struct Case {
    std::string shell;
    bool login;
  };
  // The last path element must match as a whole: "/bin/falsey" passes, while a trailing slash does
  // not hide the "false" of "/opt/x/false/".
  const std::vector<Case> cases = {
      {"/bin/bash", true},           {"zsh", true},
      {"/usr/local/bin/fish", true}, {"/usr/sbin/nologin", false},
      {"nologin", false},            {"/bin/false", false},
      {"/opt/x/false/", false},      {"false", false},
      {"/dev/null", false},          {"", false},
      {"/bin/falsey", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoginShell(c.shell), c.login) << c.shell;
}

TEST(UserListerTest, ParsePasswd) {
  // The "\r" after root's shell does no harm, and an eighth field is ignored. The UID of "big"
  // exceeds 64 bits, so it counts as no number. The last line lacks a "\n" and a name, yet is
  // listed as "".
  EXPECT_EQ(ParsePasswd("root:x:0:0::/root:/bin/sh\r\n"
                        "u999:x:999:1::/h:/bin/sh\n"
                        "u1000:x:1000:1::/h:/bin/sh:extra\n"
                        "six:x:1000:1::/h\n"
                        "# comment:x:0:0::/:/bin/sh\n"
                        "big:x:99999999999999999999:1::/h:/bin/sh\n"
                        "text:x:abc:1::/h:/bin/sh\n"
                        "trail:x:1000:1::/h: /bin/sh \n"
                        ":x:0:0::/:/bin/sh"),
            (std::vector<std::string>{"root", "u1000", "trail", ""}));
  EXPECT_EQ(ParsePasswd(""), std::vector<std::string>{});
}

TEST(UserListerTest, ReadsAFixture) {
  DefaultUserLister lister(QUORLET_EXEC_TESTDATA "/passwd");
  auto names = lister.ListLoginUsers(base::Context());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"root", "alice", "bob", "alice", "carol"}));
}

}  // namespace
}  // namespace quorlet::node::exec
