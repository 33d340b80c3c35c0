/*
 * Converts the node's trust file to and from lines, one entry per line, and rebuilds a chain from
 * them. PinnedGenesis hashes the first entry, and Replay holds seq 0 entries to the hash in its
 * Pin before the chain sees them. Unusable file text is reported as a storage failure, while an
 * entry the chain refuses keeps the chain's own error.
 */
#include "node/exec/trust_copy.h"

#include "node/exec/codes.h"
#include "node/exec/compact_json.h"
#include "trust/code.h"
#include "trust/entry.h"

namespace quorlet::node::exec {

// Empty text is a valid file with no entries. "a\nb\n" gives two lines; "a\nb" fails, since a
// missing last newline means the final entry may be cut short, and "a\n\n" fails on its blank
// line.
base::Result<std::vector<std::string>> SplitTrustFile(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  if (text.back() != '\n') return StorageFailure();
  text.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.empty()) return StorageFailure();
    lines.emplace_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string TrustFileText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += CompactJSON(line);
    text += '\n';
  }
  return text;
}

base::Result<std::string> PinnedGenesis(const base::Context& ctx, audit::Storage& store) {
  auto text = store.Read(ctx, kTrustFile);
  // An unreadable, absent or empty file is an error here, although SplitTrustFile accepts empty
  // text: without a first entry there is nothing to pin.
  if (!text || !*text || (*text)->empty()) return StorageFailure();
  const std::string_view file = **text;
  const std::string_view first = file.substr(0, file.find('\n'));
  auto entry = trust::Parse(first);
  if (!entry || entry->seq != 0 || entry->kind != "genesis") return StorageFailure();
  auto hash = trust::HashParsed(first);
  if (!hash) return StorageFailure();
  return *hash;
}

base::Status CheckGenesis(std::string_view line, std::string_view genesis_hash) {
  auto entry = trust::Parse(line);
  // Lines that do not parse or have another seq pass, because this check covers the genesis alone;
  // Replay leaves them for ApplyStored to judge.
  if (!entry || entry->seq != 0) return base::Ok();
  auto hash = trust::HashParsed(line);
  if (!hash || *hash != genesis_hash) return base::Fail(trust::kTrustPrevious.Err());
  return base::Ok();
}

bool RetainedFork(const trust::Chain& chain, std::string_view line) {
  auto entry = trust::Parse(line);
  if (!entry) return false;
  auto hash = trust::HashParsed(line);
  if (!hash) return false;
  // Several entries can be kept for one seq, so the match is by hash; sharing the seq is not
  // enough.
  for (const auto& kept : chain.Evidence(entry->seq)) {
    auto kept_hash = trust::Hash(kept);
    if (kept_hash && *kept_hash == *hash) return true;
  }
  return false;
}

base::Result<std::unique_ptr<trust::Chain>> Replay(const Pin& pin,
                                                   const std::vector<std::string>& lines) {
  Q_ASSIGN_OR_RETURN(auto chain, trust::Chain::New(pin.workspace, pin.clock));
  for (const auto& line : lines) {
    Q_TRY(CheckGenesis(line, pin.genesis_hash));
    auto applied = chain->ApplyStored(line);
    // A stored file may hold both sides of a fork. If a second entry for seq 4 is refused as a
    // fork but the chain kept it as evidence, replay goes on; any other refusal ends it. The
    // evidence is looked up after ApplyStored, which has by then handled the line.
    if (!applied && !(trust::kTrustFork.Matches(applied.error()) && RetainedFork(*chain, line))) {
      return base::Fail(applied.error());
    }
  }
  return chain;
}

}  // namespace quorlet::node::exec
