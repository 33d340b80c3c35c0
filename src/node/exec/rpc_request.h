// A device's request as the network daemon forwards it, and the checks of
// its parameters "p" (absent, null or a text-keyed map).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "wire/value.h"

namespace quorlet::node::exec {

// The device's request as read from the map an "rpc" carries.
struct RPCRequest {
  std::optional<wire::Value> id;  // not used here
  std::string method;             // "m"
  std::optional<wire::Value> params;  // "p"
};

// Methods that take no parameters: "p" absent, null or an empty map, else
// "trust_state".
base::Status CheckNoParams(const std::optional<wire::Value>& params);

inline constexpr int64_t kDefaultAuditListLimit = 50;
inline constexpr int64_t kMaxAuditListLimit = 200;

struct AuditListParams {
  int64_t limit = kDefaultAuditListLimit;  // 1 to 200
  std::optional<int64_t> before_seq;       // only records with a smaller sequence
};

// "limit" and "before_seq", each optional, nothing else ("trust_state").
base::Result<AuditListParams> ParseAuditListParams(const std::optional<wire::Value>& params);

}  // namespace quorlet::node::exec
