/*
 * Feeds single mount table lines to MountsUnder::Entry and checks that a mount elsewhere gives an
 * empty string while a malformed line gives nullopt.
 */
#include "node/audit/mounts_under.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorlet::node::audit {
namespace {

TEST(MountsUnderEntry, NamesTheMountsAtOrUnderTheDirectory) {
  struct Case {
    std::string line;
    std::optional<std::string> entry;
  };
  const std::string dir = "/var/lib/q audit";
  const std::string rest = " rw,relatime shared:1 - tmpfs tmpfs rw";
  // Case 33 shares the directory's text but goes on with "2" instead of "/", and case 36 decodes
  // to a backslash followed by a literal 040, since a decoded backslash is not read again.
  const Case cases[] = {
      {"31 22 0:30 / /var/lib/q\\040audit" + rest, "31 /var/lib/q audit"},
      {"32 31 0:31 / /var/lib/q\\040audit/2026-01-02.jsonl" + rest,
       "32 /var/lib/q audit/2026-01-02.jsonl"},
      {"33 22 0:32 / /var/lib/q\\040audit2" + rest, ""},
      {"34 22 0:33 / /var/lib" + rest, ""},
      {"35 22 0:34 /var/lib/q\\040audit /mnt" + rest, ""},
      {"36 22 0:35 / /var/lib/q\\134040audit" + rest, ""},
      {"37 22 0:36 / /var/lib/q\\04" + rest, std::nullopt},
      {"38 22 0:37 / /var/lib/q\\090audit" + rest, std::nullopt},
      {"39 22 0:38 /", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MountsUnder::Entry(c.line, dir), c.entry) << c.line;
  }
  // "/" already ends in the separator, so it matches by a branch of its own.
  EXPECT_EQ(MountsUnder::Entry("40 1 0:39 / /anywhere" + rest, "/"), "40 /anywhere");
}

}  // namespace
}  // namespace quorlet::node::audit
