/*
 * Prepares the directory of the exec socket and opens the socket in it, both as root. Preparation
 * checks the directory and hands it to the group; listening checks it again, this time including
 * the group, so it depends on an earlier preparation with the same gid. Only then is the socket
 * bound, put into listening state and given its owner, group and mode. A failure after the bind
 * removes the socket file again, while a file found already in place is left alone.
 */
#include "node/ipc/runtime_dir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "node/platform/paths/host_paths.h"
#include "trust/code.h"

namespace quorlet::node::ipc {
namespace {

constexpr mode_t kDirectoryMode = 0750;
constexpr mode_t kSocketMode = 0660;

bool RealRootDirectory(const struct stat& st) {
  return S_ISDIR(st.st_mode) && (st.st_mode & 0777) == kDirectoryMode && st.st_uid == 0;
}

// Expects a call that returns 0 on success and sets errno otherwise. The result is 0 or the errno
// of the last attempt, read before other code can change it.
template <class Call>
int RetryInterrupted(Call call) {
  int rc;
  do {
    rc = call();
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// The directory test of Listen: looked up without following a link, it must
// still be what PrepareRuntimeDirectory left.
base::Status RuntimeDirectory(const std::string& dir, int gid) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !RealRootDirectory(st) ||
      st.st_gid != static_cast<gid_t>(gid)) {
    return base::Fail(trust::kTrustStorage.Err());
  }
  return base::Ok();
}

// The failed call and the system's text for it.
base::Error ListenFailure(std::string_view call, int err) {
  return base::Errorf("%w: %s: %w", trust::kTrustStorage.Err(), call, base::Error::Errno(err));
}

base::Result<base::UniqueFd> ListenUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte stays free for the terminating zero that addr{} supplies: with the 108-byte sun_path
  // of Linux, 107 characters fit and 108 are refused.
  if (path.size() >= sizeof addr.sun_path) return base::Fail(trust::kTrustStorage.Err());
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Non-blocking, so an accept with no peer waiting returns EAGAIN and Serve can wait on the
  // descriptor and its context together.
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return base::Fail(ListenFailure("socket", errno));
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    // The file stays: it may be the socket of a daemon that still runs.
    // Most often it is what an unclean stop left, and the operator's to
    // remove.
    if (err == EADDRINUSE) {
      return base::Fail(base::Errorf(
          "%w (a file is already at %s; if no execution daemon is running, remove it)",
          ListenFailure("bind", err), path));
    }
    return base::Fail(ListenFailure("bind", err));
  }
  // The file is now this call's own, made by bind, so a failed listen removes it. errno is saved
  // first because unlink may overwrite it.
  if (::listen(fd.Get(), SOMAXCONN) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return base::Fail(ListenFailure("listen", err));
  }
  return fd;
}

}  // namespace

namespace internal {

base::Status PrepareRuntimeDirectoryAt(const std::string& dir, int gid) {
  if (::geteuid() != 0) return base::Fail(trust::kTrustState.Err());
  // As a gid_t, -1 tells lchown to keep the group, so the call would succeed without handing the
  // directory over.
  if (gid < 0) return base::Fail(kErrRuntimeDirectory);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    return base::Fail(base::Errorf("%w: %w", kErrRuntimeDirectory,
                                   base::PathError("lstat", dir, errno)));
  }
  if (!RealRootDirectory(st)) return base::Fail(kErrRuntimeDirectory);
  const int err = RetryInterrupted(
      [&] { return ::lchown(dir.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)); });
  if (err != 0) {
    return base::Fail(base::Errorf("%w: %w", kErrRuntimeDirectory,
                                   base::PathError("lchown", dir, err)));
  }
  return base::Ok();
}

base::Result<std::unique_ptr<Listener>> ListenAt(const std::string& dir, int gid) {
  if (::geteuid() != 0 || gid < 0) return base::Fail(trust::kTrustState.Err());
  Q_TRY(RuntimeDirectory(dir, gid));
  const std::string path = dir + "/" + std::string(platform::kSocketName);
  Q_ASSIGN_OR_RETURN(base::UniqueFd fd, ListenUnix(path));
  auto listener = std::make_unique<Listener>(std::move(fd), path);
  // The group is set before the mode: chmod lets the file's group write to it, and by then that
  // group has to be gid.
  if (RetryInterrupted([&] { return ::chown(path.c_str(), 0, static_cast<gid_t>(gid)); }) != 0 ||
      ::chmod(path.c_str(), kSocketMode) != 0) {
    listener->Close();
    return base::Fail(trust::kTrustStorage.Err());
  }
  return listener;
}

}  // namespace internal

base::Status PrepareRuntimeDirectory(int gid) {
  return internal::PrepareRuntimeDirectoryAt(std::string(platform::kRuntimeDir), gid);
}

base::Result<std::unique_ptr<Listener>> Listen(int gid) {
  return internal::ListenAt(std::string(platform::kRuntimeDir), gid);
}

}  // namespace quorlet::node::ipc
