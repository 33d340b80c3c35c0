// The exec daemon's stored trust copy, trust.jsonl: one trust line per
// line, each ended by "\n". Its first line is the pinned genesis; the copy
// also keeps the first conflicting line seen at a sequence, so a fork is
// known again after a restart.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "node/audit/storage.h"
#include "trust/chain.h"
#include "trust/clock.h"

namespace quorlet::node::exec {

inline constexpr char kTrustFile[] = "trust.jsonl";

// The lines of a stored copy: none for an absent or empty file; otherwise
// the text must end in "\n" and hold no empty line ("trust_storage").
base::Result<std::vector<std::string>> SplitTrustFile(std::string_view text);

// The file of `lines`: each in compact JSON, followed by "\n".
std::string TrustFileText(const std::vector<std::string>& lines);

// The entry hash of the stored copy's first line, which must be a genesis
// entry of sequence 0; "trust_storage" otherwise.
base::Result<std::string> PinnedGenesis(const base::Context& ctx, audit::Storage& store);

// "trust_previous" for a line of sequence 0 that is not the pinned genesis:
// another genesis for the workspace must never reach the chain, where it
// would be kept as fork evidence. Lines that do not parse pass; the chain
// refuses them itself.
base::Status CheckGenesis(std::string_view line, std::string_view genesis_hash);

// Whether `line` is the fork evidence the chain keeps for its sequence,
// which tells a stored fork line from a foreign one.
bool RetainedFork(const trust::Chain& chain, std::string_view line);

// What a copy is replayed against.
struct Pin {
  std::string workspace;
  std::string genesis_hash;
  trust::Clock* clock = nullptr;
};

// A fresh chain of the stored lines; a stored fork line is no failure, nor
// is a line dated ahead of the clock, which this daemon once accepted.
base::Result<std::unique_ptr<trust::Chain>> Replay(const Pin& pin,
                                                   const std::vector<std::string>& lines);

}  // namespace quorlet::node::exec
