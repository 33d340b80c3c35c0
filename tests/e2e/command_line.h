// One command line of the test build run as a real process, as a user at
// the server's terminal would: exactly the given environment, the given
// text on standard input, both output streams kept together.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quorlet::e2e {

struct CommandRun {
  int code = -1;        // the exit status; -1 when it did not end in time
  std::string output;   // standard output and standard error as written
};

CommandRun RunCommand(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& input = "",
                      std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace quorlet::e2e
