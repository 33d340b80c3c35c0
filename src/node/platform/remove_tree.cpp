#include "node/platform/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"

namespace quorlet::node::platform {
namespace {

// An open directory being emptied, and its name in its parent.
class OpenDir {
 public:
  OpenDir(DIR* dir, std::string name, std::string path)
      : dir_(dir), name_(std::move(name)), path_(std::move(path)) {}
  OpenDir(OpenDir&& o) noexcept
      : dir_(std::exchange(o.dir_, nullptr)), name_(std::move(o.name_)), path_(std::move(o.path_)) {}
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  OpenDir& operator=(OpenDir&&) = delete;
  ~OpenDir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  DIR* dir() const { return dir_; }
  int fd() const { return ::dirfd(dir_); }
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  DIR* dir_;
  std::string name_;
  std::string path_;
};

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// An unlink that fails this way may have met a directory.
bool MayBeDirectory(int err) { return err == EISDIR || err == EPERM || err == EACCES; }

// Opens the directory `name` of parent_fd without following a link.
// ENOENT when it is gone; the unlink's own error when it is no directory
// after all (a link or a file that came in its place).
base::Result<OpenDir> OpenChild(int parent_fd, const std::string& name, const std::string& path,
                                int unlink_err) {
  int fd = ::openat(parent_fd, name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOTDIR || err == ELOOP) return base::Fail(base::PathError("unlinkat", path, unlink_err));
    return base::Fail(base::PathError("openat", path, err));
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::PathError("fdopendir", path, err));
  }
  return OpenDir(dir, name, path);
}

}  // namespace

base::Status RemoveTree(const std::string& path) {
  const std::string clean = base::CleanPath(path);
  const std::string name = base::BaseName(clean);
  if (name == "/" || name == "." || name == "..") {
    return base::Fail(base::PathError("unlinkat", clean, EINVAL));
  }
  const std::string parent_path = base::DirName(clean);
  base::UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.Valid()) {
    if (errno == ENOENT) return base::Ok();
    return base::Fail(base::PathError("open", parent_path, errno));
  }
  if (::unlinkat(parent.Get(), name.c_str(), 0) == 0 || errno == ENOENT) return base::Ok();
  const int unlink_err = errno;
  if (!MayBeDirectory(unlink_err)) return base::Fail(base::PathError("unlinkat", clean, unlink_err));

  // Depth first over the directories, each held open until it is empty;
  // an explicit stack, so a deep tree costs descriptors, not call stack.
  std::vector<OpenDir> stack;
  {
    auto top = OpenChild(parent.Get(), name, clean, unlink_err);
    if (!top) {
      if (base::FindErrno(top.error()) == ENOENT) return base::Ok();
      return base::Fail(top.error());
    }
    stack.push_back(std::move(*top));
  }
  while (!stack.empty()) {
    OpenDir& top = stack.back();
    errno = 0;
    const dirent* entry = ::readdir(top.dir());
    if (entry == nullptr) {
      if (errno != 0) return base::Fail(base::PathError("readdirent", top.path(), errno));
      const std::string done_name = top.name();
      const std::string done_path = top.path();
      stack.pop_back();
      const int dir_fd = stack.empty() ? parent.Get() : stack.back().fd();
      if (::unlinkat(dir_fd, done_name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return base::Fail(base::PathError("unlinkat", done_path, errno));
      }
      continue;
    }
    const std::string child(entry->d_name);
    if (child == "." || child == "..") continue;
    const std::string child_path = Join(top.path(), child);
    if (::unlinkat(top.fd(), child.c_str(), 0) == 0 || errno == ENOENT) continue;
    const int child_err = errno;
    if (!MayBeDirectory(child_err)) {
      return base::Fail(base::PathError("unlinkat", child_path, child_err));
    }
    auto opened = OpenChild(top.fd(), child, child_path, child_err);
    if (!opened) {
      if (base::FindErrno(opened.error()) == ENOENT) continue;
      return base::Fail(opened.error());
    }
    stack.push_back(std::move(*opened));  // `top` is not used past this point
  }
  return base::Ok();
}

}  // namespace quorlet::node::platform
