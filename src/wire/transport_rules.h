// The channel and data rules of the transport types, one routine for both
// directions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wire/value.h"

namespace quorlet::wire::internal {

// The known transport types, each looked up once per message. One byte, so
// that the optional kind a lookup gives comes back in a register, not
// through the stack.
enum class TransportKind : uint8_t {
  kReq,
  kRes,
  kClose,
  kTermIn,
  kTermOut,
  kTermOpen,
  kTermResize,
  kTermExit,
  kMetricsSub,
  kMetricsPt,
};

// The kind of a known type; nothing for any other.
std::optional<TransportKind> KnownTransportType(std::string_view type);
// Whether a message of the kind may travel on `channel`.
bool ChannelAllowed(TransportKind kind, uint64_t channel);
// Whether `data` has the form the kind requires.
bool DataAllowed(TransportKind kind, const Value& data);

}  // namespace quorlet::wire::internal
