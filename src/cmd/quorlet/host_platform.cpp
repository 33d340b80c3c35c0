/*
 * Assembles a platform from a runner, a file system at env.root and an account lookup. The lookup
 * is a wrapper that answers for the service account from stored IDs and passes other names to
 * OSUserLookup; it is used only if the environment carries such IDs.
 */
#include "cmd/quorlet/host_platform.h"

#include "cmd/quorlet/platform_runner.h"
#include "node/platform/osfs.h"
#include "node/platform/service_account.h"

namespace quorlet::cmd {

namespace {

namespace platform = node::platform;

// The host's accounts, the service account's IDs as the host fixes them.
class FixedServiceAccount final : public platform::UserLookup {
 public:
  explicit FixedServiceAccount(platform::UserIDs ids) : ids_(ids) {}
  base::Result<gid_t> LookupGroup(std::string_view name) override {
    // The group answer comes from the same IDs as the user answer, so the two cannot disagree.
    if (name == platform::kServiceAccount) return ids_.gid;
    return accounts_.LookupGroup(name);
  }
  base::Result<platform::UserIDs> LookupUser(std::string_view name) override {
    if (name == platform::kServiceAccount) return ids_;
    return accounts_.LookupUser(name);
  }

 private:
  platform::UserIDs ids_;
  platform::OSUserLookup accounts_;
};

}  // namespace

std::unique_ptr<platform::Platform> NewHostPlatform(const CliEnv& env) {
  std::shared_ptr<platform::UserLookup> accounts;
  // accounts stays null without fixed IDs and is handed on as null.
  if (env.service_account) accounts = std::make_shared<FixedServiceAccount>(*env.service_account);
  return platform::New({platform::WithRunner(std::make_shared<PlatformRunner>(*env.runner)),
                        platform::WithFS(std::make_shared<platform::OSFS>(env.root)),
                        platform::WithUserLookup(std::move(accounts))});
}

}  // namespace quorlet::cmd
