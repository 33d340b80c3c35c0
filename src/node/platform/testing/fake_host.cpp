#include "node/platform/testing/fake_host.h"

#include "node/platform/service_account.h"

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

}  // namespace quorlet::node::platform::testing
