// Which file systems a watch is trusted on, and the kernel's answer to who
// may write a file.
#include "node/audit/watch_trust.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/fd.h"
#include "base/testing/temp_dir.h"
#include "node/audit/testing/file_systems.h"
#include "node/audit/testing/own_mounts.h"
#include "node/audit/testing/test_names.h"

namespace quorlet::node::audit {
namespace {

namespace fs = std::filesystem;

TEST(WatchTrust, TrustsOnlyFileSystemsWhoseInodesTakeEveryChange) {
  struct Case {
    int64_t type;
    std::string name;
    bool trusted;
  };
  // The last type is in no row of kFileSystems, so it counts as untrusted and its name is its
  // number in hexadecimal.
  const Case cases[] = {
      {EXT4_SUPER_MAGIC, "ext2/ext3/ext4", true},
      {XFS_SUPER_MAGIC, "xfs", true},
      {BTRFS_SUPER_MAGIC, "btrfs", true},
      {TMPFS_MAGIC, "tmpfs", true},
      {F2FS_SUPER_MAGIC, "f2fs", true},
      {OVERLAYFS_SUPER_MAGIC, "overlayfs", false},
      {NFS_SUPER_MAGIC, "nfs", false},
      {SMB2_SUPER_MAGIC, "smb2", false},
      {CIFS_SUPER_MAGIC, "cifs", false},
      {FUSE_SUPER_MAGIC, "fuse", false},
      {V9FS_MAGIC, "9p", false},
      {CEPH_SUPER_MAGIC, "ceph", false},
      {0x12345678, "0x12345678", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WatchSeesEveryChange(c.type), c.trusted);
    EXPECT_EQ(FileSystemName(c.type), c.name);
  }
}

TEST(WatchTrust, NamesTheFileSystemOfADirectoryItRefuses) {
  base::testing::TempDir tmp;
  if (!testing::OwnMounts()) GTEST_SKIP() << "mounting an overlay needs root";
  fs::create_directory(tmp.Join("shm"));
  testing::ScopedOverlay merged(tmp.Path());
  testing::ScopedMount shm_mount("tmpfs", tmp.Join("shm"), "tmpfs");
  ASSERT_TRUE(merged.Mounted() && shm_mount.Mounted());
  // Opened after the mounts, so that each descriptor refers to the mounted root and not the
  // directory beneath. Being declared later they also close first; an open descriptor would keep
  // its mount busy.
  base::UniqueFd overlay(::open(tmp.Join("merged").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  base::UniqueFd shm(::open(tmp.Join("shm").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto refused = WatchTrusted(overlay.Get());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Text().find("overlayfs"), std::string::npos) << refused.error().Text();
  EXPECT_TRUE(WatchTrusted(shm.Get()).has_value());
}

// Who else holds the file "f", as the case leaves it while it is asked.
struct Holder {
  std::string name;
  // Sets up the other holders; what it returns is undone after the question.
  std::function<std::function<void()>(const std::string& path)> hold;
  // The answer OpenForWriting must give while this holder is in place.
  bool writing;
};

void PrintTo(const Holder& holder, std::ostream* os) { *os << holder.name; }

std::function<void()> MapShared(const std::string& path, int flags, int prot, bool keep_fd) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  // A shared writable mapping needs a descriptor open for both reading and writing, so such
  // callers pass O_RDWR. Four bytes fit within the eight the test writes.
  void* map = ::mmap(nullptr, 4, prot, MAP_SHARED, fd, 0);
  EXPECT_NE(map, MAP_FAILED);
  // The mapping keeps the open file alive after its descriptor is closed, with the write access it
  // was opened with. Setting fd to -1 tells the undo function below that there is nothing left to
  // close.
  if (!keep_fd) {
    ::close(fd);
    fd = -1;
  }
  return [map, fd] {
    ::munmap(map, 4);
    if (fd >= 0) ::close(fd);
  };
}

std::vector<Holder> Holders() {
  // An undo that does nothing, since the test calls release() for every holder and calling an
  // empty std::function throws.
  auto nothing = [] {};
  return {
      {"no one else", [nothing](const std::string&) -> std::function<void()> { return nothing; },
       false},
      {"a reader",
       [](const std::string& path) -> std::function<void()> {
         const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
         return [fd] { ::close(fd); };
       },
       false},
      {"a writer",
       [](const std::string& path) -> std::function<void()> {
         const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         return [fd] { ::close(fd); };
       },
       true},
      {"a shared writable mapping, its descriptor closed",
       [](const std::string& path) {
         return MapShared(path, O_RDWR, PROT_READ | PROT_WRITE, false);
       },
       true},
      {"a shared read-only mapping",
       [](const std::string& path) { return MapShared(path, O_RDONLY, PROT_READ, false); }, false},
      {"a writer gone, its mapping released",
       [nothing](const std::string& path) -> std::function<void()> {
         // The second call runs the undo at once: mapping and descriptor are gone before the
         // question is asked, so the earlier writer must not count.
         MapShared(path, O_RDWR, PROT_READ | PROT_WRITE, true)();
         return nothing;
       },
       false},
  };
}

class OpenForWritingTest : public ::testing::TestWithParam<Holder> {};

TEST_P(OpenForWritingTest, TellsWhetherAnyOpenFileMayWrite) {
  base::testing::TempDir tmp;
  testing::FileSystems file_systems(tmp.Path());
  ASSERT_TRUE(file_systems.Mounted());
  for (const std::string& dir : file_systems.Names()) {
    SCOPED_TRACE(dir);
    const std::string path = tmp.Join(dir + "/f");
    // The stream is a temporary that closes at the end of the statement; left open, it would be a
    // writer itself and turn the answer true.
    std::ofstream(path) << "one\ntwo\n";
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // The holders come before the question: once the lease is granted, a writer's open would wait
    // for it to be released.
    const auto release = GetParam().hold(path);
    base::UniqueFd mine(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto writing = OpenForWriting(mine.Get());
    // Undone before the checks below, which may leave the loop body early.
    release();
    // A mapping of an overlay's file holds its upper layer's file, which
    // no lease on the overlay's sees.
    if (dir == testing::FileSystems::kOverlay) {
      // Refused whoever holds the file, even no one, because the file system is judged before a
      // lease is tried.
      ASSERT_FALSE(writing.has_value());
      EXPECT_EQ(writing.error().Text(),
                "its file system (overlayfs) may be written through files a lease does not see");
      continue;
    }
    ASSERT_TRUE(writing.has_value()) << writing.error().Text();
    EXPECT_EQ(*writing, GetParam().writing);
  }
}

std::string HolderName(const ::testing::TestParamInfo<Holder>& param) {
  return testing::TestNameOf(param.param.name);
}

INSTANTIATE_TEST_SUITE_P(Holders, OpenForWritingTest, ::testing::ValuesIn(Holders()), HolderName);

}  // namespace
}  // namespace quorlet::node::audit
