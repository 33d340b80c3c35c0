/*
 * Copies JSON text in one pass without parsing it: each string literal is taken over whole, and
 * white space between tokens is dropped, so {"a": "b c"} becomes {"a":"b c"}.
 */
#include "node/exec/compact_json.h"

#include "sig/jcs/raw_members.h"

namespace quorlet::node::exec {

std::string CompactJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t pos = 0; pos < json.size();) {
    const char c = json[pos];
    if (c == '"') {
      const size_t start = pos;
      if (!sig::jcs::SkipString(json, pos)) pos = json.size();  // never in well-formed JSON
      out.append(json, start, pos - start);
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    ++pos;
  }
  return out;
}

}  // namespace quorlet::node::exec
