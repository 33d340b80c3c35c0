// One command line run at a time against a test host: the command line's
// and the daemons' paths under a temporary root, a scripted input, the
// output and error output kept, a scripted runner, a fake clock, no language variables and
// root as the effective user until a test says otherwise. Nothing of the
// real host's paths or environment reaches the command, but for the
// console's QUORLET_CENTRAL_URL, which a test points at its fake console.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/testing/fake_clock.h"
#include "base/testing/recording_timers.h"
#include "cmd/quorlet/auth/token_store.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/testing/fake_runner.h"
#include "cmd/quorlet/testing/test_writer.h"
#include "node/platform/testing/fake_host.h"

namespace quorlet::cmd::testing {

// An input that reads as `text` and then ends.
InputReader::Source TextSource(std::string text);

class CommandHarness {
 public:
  CommandHarness();
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  // Runs one command line through the dispatcher; Out() and Err() then hold
  // what this run wrote.
  HandlerResult Run(std::vector<std::string> args);
  // The same for an account command (auth, servers, server), whose server
  // flows run on Host() with the harness's clock, effective user and
  // endpoints; their waits move the fake clock on. The PC login's poll
  // ticker runs on the fake clock (Tickers()): a test that lets it poll
  // runs the command on a thread of its own and moves the clock.
  HandlerResult RunUser(std::vector<std::string> args, const base::Context& ctx = base::Context());

  // What the commands are given, every seam already set: a test may change
  // a language variable or a path, or put a writer of its own in place.
  CliEnv& Env() { return env_; }
  FakeRunner& Runner() { return runner_; }
  base::testing::FakeClock& Clock() { return clock_; }
  void SetEuid(int euid) { euid_ = euid; }
  // What the command reads as its standard input; empty until set.
  void SetInput(std::string text);
  // The host the platform of the server flows works on; its root is Root().
  node::platform::testing::FakeHost& Host() { return host_; }
  base::testing::RecordingTimers& Tickers() { return tickers_; }
  // The PC commands keep their token in a file under the root, never in
  // the host's secret store; the links they open are only recorded.
  FileTokenStore& Tokens() { return tokens_; }
  const std::vector<std::string>& Opened() const { return opened_; }

  const std::string& Out() const { return out_.text; }
  const std::string& Err() const { return err_out_.text; }

  const std::string& Root() const { return host_.root.Path(); }
  // A path inside the root beside the command line's own.
  std::string Join(const std::string& name) const { return host_.root.Join(name); }

  // Replaces the file's content, making the missing directories above it.
  static void WriteFile(const std::string& path, std::string_view content);
  // The file's content; empty when it cannot be read.
  static std::string ReadFile(const std::string& path);

 private:
  node::platform::testing::FakeHost host_;
  StringWriter out_;
  StringWriter err_out_;
  FakeRunner runner_;
  base::testing::FakeClock clock_;
  base::testing::RecordingTimers tickers_{clock_};
  int euid_ = 0;
  std::unique_ptr<InputReader> in_;
  std::vector<base::Duration> waits_;
  FileTokenStore tokens_{host_.root.Join("home/.config/quorlet/token")};
  std::vector<std::string> opened_;
  CliEnv env_;
};

}  // namespace quorlet::cmd::testing
