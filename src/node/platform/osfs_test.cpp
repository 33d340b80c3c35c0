/*
 * Runs OSFS against a real directory: most tests make a TempDir, root a file system at it with
 * RootedFS and call it with host paths such as /etc/quorlet. The outcome is then looked up through
 * helpers that take the full path under the directory, so an error in the path mapping shows
 * instead of cancelling itself out. Several tests compare whole error messages, which makes their
 * wording part of what has to stay stable.
 */
#include "node/platform/osfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "node/platform/symlink_check.h"
#include "node/platform/temp_name.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform {
namespace {

using base::testing::TempDir;
using testing::Entries;
using testing::LstatOf;
using testing::MakeDir;
using testing::ReadText;
using testing::RootedFS;
using testing::WriteText;

// A relative path stays relative under the real root, even "../x", but is taken from a root
// directory when there is one: /srv/t and "../x" give /srv/t/x. A path already under the root
// comes back as it is.
TEST(OSFSTest, ResolveKeepsEveryPathInsideTheRoot) {
  struct Case {
    std::string root;
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"", "/etc/quorlet", "/etc/quorlet"},
      {"", "/etc/quorlet/", "/etc/quorlet"},
      {"", "/etc//quorlet/", "/etc/quorlet"},
      {"", "etc/x", "etc/x"},
      {"", "../x", "../x"},
      {"/", "/etc/quorlet/", "/etc/quorlet"},
      {"/", "/", "/"},
      {"/", "../x", "../x"},
      {"/srv/t", "/etc/quorlet", "/srv/t/etc/quorlet"},
      {"/srv/t", "/srv/t/etc/quorlet", "/srv/t/etc/quorlet"},
      {"/srv/t", "/srv/t", "/srv/t"},
      {"/srv/t", "/", "/srv/t"},
      {"/srv/t", "etc/x", "/srv/t/etc/x"},
      {"/srv/t", "/etc//quorlet/", "/srv/t/etc/quorlet"},
      {"/srv/t", "../x", "/srv/t/x"},
      {"/srv/t", "/../../x", "/srv/t/x"},
      {"/srv/t/", "/etc/quorlet", "/srv/t/etc/quorlet"},
      {"/srv/t/", "/srv/t/etc/quorlet", "/srv/t/etc/quorlet"},
      {"/srv/t/", "../x", "/srv/t/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OSFS(c.root).Resolve(c.path), c.want) << "root " << c.root << " path " << c.path;
  }
}

// The temporary file's Name() is the full path with the root in it, not the caller's form. Passing
// that name back to Chmod and Rename, next to a target in the caller's form, works only because
// Resolve leaves rooted paths alone.
TEST(OSFSTest, TempFileNameIsUnderTheRootAndRenamesWithinIt) {
  TempDir dir;
  auto fs = RootedFS(dir);
  ASSERT_TRUE(fs->MkdirAll("/etc/quorlet", 0755));
  auto temp = fs->CreateTemp("/etc/quorlet", "config.json.tmp.*");
  ASSERT_TRUE(temp) << temp.error().Text();
  const std::string name = (*temp)->Name();
  const std::string prefix = dir.Path() + "/etc/quorlet/config.json.tmp.";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  // The pattern's star is replaced by a decimal number, so what follows the prefix must be digits
  // and nothing else.
  const std::string number = name.substr(prefix.size());
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
  // The mask drops the file type from st_mode and keeps the permission, setuid, setgid and sticky
  // bits, so the comparison also fails if a special bit is set.
  EXPECT_EQ(LstatOf(name)->st_mode & 07777, 0600u);

  ASSERT_TRUE((*temp)->Write(base::AsBytes(std::string_view("hello"))));
  ASSERT_TRUE((*temp)->Sync());
  ASSERT_TRUE((*temp)->Close());
  EXPECT_EQ(fs->Resolve(name), name);
  ASSERT_TRUE(fs->Chmod(name, 0640));
  ASSERT_TRUE(fs->Rename(name, "/etc/quorlet/config.json"));
  EXPECT_EQ(ReadText(dir.Join("etc/quorlet/config.json")), "hello");
  EXPECT_EQ(LstatOf(dir.Join("etc/quorlet/config.json"))->st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir.Join("etc/quorlet")), std::vector<std::string>{"config.json"});
  // Nothing but "etc" at the top means that no step placed a file elsewhere under the root.
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"etc"});
}

TEST(OSFSTest, RenameNoReplaceKeepsAnExistingTarget) {
  TempDir dir;
  auto fs = RootedFS(dir);
  WriteText(dir.Join("a"), "first");
  WriteText(dir.Join("b"), "second");
  auto taken = fs->RenameNoReplace("/b", "/a");
  ASSERT_FALSE(taken);
  // The message gives the two paths twice: first as the caller wrote them, then resolved, as the
  // failed call saw them.
  EXPECT_EQ(taken.error().Text(), "rename /b -> /a: rename " + dir.Join("b") + " " +
                                      dir.Join("a") + ": file exists");
  // Wrapping must keep the errno reachable, so that a caller can tell a taken name from other
  // failures without parsing text.
  EXPECT_EQ(base::FindErrno(taken.error()), EEXIST);
  EXPECT_EQ(ReadText(dir.Join("a")), "first");
  EXPECT_EQ(ReadText(dir.Join("b")), "second");
  ASSERT_TRUE(fs->RenameNoReplace("/b", "/c"));
  EXPECT_EQ(ReadText(dir.Join("c")), "second");
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"a", "c"}));
}

TEST(OSFSTest, CreateTempPatternsAndReading) {
  TempDir dir;
  auto fs = RootedFS(dir);
  // With no star in the pattern the number goes at the end, and IsTempName has to recognise that
  // form too.
  auto plain = fs->CreateTemp("/", "ledger");
  ASSERT_TRUE(plain);
  EXPECT_TRUE((*plain)->Name().starts_with(dir.Path() + "/ledger")) << (*plain)->Name();
  EXPECT_TRUE(IsTempName(base::BaseName((*plain)->Name()), "ledger")) << (*plain)->Name();
  // Only the last star is replaced; the earlier one is an ordinary character, so the name looks
  // like a*b123.tmp.
  auto starred = fs->CreateTemp("/", "a*b*.tmp");
  ASSERT_TRUE(starred);
  const std::string name = base::BaseName((*starred)->Name());
  EXPECT_TRUE(name.starts_with("a*b") && name.ends_with(".tmp")) << name;
  EXPECT_NE(name, "a*b.tmp");
  EXPECT_TRUE(IsTempName(name, "a*b*.tmp")) << name;
  auto again = fs->CreateTemp("/missing", "x*");
  ASSERT_FALSE(again);
  // The number in the failed name is not known beforehand, so the comparison stops after the "x"
  // that precedes it.
  EXPECT_TRUE(again.error().Text().starts_with("create_temp in /missing: open " + dir.Path() +
                                               "/missing/x"))
      << again.error().Text();
  EXPECT_TRUE(base::Is(again.error(), base::kErrNotExist));
  EXPECT_FALSE(fs->CreateTemp("/", "a/b*"));
}

TEST(OSFSTest, TempFileReadsWhatItWrote) {
  TempDir dir;
  auto fs = RootedFS(dir);
  auto temp = fs->CreateTemp("/", "t*");
  ASSERT_TRUE(temp);
  ASSERT_TRUE((*temp)->Write(base::AsBytes(std::string_view("abc"))));
  std::array<uint8_t, 8> buf{};
  // Reading and writing share one file offset. After three bytes are written it stands at 3, the
  // end of the file, so the read succeeds with a count of 0 instead of failing.
  auto at_end = (*temp)->Read(buf);
  ASSERT_TRUE(at_end);
  EXPECT_EQ(*at_end, 0u);  // the offset is past what was written
  ASSERT_TRUE((*temp)->Close());
  // A write after Close fails with an error, while Name() still answers and can be used in the
  // message.
  auto closed = (*temp)->Write(base::AsBytes(std::string_view("x")));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Text(), "write " + (*temp)->Name() + ": bad file descriptor");
}

// The texts follow one pattern: the operation and the caller's path, then the system call that
// failed with the resolved path, then the reason. ReadFile, ReadDir, SyncDir and WriteFile
// therefore say "open", the step at which they stopped.
TEST(OSFSTest, ErrorsNameTheCallersPathAndTheResolvedOne) {
  TempDir dir;
  auto fs = RootedFS(dir);
  const std::string missing = dir.Path() + "/etc/none";
  struct Case {
    std::string text;
    std::string want;
  };
  // The calls run while the table is built, on a still empty directory. With no /etc in it they
  // all fail, WriteFile included, since it does not create missing parents.
  const Case cases[] = {
      {fs->Lstat("/etc/none").error().Text(),
       "lstat /etc/none: lstat " + missing + ": no such file or directory"},
      {fs->Stat("/etc/none").error().Text(),
       "stat /etc/none: stat " + missing + ": no such file or directory"},
      {fs->Chmod("/etc/none", 0600).error().Text(),
       "chmod /etc/none: chmod " + missing + ": no such file or directory"},
      {fs->Chown("/etc/none", 1, 2).error().Text(),
       "chown /etc/none (1:2): chown " + missing + ": no such file or directory"},
      {fs->ReadFile("/etc/none").error().Text(),
       "read /etc/none: open " + missing + ": no such file or directory"},
      {fs->ReadDir("/etc/none").error().Text(),
       "read_dir /etc/none: open " + missing + ": no such file or directory"},
      {fs->Remove("/etc/none").error().Text(),
       "remove /etc/none: remove " + missing + ": no such file or directory"},
      {fs->Rename("/etc/none", "/etc/x").error().Text(),
       "rename /etc/none -> /etc/x: rename " + missing + " " + dir.Path() +
           "/etc/x: no such file or directory"},
      {fs->SyncDir("/etc/none").error().Text(),
       "open dir /etc/none for sync: open " + missing + ": no such file or directory"},
      {fs->WriteFile("/etc/none", "x", 0600).error().Text(),
       "write /etc/none: open " + missing + ": no such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.want);
  EXPECT_TRUE(base::Is(fs->Lstat("/etc/none").error(), base::kErrNotExist));
  EXPECT_TRUE(base::Is(fs->Rename("/etc/none", "/x").error(), base::kErrNotExist));

  WriteText(dir.Join("file"), "x");
  // The outer part names the directory asked for, the inner one the element that blocked it:
  // /file, a regular file.
  auto over_file = fs->MkdirAll("/file/sub", 0755);
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().Text(),
            "mkdir /file/sub: mkdir " + dir.Join("file") + ": not a directory");
}

TEST(OSFSTest, FileOperations) {
  TempDir dir;
  auto fs = RootedFS(dir);
  // A fixed umask keeps the modes below independent of the environment. 022 clears only the write
  // bits of group and others, which 0750, 0640 and 0755 do not have.
  testing::ScopedUmask mask(022);
  ASSERT_TRUE(fs->MkdirAll("/var/lib/quorlet", 0750));
  ASSERT_TRUE(fs->MkdirAll("/var/lib/quorlet", 0700));  // exists: success, mode kept
  EXPECT_EQ(LstatOf(dir.Join("var/lib/quorlet"))->st_mode & 07777, 0750u);

  ASSERT_TRUE(fs->WriteFile("/var/lib/quorlet/b", "longer content", 0640));
  ASSERT_TRUE(fs->WriteFile("/var/lib/quorlet/b", "short", 0600));  // truncates, mode kept
  // Without truncation the tail of the 14 bytes would remain and this would read "shortr content".
  EXPECT_EQ(fs->ReadFile("/var/lib/quorlet/b"), "short");
  EXPECT_EQ(LstatOf(dir.Join("var/lib/quorlet/b"))->st_mode & 07777, 0640u);
  ASSERT_EQ(::symlink("b", dir.Join("var/lib/quorlet/a").c_str()), 0);
  ASSERT_TRUE(fs->MkdirAll("/var/lib/quorlet/c", 0755));

  auto entries = fs->ReadDir("/var/lib/quorlet");
  ASSERT_TRUE(entries);
  // The entries come sorted by name although b was created before a, and the link is listed as a
  // link, not as the file it points to.
  EXPECT_EQ(*entries, (std::vector<DirEntry>{{"a", FileType::kSymlink},
                                             {"b", FileType::kRegular},
                                             {"c", FileType::kDirectory}}));

  auto link = fs->Lstat("/var/lib/quorlet/a");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->IsSymlink());
  EXPECT_EQ(link->name, "a");
  auto target = fs->Stat("/var/lib/quorlet/a");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->type, FileType::kRegular);
  // Five is the length of "short", which shows that Stat followed the link; the link itself would
  // have size 1, for its target "b".
  EXPECT_EQ(target->size, 5);
  EXPECT_EQ(target->perm, 0640u);
  EXPECT_EQ(target->uid, ::geteuid());
  EXPECT_FALSE(target->sticky);
  // The sticky bit is reported in its own field and left out of perm: 01777 reads back as sticky
  // with 0777. Chmod is not subject to the umask, so the write bits stay.
  ASSERT_TRUE(fs->Chmod("/var/lib/quorlet/c", 01777));
  auto sticky = fs->Lstat("/var/lib/quorlet/c");
  ASSERT_TRUE(sticky);
  EXPECT_TRUE(sticky->sticky);
  EXPECT_EQ(sticky->perm, 0777u);

  ASSERT_TRUE(fs->SyncDir("/var/lib/quorlet"));
  WriteText(dir.Join("var/lib/quorlet/c/inner"), "x");
  // Remove does not descend into a directory. IsDirNotEmpty tells this failure from others.
  auto not_empty = fs->Remove("/var/lib/quorlet/c");
  ASSERT_FALSE(not_empty);
  EXPECT_TRUE(IsDirNotEmpty(not_empty.error())) << not_empty.error().Text();
  ASSERT_TRUE(fs->Remove("/var/lib/quorlet/c/inner"));
  ASSERT_TRUE(fs->Remove("/var/lib/quorlet/c"));
  // A link goes, what it points to stays.
  ASSERT_TRUE(fs->Remove("/var/lib/quorlet/a"));
  EXPECT_EQ(Entries(dir.Join("var/lib/quorlet")), std::vector<std::string>{"b"});
}

// The links sit at different depths and lead to a directory, to a file and to nothing. A walk that
// followed dir-link would delete the outside file.
TEST(OSFSTest, RemoveAllNeverFollowsALink) {
  TempDir dir;
  TempDir outside;
  WriteText(outside.Join("keep/file"), "outside");
  auto fs = RootedFS(dir);
  const std::string tree = dir.Join("var/lib/quorlet");
  WriteText(tree + "/exec/audit/day", "x");
  WriteText(tree + "/net/state.json", "{}");
  MakeDir(tree + "/exec/empty");
  ASSERT_EQ(::symlink(outside.Join("keep").c_str(), (tree + "/exec/dir-link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.Join("keep/file").c_str(), (tree + "/net/file-link").c_str()), 0);
  // A dangling link still is an entry of its directory; if it were taken for missing, the tree
  // could not be emptied and removed.
  ASSERT_EQ(::symlink("/nowhere", (tree + "/dangling").c_str()), 0);

  ASSERT_TRUE(fs->RemoveAll("/var/lib/quorlet"));
  EXPECT_FALSE(LstatOf(tree));
  // The named directory goes, its parent stays.
  EXPECT_EQ(Entries(dir.Join("var/lib")), std::vector<std::string>{});
  EXPECT_EQ(ReadText(outside.Join("keep/file")), "outside");
  EXPECT_EQ(Entries(outside.Join("keep")), std::vector<std::string>{"file"});

  // Missing is success; a link given itself is removed, not its target.
  EXPECT_TRUE(fs->RemoveAll("/var/lib/quorlet"));
  EXPECT_TRUE(fs->RemoveAll("/no/such/parent"));
  ASSERT_EQ(::symlink(outside.Join("keep").c_str(), dir.Join("link").c_str()), 0);
  ASSERT_TRUE(fs->RemoveAll("/link"));
  EXPECT_FALSE(LstatOf(dir.Join("link")));
  EXPECT_EQ(ReadText(outside.Join("keep/file")), "outside");
  WriteText(dir.Join("plain"), "x");
  ASSERT_TRUE(fs->RemoveAll("/plain"));
  EXPECT_FALSE(LstatOf(dir.Join("plain")));
}

TEST(OSFSTest, RemoveAllReportsWhereItFailed) {
  TempDir dir;
  auto fs = RootedFS(dir);
  WriteText(dir.Join("file"), "x");
  // A parent that is a regular file is an error, unlike the missing parent of /no/such/parent,
  // which counts as success.
  auto under_file = fs->RemoveAll("/file/x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().Text(),
            "remove_all /file/x: open " + dir.Join("file") + ": not a directory");
  EXPECT_EQ(ReadText(dir.Join("file")), "x");
}

}  // namespace
}  // namespace quorlet::node::platform
