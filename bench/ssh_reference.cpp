/*
 * Runs a throwaway OpenSSH server on loopback and logs in to it with the stock client, so that one
 * complete `ssh` command can be timed. Start makes the keys, picks a port, writes the
 * configuration that ties them together and returns once the server takes connections. RunTrue
 * depends on that state: it reuses the directory and port, and each call is a new client process
 * with a new connection and login.
 */
#include "ssh_reference.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/format.h"
#include "base/fs.h"
#include "node/platform/testing/files.h"

namespace quorlet::bench {
namespace {

constexpr char kSshd[] = "/usr/sbin/sshd";
constexpr char kSsh[] = "/usr/bin/ssh";
constexpr char kKeygen[] = "/usr/bin/ssh-keygen";
// sshd refuses to start without it; its service makes it at boot, so a
// machine that never ran that service has none.
constexpr char kPrivilegeSeparationDir[] = "/run/sshd";

std::vector<std::string> Env(const std::string& home) {
  return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", "HOME=" + home};
}

// Runs a program to its end; its standard error in the failure.
base::Status Run(const std::vector<std::string>& argv, const std::string& home) {
  cmd::testing::ChildProcess child(argv, Env(home));
  const std::optional<int> status = child.Wait();
  // An empty status never equals 0, so a child without an exit status fails too, reported as -1.
  if (status == 0) return base::Ok();
  return base::Fail(base::Errorf("%s exited with %d: %s", argv[0], status.value_or(-1),
                                 child.Stderr()));
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A port the kernel just handed out on 127.0.0.1, free again.
base::Result<int> FreePort() {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the kernel choose; getsockname then overwrites addr with the choice, still in
  // network byte order.
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return base::Fail(base::Errorf("free port: %w", base::Error::Errno(errno)));
  }
  return ntohs(addr.sin_port);
}

// A readiness probe: a completed connect is enough, and the connection closes on return without a
// byte sent.
bool Accepts(int port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in addr = Loopback(port);
  return fd.Valid() &&
         ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

bool SshReference::Installed() {
  for (const char* path : {kSshd, kSsh, kKeygen}) {
    if (::access(path, X_OK) != 0) return false;
  }
  return true;
}

base::Result<std::unique_ptr<SshReference>> SshReference::Start() {
  if (::geteuid() != 0) return base::Fail(base::Error("sshd needs root"));
  if (::mkdir(kPrivilegeSeparationDir, 0755) != 0 && errno != EEXIST) {
    return base::Fail(
        base::Errorf("mkdir %s: %w", kPrivilegeSeparationDir, base::Error::Errno(errno)));
  }
  std::unique_ptr<SshReference> ref(new SshReference());
  const std::string dir = ref->dir_.Path();
  const std::string host_key = dir + "/host_ed25519";
  const std::string user_key = dir + "/id_ed25519";
  for (const std::string& key : {host_key, user_key}) {
    // ssh-keygen also writes each public half beside its key, as the .pub files read below.
    Q_TRY(Run({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key}, dir));
  }
  Q_ASSIGN_OR_RETURN(ref->port_, FreePort());
  Q_ASSIGN_OR_RETURN(std::string host_pub, base::ReadFile(host_key + ".pub"));
  Q_ASSIGN_OR_RETURN(std::string user_pub, base::ReadFile(user_key + ".pub"));
  using node::platform::testing::WriteText;
  WriteText(dir + "/authorized_keys", user_pub, 0600);
  WriteText(dir + "/known_hosts", base::Format("[127.0.0.1]:%d %s", ref->port_, host_pub), 0600);
  WriteText(dir + "/sshd_config",
            base::Format("ListenAddress 127.0.0.1:%d\n"
                         "HostKey %s\n"
                         "PidFile none\n"
                         "AuthorizedKeysFile %s/authorized_keys\n"
                         "AuthenticationMethods publickey\n"
                         "PermitRootLogin prohibit-password\n"
                         "AllowUsers root\n"
                         "StrictModes no\n"
                         "UsePAM no\n",
                         ref->port_, host_key, dir),
            0600);
  // -D keeps sshd in the foreground, so the child watched here is the daemon itself; -e sends its
  // log to the standard error quoted on failure.
  ref->sshd_ = std::make_unique<cmd::testing::ChildProcess>(
      std::vector<std::string>{kSshd, "-D", "-e", "-f", dir + "/sshd_config"}, Env(dir));
  const int port = ref->port_;
  cmd::testing::ChildProcess& sshd = *ref->sshd_;
  // The wait also ends when sshd exits, so a bad configuration fails early; the second Running
  // check tells that exit from readiness.
  if (!cmd::testing::WaitUntil([&] { return Accepts(port) || !sshd.Running(); }) ||
      !sshd.Running()) {
    return base::Fail(base::Errorf("sshd did not start: %s", sshd.Stderr()));
  }
  return ref;
}

// Ignores the machine's own ssh configuration and offers just the generated key. BatchMode turns
// any prompt into a failure, which would otherwise hang the run.
base::Status SshReference::RunTrue() const {
  const std::string dir = dir_.Path();
  return Run({kSsh, "-F", "/dev/null", "-i", dir + "/id_ed25519", "-o", "IdentitiesOnly=yes",
              "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
              "UserKnownHostsFile=" + dir + "/known_hosts", "-p", std::to_string(port_),
              "root@127.0.0.1", "true"},
             dir);
}

}  // namespace quorlet::bench
