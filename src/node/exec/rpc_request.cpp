/*
 * Checks a request's optional parameters strictly: a wrong type, an unknown member or a limit out
 * of range ends the parse with the same state failure. Both public checks first reduce the
 * parameters to a map pointer, where null means that none were given.
 */
#include "node/exec/rpc_request.h"

#include <algorithm>
#include <limits>

#include "node/exec/codes.h"

namespace quorlet::node::exec {
namespace {

// The parameter map; nullptr for absent or null, an error for anything else.
base::Result<const wire::Map*> ParamMap(const std::optional<wire::Value>& params) {
  // This null pointer is a success, so callers must test it before they use the map.
  if (!params || params->IsNull()) return nullptr;
  const wire::Map* map = params->AsMap();
  if (map == nullptr) return StateFailure();
  return map;
}

// A non-negative integer member.
base::Result<uint64_t> NonNegative(const wire::Value& value) {
  const wire::Integer* integer = value.AsInteger();
  // The argument is unsigned and may exceed int64_t, so callers bound it before they cast.
  if (integer == nullptr || integer->negative) return StateFailure();
  return integer->argument;
}

}  // namespace

base::Status CheckNoParams(const std::optional<wire::Value>& params) {
  Q_ASSIGN_OR_RETURN(const wire::Map* map, ParamMap(params));
  if (map != nullptr && !map->empty()) return StateFailure();
  return base::Ok();
}

base::Result<AuditListParams> ParseAuditListParams(const std::optional<wire::Value>& params) {
  AuditListParams parsed;
  Q_ASSIGN_OR_RETURN(const wire::Map* map, ParamMap(params));
  if (map == nullptr) return parsed;
  for (const auto& [key, value] : *map) {
    if (key == "limit") {
      Q_ASSIGN_OR_RETURN(uint64_t limit, NonNegative(value));
      if (limit < 1 || limit > static_cast<uint64_t>(kMaxAuditListLimit)) return StateFailure();
      parsed.limit = static_cast<int64_t>(limit);
    } else if (key == "before_seq") {
      Q_ASSIGN_OR_RETURN(uint64_t before, NonNegative(value));
      // Every sequence number lies far below the clamp, so nothing is lost.
      constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      // UINT64_MAX becomes INT64_MAX here; a bare cast would turn it into -1.
      parsed.before_seq = static_cast<int64_t>(std::min(before, kMax));
    } else {
      return StateFailure();
    }
  }
  return parsed;
}

}  // namespace quorlet::node::exec
