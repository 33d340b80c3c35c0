/*
 * Builds one long chain of device and node changes, then replays prefixes of it into fresh chains.
 * The constructor does the costly building once, on the first call of SharedWorkspace, and leaves
 * the clock at the builder's final time for replays to use.
 */
#include "trust_workspace.h"

#include <string>
#include <vector>

namespace quorlet::bench {

using trust::testing::ByDevice;
using trust::testing::TestKey;

// Devices added and, later, some revoked; nodes added and changed. Signed
// by the root device.
Workspace::Workspace() {
  const TestKey root = TestKey::FromLabel("root");
  builder.Genesis(root, TestKey::FromLabel("recovery"));
  std::vector<TestKey> devices;
  for (int i = 1; builder.NextSeq() <= kLongestChain; ++i) {
    builder.Advance(std::chrono::seconds(1));
    const std::string label = std::to_string(i);
    switch (i % 4) {
      case 0: {
        const TestKey node = TestKey::FromLabel("node-" + label);
        builder.AddNode(ByDevice(root), node);
        builder.Advance(std::chrono::seconds(1));
        builder.SetNode(ByDevice(root), node, trust::testing::Json{{"default_user", "deploy"}});
        break;
      }
      // Two devices are added before each revocation, so the list is never empty here. At i = 3 it
      // holds devices 1 and 2, and index 2 / 2 = 1 revokes device 2.
      case 3:
        builder.RevokeDevice(ByDevice(root), devices[devices.size() / 2]);
        devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(devices.size() / 2));
        break;
      default:
        devices.push_back(TestKey::FromLabel("device-" + label));
        builder.AddDevice(ByDevice(root), devices.back());
    }
  }
  clock.SetWall(builder.Now());
}

Workspace& SharedWorkspace() {
  static Workspace w;
  return w;
}

// n must not exceed the number of built lines. The chain is given the address of w's clock, so w
// should outlive it.
std::unique_ptr<trust::Chain> ReplayOnce(Workspace& w, size_t n, benchmark::State& state) {
  auto chain = trust::Chain::New(w.builder.workspace(), &w.clock).value();
  for (size_t i = 0; i < n; ++i) {
    if (!chain->Apply(w.builder.Lines()[i])) {
      state.SkipWithError("entry refused");
      return nullptr;
    }
  }
  return chain;
}

}  // namespace quorlet::bench
