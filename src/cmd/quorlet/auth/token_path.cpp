/*
 * Picks the token file's place from an explicit directory, a home directory or a temporary one, in
 * that order, an empty value counting as unset. Both sources are reached through TokenPathEnv, so
 * a test can supply its own. NewDefaultTokenStore passes the shared flag on to the file store,
 * which then uses its stricter paths.
 */
#include "cmd/quorlet/auth/token_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/fs.h"
#include "cmd/quorlet/auth/keyring_store.h"

namespace quorlet::cmd {
namespace {

std::string AccountHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user is no error to getpwuid_r: it returns 0 and leaves `found` null.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  // pw_dir points into `buffer`, so it is copied out before that goes.
  return found->pw_dir;
}

}  // namespace

TokenPathEnv SystemTokenPathEnv() {
  return {
      .getenv =
          [](const char* name) {
            const char* value = std::getenv(name);
            return value == nullptr ? std::string() : std::string(value);
          },
      .account_home = AccountHome,
  };
}

TokenPath DefaultTokenPath(const TokenPathEnv& env) {
  if (std::string dir = env.getenv("QUORLET_CONFIG_DIR"); !dir.empty()) {
    return {base::CleanPath(dir + "/token")};
  }
  std::string home = env.getenv("HOME");
  if (home.empty()) home = env.account_home();
  if (!home.empty()) return {base::CleanPath(home + "/.config/quorlet/token")};
  std::string tmp = env.getenv("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  return {base::CleanPath(tmp + "/.quorlet/token"), true};
}

std::unique_ptr<TokenStore> NewDefaultTokenStore() {
  TokenPath path = DefaultTokenPath();
  return std::make_unique<OSKeyringStore>(FileTokenStore(path.path, path.shared_dir));
}

}  // namespace quorlet::cmd
