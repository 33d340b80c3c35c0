// The execution daemon's checks of its state directory and trust copy.
#include <sys/stat.h>

#include <cerrno>

#include "base/format.h"
#include "base/fs.h"
#include "cmd/quorlet/daemon_paths.h"
#include "cmd/quorlet/daemon/exec_daemon.h"
#include "trust/entry.h"

namespace quorlet::cmd {

namespace {

constexpr mode_t kStateParentMode = 0755;
// Group and others need to read and search it to reach the net directory.
constexpr mode_t kOthersSearch = 0055;

base::Status Chmod(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return base::Fail(base::PathError("chmod", path, errno));
  return base::Ok();
}

}  // namespace

base::Status EnsureStateParent(const std::string& exec_dir) {
  const std::string parent = base::DirName(exec_dir);
  struct stat st;
  if (::lstat(parent.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::Fail(base::PathError("lstat", parent, errno));
    Q_TRY(base::MkdirAll(parent, kStateParentMode));
    // The umask may have narrowed it.
    return Chmod(parent, kStateParentMode);
  }
  if (!S_ISDIR(st.st_mode)) return base::Fail(base::Errorf("%s is not a directory", parent));
  if ((st.st_mode & kOthersSearch) == kOthersSearch) return base::Ok();
  return Chmod(parent, (st.st_mode & 0777) | kOthersSearch);
}

base::Result<std::string> PinnedWorkspace(const base::Context& ctx, node::audit::Storage& store) {
  auto content = store.Read(ctx, kExecTrustName);
  if (!content) {
    return base::Fail(base::Errorf("daemon exec: read trust copy: %w", content.error()));
  }
  const std::string text = content->value_or("");
  auto entry = trust::Parse(std::string_view(text).substr(0, text.find('\n')));
  if (!entry || entry->ws.empty()) {
    return base::Fail(base::Error("daemon exec: trust copy has no workspace"));
  }
  return entry->ws;
}

}  // namespace quorlet::cmd
