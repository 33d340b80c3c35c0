#include "base/format.h"
#include "base/fs.h"
#include "cmd/quorlet/daemon/net_daemon.h"

namespace quorlet::cmd {

base::Result<std::unique_ptr<trust::Chain>> LoadNetTrust(const std::string& path,
                                                         const std::string& workspace,
                                                         trust::Clock* clock) {
  auto content = base::ReadFile(base::CleanPath(path));
  if (!content) return base::Fail(base::Errorf("daemon net: read trust copy: %w", content.error()));
  auto chain = trust::Chain::New(workspace, clock);
  if (!chain) return base::Fail(base::Errorf("daemon net: trust copy: %w", chain.error()));
  if (content->empty() || content->back() != '\n') {
    return base::Fail(base::Error("daemon net: trust copy is empty or truncated"));
  }
  std::string_view rest(*content);
  rest.remove_suffix(1);
  // Every line was accepted by this daemon before, so one dated ahead of a
  // clock that went back since is no refusal.
  for (;;) {
    const size_t end = rest.find('\n');
    if (auto applied = (*chain)->ApplyStored(rest.substr(0, end)); !applied) {
      return base::Fail(base::Errorf("daemon net: trust copy: %w", applied.error()));
    }
    if (end == std::string_view::npos) return chain;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace quorlet::cmd
