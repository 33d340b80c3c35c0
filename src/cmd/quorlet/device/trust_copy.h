// The exec trust copy replayed for one approval: the lines as the file
// holds them, offered to a fresh chain in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "trust/chain.h"

namespace quorlet::cmd {

// The non-empty lines of the file, white space trimmed, unvalidated; none
// when the file does not exist. Fails with "read trust copy: %w".
base::Result<std::vector<std::string>> ReadTrustLines(const std::string& path);

// Applies the lines in order, as lines this node accepted before: an entry
// time ahead of the clock is no refusal. A fork does not stop the replay (the chain
// keeps the evidence and marks itself forked); any other refusal fails with
// "verify trust entry: %w".
base::Status ApplyTrustEntries(trust::Chain& chain, const std::vector<std::string>& lines);

}  // namespace quorlet::cmd
