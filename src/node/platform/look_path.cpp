/*
 * Chooses a search path with SearchPath and walks it in LookPath, trying each directory in turn
 * until one holds an executable file of the wanted name.
 */
#include "node/platform/look_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/format.h"

namespace quorlet::node::platform {

namespace {

// stat follows links, so a link to a program counts. AT_EACCESS checks the effective IDs, those an
// exec would be judged by.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::string SearchPath(uid_t euid, const char* path_env) {
  if (euid == 0) return std::string(kSystemPath);
  return path_env == nullptr ? std::string() : std::string(path_env);
}

base::Result<std::string> LookPath(std::string_view file, std::string_view search_path) {
  // An empty search path holds no directory at all, not the working one.
  size_t start = search_path.empty() ? 1 : 0;
  // With "<=" a trailing colon still yields its empty entry: "a:" gives "a", then "." at start 2.
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string dir(search_path.substr(start, end - start));
    start = end + 1;
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(file);
    if (!IsExecutableFile(candidate)) continue;
    // The first match decides: a relative one ends the search even when a later absolute entry has
    // the program.
    if (dir.front() != '/') return base::Fail(base::Errorf("exec: %q: %w", file, kErrDot));
    return candidate;
  }
  return base::Fail(base::Errorf("exec: %q: %w", file, kErrNotFound));
}

}  // namespace quorlet::node::platform
