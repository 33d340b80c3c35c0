#include "node/audit/watch_trust.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>

#include <array>
#include <cerrno>

#include "base/format.h"

namespace quorlet::node::audit {
namespace {

struct FileSystem {
  int64_t type;
  const char* name;
  // The file's own inode takes every change of its content.
  bool whole;
};

constexpr std::array<FileSystem, 16> kFileSystems{{
    {EXT4_SUPER_MAGIC, "ext2/ext3/ext4", true},
    {XFS_SUPER_MAGIC, "xfs", true},
    {BTRFS_SUPER_MAGIC, "btrfs", true},
    {TMPFS_MAGIC, "tmpfs", true},
    {RAMFS_MAGIC, "ramfs", true},
    {F2FS_SUPER_MAGIC, "f2fs", true},
    {0x3153464a, "jfs", true},
    {0x2fc12fc1, "zfs", true},
    {OVERLAYFS_SUPER_MAGIC, "overlayfs", false},
    {NFS_SUPER_MAGIC, "nfs", false},
    {CIFS_SUPER_MAGIC, "cifs", false},
    {SMB2_SUPER_MAGIC, "smb2", false},
    {FUSE_SUPER_MAGIC, "fuse", false},
    {V9FS_MAGIC, "9p", false},
    {CEPH_SUPER_MAGIC, "ceph", false},
    {OCFS2_SUPER_MAGIC, "ocfs2", false},
}};

const FileSystem* Find(int64_t type) {
  for (const FileSystem& fs : kFileSystems) {
    if (fs.type == type) return &fs;
  }
  return nullptr;
}

// Fails, saying what may go unseen, unless the file system fd lies on
// changes a file only through its own inode.
base::Status OwnInodeTakesEveryChange(int fd, const char* unseen) {
  struct statfs st;
  if (::fstatfs(fd, &st) != 0) {
    return base::Fail(base::Errorf("fstatfs: %w", base::Error::Errno(errno)));
  }
  const int64_t type = static_cast<int64_t>(st.f_type);
  if (!WatchSeesEveryChange(type)) {
    return base::Fail(base::Errorf("its file system (%s) %s", FileSystemName(type), unseen));
  }
  return base::Ok();
}

}  // namespace

bool WatchSeesEveryChange(int64_t fs_type) {
  const FileSystem* fs = Find(fs_type);
  return fs != nullptr && fs->whole;
}

std::string FileSystemName(int64_t fs_type) {
  const FileSystem* fs = Find(fs_type);
  return fs != nullptr ? fs->name : base::Format("0x%x", static_cast<uint64_t>(fs_type));
}

base::Status WatchTrusted(int dir_fd) {
  return OwnInodeTakesEveryChange(dir_fd, "may change a file without telling a watch");
}

base::Result<bool> OpenForWriting(int fd) {
  Q_TRY(OwnInodeTakesEveryChange(fd, "may be written through files a lease does not see"));
  // Taking the lease makes a writer's open wait until it is released, and
  // tells this process: by a signal whose default is to be ignored.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) {
    return base::Fail(base::Errorf("fcntl F_SETSIG: %w", base::Error::Errno(errno)));
  }
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    if (errno == EAGAIN) return true;
    return base::Fail(base::Errorf("read lease: %w", base::Error::Errno(errno)));
  }
  // Held until the descriptor is closed, which releases it.
  return false;
}

}  // namespace quorlet::node::audit
