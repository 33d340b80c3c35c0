/*
 * Checks which names count as temporary files of a pattern, and that the cleanup removes just
 * those. The cleanup tests work on real files below a fake host's root, so links, directories and
 * pipes are the genuine kinds. Failures are injected to show that a file left behind goes in a
 * later run.
 */
#include "node/platform/stale_temps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/platform/temp_name.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform {
namespace {

using testing::Entries;
using testing::FailingFS;
using testing::FsOp;
using testing::MakeDir;
using testing::ReadText;
using testing::WriteText;

TEST(TempNameTest, NamesOfAPattern) {
  struct Case {
    std::string name;
    std::string pattern;
    bool want;
  };
  // The number stands where the last "*" is, or at the end when the pattern has none: "a*b*.tmp"
  // matches "a*b7.tmp", its first star taken literally. The largest accepted row is 2^64 - 1, with
  // 20 digits; the rejected one has 21.
  const Case cases[] = {
      {".t-0.tmp", ".t-*.tmp", true},
      {".t-18446744073709551615.tmp", ".t-*.tmp", true},
      {".t-123", ".t-*", true},
      {"ledger42", "ledger", true},
      {"a*b7.tmp", "a*b*.tmp", true},
      {".t-.tmp", ".t-*.tmp", false},                        // no number
      {".t-184467440737095516150.tmp", ".t-*.tmp", false},  // longer than any number
      {".t-12a.tmp", ".t-*.tmp", false},
      {".t--1.tmp", ".t-*.tmp", false},
      {".t-1.tmp.x", ".t-*.tmp", false},
      {"x.t-1.tmp", ".t-*.tmp", false},
      {".t-1", ".t-*.tmp", false},
      {"t-1.tmp", ".t-*.tmp", false},
      {".t-2026-01-02.tmp", ".t-*.tmp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTempName(c.name, c.pattern), c.want) << c.name << " " << c.pattern;
  }
  // Ties the two functions together: a name that TempName makes must be recognised by IsTempName,
  // or the cleanup would miss its own writer's files.
  for (std::string_view pattern : {".t-*.tmp", ".t-*", "ledger", "a*b*.tmp"}) {
    auto name = TempName(pattern);
    ASSERT_TRUE(name) << name.error().Text();
    EXPECT_TRUE(IsTempName(*name, pattern)) << *name;
  }
}

TEST(RemoveStaleTempsTest, OnlyRegularFilesOfThePatternInTheDirectory) {
  testing::FakeHost host;
  const std::string dir = host.Path("/d");
  WriteText(dir + "/.t-1.tmp", "cut short");
  WriteText(dir + "/.t-18446744073709551615.tmp", "cut short", 0600);
  // What stays: the real files, near misses, other kinds under the
  // pattern, and whatever a link under it points at.
  WriteText(dir + "/t.tar", "the real one");
  WriteText(dir + "/.t-12a.tmp", "near miss");
  WriteText(dir + "/.t-1.tmp.keep", "near miss");
  WriteText(dir + "/x.t-1.tmp", "near miss");
  WriteText(host.Path("/elsewhere/target"), "not ours");
  // Both links have matching names, one to a file and one to a directory, so only their type can
  // save them.
  ASSERT_EQ(::symlink(host.Path("/elsewhere/target").c_str(), (dir + "/.t-2.tmp").c_str()), 0);
  ASSERT_EQ(::symlink(host.Path("/elsewhere").c_str(), (dir + "/.t-3.tmp").c_str()), 0);
  // The directory matches the pattern and so does the file in it; both stay, since the cleanup
  // does not descend.
  MakeDir(dir + "/.t-4.tmp", 0700);
  WriteText(dir + "/.t-4.tmp/.t-5.tmp", "below");
  ASSERT_EQ(::mkfifo((dir + "/.t-6.tmp").c_str(), 0600), 0);
  WriteText(host.Path("/d2/.t-7.tmp"), "another directory");

  // The fake file system takes "/d" relative to its root, while the checks below use the real
  // path.
  RemoveStaleTemps(*host.fs, "/d", ".t-*.tmp");
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{".t-1.tmp.keep", ".t-12a.tmp", ".t-2.tmp",
                                                    ".t-3.tmp", ".t-4.tmp", ".t-6.tmp",
                                                    "t.tar", "x.t-1.tmp"}));
  EXPECT_EQ(ReadText(host.Path("/elsewhere/target")), "not ours");
  EXPECT_EQ(ReadText(dir + "/.t-4.tmp/.t-5.tmp"), "below");
  EXPECT_EQ(ReadText(host.Path("/d2/.t-7.tmp")), "another directory");
}

TEST(RemoveStaleTempsTest, WhatCannotBeListedOrRemovedIsLeft) {
  testing::FakeHost host;
  // A missing directory is silently accepted.
  RemoveStaleTemps(*host.fs, "/missing", ".t-*.tmp");
  WriteText(host.Path("/d/.t-1.tmp"), "a");
  WriteText(host.Path("/d/.t-2.tmp"), "b");
  auto failing = std::make_shared<FailingFS>(host.fs);
  // The first removal fails and the loop goes on: .t-1.tmp stays, .t-2.tmp goes.
  failing->FailNth(FsOp::kRemove, 1, base::Error("injected"));
  RemoveStaleTemps(*failing, "/d", ".t-*.tmp");
  EXPECT_EQ(Entries(host.Path("/d")), std::vector<std::string>{".t-1.tmp"});
  // The previous run used the first listing of this file system, so the second belongs to the next
  // run, which then removes nothing.
  failing->FailNth(FsOp::kReadDir, 2, base::Error("injected"));
  RemoveStaleTemps(*failing, "/d", ".t-*.tmp");
  EXPECT_EQ(Entries(host.Path("/d")), std::vector<std::string>{".t-1.tmp"});
  RemoveStaleTemps(*failing, "/d", ".t-*.tmp");
  EXPECT_TRUE(Entries(host.Path("/d")).empty());
}

}  // namespace
}  // namespace quorlet::node::platform
