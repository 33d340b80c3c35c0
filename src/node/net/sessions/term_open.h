// Reading a device's terminal open: its size, the account and the command
// object, which travels on as JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "node/net/exec_client.h"
#include "wire/value.h"

namespace quorlet::node::net {

inline constexpr int kMaxJsonDepth = 16;

// The member key of a terminal size: an unsigned integer from 1 to 65,535.
std::optional<uint16_t> TermDimension(const wire::Map& data, std::string_view key);

// Nothing when "cols" or "rows" is not from 1 to 65,535 or "cmd" is not a
// JSON-safe map.
std::optional<TermOpen> ParseTermOpen(const wire::Value& data);

// The JSON text of a JSON-safe map, members sorted by name, without HTML
// escaping or a trailing line end.
std::optional<std::string> CommandJSON(const wire::Value& value);

// Whether the value has a JSON form: null, 64-bit integers, booleans,
// texts, and maps and lists of such values nested at most 16 levels deep.
bool JsonSafe(const wire::Value& value, int depth);

}  // namespace quorlet::node::net
