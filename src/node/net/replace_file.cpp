/*
 * Replaces a file's content in one step: the new data goes into a temporary file in the same
 * directory, and only a finished file is renamed over the target. Up to the rename, a failure
 * returns with the target as it was. The directory is opened once, and that descriptor serves both
 * the creation of the temporary file and the last flush.
 */
#include "node/net/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/bytes.h"
#include "base/fd.h"
#include "base/fs.h"
#include "base/temp_file.h"

namespace quorlet::node::net {
namespace {

std::unexpected<ReplaceFailure> Failed(ReplaceStep step, base::Error cause) {
  return std::unexpected(ReplaceFailure{step, std::move(cause)});
}

}  // namespace

std::expected<void, ReplaceFailure> ReplaceFile(std::string_view path, std::string_view data,
                                                const ReplaceOptions& options) {
  const std::string dir = base::DirName(path);
  const std::string name = base::BaseName(path);
  if (auto made = base::MkdirAll(dir, options.dir_mode); !made) {
    return Failed(ReplaceStep::kMkdir, made.error());
  }
  base::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.Valid()) return Failed(ReplaceStep::kWrite, base::PathError("open", dir, errno));

  // Named by the clock as before, but created exclusively: a concurrent save
  // that drew the same nanosecond moves on to the next number.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // With a clock reading of 1700 the first attempt is temp_prefix followed by 1700, the next by
  // 1701.
  auto next_name = [&](int attempt) -> base::Result<std::string> {
    return options.temp_prefix + std::to_string(nanos + attempt);
  };
  auto temp = base::TempFile::CreateAt(dir_fd.Get(), dir, next_name, 0600);
  if (!temp) return Failed(ReplaceStep::kWrite, temp.error());

  if (auto ok = temp->Write(base::AsBytes(data)); !ok) {
    return Failed(ReplaceStep::kWrite, ok.error());
  }
  // The file is created as 0600 and widened only here, after the data is in. Chmod on a descriptor
  // ignores the file-creation mask, so 0644 stays 0644 under a mask of 077.
  if (options.mode) {
    if (auto ok = temp->Chmod(*options.mode); !ok) return Failed(ReplaceStep::kChmod, ok.error());
  }
  if (options.owner) {
    if (auto ok = temp->Chown(options.owner->uid, options.owner->gid); !ok) {
      return Failed(ReplaceStep::kChown, ok.error());
    }
  }
  // Flushed so that a power loss never leaves an empty file under the name.
  if (auto ok = temp->Sync(); !ok) return Failed(ReplaceStep::kWrite, ok.error());
  // Closed before the rename, so that an error reported only at close still leaves the target
  // alone.
  if (auto ok = temp->Close(); !ok) return Failed(ReplaceStep::kWrite, ok.error());
  if (auto ok = temp->RenameTo(name); !ok) return Failed(ReplaceStep::kRename, ok.error());
  // A failure from here on comes after the rename: the path already names the new data, though the
  // caller gets an error.
  if (auto ok = base::SyncDir(dir_fd.Get(), dir); !ok) {
    return Failed(ReplaceStep::kSyncDir, ok.error());
  }
  return {};
}

}  // namespace quorlet::node::net
