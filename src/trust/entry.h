// One trust entry: its line form, strict parsing and its hash. A trust line
// is one signed JSON object; the chain links entries by these hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::trust {

// The signature domain of trust entries.
inline constexpr std::string_view kEntryDomain = "trust-entry";

struct Signer {
  std::string type;  // "device", "node" or "recovery"
  std::string id;
};

// A parsed trust line. Values are not judged here: that is validation's
// business.
struct Entry {
  int64_t v = 0;
  std::string ws;
  int64_t seq = 0;
  std::optional<std::string> prev;  // absent for null
  std::string ts;
  std::string kind;
  std::string body;  // the body's raw JSON text
  Signer signer;
  std::string sig;
};

// Checks and decodes one line; every failure is kTrustJson.
base::Result<Entry> Parse(std::string_view line);

// The entry hash: unpadded base64url of the SHA-256 of the line's canonical
// form, "sig" included. Parse failures pass unchanged.
base::Result<std::string> Hash(std::string_view line);

// Hash for a line that has already passed Parse.
base::Result<std::string> HashParsed(std::string_view line);

}  // namespace quorlet::trust
