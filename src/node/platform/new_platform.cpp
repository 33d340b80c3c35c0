/*
 * Builds the platform from options: each With function returns a setter for one field of
 * PlatformOptions, and New runs the setters, fills what is still null with the real implementation
 * and hands the three parts to LinuxPlatform.
 */
#include <memory>

#include "node/platform/linux_platform.h"
#include "node/platform/osfs.h"

namespace quorlet::node::platform {

Option WithRunner(std::shared_ptr<Runner> runner) {
  // The captured pointer is copied, not moved, so one Option can be applied to several New calls.
  return [runner = std::move(runner)](PlatformOptions& o) { o.runner = runner; };
}

Option WithFS(std::shared_ptr<FS> fs) {
  return [fs = std::move(fs)](PlatformOptions& o) { o.fs = fs; };
}

Option WithRootDir(std::string root_dir) {
  return [root_dir = std::move(root_dir)](PlatformOptions& o) { o.root_dir = root_dir; };
}

Option WithUserLookup(std::shared_ptr<UserLookup> user_lookup) {
  return [user_lookup = std::move(user_lookup)](PlatformOptions& o) {
    o.user_lookup = user_lookup;
  };
}

std::unique_ptr<Platform> New(std::initializer_list<Option> options) {
  PlatformOptions o;
  // Options run in the order given; for the same field the last one wins.
  for (const Option& option : options) option(o);
  if (!o.runner) o.runner = std::make_shared<ExecRunner>();
  // root_dir is used only here, so it has no effect when WithFS supplied a file system.
  if (!o.fs) o.fs = std::make_shared<OSFS>(o.root_dir);
  if (!o.user_lookup) o.user_lookup = std::make_shared<OSUserLookup>();
  return std::make_unique<LinuxPlatform>(std::move(o.runner), std::move(o.fs),
                                         std::move(o.user_lookup));
}

}  // namespace quorlet::node::platform
