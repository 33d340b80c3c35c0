// The metrics side of the device sessions, which holds the metrics service
// for them: the exec service tells it when a session ends or is dropped, so
// that session's live subscriptions end too. The call comes with the
// service lock held.
#pragma once

#include "node/exec/session_key.h"

namespace quorlet::node::exec {

class MetricsHook {
 public:
  virtual ~MetricsHook() = default;
  virtual void EndSessionLocked(const SessionKey& session) = 0;
};

// A service without metrics: no session ever subscribes.
class NoMetrics final : public MetricsHook {
 public:
  void EndSessionLocked(const SessionKey&) override {}
};

}  // namespace quorlet::node::exec
