// An error answer that fills the window its reader reads, and one a byte
// longer, which the window cuts short. Its message is the filler.
#include <string>

#include "cmd/quorlet/console/answers.h"
#include "seed_file.h"

using quorlet::fuzz_seeds::Require;

namespace {

constexpr size_t kErrorWindow = 65536;

std::string ErrorAnswer(size_t size) {
  return quorlet::fuzz_seeds::Fit(size, [](size_t n) {
    return R"({"error":{"code":"trust_fork","msg_key":"errors.trust_fork","msg":")" +
           std::string(n, 'm') + R"("}})";
  });
}

}  // namespace

int main(int argc, char** argv) {
  using quorlet::cmd::console::ReadAPIError;
  const std::string dir = quorlet::fuzz_seeds::Dir(argc, argv);
  const std::string at = ErrorAnswer(kErrorWindow);
  const std::string past = ErrorAnswer(kErrorWindow + 1);
  Require(ReadAPIError(at).code == "trust_fork", "an answer filling the window is read");
  Require(ReadAPIError(past).code.empty(), "an answer past the window is not");
  quorlet::fuzz_seeds::Write(dir, "at_bound", at);
  quorlet::fuzz_seeds::Write(dir, "past_bound", past);
  return 0;
}
