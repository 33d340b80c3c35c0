// The runtime directory that holds the exec socket, and the socket itself:
// the service unit creates the directory, the execution daemon checks it,
// hands its group to the network daemon's account and listens in it.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "node/ipc/listener.h"

namespace quorlet::node::ipc {

inline const base::Error kErrRuntimeDirectory{
    "ipc: runtime directory must be a real root-owned directory with mode 0750"};

// Checks the runtime directory and gives it the group gid. Run once at
// start, as root, before Listen.
base::Status PrepareRuntimeDirectory(int gid);

// Listens on the exec socket: owner root, group gid, mode 0660.
base::Result<std::unique_ptr<Listener>> Listen(int gid);

namespace internal {

// The same operations on another runtime directory, for tests.
base::Status PrepareRuntimeDirectoryAt(const std::string& dir, int gid);
base::Result<std::unique_ptr<Listener>> ListenAt(const std::string& dir, int gid);

}  // namespace internal
}  // namespace quorlet::node::ipc
