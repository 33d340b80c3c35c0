// A scratch host for platform tests: a temporary root directory with an
// OSFS re-rooted under it, a recording runner and a table user lookup that
// knows root and the service account. No real command runs and nothing is
// written outside the root.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/testing/temp_dir.h"
#include "node/platform/osfs.h"
#include "node/platform/platform.h"
#include "node/platform/testing/fake_runner.h"
#include "node/platform/testing/fake_user_lookup.h"

namespace quorlet::node::platform::testing {

// The IDs the fake lookup gives the service account.
inline constexpr uid_t kServiceUID = 4201;
inline constexpr gid_t kServiceGID = 4202;

// An OSFS whose root is the temporary directory.
std::shared_ptr<OSFS> RootedFS(const base::testing::TempDir& dir);

struct FakeHost {
  FakeHost();

  base::testing::TempDir root;
  std::shared_ptr<OSFS> fs = RootedFS(root);
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  std::shared_ptr<FakeUserLookup> users = std::make_shared<FakeUserLookup>();

  // The platform over these seams; over `other_fs` instead of fs when given
  // (a FailingFS around fs, say).
  std::unique_ptr<Platform> NewPlatform(std::shared_ptr<FS> other_fs = nullptr) const;
  // An executable at host_path as root installs one: the file and every
  // directory above it below the root get mode 0755, whoever runs the test
  // owns them.
  void PlaceExecutable(std::string_view host_path) const;
  // Where a host path lies under the root.
  std::string Path(std::string_view host_path) const { return fs->Resolve(host_path); }
};

}  // namespace quorlet::node::platform::testing
