/*
 * Tests the account rule and the parser for passwd lines with tables of small variations. The
 * rule's cases start from an account that passes and change it, so a refusal can be traced to that
 * change. The parser's cases compare whole accounts or expect no result.
 */
#include "node/term/account.h"

#include <gtest/gtest.h>

#include <string>

#include "node/term/passwd.h"

namespace quorlet::node::term {
namespace {

// Has to pass Allowed as it stands; otherwise the cases that expect a refusal would succeed
// whatever they change.
Account Valid() { return {"alice", 1000, 1000, {1000}, "/home/alice", "/bin/bash"}; }

TEST(AllowedTest, AccountRule) {
  struct Case {
    std::string name;
    // A lambda without captures converts to this pointer type, so each case can carry its change
    // as code.
    void (*change)(Account&);
    bool allowed;
  };
  // UID 999 and the unchanged 1000 are the two sides of the limit, and 4294967295 shows that there
  // is no upper bound. The shell with a NUL is built with its length, 9, because a plain literal
  // would end at the NUL and give a valid "/bin/sh".
  const Case cases[] = {
      {"regular user", [](Account&) {}, true},
      {"root", [](Account& a) { a.uid = 0; }, true},
      {"uid 999", [](Account& a) { a.uid = 999; }, false},
      {"uid 1", [](Account& a) { a.uid = 1; }, false},
      {"uid max", [](Account& a) { a.uid = 4294967295u; }, true},
      {"empty name", [](Account& a) { a.name.clear(); }, false},
      {"line feed in name", [](Account& a) { a.name = "al\nice"; }, false},
      {"carriage return in home", [](Account& a) { a.home = "/home/a\r"; }, false},
      {"nul in shell", [](Account& a) { a.shell = std::string("/bin/sh\0x", 9); }, false},
      {"relative home", [](Account& a) { a.home = "home/alice"; }, false},
      {"empty home", [](Account& a) { a.home.clear(); }, false},
      {"relative shell", [](Account& a) { a.shell = "bin/bash"; }, false},
      {"empty shell", [](Account& a) { a.shell.clear(); }, false},
      {"nologin", [](Account& a) { a.shell = "/usr/sbin/nologin"; }, false},
      {"false", [](Account& a) { a.shell = "/bin/false"; }, false},
      {"false with trailing slashes", [](Account& a) { a.shell = "/bin/false//"; }, false},
      {"nologin-like name", [](Account& a) { a.shell = "/bin/nologin2"; }, true},
      {"groups and gid play no part", [](Account& a) { a.gid = 5; a.groups.clear(); }, true},
  };
  for (const Case& c : cases) {
    Account account = Valid();
    c.change(account);
    EXPECT_EQ(Allowed(account), c.allowed) << c.name;
  }
}

// The IDs come back as numbers and also as the text they had in the line. The groups stay empty,
// since a passwd line carries only the primary group.
TEST(ParsePasswdLineTest, Fields) {
  auto entry = ParsePasswdLine("alice:x:1000:1001:Alice A:/home/alice:/bin/bash");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->account, (Account{"alice", 1000, 1001, {}, "/home/alice", "/bin/bash"}));
  EXPECT_EQ(entry->uid_field, "1000");
  EXPECT_EQ(entry->gid_field, "1001");

  // Empty password, comment, home and shell are no parse errors. Refusing such an account is left
  // to Allowed, which wants an absolute home and shell.
  auto empty_fields = ParsePasswdLine("bob::0:0:::");
  ASSERT_TRUE(empty_fields.has_value());
  EXPECT_EQ(empty_fields->account, (Account{"bob", 0, 0, {}, "", ""}));
}

// A line needs exactly seven fields, and IDs made of decimal digits alone: a sign, a blank, an
// empty field, a hexadecimal prefix or an exponent gives no entry.
TEST(ParsePasswdLineTest, RefusedLines) {
  const char* lines[] = {
      "",
      "alice:x:1000:1000:Alice:/home/alice",              // 6 fields
      "alice:x:1000:1000:Alice:/home/alice:/bin/sh:",     // 8 fields
      "alice:x:-1:1000::/home/alice:/bin/sh",
      "alice:x:+5:1000::/home/alice:/bin/sh",
      "alice:x: 5:1000::/home/alice:/bin/sh",
      "alice:x:5 :1000::/home/alice:/bin/sh",
      "alice:x::1000::/home/alice:/bin/sh",
      "alice:x:1000:0x10::/home/alice:/bin/sh",
      "alice:x:1000:4294967296::/home/alice:/bin/sh",     // beyond 32 bits
      "alice:x:1000:1e3::/home/alice:/bin/sh",
  };
  for (const char* line : lines) EXPECT_FALSE(ParsePasswdLine(line).has_value()) << line;
  // The largest 32-bit value is still accepted, one below the 4294967296 refused above.
  EXPECT_TRUE(ParsePasswdLine("a:x:4294967295:0::/h:/s").has_value());
}

}  // namespace
}  // namespace quorlet::node::term
