// checkpoint.json: the sequence number and hash of the log's last record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::node::audit {

struct Checkpoint {
  int64_t seq = -1;                 // -1 for an empty log
  std::optional<std::string> hash;  // absent for an empty log

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// {"v":1,"seq":...,"hash":...}: compact, no line end.
std::string MarshalCheckpoint(const Checkpoint& checkpoint);
// "trust_state" unless the text is an integers-only object of exactly the
// members v (1), seq (at least -1) and hash (string or null).
base::Result<Checkpoint> ParseCheckpoint(std::string_view text);

}  // namespace quorlet::node::audit
