/*
 * Replaces a file by way of a temporary one that is renamed over it. WriteAtomic makes the parent
 * directory, leaves the replacement to base::ReplaceFile and turns the step that failed into the
 * error's text; SaveTrust takes the same path with a fixed mode. The calls share no state here, so
 * only the exclusively created temporary names keep concurrent saves apart.
 */
#include "node/net/write_atomic.h"

#include <chrono>

#include "base/format.h"
#include "base/fs.h"

namespace quorlet::node::net {

base::TempFile::NameFn ClockTempName(std::string prefix) {
  // Named by the clock, but created exclusively: a concurrent save that
  // drew the same nanosecond moves on to the next number.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return [prefix = std::move(prefix), nanos](int attempt) -> base::Result<std::string> {
    // The clock was read once, when this function was made, so retries count up from a fixed
    // start: with nanos at 1000, attempt 2 gives the prefix followed by 1002.
    return prefix + std::to_string(nanos + attempt);
  };
}

base::Status WriteAtomic(std::string_view path, std::string_view data, mode_t mode,
                         std::optional<base::FileOwner> owner) {
  const std::string name = base::BaseName(path);
  // The umask still narrows 0755 for a new directory, and one that already exists keeps its mode.
  if (auto made = base::MkdirAll(base::DirName(path), 0755); !made) {
    return base::Fail(base::Errorf("mkdir state dir: %w", made.error()));
  }
  // Flushed so that a power loss never leaves an empty file under the name.
  auto replaced =
      base::ReplaceFile(path, data,
                        base::ReplaceOptions{.temp_name = ClockTempName("." + name + ".tmp."),
                                             .owner = owner,
                                             .mode = mode,
                                             .sync_file = true,
                                             .sync_dir = true});
  if (replaced) return base::Ok();
  const base::Error& cause = replaced.error().cause;
  switch (replaced.error().step) {
    case base::ReplaceStep::kChown:
      return base::Fail(base::Errorf("chown temp %s: %w", name, cause));
    case base::ReplaceStep::kChmod:
      return base::Fail(base::Errorf("chmod temp %s: %w", name, cause));
    case base::ReplaceStep::kRename:
      return base::Fail(base::Errorf("rename temp %s: %w", name, cause));
    // This flush makes the rename itself durable, so the new content may already be under the name
    // when it fails.
    case base::ReplaceStep::kSyncDir:
      return base::Fail(base::Errorf("sync state dir: %w", cause));
    // These steps share the text after the switch; their cause tells them apart, as in "write temp
    // state.json: open ...".
    case base::ReplaceStep::kOpenDir:
    case base::ReplaceStep::kCreate:
    case base::ReplaceStep::kWrite:
    case base::ReplaceStep::kSync:
    case base::ReplaceStep::kClose:
    case base::ReplaceStep::kCheck:
      break;
  }
  return base::Fail(base::Errorf("write temp %s: %w", name, cause));
}

base::Status SaveTrust(std::string_view path, std::string_view data,
                       std::optional<base::FileOwner> owner) {
  return WriteAtomic(path, data, 0600, owner);
}

}  // namespace quorlet::node::net
