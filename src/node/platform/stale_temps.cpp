#include "node/platform/stale_temps.h"

#include "node/platform/temp_name.h"

namespace quorlet::node::platform {

void RemoveStaleTemps(FS& fs, const std::string& dir, std::string_view pattern) {
  auto entries = fs.ReadDir(dir);
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    // The listing's own type: a link is a link, whatever it points at.
    if (entry.type != FileType::kRegular || !IsTempName(entry.name, pattern)) continue;
    (void)fs.Remove(dir + "/" + entry.name);
  }
}

}  // namespace quorlet::node::platform
