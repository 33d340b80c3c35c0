/*
 * Runs the lookup against account files in a temporary directory, so the results do not depend on
 * the host's accounts. One test points it at missing files to show when they are opened, the other
 * at files that mix good and broken lines.
 */
#include "node/platform/user_lookup.h"

#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform {
namespace {

TEST(OSUserLookupTest, RootNeedsNoAccountFiles) {
  base::testing::TempDir dir;
  // Neither file exists, so success for root shows that nothing was read. Any other name has to
  // fail on the missing file.
  OSUserLookup lookup({.passwd = dir.Join("missing-passwd"), .group = dir.Join("missing-group")});
  auto user = lookup.LookupUser("root");
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, (UserIDs{0, 0}));
  EXPECT_EQ(lookup.LookupGroup("root"), 0u);
  auto other = lookup.LookupUser("quorlet");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Text().starts_with("lookup user quorlet: open " +
                                               dir.Join("missing-passwd")))
      << other.error().Text();
  // The cause has to survive the added prefix, so that a missing file can be told from an unknown
  // name.
  EXPECT_TRUE(base::Is(other.error(), base::kErrNotExist));
}

TEST(OSUserLookupTest, ReadsTheAccountFiles) {
  base::testing::TempDir dir;
  // The odd lines each aim at one rule. The "#" hides its line even from a lookup of "#hidden",
  // "short" has three of the four fields needed, and the uid of "huge" exceeds 32 bits. The last
  // line has no line break, to cover the end of the content.
  testing::WriteText(dir.Join("passwd"),
                     "#hidden:x:1:1::/:/bin/sh\n"
                     "root:x:0:0:root:/root:/bin/bash\n"
                     "short:x:5\n"
                     "quorlet:x:998:997::/var/lib/quorlet:/usr/sbin/nologin\n"
                     "baduid:x:abc:1::/:/bin/sh\n"
                     "badgid:x:1:-2::/:/bin/sh\n"
                     "huge:x:99999999999:1::/:/bin/sh");
  testing::WriteText(dir.Join("group"), "root:x:0:\nquorlet:x:997:\nbad:x:1x:\n");
  OSUserLookup lookup({.passwd = dir.Join("passwd"), .group = dir.Join("group")});

  auto user = lookup.LookupUser("quorlet");
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(*user, (UserIDs{998, 997}));
  EXPECT_EQ(lookup.LookupGroup("quorlet"), 997u);

  // User and group results are both widened to int64_t, so that one table can hold them.
  struct Case {
    base::Result<int64_t> result;
    std::string want;
  };
  auto uid = [&](std::string_view name) -> base::Result<int64_t> {
    Q_ASSIGN_OR_RETURN(UserIDs ids, lookup.LookupUser(name));
    return ids.uid;
  };
  auto gid = [&](std::string_view name) -> base::Result<int64_t> {
    Q_ASSIGN_OR_RETURN(gid_t id, lookup.LookupGroup(name));
    return id;
  };
  // The lookups run while this table is built, so both files have to be written before it.
  const Case cases[] = {
      {uid("nobody"), "lookup user nobody: unknown user nobody"},
      {uid("short"), "lookup user short: unknown user short"},
      {uid("#hidden"), "lookup user #hidden: unknown user #hidden"},
      {uid("baduid"), "parse uid \"abc\": invalid syntax"},
      {uid("badgid"), "parse gid \"-2\": invalid syntax"},
      {uid("huge"), "parse uid \"99999999999\": value out of range"},
      {gid("nogroup"), "lookup group nogroup: unknown group nogroup"},
      {gid("bad"), "parse gid \"1x\": invalid syntax"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.want;
    EXPECT_EQ(c.result.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace quorlet::node::platform
