// The file replacement behind WriteAtomic and SaveNodeKeys: a temporary file
// created exclusively in the target's directory, given its mode (and owner)
// on the descriptor, written, flushed and renamed over the target, then the
// directory flushed. The failing step is reported so that each caller can
// give its own error text.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorlet::node::net {

struct FileOwner {
  uid_t uid;
  gid_t gid;
};

enum class ReplaceStep { kMkdir, kWrite, kChmod, kChown, kRename, kSyncDir };

struct ReplaceFailure {
  ReplaceStep step;
  base::Error cause;
};

struct ReplaceOptions {
  mode_t dir_mode;
  // The temporary name is temp_prefix followed by the Unix time in nanoseconds.
  std::string temp_prefix;
  // Set exactly on the descriptor; without it the creation mode 0600 stands,
  // narrowed by the file-creation mask.
  std::optional<mode_t> mode;
  std::optional<FileOwner> owner;
};

std::expected<void, ReplaceFailure> ReplaceFile(std::string_view path, std::string_view data,
                                                const ReplaceOptions& options);

}  // namespace quorlet::node::net
