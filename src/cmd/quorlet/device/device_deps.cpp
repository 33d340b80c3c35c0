/*
 * Turns the command environment into the record that approval runs on, borrowing the catalogue by
 * address.
 */
#include "cmd/quorlet/device/device_deps.h"

#include <unistd.h>

namespace quorlet::cmd {

DeviceDeps NewDeviceDeps(CliEnv& env) {
  return DeviceDeps{
      .out = env.out,
      .err_out = env.err_out,
      .in = env.in,
      .catalog = &env.catalog,
      .euid = [] { return static_cast<int>(::geteuid()); },
      .paths = NodePathsUnder(env.root),
      .new_client =
          [console_url = env.endpoints.console_url, now = env.now](
              const node::net::NodeKeys& keys) -> std::unique_ptr<console::DeviceApproveClient> {
        // The closure holds the address and clock by value, so making a client later takes only
        // the node keys.
        return std::make_unique<console::NodeAuthClient>(
            console::NewNodeAuthClient(console_url, keys, now));
      },
      .now = env.now,
      .console_url = env.endpoints.console_url,
  };
}

}  // namespace quorlet::cmd
