// The managed directories: their modes and owners, in the order they are
// made (parents before children).
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/platform/fs.h"

namespace quorlet::node::platform {

struct DirectorySpec {
  std::string_view path;
  mode_t mode;
  std::string_view user;
  std::string_view grp;
  // An existing directory gets its mode and owner set back to these.
  bool repair;
};

// The six rows: /etc/quorlet, /var/lib/quorlet, its net and exec
// directories, the previous executable's directory and the runtime
// directory.
const std::vector<DirectorySpec>& DirectorySpecs();

// Makes sure the parent of path exists: a missing one is created with its
// parents and set to exactly 0755 ("mkdir %s: %w", "chmod %s: %w"); an
// existing one is left alone; another Lstat failure is "inspect %s: %w".
base::Status EnsureParentTraversable(FS& fs, std::string_view path);

}  // namespace quorlet::node::platform
