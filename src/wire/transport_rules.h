// The channel and data rules of the transport types, one routine for both
// directions.
#pragma once

#include <cstdint>
#include <string_view>

#include "wire/value.h"

namespace quorlet::wire::internal {

bool KnownTransportType(std::string_view type);
// Whether a known type may travel on `channel`.
bool ChannelAllowed(std::string_view type, uint64_t channel);
// Whether `data` has the form the type requires.
bool DataAllowed(std::string_view type, const Value& data);

}  // namespace quorlet::wire::internal
