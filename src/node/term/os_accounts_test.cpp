/*
 * Runs OSAccounts against fixture files, generated files and the host's own passwd file. The
 * fixtures cover which lines are skipped and which fail the listing, while the generated files
 * exercise the line limit and lines that cross read boundaries. Entries for root are confirmed by
 * the real user database, so the results depend on the host knowing root with user and group ID 0.
 */
#include "node/term/os_accounts.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "node/term/code.h"

namespace quorlet::node::term {
namespace {

std::string FixturePath(const std::string& name) {
  return std::string(QUORLET_TERM_TESTDATA) + "/" + name;
}

// Root's group list as the `id` tool reports it.
std::vector<uint32_t> RootGroupsFromId() {
  std::vector<uint32_t> groups;
  // The "e" flag closes the pipe's descriptor on exec, so other child processes do not inherit it.
  FILE* out = ::popen("id -G root", "re");
  // An empty list makes the caller's check that groups were found fail, so a missing tool cannot
  // pass unnoticed.
  if (out == nullptr) return groups;
  unsigned long id;
  while (fscanf(out, "%lu", &id) == 1) groups.push_back(static_cast<uint32_t>(id));
  ::pclose(out);
  return groups;
}

TEST(OSAccountsTest, SkipsMalformedAndIneligibleLines) {
  OSAccounts accounts(FixturePath("passwd_mixed"));
  auto listed = accounts.List(base::Context());
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  ASSERT_EQ(listed->size(), 1u);
  const Account& root = (*listed)[0];
  EXPECT_EQ(root.name, "root");
  EXPECT_EQ(root.uid, 0u);
  EXPECT_EQ(root.gid, 0u);
  EXPECT_EQ(root.home, "/root");
  EXPECT_EQ(root.shell, "/bin/bash");
  auto expected = RootGroupsFromId();
  ASSERT_FALSE(expected.empty());
  // Vector equality also compares order, so the database lookup and the tool must list the groups
  // alike.
  EXPECT_EQ(root.groups, expected);
}

TEST(OSAccountsTest, LastLineWithoutLineFeedCounts) {
  auto listed = OSAccounts(FixturePath("passwd_no_final_newline")).List(base::Context());
  ASSERT_TRUE(listed.has_value());
  // An unterminated last line comes out of the reader's end-of-file branch, not its line feed
  // search.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "root");
}

TEST(OSAccountsTest, DatabaseContradictionFailsTheWholeListing) {
  const char* fixtures[] = {"passwd_uid_mismatch", "passwd_gid_mismatch",
                            "passwd_unknown_user", "passwd_uid_leading_zero",
                            "does-not-exist"};
  // The last name fails at open, before any line is read, yet must give the same error as a
  // contradiction.
  for (const char* name : fixtures) {
    auto listed = OSAccounts(FixturePath(name)).List(base::Context());
    ASSERT_FALSE(listed.has_value()) << name;
    EXPECT_EQ(listed.error().Text(), "err.term_user") << name;
    EXPECT_TRUE(kErrTermUser.Matches(listed.error())) << name;
  }
}

TEST(OSAccountsTest, OverlongLineFailsTheListing) {
  char dir_template[] = "/tmp/quorlet-term-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  std::filesystem::path dir(dir_template);
  struct Case {
    size_t comment_bytes;
    bool ok;
  };
  // 65536 bytes is the longest line allowed. One byte more is refused when the line feed is found,
  // and 200 KiB already while the reader is still looking for it. The accepted line has no colons,
  // so it is skipped as malformed.
  for (Case c : {Case{64 * 1024, true}, Case{64 * 1024 + 1, false}, Case{200 * 1024, false}}) {
    std::string path = dir / "passwd";
    {
      // The inner scope closes the stream, which flushes the file before List opens it. Each case
      // overwrites the file of the one before.
      std::ofstream out(path);
      out << "root:x:0:0:root:/root:/bin/bash\n" << std::string(c.comment_bytes, '#') << "\n";
    }
    auto listed = OSAccounts(path).List(base::Context());
    EXPECT_EQ(listed.has_value(), c.ok) << c.comment_bytes;
    if (!c.ok && !listed) {
      EXPECT_EQ(listed.error().Text(), "err.term_user");
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(OSAccountsTest, LinesAcrossManyReads) {
  char dir_template[] = "/tmp/quorlet-term-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  std::filesystem::path dir(dir_template);
  std::string path = dir / "passwd";
  {
    std::ofstream out(path);
    // Skipped lines of odd lengths, so lines straddle every read boundary.
    for (int i = 0; i < 5000; ++i) out << "quorlet-ghost-" << i << ":x:" << std::string(i % 97, 'z') << "\n";
    // Root appears twice with different shells, once between the skipped lines and once
    // unterminated at the end. Both must come back in file order, since duplicates are kept.
    out << "root:x:0:0:root:/root:/bin/sh\n";
    for (int i = 0; i < 3000; ++i) out << "# " << std::string(i % 53, 'c') << "\n";
    out << "root:x:0:0:again:/root:/bin/bash";
  }
  auto listed = OSAccounts(path).List(base::Context());
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].shell, "/bin/sh");
  EXPECT_EQ((*listed)[1].shell, "/bin/bash");
  std::filesystem::remove_all(dir);
}

TEST(OSAccountsTest, CancelledContext) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  // The context is looked at after a line has been read, so this needs a file that opens and has
  // at least one line.
  auto listed = OSAccounts(FixturePath("passwd_mixed")).List(ctx);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().Text(), "list terminal accounts: context canceled");
  // The added prefix wraps the cause, which must stay recognisable through it.
  EXPECT_TRUE(base::Is(listed.error(), base::kCanceled));
}

TEST(OSAccountsTest, HostPasswdListsRoot) {
  auto listed = OSAccounts().List(base::Context());
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  bool root = false;
  for (const Account& account : *listed) {
    // A listing must hold only accounts that pass the rule, whatever else the host's file
    // contains.
    EXPECT_TRUE(Allowed(account)) << account.name;
    root = root || (account.name == "root" && account.uid == 0);
  }
  EXPECT_TRUE(root);
}

}  // namespace
}  // namespace quorlet::node::term
