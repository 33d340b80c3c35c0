// One line of /etc/passwd, read strictly: exactly seven fields and plain
// unsigned decimal user and group IDs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "node/term/account.h"

namespace quorlet::node::term {

struct PasswdEntry {
  // Name, UID, GID, home and shell; no groups.
  Account account;
  // The ID fields as written, for comparing with the user database.
  std::string uid_field;
  std::string gid_field;
};

// Nothing when the line does not have exactly 7 fields or an ID field is
// not an unsigned decimal 32-bit number ("-1", "+5" and " 5" are not).
std::optional<PasswdEntry> ParsePasswdLine(std::string_view line);

}  // namespace quorlet::node::term
