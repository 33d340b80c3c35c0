/*
 * Runs the directory preparation and the listening against real files in a temporary directory,
 * which needs root because owners and groups are changed. The refusal tests are tables: each case
 * starts from a removed directory, builds one faulty state and compares the exact error text. The
 * socket tests look at the file itself through lstat, for its type, mode, owner and inode. The
 * last test repeats both operations in a child process without root's effective user.
 */
#include "node/ipc/runtime_dir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/testing/temp_dir.h"
#include "node/ipc/error_code.h"
#include "trust/code.h"

namespace quorlet::node::ipc {
namespace {

// Differs from the group 0 that MakeDir sets, so finding it on the directory shows that
// preparation changed something.
constexpr int kRuntimeGroup = 65534;

// What a listen says when a file is already at the socket's path.
std::string PathTakenText(const std::string& path) {
  // Three layers of the error in order: the trust code, the failed call with the system's text,
  // and the hint that is added only for EADDRINUSE.
  return "trust_storage: bind: address already in use (a file is already at " + path +
         "; if no execution daemon is running, remove it)";
}

class RuntimeDirTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_EQ(::geteuid(), 0u) << "runs as root"; }

  std::string MakeDir(mode_t mode, uid_t owner = 0) {
    // The mode given to mkdir is cut by the umask, so the wanted mode is set by a separate chmod,
    // which is not.
    EXPECT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(dir_.c_str(), mode), 0);
    EXPECT_EQ(::chown(dir_.c_str(), owner, 0), 0);
    return dir_;
  }

  base::testing::TempDir tmp_;
  // Initialized from tmp_, so it must stay declared after it. The directory itself doesn't exist
  // until a test makes it.
  std::string dir_ = tmp_.Join("run");
};

TEST_F(RuntimeDirTest, PrepareGivesTheGroup) {
  MakeDir(0750);
  ASSERT_TRUE(internal::PrepareRuntimeDirectoryAt(dir_, kRuntimeGroup));
  struct stat st;
  ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(kRuntimeGroup));
  EXPECT_EQ(st.st_uid, 0u);
  // Masking with 07777 also takes in the set-id and sticky bits, so the change of group must not
  // have left any of them set.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(RuntimeDirTest, PrepareRefusals) {
  const std::string dir_error(kErrRuntimeDirectory.Text());
  struct Case {
    const char* name;
    std::function<void(RuntimeDirTest&)> make;
    int gid;
    std::string text;
  };
  // Only the missing directory carries a system text after the fixed message, because there lstat
  // itself fails. In the other cases a check refuses without a failed system call, and the text
  // ends with the message.
  const Case cases[] = {
      {"negative gid", [](RuntimeDirTest& t) { t.MakeDir(0750); }, -1, dir_error},
      {"missing", [](RuntimeDirTest&) {}, kRuntimeGroup,
       dir_error + ": lstat " + dir_ + ": no such file or directory"},
      {"mode 0755", [](RuntimeDirTest& t) { t.MakeDir(0755); }, kRuntimeGroup, dir_error},
      {"mode 0770", [](RuntimeDirTest& t) { t.MakeDir(0770); }, kRuntimeGroup, dir_error},
      {"not root's", [](RuntimeDirTest& t) { t.MakeDir(0750, 65534); }, kRuntimeGroup, dir_error},
      {"a file",
       [](RuntimeDirTest& t) {
         FILE* f = std::fopen(t.dir_.c_str(), "we");
         std::fclose(f);
         ::chmod(t.dir_.c_str(), 0750);
       },
       kRuntimeGroup, dir_error},
      {"a link to a good directory",
       [](RuntimeDirTest& t) {
         std::string real = t.tmp_.Join("real");
         ::mkdir(real.c_str(), 0750);
         ::chmod(real.c_str(), 0750);
         // The target would pass every check, so the refusal can come only from lstat seeing the
         // link in place of the directory behind it.
         ASSERT_EQ(::symlink(real.c_str(), t.dir_.c_str()), 0);
       },
       kRuntimeGroup, dir_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left. For a link this removes the link and not its target, so
    // the target directory has its own line.
    std::filesystem::remove_all(dir_);
    std::filesystem::remove_all(tmp_.Join("real"));
    c.make(*this);
    auto result = internal::PrepareRuntimeDirectoryAt(dir_, c.gid);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), c.text);
    // The text comparison alone would not show that the error still wraps kErrRuntimeDirectory,
    // which callers can test for.
    EXPECT_TRUE(base::Is(result.error(), kErrRuntimeDirectory));
  }
}

TEST_F(RuntimeDirTest, ListenMakesTheSocketAndCloseRemovesIt) {
  MakeDir(0750);
  ASSERT_TRUE(internal::PrepareRuntimeDirectoryAt(dir_, kRuntimeGroup));
  auto listener = internal::ListenAt(dir_, kRuntimeGroup);
  ASSERT_TRUE(listener) << listener.error().Text();
  const std::string path = dir_ + "/exec.sock";
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(kRuntimeGroup));
  EXPECT_EQ((*listener)->Path(), path);

  // A second listener finds the path taken and leaves the file alone.
  auto second = internal::ListenAt(dir_, kRuntimeGroup);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), PathTakenText(path));
  EXPECT_TRUE(trust::kTrustStorage.Matches(second.error()));
  // Checked while the first listener is still open: the failed second attempt must not have
  // unlinked a socket in use.
  EXPECT_TRUE(std::filesystem::exists(path));

  (*listener)->Close();
  EXPECT_FALSE(std::filesystem::exists(path));
  (*listener)->Close();
}

TEST_F(RuntimeDirTest, ListenRefusals) {
  struct Case {
    const char* name;
    mode_t mode;
    bool prepared;
    int gid;
    const char* text;
  };
  // The negative gid fails before the directory is looked at and so gives trust_state. The other
  // two fail the directory check: one still has group 0 where 65534 is asked for, the other has
  // the right group but mode 0755.
  const Case cases[] = {
      {"negative gid", 0750, true, -1, "trust_state"},
      {"group not given", 0750, false, kRuntimeGroup, "trust_storage"},
      {"mode changed", 0755, true, kRuntimeGroup, "trust_storage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    MakeDir(0750);
    if (c.prepared) {
      ASSERT_TRUE(internal::PrepareRuntimeDirectoryAt(dir_, kRuntimeGroup));
    }
    // Comes after the preparation, which would itself refuse 0755. This plays a directory that
    // changes between preparing and listening.
    ASSERT_EQ(::chmod(dir_.c_str(), c.mode), 0);
    auto listener = internal::ListenAt(dir_, c.gid);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().Text(), c.text);
  }
}

// What an unclean stop leaves, or anything else at the socket's path: the
// listen fails with the system's text and the way out, keeps its code and
// leaves the file where it is.
TEST_F(RuntimeDirTest, ListenOverALeftoverNamesItsCause) {
  // The descriptor closes when the lambda returns, but closing a bound Unix socket doesn't remove
  // its file. That leaves the same state as a daemon that died without cleaning up.
  const auto stale_socket = [](const std::string& path) {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  };
  const auto plain_file = [](const std::string& path) { std::ofstream(path) << "x"; };
  const auto directory = [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> leave;
    mode_t type;
  } cases[] = {
      {"socket of an unclean stop", stale_socket, S_IFSOCK},
      {"plain file", plain_file, S_IFREG},
      {"directory", directory, S_IFDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    MakeDir(0750);
    ASSERT_TRUE(internal::PrepareRuntimeDirectoryAt(dir_, kRuntimeGroup));
    const std::string path = dir_ + "/exec.sock";
    c.leave(path);
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    auto listener = internal::ListenAt(dir_, kRuntimeGroup);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().Text(), PathTakenText(path));
    EXPECT_TRUE(trust::kTrustStorage.Matches(listener.error()));
    EXPECT_EQ(ErrorCode(listener.error()), "trust_storage");
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // An equal inode number shows that the file was kept, not removed and made anew under the same
    // name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, c.type);
  }
}

// Runs fn in a child whose effective user is nobody; gives its exit code.
int AsNobody(const std::function<bool()>& fn) {
  // The effective user is dropped in a child so that the test process stays root for its later
  // steps and cleanup.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::seteuid(65534) != 0) _exit(100);
    // _exit skips destructors and exit handlers, so the child's copy of the fixture doesn't clean
    // up what the parent still uses. The codes are 1 when fn held, 0 when it didn't and 100 when
    // the user couldn't be changed; a failed fork or a child killed by a signal gives -1 in the
    // parent.
    _exit(fn() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(RuntimeDirTest, OnlyRootPreparesOrListens) {
  MakeDir(0750);
  ASSERT_TRUE(internal::PrepareRuntimeDirectoryAt(dir_, kRuntimeGroup));
  const std::string dir = dir_;
  EXPECT_EQ(AsNobody([&] {
              auto r = internal::PrepareRuntimeDirectoryAt(dir, kRuntimeGroup);
              return !r && r.error().Text() == "trust_state";
            }),
            1);
  EXPECT_EQ(AsNobody([&] {
              auto r = internal::ListenAt(dir, kRuntimeGroup);
              return !r && r.error().Text() == "trust_state";
            }),
            1);
  // A refusal must also leave no trace: the user is checked before the socket is made.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/exec.sock"));
}

}  // namespace
}  // namespace quorlet::node::ipc
