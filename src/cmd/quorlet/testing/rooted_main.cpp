// quorlet-rooted: the command line and daemons of a test host whose node
// files lie under $QUORLET_TEST_ROOT instead of the system's paths.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/quorlet/exit_codes.h"
#include "cmd/quorlet/process.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("QUORLET_TEST_ROOT");
  if (root == nullptr || root[0] != '/') {
    std::fputs("quorlet-rooted: QUORLET_TEST_ROOT must name an absolute directory\n", stderr);
    return quorlet::cmd::kExitUsage;
  }
  return quorlet::cmd::Main(std::vector<std::string>(argv + 1, argv + argc), root);
}
