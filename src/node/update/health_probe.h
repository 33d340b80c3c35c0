// The check after an update that the new network daemon reached the
// central service again: it writes a newer "last_sync" into its state file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "node/platform/fs.h"

namespace quorlet::node::update {

class HealthProbe {
 public:
  virtual ~HealthProbe() = default;
  // Whether the update is to be checked; asked before anything changes.
  virtual bool ShouldVerify() = 0;
  // Takes the baseline once more right before the restart: the old daemon
  // may have synced since ShouldVerify.
  virtual void RefreshBaseline() = 0;
  // Waits up to `window` for the new daemon's sync; fails wrapping
  // ErrPostUpdateAuth.
  virtual base::Status Wait(const base::Context& ctx, base::Duration window) = 0;
};

// Reads "last_sync" of the network daemon's state file. Only a node that
// synced within the fresh window is checked.
class StateHealthProbe final : public HealthProbe {
 public:
  StateHealthProbe(base::Clock& clock, std::shared_ptr<platform::FS> fs, std::string state_path,
                   base::Duration poll_interval, base::Duration fresh_window)
      : clock_(clock),
        fs_(std::move(fs)),
        state_path_(std::move(state_path)),
        poll_interval_(poll_interval),
        fresh_window_(fresh_window) {}

  // A sync exactly fresh_window old, or one in the future, counts as fresh.
  bool ShouldVerify() override;
  void RefreshBaseline() override;
  // Succeeds once the file holds a sync strictly later than the baseline.
  // The file is read once more after the deadline before the wait gives
  // up; between reads it waits poll_interval.
  base::Status Wait(const base::Context& ctx, base::Duration window) override;

 private:
  std::optional<base::WallTime> ReadLastSync() const;
  void Adopt(base::WallTime last_sync);
  bool IsNewSync(base::WallTime last_sync) const;

  base::Clock& clock_;
  std::shared_ptr<platform::FS> fs_;
  std::string state_path_;
  base::Duration poll_interval_;
  base::Duration fresh_window_;
  // The latest sync read before the restart...
  base::WallTime seen_{};
  // ...and that sync, no later than the time it was read: a sync the old
  // daemon dated ahead would otherwise outlast every sync of the new one.
  base::WallTime baseline_{};
};

std::shared_ptr<StateHealthProbe> NewStateHealthProbe(base::Clock& clock,
                                                      std::shared_ptr<platform::FS> fs,
                                                      std::string state_path,
                                                      base::Duration poll_interval,
                                                      base::Duration fresh_window);

}  // namespace quorlet::node::update
