// A UserLookup over tables, for tests: "root" is 0 and 0; a name missing
// from its table fails as the host lookup does.
#pragma once

#include <map>
#include <string>

#include "node/platform/user_lookup.h"

namespace quorlet::node::platform::testing {

class FakeUserLookup final : public UserLookup {
 public:
  std::map<std::string, UserIDs, std::less<>> users{{"root", {0, 0}}};
  std::map<std::string, gid_t, std::less<>> groups{{"root", 0}};

  // "lookup group %s: unknown group %s" for a missing name.
  base::Result<gid_t> LookupGroup(std::string_view name) override;
  // "lookup user %s: unknown user %s" for a missing name.
  base::Result<UserIDs> LookupUser(std::string_view name) override;
};

}  // namespace quorlet::node::platform::testing
