// The reference beside the device session: the host's OpenSSH, an sshd on
// a free loopback port with its own host key and configuration in a
// scratch directory, and one Ed25519 user key it accepts for root.
#pragma once

#include <memory>

#include "base/result.h"
#include "base/testing/temp_dir.h"
#include "cmd/quorlet/testing/child_process.h"

namespace quorlet::bench {

class SshReference {
 public:
  // Whether sshd, ssh and ssh-keygen are installed.
  static bool Installed();
  // Needs root: sshd logs in no one else. Makes sshd's privilege
  // separation directory when it is missing.
  static base::Result<std::unique_ptr<SshReference>> Start();

  // `ssh root@127.0.0.1 true`, which must exit 0.
  base::Status RunTrue() const;

 private:
  SshReference() = default;

  base::testing::TempDir dir_;
  int port_ = 0;
  std::unique_ptr<cmd::testing::ChildProcess> sshd_;
};

}  // namespace quorlet::bench
