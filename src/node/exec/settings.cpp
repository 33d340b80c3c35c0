/*
 * Turns a node's record in the trust state into the text of settings.json. SettingsOf leaves unset
 * what the record does not give, and MarshalSettings writes an unset member as null instead of
 * dropping it.
 */
#include "node/exec/settings.h"

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "node/exec/codes.h"

namespace quorlet::node::exec {

Settings SettingsOf(const trust::State& state, std::string_view node) {
  Settings settings;
  auto it = state.nodes.find(node);
  if (it == state.nodes.end()) return settings;
  if (!it->second.default_user.empty()) settings.default_user = it->second.default_user;
  if (it->second.key_expires_at) {
    settings.key_expires_at = base::FormatRFC3339Seconds(*it->second.key_expires_at);
  }
  return settings;
}

base::Result<std::string> MarshalSettings(const Settings& settings) {
  auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json;
  json["default_user"] = text_or_null(settings.default_user);
  json["key_expires_at"] = text_or_null(settings.key_expires_at);
  // dump throws on a string that is not valid UTF-8; the caller gets a failure result instead.
  try {
    return json.dump();
  } catch (const nlohmann::json::exception&) {
    return StateFailure();
  }
}

}  // namespace quorlet::node::exec
