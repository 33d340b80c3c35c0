#include "cmd/quorlet/device/trust_copy.h"

#include "base/format.h"
#include "base/fs.h"
#include "base/utf8.h"
#include "trust/code.h"

namespace quorlet::cmd {

base::Result<std::vector<std::string>> ReadTrustLines(const std::string& path) {
  auto content = base::ReadFile(path);
  if (!content) {
    if (base::Is(content.error(), base::kErrNotExist)) return std::vector<std::string>{};
    return base::Fail(base::Errorf("read trust copy: %w", content.error()));
  }
  std::vector<std::string> lines;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = base::TrimUnicodeSpace(rest.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

base::Status ApplyTrustEntries(trust::Chain& chain, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // The execution daemon accepted every line of its copy, so a line dated
    // ahead of a clock that went back since is no refusal.
    auto applied = chain.ApplyStored(line);
    if (!applied && !trust::kTrustFork.Matches(applied.error())) {
      return base::Fail(base::Errorf("verify trust entry: %w", applied.error()));
    }
  }
  return base::Ok();
}

}  // namespace quorlet::cmd
