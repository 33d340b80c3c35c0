// Transport messages: what travels, encrypted, inside a device session, as
// the map {"c": channel, "t": type, "d": data}. Channel 0 carries requests
// and their answers; odd channels are streams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "wire/value.h"

namespace quorlet::wire {

using TransportType = std::string;

inline constexpr std::string_view kTransportReq = "req";
inline constexpr std::string_view kTransportRes = "res";
inline constexpr std::string_view kTransportClose = "close";
inline constexpr std::string_view kTransportTermIn = "term.in";
inline constexpr std::string_view kTransportTermOut = "term.out";
inline constexpr std::string_view kTransportTermOpen = "term.open";
inline constexpr std::string_view kTransportTermResize = "term.resize";
inline constexpr std::string_view kTransportTermExit = "term.exit";
inline constexpr std::string_view kTransportMetricsSub = "metrics.sub";
inline constexpr std::string_view kTransportMetricsPt = "metrics.pt";

struct TransportMessage {
  uint64_t channel = 0;
  TransportType type;
  Value data;

  friend bool operator==(const TransportMessage&, const TransportMessage&) = default;
};

// Applies the channel and data rules of the type; at most
// kMaxTransportMessageSize bytes.
base::Result<base::Bytes> EncodeTransportMessage(const TransportMessage& msg);
base::Result<TransportMessage> DecodeTransportMessage(base::ByteView data);

}  // namespace quorlet::wire
