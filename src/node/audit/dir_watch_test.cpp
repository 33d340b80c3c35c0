// The watch reports each change of a followed file, whichever way it is
// made, and each entry of the directory added or removed.
#include "node/audit/dir_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "base/fd.h"
#include "base/testing/temp_dir.h"
#include "node/audit/testing/own_mounts.h"
#include "node/audit/testing/test_names.h"
#include "node/audit/testing/watch_overflow.h"

namespace quorlet::node::audit {
namespace {

namespace fs = std::filesystem;

// Rewrites an existing file in place, so it stays the same file to a watch. The stream is a
// temporary: it is closed when the statement ends, and its events are queued before the next look.
void PutText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A directory "d" holding the file "f", watched through its descriptor.
class DirWatchTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fs::create_directory(dir_));
    ASSERT_TRUE(fs::create_directory(elsewhere_));
    // Written before the watch opens, so its creation is not among the changes a test sees.
    PutText(Path("f"), "one\ntwo\n");
    dir_fd_ = base::UniqueFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_fd_.Valid());
    auto opened = DirWatch::Open(dir_fd_.Get());
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    watch_ = std::move(*opened);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The watch Follow gives, -1 when it fails.
  int Follow(const std::string& name) {
    auto followed = watch_->Follow(name);
    return followed ? *followed : -1;
  }

  // The order of the members matters: dir_ and elsewhere_ are built from tmp_, and watch_,
  // declared last, is destroyed before the descriptor it needs open.
  base::testing::TempDir tmp_;
  const std::string dir_ = tmp_.Join("d");
  const std::string elsewhere_ = tmp_.Join("elsewhere");
  base::UniqueFd dir_fd_;
  std::unique_ptr<DirWatch> watch_;
};

// One way to change "f". The fixture's members are public so that make can reach its paths and its
// watch.
struct FileChange {
  std::string name;
  std::function<void(DirWatchTest&)> make;
};

// gtest finds this by its name and prints the change's name in place of the raw bytes of the
// struct.
void PrintTo(const FileChange& change, std::ostream* os) { *os << change.name; }

class FollowedFile : public DirWatchTest, public ::testing::WithParamInterface<FileChange> {};

TEST_P(FollowedFile, IsReported) {
  const int followed = Follow("f");
  ASSERT_GE(followed, 0);
  // Following a file is not itself a change of it.
  EXPECT_TRUE(watch_->Take().files.empty());
  // An ASSERT that fails inside make returns from make alone; the checks below still run.
  GetParam().make(*this);
  const DirChanges changes = watch_->Take();
  EXPECT_FALSE(changes.lost);
  EXPECT_EQ(changes.files, std::set<int>{followed});
  // A look hands over what was reported and forgets it.
  EXPECT_TRUE(watch_->Take().files.empty());
}

std::vector<FileChange> FileChanges() {
  return {FileChange{"written_in_place",
                     [](DirWatchTest& t) {
                       // The open by itself would count under opened. The write and the close of a
                       // writable descriptor are what put the watch into files, once, since that
                       // is a set.
                       base::UniqueFd fd(::open(t.Path("f").c_str(), O_WRONLY | O_CLOEXEC));
                       ASSERT_EQ(::pwrite(fd.Get(), "O", 1, 0), 1);
                     }},
          FileChange{"truncated",
                     [](DirWatchTest& t) { ASSERT_EQ(::truncate(t.Path("f").c_str(), 4), 0); }},
          FileChange{"mode changed and put back",
                     [](DirWatchTest& t) {
                       // Each chmod raises an event of its own, so a mode that is changed and
                       // changed back between two looks is still noticed.
                       ASSERT_EQ(::chmod(t.Path("f").c_str(), 0644), 0);
                       ASSERT_EQ(::chmod(t.Path("f").c_str(), 0600), 0);
                     }},
          FileChange{"times set",
                     [](DirWatchTest& t) {
                       ASSERT_EQ(::utimensat(AT_FDCWD, t.Path("f").c_str(), nullptr, 0), 0);
                     }},
          FileChange{"linked elsewhere",
                     [](DirWatchTest& t) {
                       // The new name is in a directory that is not watched, but the link count
                       // belongs to the file, and its change is reported as one of attributes.
                       ASSERT_EQ(::link(t.Path("f").c_str(), (t.elsewhere_ + "/g").c_str()), 0);
                     }},
          // A descriptor opened through a link elsewhere, the link then gone.
          FileChange{"written through another name",
                     [](DirWatchTest& t) {
                       const std::string other = t.elsewhere_ + "/g";
                       ASSERT_EQ(::link(t.Path("f").c_str(), other.c_str()), 0);
                       base::UniqueFd fd(::open(other.c_str(), O_WRONLY | O_CLOEXEC));
                       ASSERT_EQ(::unlink(other.c_str()), 0);
                       // Takes away the reports of the link and the unlink, so that what the test
                       // checks at the end comes from the write and close through fd.
                       ASSERT_FALSE(t.watch_->Take().files.empty());
                       ASSERT_EQ(::pwrite(fd.Get(), "O", 1, 0), 1);
                     }},
          FileChange{"written through a shared mapping, once released",
                     [](DirWatchTest& t) {
                       base::UniqueFd fd(::open(t.Path("f").c_str(), O_RDWR | O_CLOEXEC));
                       void* map =
                           ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
                       ASSERT_NE(map, MAP_FAILED);
                       // The mapping keeps the open file alive, so this closes nothing yet. The
                       // store through the mapping raises no event either; munmap lets go of the
                       // file, and that last close is what gets reported.
                       fd.Reset();
                       static_cast<char*>(map)[0] = 'O';
                       ASSERT_EQ(::munmap(map, 8), 0);
                     }},
          FileChange{"replaced by rename",
                     [](DirWatchTest& t) {
                       // The rename leaves the old "f" without a name. Its watch reports that the
                       // file is gone, while the new "f" is not followed.
                       PutText(t.elsewhere_ + "/g", "one\nTWO\n");
                       fs::rename(t.elsewhere_ + "/g", t.Path("f"));
                     }},
          FileChange{"renamed away", [](DirWatchTest& t) { fs::rename(t.Path("f"), t.Path("h")); }},
          FileChange{"removed", [](DirWatchTest& t) { fs::remove(t.Path("f")); }}};
}

// gtest refuses parameter names with spaces, such as "times set", so each name is converted first.
std::string FileChangeName(const ::testing::TestParamInfo<FileChange>& info) {
  return testing::TestNameOf(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Changes, FollowedFile, ::testing::ValuesIn(FileChanges()), FileChangeName);

TEST_F(DirWatchTest, ReportsEntriesAddedAndRemoved) {
  PutText(Path("g"), "x");
  // "g" was created and then moved away between two looks, so both of its flags are set; "h" was
  // moved in and has just the one.
  fs::rename(Path("g"), Path("h"));
  DirChanges changes = watch_->Take();
  EXPECT_TRUE(changes.names.at("g").added);
  EXPECT_TRUE(changes.names.at("g").removed);
  EXPECT_TRUE(changes.names.at("h").added);
  EXPECT_FALSE(changes.names.at("h").removed);
  // Not followed: its writes are not reported.
  PutText(Path("h"), "y");
  // PutText found "h" in place and created no entry, and the directory's watch does not ask for
  // writes to its files.
  const DirChanges writes = watch_->Take();
  EXPECT_TRUE(writes.names.empty());
  EXPECT_TRUE(writes.files.empty());
  fs::remove(Path("h"));
  changes = watch_->Take();
  EXPECT_TRUE(changes.names.at("h").removed);
}

TEST_F(DirWatchTest, AFileIsFollowedUnderOneWatchUntilReplaced) {
  const int first = Follow("f");
  // The kernel keeps one watch for each file in an inotify instance and gives the same number
  // again.
  EXPECT_EQ(Follow("f"), first);
  PutText(elsewhere_ + "/g", "new\n");
  fs::rename(elsewhere_ + "/g", Path("f"));
  const DirChanges replaced = watch_->Take();
  EXPECT_TRUE(replaced.names.at("f").added);
  EXPECT_EQ(replaced.files, std::set<int>{first});
  const int second = Follow("f");
  ASSERT_GE(second, 0);
  // The name leads to a new file, and inotify does not give the ended watch's number straight
  // back.
  EXPECT_NE(second, first);
  ASSERT_EQ(::chmod(Path("f").c_str(), 0640), 0);
  EXPECT_EQ(watch_->Take().files, std::set<int>{second});
}

TEST_F(DirWatchTest, AFileUnfollowedIsReportedNoMore) {
  const int followed = Follow("f");
  watch_->Unfollow(followed);
  // Removing a watch makes the kernel queue a last event for it, which counts as a change of the
  // file.
  EXPECT_EQ(watch_->Take().files, std::set<int>{followed});
  ASSERT_EQ(::chmod(Path("f").c_str(), 0640), 0);
  EXPECT_TRUE(watch_->Take().files.empty());
}

TEST_F(DirWatchTest, FollowsOnlyWhatIsThere) {
  EXPECT_EQ(Follow("missing"), -1);
  // This name and the empty one are refused before the kernel is asked. An empty name would
  // otherwise put the watch on the directory itself.
  EXPECT_EQ(Follow("d/f"), -1);
  EXPECT_EQ(Follow(""), -1);
}

TEST_F(DirWatchTest, ReportsOpensApartFromChangesUntilAnswered) {
  const int followed = Follow("f");
  ASSERT_GE(followed, 0);
  // The descriptor is a temporary and closes at once. The close of a file open for reading is not
  // asked for, so the open is all that is reported.
  base::UniqueFd(::open(Path("f").c_str(), O_RDONLY | O_CLOEXEC));
  DirChanges changes = watch_->Take();
  EXPECT_EQ(changes.opened, std::set<int>{followed});
  EXPECT_TRUE(changes.files.empty());
  // Answered while open here: the opens before the answer are forgotten,
  // the changes are kept, and an open after it is reported.
  base::UniqueFd mine(::open(Path("f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::chmod(Path("f").c_str(), 0640), 0);
  // Reads the open of mine and the chmod from the queue, then forgets the open and leaves the
  // chmod for the next Take.
  watch_->AnswerOpens(followed);
  base::UniqueFd theirs(::open(Path("f").c_str(), O_RDWR | O_CLOEXEC));
  changes = watch_->Take();
  EXPECT_EQ(changes.opened, std::set<int>{followed});
  EXPECT_EQ(changes.files, std::set<int>{followed});
  watch_->AnswerOpens(followed);
  changes = watch_->Take();
  EXPECT_TRUE(changes.opened.empty());
  EXPECT_TRUE(changes.files.empty());
  // One that may still write is asked of again at the next look.
  watch_->AnswerOpens(followed);
  // Nothing is queued by the kernel here: the watch is put straight into what the next Take hands
  // over, and that Take clears it.
  watch_->AskAgain(followed);
  EXPECT_EQ(watch_->Take().opened, std::set<int>{followed});
  EXPECT_TRUE(watch_->Take().opened.empty());
}

// The same, in a mount namespace of the test's own, taken before anything
// is opened: what it mounts is seen through the watch's descriptors.
class MountsDirWatchTest : public DirWatchTest {
 public:
  void SetUp() override {
    // The skip returns before the fixture is set up, and gtest then leaves out the test's body.
    if (!testing::OwnMounts()) GTEST_SKIP() << "mounting needs root";
    DirWatchTest::SetUp();
  }
};

TEST_F(MountsDirWatchTest, ReportsAChangeOfTheMountsAtOrUnderTheDirectoryAsLost) {
  const int followed = Follow("f");
  ASSERT_GE(followed, 0);
  {
    // A mount beside the directory changes the mount table too, yet neither its mounting nor its
    // unmounting may count as a loss.
    testing::ScopedMount beside("tmpfs", elsewhere_, "tmpfs");
    ASSERT_TRUE(beside.Mounted());
    EXPECT_FALSE(watch_->Take().lost);
  }
  EXPECT_FALSE(watch_->Take().lost);
  ASSERT_TRUE(fs::create_directory(Path("sub")));
  (void)watch_->Take();
  {
    testing::ScopedMount under("tmpfs", Path("sub"), "tmpfs");
    ASSERT_TRUE(under.Mounted());
    EXPECT_TRUE(watch_->Take().lost);
    // One change of the mounts is reported by one look; the unmounting at the end of the block is
    // a second change.
    EXPECT_FALSE(watch_->Take().lost);
  }
  EXPECT_TRUE(watch_->Take().lost);
  {
    // Binds the directory onto itself, which makes a mount at the directory and not under it.
    testing::ScopedMount at(dir_, dir_, nullptr, MS_BIND);
    ASSERT_TRUE(at.Mounted());
    EXPECT_TRUE(watch_->Take().lost);
  }
  EXPECT_TRUE(watch_->Take().lost);
  // Changes lost to a mount do not end the watch, unlike the loss of the directory.
  EXPECT_FALSE(watch_->Ended());
}

TEST_F(MountsDirWatchTest, FollowsNoFileOfAnotherFileSystem) {
  testing::ScopedMount other("tmpfs", elsewhere_, "tmpfs");
  ASSERT_TRUE(other.Mounted());
  PutText(elsewhere_ + "/g", "one\nTWO\n");
  // The name "f" now leads to a file of the new tmpfs, which has a device number of its own, so
  // Follow drops the watch it had just set.
  testing::ScopedMount over(elsewhere_ + "/g", Path("f"), nullptr, MS_BIND);
  ASSERT_TRUE(over.Mounted());
  auto followed = watch_->Follow("f");
  ASSERT_FALSE(followed.has_value());
  // The text shows that the device was the reason, and not a watch the kernel refused.
  EXPECT_EQ(followed.error().Text(), "not on the directory's file system");
}

TEST_F(DirWatchTest, TooManyNamesAreLost) {
  // Creates n0 to n512, which is 513 names: the first 512 fit, and the last one sets lost.
  for (size_t i = 0; i <= DirChanges::kMaxReported; ++i) PutText(Path("n" + std::to_string(i)), "");
  const DirChanges changes = watch_->Take();
  EXPECT_TRUE(changes.lost);
  EXPECT_TRUE(changes.names.empty());
  EXPECT_FALSE(watch_->Ended());
  // The look that found too many names still read the queue to its end, so nothing is left over
  // for this one.
  EXPECT_FALSE(watch_->Take().lost);
}

TEST_F(DirWatchTest, ReportsAFullQueueAsLost) {
  const int followed = Follow("f");
  ASSERT_GE(followed, 0);
  if (!testing::OverflowWatches(dir_)) GTEST_SKIP() << "the queue is too long to fill";
  // The queue is full, so the kernel drops this event; the overflow mark stands in for it.
  ASSERT_EQ(::chmod(Path("f").c_str(), 0640), 0);
  const DirChanges changes = watch_->Take();
  EXPECT_TRUE(changes.lost);
  EXPECT_TRUE(changes.names.empty());
  EXPECT_TRUE(changes.files.empty());
  EXPECT_FALSE(watch_->Ended());
  // The queue is read again: what comes next is reported.
  ASSERT_EQ(::chmod(Path("f").c_str(), 0600), 0);
  const DirChanges next = watch_->Take();
  EXPECT_FALSE(next.lost);
  EXPECT_EQ(next.files, std::set<int>{followed});
}

TEST_F(DirWatchTest, EndsWithItsDirectory) {
  // The directory has to be empty for the remove below to succeed.
  fs::remove(Path("f"));
  ASSERT_TRUE(fs::remove(dir_));
  // Gone once nothing holds it open.
  dir_fd_.Reset();
  const DirChanges changes = watch_->Take();
  EXPECT_TRUE(changes.lost);
  EXPECT_TRUE(watch_->Ended());
  // Once ended, the watch marks each further look as lost, so a caller cannot take the silence for
  // no change.
  EXPECT_TRUE(watch_->Take().lost);
  // Refused because the watch has ended, before the closed descriptor would be used.
  EXPECT_EQ(Follow("f"), -1);
}

}  // namespace
}  // namespace quorlet::node::audit
