/*
 * Answers user and group lookups from two separate in-memory tables; a missing name gives an error
 * wrapping an inner one, as in "lookup user bob: unknown user bob".
 */
#include "node/platform/testing/fake_user_lookup.h"

#include "base/format.h"

namespace quorlet::node::platform::testing {

base::Result<gid_t> FakeUserLookup::LookupGroup(std::string_view name) {
  if (auto it = groups.find(name); it != groups.end()) return it->second;
  return base::Fail(
      base::Errorf("lookup group %s: %w", name, base::Errorf("unknown group %s", name)));
}

base::Result<UserIDs> FakeUserLookup::LookupUser(std::string_view name) {
  if (auto it = users.find(name); it != users.end()) return it->second;
  return base::Fail(base::Errorf("lookup user %s: %w", name, base::Errorf("unknown user %s", name)));
}

}  // namespace quorlet::node::platform::testing
