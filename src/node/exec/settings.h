// settings.json: the node's default account and key expiry as the trust
// copy gives them, for the `status` command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "trust/state.h"

namespace quorlet::node::exec {

inline constexpr char kSettingsFile[] = "settings.json";

struct Settings {
  std::optional<std::string> default_user;    // "default_user"
  std::optional<std::string> key_expires_at;  // "key_expires_at", UTC whole seconds

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The node's record in the state, active or not; both members null when
// the state does not hold it.
Settings SettingsOf(const trust::State& state, std::string_view node);

// Compact JSON without a line end, members in their fixed order
// ("trust_state" when the text cannot be written).
base::Result<std::string> MarshalSettings(const Settings& settings);

}  // namespace quorlet::node::exec
