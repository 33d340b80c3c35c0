// The mounts at or under one directory, as this process's mount table
// lists them. A mount there can put another file at a name unreported by a
// watch on the directory; a mount anywhere else cannot reach its files,
// and the store's own path check (Storage::StillAtPath) finds one that
// hides the directory itself. So a change of the table costs one look at
// it, and only a change of the mounts at or under the directory counts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/result.h"

namespace quorlet::node::audit {

class MountsUnder {
 public:
  // Reads the mounts at or under the directory open as dir_fd.
  static base::Result<std::unique_ptr<MountsUnder>> Open(int dir_fd);
  // Whether the mounts at or under the directory are others than at the
  // last look; true as well when the table cannot be read.
  bool Changed();

  // Of one line of a table in the form of /proc/PID/mountinfo: the
  // mount's ID and mount point, when it is at or under `dir`; empty when it
  // is elsewhere; nullopt when the line is malformed.
  static std::optional<std::string> Entry(std::string_view line, std::string_view dir);

 private:
  MountsUnder(base::UniqueFd table, std::string dir)
      : table_(std::move(table)), dir_(std::move(dir)) {}
  // The mounts at or under the directory now; nullopt when the table
  // cannot be read.
  std::optional<std::string> Look() const;

  base::UniqueFd table_;
  // The directory's path in this process's mount namespace.
  const std::string dir_;
  std::string seen_;
};

}  // namespace quorlet::node::audit
