// A test host enrolled in a workspace of signed trust lines: the genesis
// by the root device, the node's add_node and one more device of the
// workspace, which the scenarios connect as and may revoke.
#pragma once

#include <string>
#include <vector>

#include "cmd/quorlet/testing/daemon_host.h"
#include "noisex/testing/test_device.h"
#include "trust/testing/chain_builder.h"
#include "trust/testing/test_keys.h"

namespace quorlet::e2e {

class Workspace {
 public:
  Workspace();

  cmd::testing::DaemonHost& Host() { return host_; }
  const std::string& Root() const { return host_.Root(); }
  const cmd::DaemonPaths& Paths() const { return host_.Paths(); }
  const node::net::NodeKeys& NodeKeys() const { return host_.Keys(); }
  // The workspace's device, as the test device that speaks for it.
  const noisex::testing::TestDevice& Device() const { return device_; }

  // Every line the workspace has, and the hash of the last.
  const std::vector<std::string>& Lines() { return host_.Chain().Lines(); }
  std::string Head();
  // A new line revoking the device; gives it.
  std::string RevokeDevice();
  // A new line adding another device; gives it.
  std::string AddSecondDevice();
  // A valid line that conflicts with the device's add_device: the same
  // sequence and predecessor, another device.
  std::string ConflictingLine();

  // The node's files as enrolment leaves them, with the relay to reach,
  // handed to the service account; both trust copies hold the first
  // `enrolled_lines` lines (all when 0).
  void Enrol(const std::string& relay_url, uid_t uid, gid_t gid, size_t enrolled_lines = 0);

 private:
  cmd::testing::DaemonHost host_;
  // The chain before the device's line.
  trust::testing::ChainBuilder before_device_;
  trust::testing::TestKey device_key_;
  noisex::testing::TestDevice device_;
};

}  // namespace quorlet::e2e
