/*
 * Builds a scratch host for tests: the constructor adds the service account to the lookup tables,
 * and NewPlatform hands the shared runner, file system and tables to New. Host paths pass through
 * the re-rooted file system before anything is written.
 */
#include "node/platform/testing/fake_host.h"

#include <string>
#include <vector>

#include "base/fs.h"
#include "node/platform/service_account.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform::testing {

std::shared_ptr<OSFS> RootedFS(const base::testing::TempDir& dir) {
  return std::make_shared<OSFS>(dir.Path());
}

FakeHost::FakeHost() {
  users->users.emplace(std::string(kServiceAccount), UserIDs{kServiceUID, kServiceGID});
  users->groups.emplace(std::string(kServiceAccount), kServiceGID);
}

std::unique_ptr<Platform> FakeHost::NewPlatform(std::shared_ptr<FS> other_fs) const {
  return New({WithRunner(runner), WithFS(other_fs ? std::move(other_fs) : fs),
              WithUserLookup(users)});
}

void FakeHost::PlaceExecutable(std::string_view host_path) const {
  const std::string file = base::CleanPath(host_path);
  std::vector<std::string> above;
  for (std::string dir = base::DirName(file); dir != "/" && dir != "."; dir = base::DirName(dir)) {
    above.push_back(dir);
  }
  // Outermost first, because MakeDir sets the exact mode on the last directory alone;
  // /usr/local/bin/x makes /usr, /usr/local, then /usr/local/bin.
  for (auto dir = above.rbegin(); dir != above.rend(); ++dir) MakeDir(Path(*dir), 0755);
  WriteText(Path(file), "executable", 0755);
}

}  // namespace quorlet::node::platform::testing
