// The operating system's file system behind the FS seam, optionally
// re-rooted: with a root directory every path is taken under it, so a
// test can run the whole host under a scratch directory.
#pragma once

#include <string>

#include "node/platform/fs.h"

namespace quorlet::node::platform {

class OSFS final : public FS {
 public:
  // "" or "/" is the real root.
  explicit OSFS(std::string root = "") : root_(std::move(root)) {}

  base::Status Chmod(const std::string& path, mode_t mode) override;
  base::Status Chown(const std::string& path, uid_t uid, gid_t gid) override;
  base::Result<std::unique_ptr<TempFile>> CreateTemp(const std::string& dir,
                                                     std::string_view pattern) override;
  base::Result<FileInfo> Lstat(const std::string& path) override;
  base::Status MkdirAll(const std::string& path, mode_t mode) override;
  base::Result<base::UniqueFd> Open(const std::string& path) override;
  base::Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  base::Result<std::string> ReadFile(const std::string& path) override;
  base::Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) override;
  base::Status Remove(const std::string& path) override;
  base::Status RemoveAll(const std::string& path) override;
  base::Status Rename(const std::string& from, const std::string& to) override;
  base::Status RenameNoReplace(const std::string& from, const std::string& to) override;
  base::ReplaceResult ReplaceFile(const std::string& path, std::string_view data,
                                  const base::ReplaceOptions& options) override;
  base::ReplaceResult ReplaceFile(const std::string& path, const base::ContentWriter& write,
                                  const base::ReplaceOptions& options) override;
  // The cleaned path under the root: never outside it, and never rooted
  // twice.
  std::string Resolve(std::string_view path) const override;
  base::Result<FileInfo> Stat(const std::string& path) override;
  base::Status SyncDir(const std::string& path) override;
  base::Status WriteFile(const std::string& path, std::string_view data, mode_t mode) override;

 private:
  std::string root_;
};

}  // namespace quorlet::node::platform
