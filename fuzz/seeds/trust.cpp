// A genesis line as long as a transport message carries. The trust reader
// has no bound of its own, so there is no input past it. The root device's
// name is the filler.
#include <string>

#include "seed_file.h"
#include "trust/state.h"
#include "trust/testing/chain_builder.h"
#include "trust/testing/test_keys.h"
#include "trust/validate.h"
#include "wire/limits.h"

using quorlet::fuzz_seeds::Require;
using namespace quorlet::trust;
using namespace quorlet::trust::testing;

int main(int argc, char** argv) {
  const std::string dir = quorlet::fuzz_seeds::Dir(argc, argv);
  const TestKey root = TestKey::FromLabel("seed root");
  const TestKey recovery = TestKey::FromLabel("seed recovery");
  ChainBuilder builder("ws_seed");
  const std::string at =
      quorlet::fuzz_seeds::Fit(quorlet::wire::kMaxTransportMessageSize, [&](size_t n) {
        Json body = GenesisBody(root, recovery, builder.Now());
        body["root_device"]["name"] = std::string(n, 'r');
        return ChainBuilder::Seal(builder.Draft("genesis", body, ByDevice(root)), root);
      });
  State empty;
  empty.ws = builder.workspace();
  Require(Validate(at, builder.Now(), empty).has_value(), "a genesis line at the bound is valid");
  quorlet::fuzz_seeds::Write(dir, "at_bound", at);
  return 0;
}
