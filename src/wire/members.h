// Readers of the members of a decoded map, shared by the message decoders:
// each fails with kErrInvalidCBOR when the member is absent or of another
// kind or size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "wire/value.h"

namespace quorlet::wire::internal {

base::Result<std::string> TextMember(const Map& m, std::string_view key);
base::Result<uint64_t> UintMember(const Map& m, std::string_view key);
base::Result<int64_t> Int64Member(const Map& m, std::string_view key);
base::Result<bool> BoolMember(const Map& m, std::string_view key);
base::Result<base::Bytes> BytesMember(const Map& m, std::string_view key);
// A byte string of exactly `size` bytes.
base::Result<base::Bytes> BytesMember(const Map& m, std::string_view key, size_t size);
base::Result<std::vector<std::string>> TextListMember(const Map& m, std::string_view key);
base::Result<std::vector<uint64_t>> UintListMember(const Map& m, std::string_view key);

}  // namespace quorlet::wire::internal
