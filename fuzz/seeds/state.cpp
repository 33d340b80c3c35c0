// A state file as large as the daemon reads one. The bound is the file
// read's, before the parser, so there is no input past it. The node name is
// the filler.
#include <string>

#include "node/net/state.h"
#include "seed_file.h"

using quorlet::fuzz_seeds::Require;
namespace net = quorlet::node::net;

int main(int argc, char** argv) {
  const std::string dir = quorlet::fuzz_seeds::Dir(argc, argv);
  const std::string at = quorlet::fuzz_seeds::Fit(net::kMaxStateFileBytes, [](size_t n) {
    net::State state;
    state.node_id = "n_eh7ddx5bksrgcytl7bkai36se4";
    state.workspace = "w_1";
    state.central_addrs = {"wss://relay.example/v1/node"};
    state.last_sync = "2026-12-14T14:43:26Z";
    state.connected = state.connection_known = true;
    state.node_name = std::string(n, 'n');
    state.trust_seq = 7;
    state.trust_head = "aGVhZA";
    return net::MarshalState(state);
  });
  Require(net::ParseState(at).has_value(), "a state file at the bound parses");
  quorlet::fuzz_seeds::Write(dir, "at_bound", at);
  return 0;
}
