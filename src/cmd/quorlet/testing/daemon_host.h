// A node's files laid out under a test's own root, as enrolment leaves
// them: the node key, both trust copies (genesis and the node's add_node)
// and the state file, plus the exec unit's runtime directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "cmd/quorlet/daemon_paths.h"
#include "cmd/quorlet/daemon/service_user.h"
#include "node/net/node_keys.h"
#include "node/net/state.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::cmd::testing {

class DaemonHost {
 public:
  // The chain's entries are dated now, so the node key is valid.
  DaemonHost();

  const DaemonPaths& Paths() const { return paths_; }
  const std::string& Root() const { return dir_.Path(); }
  trust::testing::ChainBuilder& Chain() { return chain_; }
  const trust::testing::TestKey& RootKey() const { return root_; }
  const node::net::NodeKeys& Keys() const { return keys_; }
  // The state file's record for this node and workspace.
  node::net::State State(std::vector<std::string> central_addrs = {}) const;

  // Everything: node key, both trust copies of the chain, state, runtime
  // directory (root, 0750).
  void Enrol(std::vector<std::string> central_addrs = {});
  void WriteNodeKey(const node::net::NodeKeys& keys);
  // exec/trust.jsonl in its store (directory 0700, file 0600).
  void WriteExecTrust(const std::string& content);
  void WriteNetTrust(const std::string& content);
  void WriteState(const node::net::State& state);
  void MakeRuntimeDir();
  // The net directory and its files, and the node key, become the
  // account's, as enrolment leaves them for the network daemon.
  void GiveNetFiles(uid_t uid, gid_t gid);

 private:
  base::testing::TempDir dir_;
  DaemonPaths paths_;
  trust::testing::TestKey root_;
  trust::testing::TestKey node_key_;
  trust::testing::ChainBuilder chain_;
  node::net::NodeKeys keys_;
};

// The service account, created as a system account when it is missing
// (root only); false when it cannot be had.
bool EnsureServiceAccount();

// The file's permission bits, owner and group; -1s when it is missing.
struct FileMode {
  int mode = -1;
  long uid = -1;
  long gid = -1;
};
FileMode ModeOf(const std::string& path);

// Connects to the socket as this process's user (root) and tells whether
// the daemon hung up on it without an answer. A daemon accepts only once
// the socket has its owner and mode, so a hang-up also shows they are set.
bool HangsUpOnRoot(const std::string& socket_path);

}  // namespace quorlet::cmd::testing
