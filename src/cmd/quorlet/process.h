// The process entry of the command line, shared by the shipped executable
// and the test build that places the node's files under another root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/quorlet/builtin_endpoints.h"

namespace quorlet::cmd {

struct CliEnv;

// Runs one command line and gives the exit code. `root` is empty for the
// system's own paths; tests give a directory the paths are placed under,
// and loopback endpoints.
int Main(const std::vector<std::string>& args, std::string_view root,
         const Endpoints& endpoints);

// Places the command line's and the daemons' paths of env, which must be
// the system's own, under `root`.
void PlaceUnder(std::string_view root, CliEnv& env);

}  // namespace quorlet::cmd
