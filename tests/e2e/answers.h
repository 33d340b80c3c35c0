// Reading the node's answers to a device: members of transport message
// data and the result of a "res".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wire/transport.h"

namespace quorlet::e2e {

// The member of a map value, or nullptr.
const wire::Value* Member(const wire::Value& value, std::string_view key);
// A text member, empty when missing or of another kind.
std::string TextOf(const wire::Value& value, std::string_view key);
std::optional<bool> FlagOf(const wire::Value& value, std::string_view key);

// The "r" of a "res" on channel 0 that answers `id` with success (checked);
// nullptr when it has none.
const wire::Value* ResultOf(const wire::TransportMessage& res, uint64_t id);

// The value as JSON, byte strings as binary values.
nlohmann::json ToJson(const wire::Value& value);

}  // namespace quorlet::e2e
