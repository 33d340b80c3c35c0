/*
 * Replaces a file by writing a temporary one in the same directory and renaming it over the name.
 * The overloads that take data wrap it in a writer, those that take a path open its directory, and
 * all end in the first ReplaceFileAt. It stops at the first step that fails and returns that step
 * with its cause, so a caller can tell how far the replacement got.
 */
#include "base/replace_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "base/fd.h"
#include "base/fs.h"

namespace quorlet::base {
namespace {

std::unexpected<ReplaceFailure> Failed(ReplaceStep step, Error cause) {
  return std::unexpected(ReplaceFailure{step, std::move(cause)});
}

// Captures the view, not the bytes: data must outlive the writer, which holds here as the writer
// is used up before the caller's call returns.
ContentWriter WriteData(std::string_view data) {
  return [data](TempFile& file) { return file.Write(AsBytes(data)); };
}

}  // namespace

ReplaceResult ReplaceFileAt(int dir_fd, std::string_view dir_path, std::string_view name,
                            const ContentWriter& write, const ReplaceOptions& options) {
  auto temp =
      TempFile::CreateAt(dir_fd, std::string(dir_path), options.temp_name, options.create_mode);
  if (!temp) return Failed(ReplaceStep::kCreate, std::move(temp).error());
  if (auto ok = write(*temp); !ok) return Failed(ReplaceStep::kWrite, ok.error());
  // The owner goes before the mode because a chown can clear the set-user-ID and set-group-ID bits
  // that the mode may ask for.
  if (options.owner) {
    if (auto ok = temp->Chown(options.owner->uid, options.owner->gid); !ok) {
      return Failed(ReplaceStep::kChown, ok.error());
    }
  }
  if (options.mode) {
    if (auto ok = temp->Chmod(*options.mode); !ok) return Failed(ReplaceStep::kChmod, ok.error());
  }
  // Synced before the rename, so that after a crash the name does not lead to content that never
  // reached the disk.
  if (options.sync_file) {
    if (auto ok = temp->Sync(); !ok) return Failed(ReplaceStep::kSync, ok.error());
  }
  if (auto ok = temp->Close(); !ok) return Failed(ReplaceStep::kClose, ok.error());
  // The last chance to call it off: up to here the file under the name is untouched.
  if (options.before_rename) {
    if (auto ok = options.before_rename(); !ok) return Failed(ReplaceStep::kCheck, ok.error());
  }
  if (auto ok = temp->RenameTo(name); !ok) return Failed(ReplaceStep::kRename, ok.error());
  // The rename has already happened, so a kSyncDir failure means the new file is in place but may
  // not survive a crash.
  if (options.sync_dir) {
    if (auto ok = SyncDir(dir_fd, dir_path); !ok) return Failed(ReplaceStep::kSyncDir, ok.error());
  }
  return {};
}

ReplaceResult ReplaceFileAt(int dir_fd, std::string_view dir_path, std::string_view name,
                            std::string_view data, const ReplaceOptions& options) {
  return ReplaceFileAt(dir_fd, dir_path, name, WriteData(data), options);
}

ReplaceResult ReplaceFile(std::string_view path, const ContentWriter& write,
                          const ReplaceOptions& options) {
  const std::string dir = DirName(path);
  // One descriptor serves the creation, the rename and the sync, so they stay in the same
  // directory even if its path is moved meanwhile.
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.Valid()) return Failed(ReplaceStep::kOpenDir, PathError("open", dir, errno));
  return ReplaceFileAt(dir_fd.Get(), dir, BaseName(path), write, options);
}

ReplaceResult ReplaceFile(std::string_view path, std::string_view data,
                          const ReplaceOptions& options) {
  return ReplaceFile(path, WriteData(data), options);
}

}  // namespace quorlet::base
