/*
 * Lays out a node's files in a temporary directory and offers probes for the service account, file
 * modes and a daemon's socket. The constructor prepares keys and trust chain in memory; Enrol()
 * then writes them through the single-file writers, which a test can also call alone to replace
 * one file. Failed setup steps checked by Require end the process, while the probes report through
 * their return values.
 */
#include "cmd/quorlet/testing/daemon_host.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/time.h"
#include "node/platform/runner.h"

namespace quorlet::cmd::testing {

namespace {

namespace fs = std::filesystem;

// Ends the whole process instead of failing one test, so the code after a call may take the
// condition as given.
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "daemon host: %s\n", what);
    std::abort();
  }
}

// The mode is set after writing because a new file's mode depends on the umask and an existing
// file keeps its old one. The chmod also fails when the file could not be created.
void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  Require(::chmod(path.c_str(), mode) == 0, "chmod");
}

// The length is passed explicitly, so zero bytes inside the key do not cut it short.
std::string Bytes(const std::array<uint8_t, 32>& raw) {
  return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

}  // namespace

// Members are initialised in the order the class declares them, so dir_ must stay ahead of paths_,
// which is built from it.
DaemonHost::DaemonHost()
    : paths_(DaemonPathsUnder(dir_.Path())),
      root_(trust::testing::TestKey::FromLabel("daemon-host-root")),
      node_key_(trust::testing::TestKey::FromLabel("daemon-host-node")),
      chain_("ws_host", base::FromUnixSeconds(base::UnixSeconds(std::chrono::system_clock::now()))) {
  // Other accounts must reach the tree, as they reach /var/lib.
  Require(::chmod(dir_.Path().c_str(), 0755) == 0, "chmod root");
  auto keys = node::net::NewNodeKeysFromSecrets(secret::Secret(Bytes(node_key_.seed)),
                                                secret::Secret(Bytes(node_key_.x25519_private)));
  // The chain records node_key_ while the key file gets keys_; unless both give the same node ID,
  // the files would describe two different nodes.
  Require(keys.has_value() && keys->node_id == node_key_.node_id, "node keys");
  keys_ = std::move(*keys);
  // Genesis comes first: the node's entry is made in the name of the root device it introduces.
  chain_.Genesis(root_, trust::testing::TestKey::FromLabel("daemon-host-recovery"));
  chain_.AddNode(trust::testing::ByDevice(root_), node_key_);
}

node::net::State DaemonHost::State(std::vector<std::string> central_addrs) const {
  node::net::State state;
  state.node_id = keys_.node_id;
  state.workspace = chain_.workspace();
  state.central_addrs = std::move(central_addrs);
  return state;
}

void DaemonHost::Enrol(std::vector<std::string> central_addrs) {
  // As installation leaves it: readable and searchable by the service account.
  const std::string state_dir = fs::path(paths_.exec_dir).parent_path();
  fs::create_directories(state_dir);
  // Set explicitly because directory creation obeys the umask: under 0077 the directory would come
  // out as 0700.
  Require(::chmod(state_dir.c_str(), 0755) == 0, "chmod state dir");
  WriteNodeKey(keys_);
  // Both copies take the chain as it stands now. Entries added to Chain() later reach the files
  // only when they are written again.
  WriteExecTrust(chain_.File());
  WriteNetTrust(chain_.File());
  WriteState(State(std::move(central_addrs)));
  MakeRuntimeDir();
}

void DaemonHost::WriteNodeKey(const node::net::NodeKeys& keys) {
  Require(node::net::SaveNodeKeys(paths_.node_key, keys).has_value(), "save node key");
}

void DaemonHost::WriteExecTrust(const std::string& content) {
  // Made here rather than left to WriteFile, which would create the directory but not give it its
  // private mode.
  fs::create_directories(paths_.exec_dir);
  Require(::chmod(paths_.exec_dir.c_str(), 0700) == 0, "chmod exec dir");
  WriteFile(paths_.exec_dir + "/" + std::string(kExecTrustName), content, 0600);
}

void DaemonHost::WriteNetTrust(const std::string& content) {
  WriteFile(paths_.net_trust, content, 0600);
}

void DaemonHost::WriteState(const node::net::State& state) {
  WriteFile(paths_.net_state, node::net::MarshalState(state), 0644);
}

void DaemonHost::MakeRuntimeDir() {
  fs::create_directories(paths_.runtime_dir);
  Require(::chmod(paths_.runtime_dir.c_str(), 0750) == 0, "chmod runtime dir");
}

// The four paths must exist already, so the files are written first; giving them to another
// account takes root.
void DaemonHost::GiveNetFiles(uid_t uid, gid_t gid) {
  const std::string net_dir = fs::path(paths_.net_state).parent_path();
  for (const std::string& path : {net_dir, paths_.net_state, paths_.net_trust, paths_.node_key}) {
    Require(::chown(path.c_str(), uid, gid) == 0, "chown");
  }
}

bool EnsureServiceAccount() {
  // An existing account is enough without root; only creating one needs it.
  if (DefaultServiceUser()) return true;
  if (::geteuid() != 0) return false;
  // Tests run in parallel processes: another one may create the account
  // first, and then this useradd fails although the account is there.
  (void)node::platform::ExecRunner().Run(
      base::Context(), "useradd",
      {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", std::string(node::platform::kServiceAccount)});
  return DefaultServiceUser().has_value();
}

// Looks at a symbolic link itself, not at its target. The mask drops the file type and keeps the
// set-ID and sticky bits: 0100640 becomes 0640.
FileMode ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {static_cast<int>(st.st_mode & 07777), static_cast<long>(st.st_uid),
          static_cast<long>(st.st_gid)};
}

bool HangsUpOnRoot(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying one byte less than the field holds leaves the last byte of the zeroed address as the
  // terminator.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  bool hung_up = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    // Waits up to ten seconds. A read of 0 is the hang-up; a byte received, a timeout or a failed
    // connect all give false. The read runs only after poll reports the socket, so it does not
    // block.
    hung_up = ::poll(&p, 1, 10000) == 1 && ::read(fd, &byte, 1) == 0;
  }
  ::close(fd);
  return hung_up;
}

}  // namespace quorlet::cmd::testing
