/*
 * Turns the host's machine ID into its hash: MachineHash gets the ID from the first usable file
 * through ReadMachineID and passes it to CalculateMachineHash.
 */
#include "node/platform/machine_hash.h"

#include "base/codec.h"
#include "base/format.h"
#include "base/utf8.h"
#include "crypto/hash.h"
#include "node/platform/errors.h"
#include "node/platform/linux_platform.h"
#include "node/platform/paths/host_paths.h"

namespace quorlet::node::platform {

base::Result<std::string> CalculateMachineHash(std::string_view machine_id) {
  const std::string_view id = base::TrimUnicodeSpace(machine_id);
  if (id.empty()) return base::Fail(base::Errorf("%w: machine ID is empty", kErrMachineIDNotFound));
  // The prefix is part of the hashed input, so changing it changes the hash of every host.
  const std::string input = std::string("quorlet-machine-v1|").append(id);
  return base::EncodeBase64URL(crypto::Sha256(base::AsBytes(input)));
}

base::Result<std::string> LinuxPlatform::ReadMachineID() {
  for (std::string_view path : {kMachineIDPath, kMachineIDFallbackPath}) {
    auto content = fs_->ReadFile(std::string(path));
    // An unreadable file and a blank one are treated alike: the next path is tried, and the read
    // error is dropped.
    if (!content) continue;
    const std::string_view id = base::TrimUnicodeSpace(*content);
    if (!id.empty()) return std::string(id);
  }
  return base::Fail(
      base::Errorf("%w: unable to read /etc/machine-id or fallback", kErrMachineIDNotFound));
}

base::Result<std::string> LinuxPlatform::MachineHash(const base::Context&) {
  Q_ASSIGN_OR_RETURN(std::string id, ReadMachineID());
  return CalculateMachineHash(id);
}

}  // namespace quorlet::node::platform
