/*
 * Makes each ticker before it records the period and wakes waiters, so once WaitForTickers sees n
 * periods, those n tickers exist.
 */
#include "base/testing/recording_timers.h"

namespace quorlet::base::testing {

std::unique_ptr<Ticker> RecordingTimers::NewTicker(Duration period) {
  std::unique_ptr<Ticker> ticker = timers_.NewTicker(period);
  std::lock_guard lock(mu_);
  periods_.push_back(period);
  cv_.notify_all();
  return ticker;
}

std::vector<Duration> RecordingTimers::TickerPeriods() const {
  std::lock_guard lock(mu_);
  return periods_;
}

bool RecordingTimers::WaitForTickers(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The count is tested before waiting, so tickers made earlier satisfy it.
  return cv_.wait_for(lock, limit, [&] { return periods_.size() >= n; });
}

}  // namespace quorlet::base::testing
