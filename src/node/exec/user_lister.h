// The login accounts that "users.list" reports: root and regular users
// whose shell allows a login.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorlet::node::exec {

class UserLister {
 public:
  virtual ~UserLister() = default;
  virtual base::Result<std::vector<std::string>> ListLoginUsers(const base::Context& ctx) = 0;
};

// Reads a password file; an empty path means "/etc/passwd".
class DefaultUserLister final : public UserLister {
 public:
  explicit DefaultUserLister(std::string passwd_path = "") : passwd_path_(std::move(passwd_path)) {}
  // "trust_storage" when the file cannot be read.
  base::Result<std::vector<std::string>> ListLoginUsers(const base::Context& ctx) override;

 private:
  std::string passwd_path_;
};

// The names of the login accounts in file order, duplicates kept: lines of
// at least seven fields whose UID is 0 or at least 1000 and whose shell
// passes IsLoginShell.
std::vector<std::string> ParsePasswd(std::string_view passwd);

// Not empty, not "/dev/null", and the last path element neither "nologin"
// nor "false".
bool IsLoginShell(std::string_view shell);

}  // namespace quorlet::node::exec
