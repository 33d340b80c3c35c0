/*
 * Tells from the "last_sync" time in the network daemon's state file whether the daemon has synced
 * again after an update. ShouldVerify decides whether the file is recent enough to judge by and
 * records its sync, RefreshBaseline records a later one before the restart, and Wait then polls
 * for a sync newer than that. They share seen_, the latest sync recorded, and baseline_, the same
 * time but no later than the present.
 */
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/format.h"
#include "base/time.h"
#include "node/net/json_members.h"
#include "node/net/state.h"
#include "node/update/errors.h"
#include "node/update/health_probe.h"

namespace quorlet::node::update {

namespace {

// value / 10^digits with its fraction, trailing zeros dropped: 1500 and 3
// digits give "1.5".
std::string WithFraction(uint64_t value, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  std::string fraction = std::to_string(value % scale);
  // Restores the leading zeros lost in the remainder: 1005 with 3 digits has the remainder 5,
  // padded to "005", and gives "1.005". `digits` must be at least 1, as the remainder has at least
  // one character.
  fraction.insert(0, static_cast<size_t>(digits) - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

// A duration as hours, minutes and seconds ("1m0s", "1h2m3.5s"), or in the
// largest unit below a second ("500ms").
std::string DurationText(base::Duration d) {
  const int64_t ns = d.count();
  // Negating after the conversion to unsigned also works for the smallest int64_t, whose magnitude
  // has no signed counterpart.
  const uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string text;
  if (u == 0) {
    text = "0s";
  } else if (u < 1000) {
    text = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    text = WithFraction(u, 3) + "\u00b5s";
  } else if (u < 1000000000) {
    text = WithFraction(u, 6) + "ms";
  } else {
    const uint64_t seconds = u / 1000000000;
    // For 3723.5 s this joins 3 s and 500000000 ns into 3500000000, written "3.5s"; the 62 minutes
    // then give "2m" and "1h".
    text = WithFraction(seconds % 60 * 1000000000 + u % 1000000000, 9) + "s";
    if (const uint64_t minutes = seconds / 60; minutes > 0) {
      text = std::to_string(minutes % 60) + "m" + text;
      if (const uint64_t hours = minutes / 60; hours > 0) text = std::to_string(hours) + "h" + text;
    }
  }
  return ns < 0 ? "-" + text : text;
}

}  // namespace

std::shared_ptr<StateHealthProbe> NewStateHealthProbe(base::Clock& clock,
                                                      std::shared_ptr<platform::FS> fs,
                                                      std::string state_path,
                                                      base::Duration poll_interval,
                                                      base::Duration fresh_window) {
  return std::make_shared<StateHealthProbe>(clock, std::move(fs), std::move(state_path),
                                            poll_interval, fresh_window);
}

// Any problem with the file is no sync at all.
std::optional<base::WallTime> StateHealthProbe::ReadLastSync() const {
  auto content = fs_->ReadRegularFile(state_path_, net::kMaxStateFileBytes);
  if (!content) return std::nullopt;
  auto object = net::ParseObject(*content);
  if (!object) return std::nullopt;
  std::string last_sync;
  // The text starts out empty, so a read that leaves it unset counts as no sync, too.
  if (!net::ReadMember(*object, "last_sync", last_sync) || last_sync.empty()) {
    return std::nullopt;
  }
  return base::ParseRFC3339(last_sync);
}

// With a sync of 13:00 in the file at 12:00, seen_ is 13:00 and baseline_ 12:00: a sync of 12:01
// then counts as new, the 13:00 one does not. Taking the maximum keeps an older time from moving
// seen_ back.
void StateHealthProbe::Adopt(base::WallTime last_sync) {
  seen_ = std::max(seen_, last_sync);
  baseline_ = std::min(seen_, clock_.Now());
}

// A baseline clamped to the present must not let the old daemon's sync
// from the future, still in the file, pass for a new one.
bool StateHealthProbe::IsNewSync(base::WallTime last_sync) const {
  return last_sync > baseline_ && last_sync != seen_;
}

bool StateHealthProbe::ShouldVerify() {
  const std::optional<base::WallTime> last_sync = ReadLastSync();
  // A sync exactly fresh_window_ old still passes, as does one in the future. On refusal the
  // recorded times stay as they were.
  if (!last_sync || *last_sync < clock_.Now() - fresh_window_) return false;
  Adopt(*last_sync);
  return true;
}

// When no sync can be read, the earlier baseline stays in force.
void StateHealthProbe::RefreshBaseline() {
  if (const std::optional<base::WallTime> last_sync = ReadLastSync()) Adopt(*last_sync);
}

// Each round reads the file before it looks at the context and the deadline, so a sync that
// arrived during the last sleep still wins. A 60 s window polled at 500 ms takes 120 sleeps and
// 121 reads; a window of zero still reads once.
base::Status StateHealthProbe::Wait(const base::Context& ctx, base::Duration window) {
  const base::WallTime deadline = clock_.Now() + window;
  for (;;) {
    if (const std::optional<base::WallTime> last_sync = ReadLastSync();
        last_sync && IsNewSync(*last_sync)) {
      return base::Ok();
    }
    if (auto live = ctx.Err(); !live) {
      return base::Fail(base::Errorf("%w: waiting for auth_ok: %w", ErrPostUpdateAuth, live.error()));
    }
    if (clock_.Now() >= deadline) {
      return base::Fail(
          base::Errorf("%w: no central auth_ok within %s", ErrPostUpdateAuth, DurationText(window)));
    }
    // An ended context is reported by the next round.
    (void)base::Sleep(ctx, clock_, poll_interval_);
  }
}

}  // namespace quorlet::node::update
