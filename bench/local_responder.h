// The network daemon's own share of a device session open, away from the
// relay: its session manager in this process, over the trust copy and the
// execution daemon of the node the benchmark runs, answers a session_open
// and the device's Noise message 1 with message 2. On the way the session
// is admitted over the exec socket ("session.begin"), which the execution
// daemon audits.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "cmd/quorlet/clocks.h"
#include "cmd/quorlet/daemon/service_user.h"
#include "node/net/ipc_client.h"
#include "node/net/sessions/session_manager.h"
#include "node/net/sessions/testing/fake_relay.h"
#include "noisex/interfaces.h"
#include "tests/e2e/workspace.h"
#include "trust/chain.h"

namespace quorlet::bench {

class TimedAdmissions;

class LocalResponder {
 public:
  // Needs root: the exec socket takes the service account only.
  static base::Result<std::unique_ptr<LocalResponder>> Start(e2e::Workspace& workspace,
                                                             const cmd::ServiceUser& user);
  ~LocalResponder();

  // In seconds; the handshake's without the admission.
  struct Times {
    double handshake = 0;
    double admission = 0;
  };
  // Opens one session, times it up to message 2, and has the device close it.
  base::Result<Times> OpenOnce();

 private:
  explicit LocalResponder(e2e::Workspace& workspace);

  e2e::Workspace& workspace_;
  cmd::NodeClock clock_ = cmd::SystemNodeClock();
  std::unique_ptr<trust::Chain> chain_;
  std::unique_ptr<noisex::TrustReaderOf<trust::Chain>> trust_;
  std::unique_ptr<node::net::IPCClient> exec_;
  std::unique_ptr<TimedAdmissions> admissions_;
  node::net::testing::FakeRelay relay_;
  std::unique_ptr<node::net::SessionManager> manager_;
  std::function<void()> detach_;
};

}  // namespace quorlet::bench
