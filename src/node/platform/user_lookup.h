// The account seam of the host platform: numeric IDs of users and groups.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::node::platform {

struct UserIDs {
  uid_t uid = 0;
  gid_t gid = 0;  // the primary group

  friend bool operator==(const UserIDs&, const UserIDs&) = default;
};

class UserLookup {
 public:
  virtual ~UserLookup() = default;
  virtual base::Result<gid_t> LookupGroup(std::string_view name) = 0;
  virtual base::Result<UserIDs> LookupUser(std::string_view name) = 0;
};

// The host's account files. "root" is 0 (and 0) without reading anything,
// so root's files can be owned even when the account files are unreadable.
class OSUserLookup final : public UserLookup {
 public:
  struct Files {
    std::string passwd = "/etc/passwd";
    std::string group = "/etc/group";
  };

  OSUserLookup() = default;
  // Reads other account files (a test host's).
  explicit OSUserLookup(Files files) : files_(std::move(files)) {}

  // "lookup group %s: %w", "parse gid %q: %w"
  base::Result<gid_t> LookupGroup(std::string_view name) override;
  // "lookup user %s: %w", "parse uid %q: %w", "parse gid %q: %w"
  base::Result<UserIDs> LookupUser(std::string_view name) override;

 private:
  Files files_;
};

}  // namespace quorlet::node::platform
