// The process entry of the command line, shared by the shipped executable
// and the test build that places the node's files under another root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/quorlet/builtin_endpoints.h"
#include "node/platform/user_lookup.h"

namespace quorlet::cmd {

struct CliEnv;
class CliRunner;

// What a test host puts in place of the system's own; the shipped
// executable leaves every member unset.
struct HostOverrides {
  // The directory the paths are placed under; empty for the system's.
  std::string root;
  // Runs the external commands; null for the system's runner.
  CliRunner* runner = nullptr;
  // The service account's IDs; unset: looked up by name.
  std::optional<node::platform::UserIDs> service_account;
};

// Runs one command line on the host and gives the exit code; tests give
// loopback endpoints.
int Main(const std::vector<std::string>& args, const HostOverrides& host,
         const Endpoints& endpoints);

// Places the command line's and the daemons' paths of env, which must be
// the system's own, under `root`.
void PlaceUnder(std::string_view root, CliEnv& env);

}  // namespace quorlet::cmd
