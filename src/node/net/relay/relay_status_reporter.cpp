// The status reporter of a connection: a status every StatusInterval, and
// within about 10 ms of any change of the restricted state.
#include "base/clock.h"
#include "node/net/relay/relay_client.h"

namespace quorlet::node::net {
namespace {

constexpr auto kRestrictedPoll = std::chrono::milliseconds(10);

}  // namespace

void Client::ReportStatus(const base::Context& conn, Outbox& outbox,
                          base::SteadyTime next_tick) {
  const base::Duration interval = cfg_.status_interval;
  bool remembered = false;
  while (!conn.Done()) {
    const base::SteadyTime now = clock_.Steady();
    if (now >= next_tick) {
      // Like a ticker, missed ticks are not made up.
      next_tick += interval;
      if (next_tick <= now) next_tick = now + interval;
      remembered = status_->Restricted(clock_);
      SendStatus(outbox);
      continue;
    }
    const bool restricted = status_->Restricted(clock_);
    if (restricted != remembered) SendStatus(outbox);
    remembered = restricted;
    // In real time, ending early with the connection.
    (void)base::Sleep(conn, base::SystemClock(), kRestrictedPoll);
  }
}

}  // namespace quorlet::node::net
