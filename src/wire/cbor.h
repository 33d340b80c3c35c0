// Deterministic CBOR: the one encoder and the strict decoder that every
// structured message of the relay link, of device sessions and of the local
// socket is built on.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "wire/value.h"

namespace quorlet::wire {

// Lists and maps nest below this depth (the outermost item is at depth 0).
inline constexpr int kMaxDepth = 32;

// Writes the deterministic form of `value`. A result longer than a positive
// `limit` is refused; zero or less means no limit.
base::Result<base::Bytes> EncodeCBOR(const Value& value, int64_t limit);

// Reads exactly one item in deterministic form; anything else, including
// input longer than a positive `limit`, is refused.
base::Result<Value> DecodeCBOR(base::ByteView data, int64_t limit);

// One member that DecodeCBORMembers looks for, read into `*value` where the
// caller keeps it; `found` tells whether the map has it.
struct MemberSlot {
  std::string_view key;
  Value* value;
  bool found = false;
};

// Reads `data` as DecodeCBOR does, with the same checks and errors, where the
// item must be a map; its members named in `members`, which are in the map's
// key order, go to their slots and the others are dropped; the slot of an
// absent member holds null. Spares a hot reader the map it would take apart
// and the moves of its members.
base::Status DecodeCBORMembers(base::ByteView data, int64_t limit,
                               std::span<MemberSlot> members);

}  // namespace quorlet::wire
