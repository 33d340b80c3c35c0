/*
 * Path handling by text alone, and file operations on raw descriptors. The descriptor helpers
 * (WriteAll, ReadAll, CopyRange) return 0 or an errno value and know no path; functions that take
 * a path turn such a value into an error naming the operation and the path. Calls interrupted by a
 * signal are retried in the read, write and copy loops, and short transfers continue where they
 * stopped.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "base/format.h"

namespace quorlet::base {

// Works on the text only and never asks the file system, so a symlink before ".." is not followed.
// A ".." removes the element before it; with none left it is dropped in a rooted path and kept in
// a relative one: "/a/../../b" gives "/b", "a/../../b" gives "../b".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

// Unlike BaseName this does not clean the path: "a/." gives "." here and "a" there. The result is
// a view into the caller's text and lives no longer than it.
std::string_view LastPathElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// Cleaning first removes trailing slashes, so "/a/b/" gives "/a"; "a" gives "." and "/a" gives
// "/".
std::string DirName(std::string_view path) {
  std::string clean = CleanPath(path);
  size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

std::string BaseName(std::string_view path) {
  std::string clean = CleanPath(path);
  if (clean == "/") return "/";
  size_t slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

// Creates missing parents first by calling itself on the shorter path, all with the same mode. A
// directory that already exists counts as success.
Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // The search starts before trailing slashes, so the parent of "a/b/" is "a" and not "a/b".
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    Q_TRY(MkdirAll(path.substr(0, slash), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved at once because lstat may overwrite errno. Another process may have made the directory
    // since the stat above, and that is no failure.
    int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Fail(PathError("mkdir", path, err));
  }
  return Ok();
}

int WriteAll(int fd, ByteView data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Zero bytes written for a non-empty request is no progress; without this the loop could spin
    // forever.
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Appends until the end of the file. On failure `out` keeps what was read so far.
int ReadAll(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Reads from `offset` without moving in_fd's own position, while out_fd is written at its
// position, which advances. Both ways of copying share `at`, the count of bytes done.
int CopyRange(int in_fd, int64_t offset, int64_t length, int out_fd) {
  int64_t at = 0;
  while (at < length) {
    loff_t in = offset + at;
    const ssize_t n =
        ::copy_file_range(in_fd, &in, out_fd, nullptr, static_cast<size_t>(length - at), 0);
    if (n < 0 && errno == EINTR) continue;
    // File systems that cannot copy between these two leave it to the
    // pieces below.
    if (n < 0 && at == 0 &&
        (errno == ENOSYS || errno == EXDEV || errno == EOPNOTSUPP || errno == EINVAL)) {
      break;
    }
    if (n < 0) return errno;
    // The source ended before `length` bytes, so a short copy is reported and not taken for
    // success.
    if (n == 0) return ENODATA;
    at += n;
  }
  if (at == length) return 0;
  constexpr size_t kPiece = 64 * 1024;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(length - at, kPiece)));
  while (at < length) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length - at, kPiece));
    const ssize_t n = ::pread(in_fd, piece.data(), want, offset + at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENODATA;
    if (int err = WriteAll(out_fd, ByteView(piece.data(), static_cast<size_t>(n)))) return err;
    at += n;
  }
  return 0;
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string content;
  // Reserving the size up front keeps a secret file's bytes in one buffer.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<size_t>(st.st_size) + 1);
  }
  int err = ReadAll(fd, content);
  ::close(fd);
  if (err != 0) return Fail(PathError("read", path, err));
  return content;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) {
  // O_NOFOLLOW refuses a symlink as the last element, and O_NONBLOCK keeps the open from hanging
  // on a FIFO without a writer. The type is then checked on the open descriptor, so the path
  // cannot be swapped between check and read.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return Fail(PathError("open", path, errno));
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return Fail(PathError("read", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("read %s: %w", path, kErrNotRegularFile));
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    return Fail(Errorf("read %s: %w", path, kErrFileTooLarge));
  }
  std::string content;
  content.reserve(static_cast<size_t>(st.st_size));
  // The file may grow while it is read: one byte past the bound tells.
  char buf[16384];
  while (content.size() <= max_bytes) {
    const size_t left = max_bytes - content.size();
    // Asks for one byte more than is left, within the buffer: with max_bytes 10 and nothing read
    // yet, room is 11, and an eleventh byte ends the loop with the error below.
    const size_t room = left < sizeof buf ? left + 1 : sizeof buf;
    const ssize_t n = ::read(fd.Get(), buf, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) return content;
    content.append(buf, static_cast<size_t>(n));
  }
  return Fail(Errorf("read %s: %w", path, kErrFileTooLarge));
}

}  // namespace quorlet::base
