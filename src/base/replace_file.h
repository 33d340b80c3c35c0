// The one way a file is replaced: the new content goes into a temporary
// file created beside the target, which is then renamed over it, so the
// target holds its old content or the whole new one, never a part. The
// failing step comes back as a value beside its cause, so that each caller
// keeps its own error texts; the temporary file is removed on every failure.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/temp_file.h"

namespace quorlet::base {

struct FileOwner {
  uid_t uid;
  gid_t gid;
};

// The steps in the order they run.
enum class ReplaceStep {
  kOpenDir,  // opening the target's directory (ReplaceFile only)
  kCreate,   // creating the temporary file, its name included
  kWrite,
  kChown,
  kChmod,
  kSync,  // flushing the temporary file
  kClose,
  kCheck,  // the caller's last word before the rename
  kRename,
  kSyncDir,  // flushing the directory: the target already holds the new content
};

struct ReplaceFailure {
  ReplaceStep step;
  Error cause;
};

using ReplaceResult = std::expected<void, ReplaceFailure>;

struct ReplaceOptions {
  // The temporary file's name, asked again while a name is taken.
  TempFile::NameFn temp_name;
  // The mode the temporary file is created with, narrowed by the
  // file-creation mask.
  mode_t create_mode = 0600;
  // Set on the descriptor once the content is written, the owner first:
  // a write without the privilege to keep them, and a change of owner,
  // clear the set-user-ID and set-group-ID bits, so the mode comes last
  // and stands exactly as given.
  std::optional<FileOwner> owner;
  std::optional<mode_t> mode;
  // Flushes the file before the rename.
  bool sync_file = false;
  // Runs once the file is written and closed; a failure keeps the target
  // as it was (for example when the caller's context has ended).
  std::function<Status()> before_rename;
  // Flushes the directory after the rename.
  bool sync_dir = false;
};

// Writes the new content into the open temporary file.
using ContentWriter = std::function<Status(TempFile& file)>;

// Replaces the entry `name`, a plain name, of the open directory dir_fd
// (dir_path names it in errors): the new file lands in that directory
// whatever its path has come to lead to since it was opened.
ReplaceResult ReplaceFileAt(int dir_fd, std::string_view dir_path, std::string_view name,
                            const ContentWriter& write, const ReplaceOptions& options);
ReplaceResult ReplaceFileAt(int dir_fd, std::string_view dir_path, std::string_view name,
                            std::string_view data, const ReplaceOptions& options);

// Replaces the file at `path`, whose directory must exist.
ReplaceResult ReplaceFile(std::string_view path, const ContentWriter& write,
                          const ReplaceOptions& options);
ReplaceResult ReplaceFile(std::string_view path, std::string_view data,
                          const ReplaceOptions& options);

}  // namespace quorlet::base
