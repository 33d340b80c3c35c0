// Text codecs: strict unpadded base64url, base32 and hex.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace quorlet::base {

// Unpadded base64url (RFC 4648 §5).
std::string EncodeBase64URL(ByteView data);
// Strict: no padding, no white space, no standard-alphabet characters, no
// length of 1 modulo 4 and no set bits after the last byte. Each byte
// string has exactly one accepted text.
std::optional<Bytes> DecodeBase64URL(std::string_view text);

// Padded standard base64 (RFC 4648 §4).
std::string EncodeBase64Std(ByteView data);
std::optional<Bytes> DecodeBase64Std(std::string_view text);

// Base32 (RFC 4648 §6) without padding, in lower case.
std::string EncodeBase32Lower(ByteView data);

// Lower-case hex.
std::string EncodeHex(ByteView data);
// Hex of either case, an even number of digits.
std::optional<Bytes> DecodeHex(std::string_view text);

}  // namespace quorlet::base
