// The runner of a test host: the commands that would change the host
// (systemctl and the account tools) are appended to a file in the test's
// root instead of being run, one line each, and succeed; `id` answers as
// if the account existed exactly while a recorded useradd was not undone
// by a recorded userdel; every other command runs for real.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/quorlet/cli_env.h"

namespace quorlet::cmd::testing {

// The record's name in the test's root.
inline constexpr std::string_view kHostCommandsFile = "host-commands.log";

class RecordingRunner final : public CliRunner {
 public:
  explicit RecordingRunner(std::string log_path) : log_path_(std::move(log_path)) {}

  node::platform::RunResult Run(const base::Context& ctx, std::string_view name,
                                const std::vector<std::string>& args) override;
  base::Status Stream(const base::Context& ctx, Writer& out, std::string_view name,
                      const std::vector<std::string>& args) override;

 private:
  base::Status Record(std::string_view name, const std::vector<std::string>& args);
  bool AccountRecorded();

  std::string log_path_;
  SystemRunner system_;
};

}  // namespace quorlet::cmd::testing
