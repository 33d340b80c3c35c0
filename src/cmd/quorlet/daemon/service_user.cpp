/*
 * Turns an account name into its user id and primary group id with getpwnam_r, retrying with a
 * larger buffer until the entry fits.
 */
#include "cmd/quorlet/daemon/service_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/format.h"

namespace quorlet::cmd {

base::Result<ServiceUser> LookupServiceUser(std::string_view name) {
  const std::string user(name);
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no value to suggest. The size is only a first guess: on ERANGE
  // 1024 grows to 2048, then 4096.
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    const int rc = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) {
      return base::Fail(base::Errorf("lookup service user %s: %w", user, base::Error::Errno(rc)));
    }
    // An unknown name is no error to getpwnam_r: it returns 0 and leaves the result null.
    if (found == nullptr) {
      return base::Fail(base::Errorf("lookup service user %s: %w", user,
                                     base::Errorf("unknown user %s", user)));
    }
    return ServiceUser{entry.pw_uid, entry.pw_gid};
  }
}

base::Result<ServiceUser> DefaultServiceUser() { return LookupServiceUser(node::platform::kServiceAccount); }

}  // namespace quorlet::cmd
