/*
 * Builds the dependencies of the server commands for tests on a scratch host. FakeNodeDeps takes
 * the set from NewNodeAuthDeps and replaces seams one by one with functions that work on the fake
 * host, the fake clock and the list of waits. Those functions hold plain pointers, so the host,
 * clock and list must outlive the returned NodeDeps. NodeTestHost owns them all and ties them
 * together in Deps.
 */
#include "cmd/quorlet/auth/testing/node_test_host.h"

#include <cstdlib>

#include "cmd/quorlet/auth/node_logout.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/service_account.h"
#include "node/platform/testing/files.h"

namespace quorlet::cmd::testing {

namespace platform = node::platform;

NodeDeps FakeNodeDeps(const platform::testing::FakeHost& host, const NodeTestSeams& seams,
                      const console::NodeEnrollClient& client, const i18n::Catalog& catalog,
                      Writer& out, Writer& err_out) {
  const platform::testing::FakeHost* on = &host;
  // The host's own seams, then every one that would reach the host replaced.
  NodeDeps deps = NewNodeAuthDeps(client, catalog, out, err_out, kTestConsoleURL);
  deps.euid = seams.euid;
  deps.hostname = []() -> base::Result<std::string> { return kTestHostname; };
  deps.exec_path = []() -> base::Result<std::string> { return kTestExecPath; };
  deps.platform = [on](const base::Context&) -> base::Result<std::unique_ptr<platform::Platform>> {
    return on->NewPlatform();
  };
  deps.paths = NodePaths{.key = host.Path(platform::kNodeKeyPath),
                         .state = host.Path(platform::kNetStatePath),
                         .exec_trust = host.Path(platform::kExecTrustPath),
                         .net_trust = host.Path(platform::kNetTrustPath)};
  deps.lookup_service_user = [on]() -> base::Result<ServiceUser> {
    Q_ASSIGN_OR_RETURN(platform::UserIDs ids, on->users->LookupUser(platform::kServiceAccount));
    return ServiceUser{ids.uid, ids.gid};
  };
  deps.now = [clock = seams.clock] { return clock->Now(); };
  // The wait is recorded and the clock moved even if ctx has already ended; the caller learns of
  // that from the returned error.
  deps.wait = [clock = seams.clock, waits = seams.waits](const base::Context& ctx,
                                                         base::Duration d) {
    waits->push_back(d);
    clock->Advance(d);
    return ctx.Err();
  };
  // The state path is copied into the function here, so deps.paths has to be filled in first.
  deps.notify = [state = deps.paths.state](const base::Context& ctx, std::string_view node_id) {
    return NotifySelfRemoveBestEffort(ctx, state, node_id);
  };
  deps.stop_services = [on](const base::Context& ctx) { return on->NewPlatform()->StopUnits(ctx); };
  return deps;
}

NodeTestHost::NodeTestHost() {
  platform::testing::WriteText(host.Path(platform::kMachineIDPath),
                               "0123456789abcdef0123456789abcdef\n");
  host.PlaceExecutable(kTestExecPath);
  auto en = i18n::Load("en");
  // A constructor has no result to hand back, so a catalogue that fails to load ends the test
  // program.
  if (!en) std::abort();
  catalog = std::move(*en);
}

NodeDeps NodeTestHost::Deps(const console::NodeEnrollClient& client) {
  // euid is read through `this` at each call, so a test may change it after Deps. The NodeTestHost
  // must stay where it is while the dependencies are in use.
  return FakeNodeDeps(host, {.euid = [this] { return euid; }, .clock = &clock, .waits = &waits},
                      client, catalog, out, err_out);
}

void NodeTestHost::WriteState(const node::net::State& state) const {
  platform::testing::WriteText(host.Path(platform::kNetStatePath), node::net::MarshalState(state));
}

}  // namespace quorlet::cmd::testing
