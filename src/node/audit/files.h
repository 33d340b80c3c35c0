// The owned-directory store: one directory of mode 0700 owned by the
// effective user, holding regular single-link files of mode 0600 owned by
// that user. Every access goes through one handle on the directory, so a
// name never resolves outside it; every replacement is atomic and flushed.
// Every failure is "trust_storage".
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>
#include <utility>

#include "base/fd.h"
#include "base/replace_file.h"
#include "node/audit/storage.h"

namespace quorlet::node::audit {

class Files : public Storage {
 public:
  base::Result<std::vector<std::string>> Names(const base::Context& ctx) override;
  base::Result<std::optional<std::string>> Read(const base::Context& ctx,
                                                std::string_view name) override;
  base::Result<std::unique_ptr<StoredFile>> Open(const base::Context& ctx,
                                                 std::string_view name) override;
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name,
                           std::string_view data) override;
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name, StoredFile& head,
                           std::string_view tail) override;
  base::Status Remove(const base::Context& ctx, std::string_view name) override;
  // Watches the directory through the store's handle; none when closed.
  base::Result<std::unique_ptr<DirWatch>> WatchFiles() override;
  // Fails, naming the path, once the path leads elsewhere than to the
  // directory held: renamed away, replaced or mounted over.
  base::Status StillAtPath() override;
  // Removes the temporary files a crash left behind: regular files of the
  // directory named as this store names them, never following a link.
  // Only the store's one writer may, while no replacement is under way.
  base::Status RemoveLeftovers(const base::Context& ctx);
  // Releases the directory handle; later operations fail.
  base::Status Close();

 private:
  friend base::Result<std::unique_ptr<Files>> OpenFiles(const std::string& path);
  Files(std::string path, base::UniqueFd dir, const struct stat& st)
      : path_(std::move(path)), dir_(std::move(dir)), device_(st.st_dev), inode_(st.st_ino) {}

  // Fails unless the entry, if present, is a usable file; nullopt when absent.
  base::Result<std::optional<struct stat>> StatUsable(std::string_view name) const;
  // The entry opened for reading and its status, when it is a usable file;
  // an invalid descriptor when absent.
  base::Result<std::pair<base::UniqueFd, struct stat>> OpenUsable(const base::Context& ctx,
                                                                  std::string_view name) const;
  base::Status Replace(const base::Context& ctx, std::string_view name,
                       const base::ContentWriter& write);

  const std::string path_;
  base::UniqueFd dir_;
  // The directory held.
  const dev_t device_;
  const ino_t inode_;
};

// Whether a file last changed at `change` is settled when the file system's
// coarse clock read `now` before the file was looked at. Time stamps may be
// cut to whole seconds, so only a change in an earlier second is sure to
// differ from every later one.
bool ChangeSettled(const struct timespec& change, const struct timespec& now);

// Creates the directory (and missing parents) with mode 0700 when missing,
// then requires it to be a real directory of mode exactly 0700 owned by the
// effective user. An existing directory with other permissions is refused,
// not repaired.
base::Result<std::unique_ptr<Files>> OpenFiles(const std::string& path);

}  // namespace quorlet::node::audit
