// The local socket's messages, shared by the execution daemon's server and
// the network daemon's client so both ends frame and read them alike: a
// 4-byte big-endian body length, then one map in deterministic CBOR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "wire/value.h"

namespace quorlet::node::ipc {

inline constexpr size_t kPrefixSize = 4;
// The socket is private to the two daemons, so its bound is not that of a
// transport message: any trust line a relay frame can carry fits in one
// "trust.apply".
inline constexpr size_t kMaxBodySize = 262144;
// Request ids the server takes: the integers a JSON number keeps exactly.
inline constexpr uint64_t kMaxRequestID = (uint64_t{1} << 53) - 1;

// An encoded body longer than the bound it is held to.
inline const base::Error kErrBodyTooLarge{"ipc: message exceeds limit"};

// One frame, prefix and body in one buffer, so it goes out in one write.
// Fails with the encoder's error or, before allocating, kErrBodyTooLarge
// when the body would exceed `max_body`. The caller zeroes the frame once
// written; no other copy of the body is left behind.
base::Result<base::Bytes> EncodeFrame(const wire::Value& message,
                                      size_t max_body = kMaxBodySize);

// The body length a prefix announces; nothing for 0 or above kMaxBodySize.
std::optional<size_t> BodyLength(std::span<const uint8_t, kPrefixSize> prefix);

// Decodes a body; anything but one deterministic CBOR item is refused.
base::Result<wire::Value> DecodeBody(base::ByteView body);

// {"id": id, "t": kind, "d": data}.
wire::Value RequestMessage(uint64_t id, std::string kind, wire::Map data);

// {"id": id, "ok": true, "r": result}.
wire::Value OkReply(uint64_t id, wire::Value result);
// {"id": id, "ok": false, "e": {"code": code}}.
wire::Value ErrorReply(uint64_t id, std::string code);

// A reply as the client reads it: every member is optional and of a loose
// kind; each caller decides what a missing one means.
struct IPCReply {
  std::optional<uint64_t> id;         // "id" when an unsigned integer
  bool ok = false;                    // "ok" when the boolean true
  std::optional<wire::Value> result;  // "r"
  std::string code;                   // "e"."code" when a map holding a text
};

// Takes the members out of a decoded reply map.
IPCReply ReadReply(wire::Map reply);

// Overwrites every byte string and text inside the value with zeros, for
// requests and replies that carried session or trust material.
void Wipe(wire::Value& value);
void Wipe(wire::Map& map);

}  // namespace quorlet::node::ipc
