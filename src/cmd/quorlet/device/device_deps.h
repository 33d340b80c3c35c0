// What device approval touches: the command line's streams and catalogue,
// the effective user, the node's files, the console client made from the
// node keys, and the clock, each a member so a test can replace it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "cmd/quorlet/auth/node_deps.h"
#include "cmd/quorlet/auth/say.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/console/node_auth_client.h"
#include "cmd/quorlet/input_reader.h"
#include "cmd/quorlet/writer.h"
#include "i18n/i18n.h"
#include "node/net/node_keys.h"

namespace quorlet::cmd {

struct DeviceDeps {
  Writer* out = nullptr;
  Writer* err_out = nullptr;
  // Both questions read from this one reader.
  InputReader* in = nullptr;
  const i18n::Catalog* catalog = nullptr;
  std::function<int()> euid;
  NodePaths paths;
  std::function<std::unique_ptr<console::DeviceApproveClient>(const node::net::NodeKeys&)>
      new_client;
  std::function<base::WallTime()> now;
  // The console whose server page a refused approver is sent to, https://host;
  // it stays the build's console when QUORLET_CENTRAL_URL moves the calls.
  std::string console_url;

  template <class... Args>
  std::string Text(std::string_view key, const Args&... args) const {
    return cmd::Text(*catalog, key, args...);
  }
  template <class... Args>
  void Say(Writer& to, std::string_view key, const Args&... args) const {
    (void)cmd::Say(to, *catalog, key, args...);
  }
};

// Over the environment's streams, input, catalogue, clock and console, the
// process's own effective user and the node's files at their host paths.
// The environment must outlive the record.
DeviceDeps NewDeviceDeps(CliEnv& env);

}  // namespace quorlet::cmd
