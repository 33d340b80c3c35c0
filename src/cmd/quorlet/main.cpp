// quorlet: the command line, and both daemons behind `quorlet daemon`.
#include <string>
#include <vector>

#include "cmd/quorlet/builtin_endpoints.h"
#include "cmd/quorlet/process.h"

int main(int argc, char** argv) {
  return quorlet::cmd::Main(std::vector<std::string>(argv + 1, argv + argc), {},
                            quorlet::cmd::BuiltinEndpoints());
}
