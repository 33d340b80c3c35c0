// A trust line as the chain takes it in: everything that parsing works out
// and validation needs again, made once per line.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "trust/body.h"
#include "trust/entry.h"

namespace quorlet::trust {

struct ParsedLine {
  Entry entry;
  Body body;
  base::Bytes signed_bytes;  // what the entry's signature covers
  std::string hash;          // as HashParsed gives it
};

// Parse, keeping the body, the signed bytes and the hash; the same checks
// and errors.
base::Result<ParsedLine> ParseLine(std::string_view line);

}  // namespace quorlet::trust
