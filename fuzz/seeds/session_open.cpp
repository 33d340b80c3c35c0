// A session-open object as long as the first handshake message carries.
// Its parser has no bound of its own, so there is no input past it. The
// user name is the filler.
#include <string>

#include "noisex/handshake.h"
#include "noisex/session_open.h"
#include "seed_file.h"

using quorlet::fuzz_seeds::Require;

int main(int argc, char** argv) {
  namespace noisex = quorlet::noisex;
  const std::string dir = quorlet::fuzz_seeds::Dir(argc, argv);
  const std::string at =
      quorlet::fuzz_seeds::Fit(noisex::kMaxMessage - noisex::kMinMessage1, [](size_t n) {
        return R"({"dev":"d_x","eph":"q6ur","node":"n_y","sid":"AAEC","sig":"c2ln","sx":"zc3N",)"
               R"("t":"session-open","ts":"2026-01-02T03:04:05Z","user":")" +
               std::string(n, 'u') + R"("})";
      });
  Require(noisex::ParseOpen(at).has_value(), "an object at the bound parses");
  quorlet::fuzz_seeds::Write(dir, "at_bound", at);
  return 0;
}
