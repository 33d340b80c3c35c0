/*
 * Checks that the harness keeps a command apart from the host, and that the scripted runner fails
 * just as the system runner does. The harness tests look at the environment it hands out and then
 * drive one instance through input, time, two runs and a refusal. The runner test gives a real
 * shell and the fake the same calls and compares output and error text.
 */
#include "cmd/quorlet/testing/command_harness.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/quorlet/daemon_paths.h"
#include "node/platform/runner.h"

namespace quorlet::cmd {
namespace {

using testing::CommandHarness;

TEST(CommandHarnessTest, EveryPathLiesUnderTheRoot) {
  CommandHarness cli;
  const CliPaths system = DefaultCLIPaths();
  const DaemonPaths daemons = DefaultDaemonPaths();
  const CliPaths& paths = cli.Env().paths;
  const DaemonPaths& rooted = cli.Env().daemon_paths;
  // Each pair holds the harness's path first and the system's default second.
  const std::pair<std::string, std::string> cases[] = {
      {paths.config, system.config},
      {paths.state, system.state},
      {paths.settings, system.settings},
      {paths.audit, system.audit},
      {rooted.node_key, daemons.node_key},
      {rooted.net_state, daemons.net_state},
      {rooted.net_trust, daemons.net_trust},
      {rooted.exec_dir, daemons.exec_dir},
      {rooted.audit_dir, daemons.audit_dir},
      {rooted.metrics_dir, daemons.metrics_dir},
      {rooted.runtime_dir, daemons.runtime_dir},
      {rooted.socket, daemons.socket},
  };
  for (const auto& [got, system_path] : cases) {
    // Exact concatenation is required: a default of /a/b under the root /tmp/r must come out as
    // /tmp/r/a/b, not merely somewhere below the root.
    EXPECT_EQ(got, cli.Root() + system_path);
  }
}

// The steps share one harness, so their order counts: the runs that must succeed come before the
// effective user changes.
TEST(CommandHarnessTest, TheCommandSeesTheHarnessNotTheHost) {
  CommandHarness cli;
  EXPECT_EQ(cli.Env().quorlet_lang, "");
  EXPECT_EQ(cli.Env().lang, "");
  EXPECT_EQ(cli.Env().euid(), 0);
  // Standard input is the harness's: empty until a test gives it lines.
  EXPECT_FALSE(cli.Env().in->ReadLine());
  // ReadLine keeps the newline, so an empty line ("\n") can be told from the end of input, which
  // gives no value.
  cli.SetInput("y\n\n");
  EXPECT_EQ(cli.Env().in->ReadLine(), "y\n");
  EXPECT_EQ(cli.Env().in->ReadLine(), "\n");
  // A time copied at construction would now be an hour behind.
  cli.Clock().Advance(std::chrono::hours(1));
  EXPECT_EQ(cli.Env().now(), cli.Clock().Now());

  // Each run's output is its own.
  ASSERT_EQ(cli.Run({}).code, kExitOK);
  // Copied, because Out() refers to text the next run replaces. If that run only appended, the
  // comparison below would see the text twice.
  const std::string version = cli.Out();
  ASSERT_EQ(cli.Run({}).code, kExitOK);
  EXPECT_EQ(cli.Out(), version);

  // Refused before any of the daemon's files is made under the root.
  cli.SetEuid(1000);
  HandlerResult refused = cli.Run({"daemon", "exec"});
  EXPECT_EQ(refused.code, kExitUsage);
  ASSERT_TRUE(refused.err.has_value());
  EXPECT_EQ(refused.err->Text(), "this command must run as root. Use: sudo quorlet daemon exec");
  // Covers the two earlier runs as well: they must not have left files under the root either.
  EXPECT_TRUE(std::filesystem::is_empty(cli.Root()));
}

TEST(FakeRunnerTest, FailsAsTheSystemRunnerDoes) {
  const std::vector<std::string> args = {"-c", "printf x; exit 3"};
  SystemRunner real;
  testing::FakeRunner fake;
  // One reply for Run and one for Stream, each matching what the shell command does: print x and
  // exit with 3.
  fake.replies = {{"x", 3}, {"x", 3}};

  node::platform::RunResult want = real.Run(base::Context(), "sh", args);
  node::platform::RunResult got = fake.Run(base::Context(), "sh", args);
  // Stops the test here if either call succeeded, since error() below may be read only on a
  // failure.
  ASSERT_FALSE(want.status.has_value());
  ASSERT_FALSE(got.status.has_value());
  EXPECT_EQ(got.output, want.output);
  EXPECT_EQ(got.status.error().Text(), want.status.error().Text());
  EXPECT_EQ(node::platform::ExitCode(got.status.error()), 3);

  testing::StringWriter real_out;
  testing::StringWriter fake_out;
  base::Status streamed = real.Stream(base::Context(), real_out, "sh", args);
  base::Status faked = fake.Stream(base::Context(), fake_out, "sh", args);
  ASSERT_FALSE(streamed.has_value());
  ASSERT_FALSE(faked.has_value());
  // A streamed command's output reaches the writer even though the call then fails.
  EXPECT_EQ(fake_out.text, real_out.text);
  EXPECT_EQ(faked.error().Text(), streamed.error().Text());
  EXPECT_EQ(node::platform::ExitCode(faked.error()), 3);

  // The calls differ only in the flag that tells Stream from Run, and are kept in the order made.
  const std::vector<testing::RunnerCall> calls = {{"sh", args, false}, {"sh", args, true}};
  EXPECT_EQ(fake.calls, calls);
}

}  // namespace
}  // namespace quorlet::cmd
