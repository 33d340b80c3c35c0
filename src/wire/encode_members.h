// Encoding a top-level map whose member values belong to the caller, so a
// message's payload is written without first being copied into a Map.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "wire/value.h"

namespace quorlet::wire::internal {

struct Member {
  std::string_view key;
  const Value* value;
};

// As EncodeCBOR of the map of `members`, whose keys must be distinct; the
// members may come in any order.
base::Result<base::Bytes> EncodeMembers(std::span<Member> members, int64_t limit);

}  // namespace quorlet::wire::internal
