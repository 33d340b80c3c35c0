// Domain-separated Ed25519 signatures over canonical JSON, the strict
// base64url text form of keys, signatures, hashes and session IDs, and the
// identifiers derived from public keys ("d_" devices, "n_" nodes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::sig {

inline const base::Error kErrUnknownDomain{"sig: unknown domain"};
inline const base::Error kErrInvalidKey{"sig: invalid key"};
inline const base::Error kErrInvalidSignature{"sig: invalid signature"};
inline const base::Error kErrInvalidEncoding{"sig: invalid encoding"};
inline const base::Error kErrInvalidID{"sig: invalid id"};

inline constexpr std::string_view kSigningPrefix = "oqhgfyi-aea-b8\n";

using PublicKey = std::array<uint8_t, 32>;

// The bytes a signature in `domain` covers: prefix, domain, "\n" and the
// signing-object form of the payload.
base::Result<base::Bytes> SigningBytes(std::string_view domain, std::string_view payload_json);

struct SignedPayload {
  base::Bytes signed_bytes;  // SigningBytes' result
  std::string canonical;     // the payload's canonical form, signature included
};

// SigningBytes and the canonical form of the whole payload from one pass.
base::Result<SignedPayload> SigningBytesAndCanonical(std::string_view domain,
                                                     std::string_view payload_json);
// Signs a JSON object with a 32-byte seed; gives the signature text.
base::Result<std::string> Sign(std::string_view domain, std::string_view payload_json,
                               base::ByteView seed);
// Ok when the signature text is valid for the payload, domain and key text.
base::Status Verify(std::string_view domain, std::string_view payload_json,
                    std::string_view public_key_text, std::string_view signature_text);
// Verify for bytes that SigningBytes has already made.
base::Status VerifySigned(base::ByteView signed_bytes, std::string_view public_key_text,
                          std::string_view signature_text);

// Unpadded base64url.
std::string Encode(base::ByteView data);
// Strict unpadded base64url; kErrInvalidEncoding otherwise.
base::Result<base::Bytes> Decode(std::string_view text);

base::Result<PublicKey> ParsePublicKey(std::string_view text);
base::Result<std::string> DeviceID(std::string_view public_key_text);
base::Result<std::string> NodeID(std::string_view public_key_text);
// Checks the form "d_"/"n_" followed by 26 characters of a–z and 2–7.
base::Status ParseID(std::string_view text);

}  // namespace quorlet::sig
