/*
 * Reads the daemons' files back whole, or as a parsed state whose load failure becomes an empty
 * optional.
 */
#include "tests/e2e/node_files.h"

#include <fstream>
#include <sstream>

namespace quorlet::e2e {

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, just as an empty one does.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ExecTrustPath(const cmd::DaemonPaths& paths) {
  return paths.exec_dir + "/" + std::string(cmd::kExecTrustName);
}

std::optional<node::net::State> ReadNetState(const std::string& path) {
  auto state = node::net::LoadState(path);
  if (!state) return std::nullopt;
  return std::move(*state);
}

}  // namespace quorlet::e2e
