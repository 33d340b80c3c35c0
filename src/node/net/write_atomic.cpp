#include "node/net/write_atomic.h"

#include "base/format.h"
#include "base/fs.h"

namespace quorlet::node::net {

base::Status WriteAtomic(std::string_view path, std::string_view data, mode_t mode,
                         std::optional<FileOwner> owner) {
  const std::string name = base::BaseName(path);
  auto replaced = ReplaceFile(path, data,
                              ReplaceOptions{.dir_mode = 0755,
                                             .temp_prefix = "." + name + ".tmp.",
                                             .mode = mode,
                                             .owner = owner});
  if (replaced) return base::Ok();
  const base::Error& cause = replaced.error().cause;
  switch (replaced.error().step) {
    case ReplaceStep::kMkdir:
      return base::Fail(base::Errorf("mkdir state dir: %w", cause));
    case ReplaceStep::kWrite:
      return base::Fail(base::Errorf("write temp %s: %w", name, cause));
    case ReplaceStep::kChmod:
      return base::Fail(base::Errorf("chmod temp %s: %w", name, cause));
    case ReplaceStep::kChown:
      return base::Fail(base::Errorf("chown temp %s: %w", name, cause));
    case ReplaceStep::kRename:
      return base::Fail(base::Errorf("rename temp %s: %w", name, cause));
    case ReplaceStep::kSyncDir:
      return base::Fail(base::Errorf("sync state dir: %w", cause));
  }
  return base::Fail(cause);
}

base::Status SaveTrust(std::string_view path, std::string_view data,
                       std::optional<FileOwner> owner) {
  return WriteAtomic(path, data, 0600, owner);
}

}  // namespace quorlet::node::net
