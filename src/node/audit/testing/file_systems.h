// Directories on each kind of file system a node's state may sit on: the
// test's own disk and, as root, a tmpfs and an overlay as a container's
// state sits on, mounted in a mount namespace of the test's own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "node/audit/testing/own_mounts.h"

namespace quorlet::node::audit::testing {

class FileSystems {
 public:
  static constexpr const char* kDisk = "disk";
  static constexpr const char* kTmpfs = "tmpfs";
  // Where an overlay's files are written through another inode, its upper
  // layer's.
  static constexpr const char* kOverlay = "overlay/merged";

  // Makes the directories below `base`.
  explicit FileSystems(const std::string& base) {
    std::filesystem::create_directories(base + "/" + kDisk);
    names_.push_back(kDisk);
    if (!OwnMounts()) return;
    std::filesystem::create_directories(base + "/" + kTmpfs);
    tmpfs_.emplace("tmpfs", base + "/" + kTmpfs, "tmpfs");
    overlay_.emplace(base + "/overlay");
    mounted_ = tmpfs_->Mounted() && overlay_->Mounted();
    names_.push_back(kTmpfs);
    names_.push_back(kOverlay);
  }

  // False when, as root, a file system could not be mounted.
  bool Mounted() const { return mounted_; }
  // Each directory, relative to `base`.
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::optional<ScopedMount> tmpfs_;
  std::optional<ScopedOverlay> overlay_;
  std::vector<std::string> names_;
  bool mounted_ = true;
};

}  // namespace quorlet::node::audit::testing
