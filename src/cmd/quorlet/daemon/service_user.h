// The service account the network daemon runs as.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "base/result.h"
#include "node/platform/service_account.h"

namespace quorlet::cmd {

struct ServiceUser {
  uid_t uid;
  gid_t gid;  // its primary group
};

// Looks the service account up in the system's user database.
base::Result<ServiceUser> DefaultServiceUser();

// The same for another account name.
base::Result<ServiceUser> LookupServiceUser(std::string_view name);

}  // namespace quorlet::cmd
