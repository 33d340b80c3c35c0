/*
 * Runs CheckRootOnlyExecutable, and the Install that must refuse in the same way, against small
 * trees built under a fake host's root. Layout creates the entries on disk and tells a FailingFS
 * which owner and mode to report for them; the check then reads through that same fs, so Make has
 * to come first. The table compares the whole text of a refusal, which pins both the component
 * named and the way out offered. Two further tests take a path that already lies under the fake
 * root and an executable that does not exist.
 */
#include "node/platform/root_only_executable.h"

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "node/platform/errors.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform {
namespace {

using testing::FakeHost;
using testing::FailingFS;

// Another uid than 0 would do as well, since the check compares the owner with 0 alone; this one
// appears in the expected texts as "uid 4242".
constexpr uid_t kUser = 4242;
const std::string kInstalled(kInstalledExecutable);

// Tells Make what to create. The check itself tells a link from the rest and treats the first
// component as the file, whatever its kind.
enum class Kind { kDir, kFile, kLink };

struct Entry {
  Kind kind;
  uid_t uid;
  // The permission bits without the sticky bit, which has its own field: a directory of mode 1777
  // is given as 0777 with sticky true.
  mode_t perm;
  bool sticky = false;
  gid_t gid = 0;
};

// The host a case lays out: every directory above the executable, "/"
// included, is root's with mode 0755 and the executable root's with mode
// 0755, unless the case says otherwise. The owners are reported through
// the seam, so no case needs root.
struct Layout {
  FakeHost host;
  // Wraps host.fs, so it must be declared after host: members are initialized in the order of
  // their declaration.
  std::shared_ptr<FailingFS> fs = std::make_shared<FailingFS>(host.fs);

  // Lays out exec_path, the directories above it and the given entries. An ASSERT in here returns
  // from Make alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void Make(const std::string& exec_path, const std::map<std::string, Entry>& entries) {
    // The case's entries go in first and try_emplace leaves a key that is present, so they win
    // over the defaults. The map's key order also serves the creation below: "/usr" sorts before
    // "/usr/local".
    std::map<std::string, Entry> all = entries;
    all.try_emplace(exec_path, Entry{Kind::kFile, 0, 0755});
    for (std::string dir = base::DirName(exec_path);; dir = base::DirName(dir)) {
      all.try_emplace(dir, Entry{Kind::kDir, 0, 0755});
      // Tested after the insert, so "/" gets its default entry too.
      if (dir == "/") break;
    }
    // Parents before children.
    for (const auto& [path, entry] : all) {
      const std::string real = host.Path(path);
      switch (entry.kind) {
        case Kind::kDir: testing::MakeDir(real, 0755); break;
        case Kind::kFile: testing::WriteText(real, "executable", 0755); break;
        // The target is stored as written, not mapped under the host's root. It need not exist, as
        // the check refuses the link without looking where it leads.
        case Kind::kLink: ASSERT_EQ(::symlink("/home/u/quorlet", real.c_str()), 0); break;
      }
      // The mode is reported too, not just the owner: /tmp is made 0755 on disk and seen by the
      // check as 0777 and sticky.
      fs->ReportOwner(path, entry.uid, entry.perm, entry.sticky, entry.gid);
    }
  }
};

// The prefix is the text of kErrInvalidExecutablePath, which each refusal puts first through "%w:
// ".
std::string Refusal(const std::string& detail) {
  return "platform: invalid executable path: " + detail;
}

// What refuses a path outside the installed place's, and the way out.
std::string Elsewhere(const std::string& what) {
  return what + "; put the executable in a directory only root can write, such as /usr/local/bin";
}

// A component others may write, and the change that leaves it to root.
std::string Writable(const std::string& path, const std::string& who) {
  return path + " is writable by " + who + "; make it writable by root alone with `chmod g-w,o-w " +
         path + "`, or put the executable in another directory only root can write";
}

TEST(RootOnlyExecutableTest, OnlyWhatRootAloneCanReplacePassesAndARefusalChangesNothing) {
  struct Case {
    std::string name;
    std::string exec_path;
    std::map<std::string, Entry> entries;
    std::string refused;  // the refusal's detail; empty: accepted
  };
  const Entry user_dir{Kind::kDir, kUser, 0755};
  const Entry sticky_tmp{Kind::kDir, 0, 0777, true};
  // The check walks up from the file and stops at the first component it refuses, testing link,
  // then owner, then write bits. A user's /tmp/x is thus named before /tmp is looked at, and a
  // user's sticky /tmp is refused for its owner. Mode 0757 has the other write bit (0002) but not
  // the group's (0020), hence "every user" alone.
  const Case cases[] = {
      {"the installed place", kInstalled, {}, ""},
      {"a root directory under sticky /tmp", "/tmp/x/quorlet", {{"/tmp", sticky_tmp}}, ""},
      {"right in sticky /tmp", "/tmp/quorlet", {{"/tmp", sticky_tmp}}, ""},
      // Group write counts as other write, sticky bit and all.
      {"a root directory under a sticky group-writable one", "/srv/drop/x/quorlet",
       {{"/srv/drop", {Kind::kDir, 0, 0775, true}}}, ""},
      {"a user's directory", "/home/u/quorlet", {{"/home/u", user_dir}},
       Elsewhere("/home/u is owned by uid 4242")},
      {"a user's directory higher up", "/home/u/bin/quorlet", {{"/home/u", user_dir}},
       Elsewhere("/home/u is owned by uid 4242")},
      {"a group-writable directory", "/opt/q/quorlet",
       {{"/opt/q", {Kind::kDir, 0, 0775, false, 50}}}, Writable("/opt/q", "its group (gid 50)")},
      {"an other-writable directory that is not sticky", "/opt/q/quorlet",
       {{"/opt/q", {Kind::kDir, 0, 0757}}}, Writable("/opt/q", "every user")},
      // As older releases of a distribution ship it: root:staff, 2775.
      {"the installed place writable by its group", kInstalled,
       {{"/usr/local/bin", {Kind::kDir, 0, 0775, false, 50}}},
       "/usr/local/bin is writable by its group (gid 50); make it writable by root alone with "
       "`chmod g-w,o-w /usr/local/bin`, or put the executable in another directory only root "
       "can write"},
      // The installed place is no example where it is what is refused.
      {"the installed place of a user", kInstalled, {{"/usr/local/bin", user_dir}},
       "/usr/local/bin is owned by uid 4242; put the executable in a directory only root can "
       "write"},
      {"a directory above the installed place of a user", "/usr/local/sbin/quorlet",
       {{"/usr/local", user_dir}},
       "/usr/local is owned by uid 4242; put the executable in a directory only root can write"},
      {"a user's directory under sticky /tmp", "/tmp/x/quorlet",
       {{"/tmp", sticky_tmp}, {"/tmp/x", user_dir}}, Elsewhere("/tmp/x is owned by uid 4242")},
      {"a sticky directory of a user", "/tmp/x/quorlet",
       {{"/tmp", {Kind::kDir, kUser, 0777, true}}}, Elsewhere("/tmp is owned by uid 4242")},
      {"a root of a user", kInstalled, {{"/", user_dir}},
       "/ is owned by uid 4242; put the executable in a directory only root can write"},
      {"a user's file", kInstalled, {{kInstalled, {Kind::kFile, kUser, 0755}}},
       Elsewhere("/usr/local/bin/quorlet is owned by uid 4242")},
      {"a group-writable file", kInstalled, {{kInstalled, {Kind::kFile, 0, 0775}}},
       Writable("/usr/local/bin/quorlet", "its group (gid 0)")},
      {"a sticky world-writable file", kInstalled,
       {{kInstalled, {Kind::kFile, 0, 0777, true, 7}}},
       Writable("/usr/local/bin/quorlet", "its group (gid 7) and every user")},
      {"a link into a user's directory", kInstalled,
       {{kInstalled, {Kind::kLink, 0, 0777}}, {"/home/u", user_dir},
        {"/home/u/quorlet", {Kind::kFile, 0, 0755}}},
       Elsewhere("/usr/local/bin/quorlet is a symbolic link")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, so that no entry of an earlier one is left in the tree.
    Layout layout;
    ASSERT_NO_FATAL_FAILURE(layout.Make(c.exec_path, c.entries));
    base::Status checked = CheckRootOnlyExecutable(*layout.fs, c.exec_path);
    // Accepted layouts end here; Install is tried for the refused ones.
    if (c.refused.empty()) {
      EXPECT_TRUE(checked) << checked.error().Text();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().Text(), Refusal(c.refused));
    // Equal text would not prove that the sentinel is wrapped, so its identity is checked as well.
    EXPECT_TRUE(base::Is(checked.error(), kErrInvalidExecutablePath));

    // Taken right before Install, so a difference afterwards is Install's doing.
    const std::vector<std::string> before = testing::Tree(layout.host.root.Path());
    auto installed =
        layout.host.NewPlatform(layout.fs)->Install(base::Context(), {.exec_path = c.exec_path});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().Text(), Refusal(c.refused));
    // No recorded call means that the refusal came before the first external command.
    EXPECT_TRUE(layout.host.runner->Calls().empty());
    EXPECT_EQ(testing::Tree(layout.host.root.Path()), before);
  }
}

TEST(RootOnlyExecutableTest, AReRootedFileSystemIsExaminedUpToItsRoot) {
  // The running executable's path as the system gives it, already under
  // the root; the directories above the root are not the host's.
  Layout layout;
  ASSERT_NO_FATAL_FAILURE(layout.Make(kInstalled, {}));
  const std::string real = layout.host.Path(kInstalled);
  // Here the walk cannot end on "/": it has to stop where the component equals what
  // fs.Resolve("/") gives.
  base::Status checked = CheckRootOnlyExecutable(*layout.fs, real);
  EXPECT_TRUE(checked) << checked.error().Text();
  // The file comes first and the root last. The root is listed because Lstat runs before the test
  // that ends the walk; a sixth path would mean that the walk had left the host.
  EXPECT_EQ(layout.fs->Paths(testing::FsOp::kLstat),
            (std::vector<std::string>{real, layout.host.Path("/usr/local/bin"),
                                      layout.host.Path("/usr/local"), layout.host.Path("/usr"),
                                      layout.host.root.Path()}));
}

TEST(RootOnlyExecutableTest, AMissingExecutableIsRefused) {
  Layout layout;
  // Creates /usr/local/bin with another file in it, so that the executable is what is missing and
  // not its directory.
  ASSERT_NO_FATAL_FAILURE(layout.Make("/usr/local/bin/other", {}));
  base::Status checked = CheckRootOnlyExecutable(*layout.fs, kInstalled);
  ASSERT_FALSE(checked);
  // The rest of the text is Lstat's own, so the start is compared here and the cause by identity
  // below.
  EXPECT_TRUE(checked.error().Text().starts_with("inspect /usr/local/bin/quorlet: "))
      << checked.error().Text();
  EXPECT_TRUE(base::Is(checked.error(), base::kErrNotExist));
}

}  // namespace
}  // namespace quorlet::node::platform
