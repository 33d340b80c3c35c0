// `quorlet uninstall`: parses the flags, requires root, wires the host's
// seams, the terminal and the catalogue into the uninstall procedure, and
// turns its outcome into messages and an exit code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/input_reader.h"
#include "cmd/quorlet/writer.h"
#include "node/platform/fs.h"
#include "node/platform/platform.h"
#include "node/uninstall/uninstall.h"

namespace quorlet::cmd {

// The host the procedure works on.
struct HostSeams {
  std::unique_ptr<node::platform::Platform> platform;
  std::shared_ptr<node::platform::FS> fs;
};
using PlatformFactory = std::function<base::Result<HostSeams>()>;

// The host of env: the platform over env's runner, and the file system
// under env's root (the real one when the root is empty). env must outlive
// what the factory makes.
PlatformFactory HostOf(CliEnv& env);

// The dispatcher's handler: the effective user, the language, the streams,
// standard input and the host of env. Its code carries the outcome; it
// returns no error.
HandlerResult UninstallCommand(const base::Context& ctx, const std::vector<std::string>& args,
                               CliEnv& env);

// The three flags; a usage error as the parser gives it.
base::Result<node::uninstall::Options> ParseUninstallArgs(const std::vector<std::string>& args);

// The whole command on the host `factory` gives; the exit code.
int RunUninstall(const base::Context& ctx, Writer& out, Writer& err_out, int euid,
                 std::string_view language, const std::vector<std::string>& args,
                 InputReader& in, const PlatformFactory& factory);

}  // namespace quorlet::cmd
