// Reading typed members of a JSON object read from one of the node's files:
// members are matched by exact name, a missing member or null leaves the
// field as it is, any other type is an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quorlet::node::net {

base::Status ReadMember(const nlohmann::json& object, const char* name, std::string& out);
base::Status ReadMember(const nlohmann::json& object, const char* name, bool& out);
base::Status ReadMember(const nlohmann::json& object, const char* name, int64_t& out);
base::Status ReadMember(const nlohmann::json& object, const char* name, uint64_t& out);
base::Status ReadMember(const nlohmann::json& object, const char* name,
                        std::vector<std::string>& out);

// Parses text as JSON whose top level is an object or null (null gives an
// empty object), with nothing but white space after it.
base::Result<nlohmann::json> ParseObject(std::string_view text);

}  // namespace quorlet::node::net
