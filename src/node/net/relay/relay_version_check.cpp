// The release check of a connection: at once when none succeeded since the
// daemon started, then a day after the last success, 5 min after a failure.
// The day is counted on the steady clock: a wall clock set years ahead
// and back, or stepped on, moves the next check neither way.
#include "node/net/relay/relay_client.h"

namespace quorlet::node::net {
namespace {

constexpr base::Duration kVersionCheckRetry = std::chrono::minutes(5);

}  // namespace

void Client::VersionCheckLoop(const base::Context& conn) {
  bool retry = false;
  for (;;) {
    base::Duration wait{0};
    if (retry) {
      wait = kVersionCheckRetry;
      retry = false;
    } else if (std::optional<base::SteadyTime> last = status_->LastVersionCheck()) {
      wait = std::max(base::Duration::zero(),
                      cfg_.version_check_interval - (clock_.Steady() - *last));
    }
    if (!base::Sleep(conn, clock_, wait)) return;
    base::Result<std::string> tag = cfg_.version_checker->Check(conn);
    if (!tag) {
      retry = true;
      continue;
    }
    if (!tag->empty()) status_->SetLatestVersion(*tag);
    status_->SetVersionCheckAt(clock_.Steady());
  }
}

}  // namespace quorlet::node::net
