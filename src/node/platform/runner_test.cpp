/*
 * Runs real programs, for the most part small sh scripts, through ExecRunner and RunChild and
 * checks the output, the error text and the cause behind it. Tests that cancel a run start it on a
 * second thread, wait on a fifo until the child reports, cancel from the main thread and join
 * before they read the result. The scripts end in a 30 second sleep where a kill is expected, so a
 * run that missed it would show.
 */
#include "node/platform/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/fd.h"
#include "base/testing/temp_dir.h"
#include "node/platform/child.h"
#include "node/platform/look_path.h"

namespace quorlet::node::platform {
namespace {

using base::testing::TempDir;

// Uses EXPECT because a fatal assertion needs a function that returns void; if mkfifo fails, the
// test is marked failed but goes on.
std::string Fifo(const TempDir& dir, std::string_view name) {
  std::string path = dir.Join(std::string(name));
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

// Blocks until the child has opened the fifo and written a line, so the
// test knows the child runs without sleeping for it.
std::string ReadFifo(const std::string& path) {
  // The open waits for a writer, and read gives 0 once the last writer has closed. A script's
  // `echo up > fifo` closes right after the line, so the text is complete while the script goes on
  // to its sleep.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  char buf[64];
  ssize_t n;
  while ((n = ::read(fd.Get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

TEST(ExecRunnerTest, SuccessReturnsTheOutput) {
  ExecRunner runner;
  auto result = runner.Run(base::Context(), "printf", {"%s-%s", "a", "b"});
  ASSERT_TRUE(result.status.has_value()) << result.status.error().Text();
  EXPECT_EQ(result.output, "a-b");
}

TEST(ExecRunnerTest, FailureQuotesTheOutputAndKeepsTheExitCode) {
  ExecRunner runner;
  auto result = runner.Run(base::Context(), "sh", {"-c", "printf 'oops \"x\"\\n'; exit 1"});
  EXPECT_EQ(result.output, "oops \"x\"\n");
  ASSERT_FALSE(result.status.has_value());
  const base::Error& err = result.status.error();
  // The script holds a backslash and an n, which the shell's printf turns into a newline. The
  // argument list shows the two characters unquoted, while %q turns the newline in the output back
  // into \n and escapes the quotes.
  EXPECT_EQ(err.Text(),
            "command sh [-c printf 'oops \"x\"\\n'; exit 1] failed: exit status 1 "
            "(output: \"oops \\\"x\\\"\\n\")");
  // The cause stays a separate error below the message, which is where ExitCode finds it.
  ASSERT_EQ(err.Causes().size(), 1u);
  EXPECT_EQ(err.Causes()[0].Text(), "exit status 1");
  EXPECT_EQ(ExitCode(err), 1);
}

TEST(ExecRunnerTest, FailureIsTheOneRunFailureMakes) {
  // A fake runner builds its failures with the same two functions.
  ExecRunner runner;
  const std::vector<std::string> args = {"-c", "printf x; exit 12"};
  auto result = runner.Run(base::Context(), "sh", args);
  ASSERT_FALSE(result.status.has_value());
  const base::Error made = RunFailure("sh", args, ExitStatusError(12), "x");
  EXPECT_EQ(made.Text(), result.status.error().Text());
  // Two digits, so a parse that stopped after the first would show up as 1.
  EXPECT_EQ(ExitCode(made), 12);
  // A bare cause works too, without RunFailure around it.
  EXPECT_EQ(ExitCode(ExitStatusError(1)), 1);
}

// $$ is the shell's own pid, so the child itself dies by the signal. There is then no exit status,
// and ExitCode gives none rather than a shell's usual 128 + 15 = 143.
TEST(ExecRunnerTest, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    const char* cause;
    std::optional<int> code;
  } cases[] = {
      {"exit 9", "exit status 9", 9},
      {"kill -TERM $$", "signal: terminated", std::nullopt},
      {"kill -KILL $$", "signal: killed", std::nullopt},
  };
  ExecRunner runner;
  for (const auto& c : cases) {
    auto result = runner.Run(base::Context(), "sh", {"-c", c.script});
    ASSERT_FALSE(result.status.has_value()) << c.script;
    ASSERT_EQ(result.status.error().Causes().size(), 1u);
    EXPECT_EQ(result.status.error().Causes()[0].Text(), c.cause) << c.script;
    EXPECT_EQ(ExitCode(result.status.error()), c.code) << c.script;
  }
}

TEST(ExecRunnerTest, MissingProgramFailsWithTheLookup) {
  ExecRunner runner;
  auto result = runner.Run(base::Context(), "quorlet-no-such-program", {"x"});
  EXPECT_EQ(result.output, "");
  ASSERT_FALSE(result.status.has_value());
  const base::Error& err = result.status.error();
  EXPECT_EQ(err.Text(),
            "command quorlet-no-such-program [x] failed: exec: \"quorlet-no-such-program\": "
            "executable file not found in $PATH (output: \"\")");
  EXPECT_TRUE(base::Is(err, kErrNotFound));
  EXPECT_EQ(ExitCode(err), std::nullopt);

  // A name with a slash is not searched for in PATH; it fails when it is executed, so the cause is
  // kErrNotExist and not kErrNotFound.
  auto by_path = runner.Run(base::Context(), "/nonexistent/quorlet-prog", {});
  ASSERT_FALSE(by_path.status.has_value());
  EXPECT_EQ(by_path.status.error().Text(),
            "command /nonexistent/quorlet-prog [] failed: fork/exec /nonexistent/quorlet-prog: "
            "no such file or directory (output: \"\")");
  EXPECT_TRUE(base::Is(by_path.status.error(), base::kErrNotExist));
}

// The order can be kept because both streams share one channel; with a pipe for each, a reader
// could not tell whether b came before c.
TEST(ExecRunnerTest, OutputStreamsKeepTheirWriteOrder) {
  ExecRunner runner;
  auto result = runner.Run(base::Context(), "sh",
                           {"-c", "echo a; echo b >&2; echo c; echo d >&2; printf e >&2"});
  ASSERT_TRUE(result.status.has_value());
  EXPECT_EQ(result.output, "a\nb\nc\nd\ne");
}

TEST(ExecRunnerTest, StandardInputIsTheNullDevice) {
  ExecRunner runner;
  // readlink inherits the shell's descriptor 0 and so names what the child was given. cat then
  // meets the end of input at once and adds nothing.
  auto result = runner.Run(base::Context(), "sh", {"-c", "readlink /proc/self/fd/0; cat"});
  ASSERT_TRUE(result.status.has_value());
  EXPECT_EQ(result.output, "/dev/null\n");
}

// The input arrives whole on standard input, also past a pipe's buffer.
TEST(RunChildTest, GivenInputAndStandardOutputAlone) {
  // 200 KiB is more than the 64 KiB a Linux pipe holds by default. cat writes while it still
  // reads, so a parent that sent all the input before reading any output could end up waiting for
  // cat while cat waits for it.
  const std::string big(200 * 1024, 'x');
  struct Case {
    std::string input;
    bool stdout_only;
    std::string want;
  };
  // The script writes "err" to standard error before cat starts, so the line leads the output
  // where both streams are collected and is absent with stdout_only.
  const std::vector<Case> cases = {
      {"tok en", true, "tok en"},
      {"tok", false, "err\ntok"},
      {big, true, big},
  };
  for (const auto& c : cases) {
    std::string out;
    auto status = RunChild(
        base::Context(), "sh", {"-c", "echo err >&2; cat"},
        [&out](std::string_view chunk) {
          out.append(chunk);
          return base::Ok();
        },
        {.input = c.input, .stdout_only = c.stdout_only});
    ASSERT_TRUE(status.has_value()) << status.error().Text();
    // The size tells the cases apart (6, 3 and 204800) without printing the big input again.
    EXPECT_EQ(out, c.want) << c.input.size();
  }
}

TEST(RunChildTest, LimitKillsTheChild) {
  std::string out;
  // exec puts sleep in the shell's place, so the child that the limit has to kill is the sleep
  // itself. The 300 ms must be enough for the shell to start and write its line.
  auto status = RunChild(
      base::Context(), "sh", {"-c", "echo before; exec sleep 30"},
      [&out](std::string_view chunk) {
        out.append(chunk);
        return base::Ok();
      },
      {.limit = std::chrono::milliseconds(300)});
  ASSERT_FALSE(status.has_value());
  // The error has to carry the deadline, which tells a run over its limit from a child that died
  // by a signal for another reason.
  EXPECT_TRUE(base::Is(status.error(), base::kDeadlineExceeded)) << status.error().Text();
  EXPECT_EQ(out, "before\n");
}

TEST(ExecRunnerTest, CancellationKillsTheChildAndKeepsItsOutput) {
  TempDir dir;
  std::string started = Fifo(dir, "started");
  auto [ctx, cancel] = base::WithCancel(base::Context());
  ExecRunner runner;
  RunResult result;
  // The init-capture gives the thread its own ctx: the name is a structured binding, which lambdas
  // could not capture before C++20.
  std::thread run([&, ctx = ctx] {
    result = runner.Run(ctx, "sh", {"-c", "echo before; echo up > " + started + "; exec sleep 30"});
  });
  // A cancel before the start would leave nothing to kill. Once "up" has arrived, "before" has
  // been written too, as the script echoes it first.
  EXPECT_EQ(ReadFifo(started), "up\n");
  cancel();
  // The other thread writes result, so it may be read only after the join.
  run.join();
  EXPECT_EQ(result.output, "before\n");
  ASSERT_FALSE(result.status.has_value());
  ASSERT_EQ(result.status.error().Causes().size(), 1u);
  // The shell had become the sleep and was still running, so the cause is the signal that ended
  // it; the next test has a child that exited by itself.
  EXPECT_EQ(result.status.error().Causes()[0].Text(), "signal: killed");
}

TEST(ExecRunnerTest, CancellationKillsTheWholeProcessGroup) {
  TempDir dir;
  std::string started = Fifo(dir, "started");
  std::string held = Fifo(dir, "held");
  // Open before the grandchild opens it for writing, so its end shows up as
  // a hang-up once every writer is gone.
  base::UniqueFd held_fd(::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(held_fd.Valid());

  auto [ctx, cancel] = base::WithCancel(base::Context());
  ExecRunner runner;
  RunResult result;
  // The shell ends at once; its background child keeps the output pipe
  // (and the fifo) open while it sleeps, and reports only once the shell has
  // ended (a zombie until the run reaps it), so the kill meets the child alone.
  std::thread run([&, ctx = ctx] {
    // Descriptor 3 keeps the held fifo open and passes to sleep through exec. Inside the
    // parentheses $$ is still the outer shell's pid, so grep watches that shell until its state is
    // Z and only then is "up" sent.
    result = runner.Run(ctx, "sh",
                        {"-c", "(exec 3>" + held +
                                   "; until grep -q '^State:[[:space:]]*Z' /proc/$$/status; do "
                                   "sleep 0.01; done; echo up > " +
                                   started + "; exec sleep 30) & exit 0"});
  });
  EXPECT_EQ(ReadFifo(started), "up\n");
  cancel();
  run.join();
  ASSERT_FALSE(result.status.has_value());
  // The shell itself exited with 0, so there is no signal to report and the error is the
  // context's.
  EXPECT_TRUE(base::Is(result.status.error(), base::kCanceled))
      << result.status.error().Text();

  // The grandchild is gone: the fifo's last writer has closed it. The bound
  // only turns a surviving grandchild into a failure instead of a hang.
  pollfd pfd{held_fd.Get(), POLLIN, 0};
  // Ten seconds is well below the sleep's 30, so a surviving grandchild cannot end by itself in
  // time and pass for a killed one.
  ASSERT_EQ(::poll(&pfd, 1, 10'000), 1);
  // poll reports POLLHUP although events does not list it.
  EXPECT_NE(pfd.revents & POLLHUP, 0);
}

TEST(ExecRunnerTest, EndedContextStartsNothing) {
  TempDir dir;
  std::string marker = dir.Join("marker");
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  ExecRunner runner;
  auto result = runner.Run(ctx, "touch", {marker});
  ASSERT_FALSE(result.status.has_value());
  EXPECT_TRUE(base::Is(result.status.error(), base::kCanceled));
  // touch would have created the marker, so its absence shows that the program was not run.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ExecRunnerTest, ArgumentWithNulIsRefused) {
  ExecRunner runner;
  // The length is given because a plain literal would end at the NUL. A C argument list would cut
  // the string there too, and the program would get "a" instead.
  auto result = runner.Run(base::Context(), "printf", {std::string("a\0b", 3)});
  ASSERT_FALSE(result.status.has_value());
  const std::string cause = result.status.error().Causes()[0].Text();
  // The directory where printf is found depends on the host, so the text is compared at both ends
  // and not in the middle.
  EXPECT_TRUE(cause.starts_with("fork/exec /")) << cause;
  EXPECT_TRUE(cause.ends_with("/printf: invalid argument")) << cause;
  EXPECT_EQ(result.output, "");
}

TEST(ExecRunnerTest, RootIgnoresTheCallersSearchPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  std::string probe = dir.Join("quorlet-path-probe");
  {
    // The block closes the descriptor before the run: Linux refuses to execute a file that is
    // still open for writing.
    base::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
    constexpr std::string_view kScript = "#!/bin/sh\necho hijacked\n";
    ASSERT_EQ(::write(fd.Get(), kScript.data(), kScript.size()),
              static_cast<ssize_t>(kScript.size()));
  }
  const char* old_path = std::getenv("PATH");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = old_path != nullptr ? old_path : "";
  ::setenv("PATH", (dir.Path() + ":/usr/bin:/bin").c_str(), 1);
  ExecRunner runner;
  auto hijack = runner.Run(base::Context(), "quorlet-path-probe", {});
  // Run under the same changed PATH, to show that the lookup still works and the probe alone is
  // not found.
  auto printf_run = runner.Run(base::Context(), "printf", {"ok"});
  ::setenv("PATH", saved.c_str(), 1);
  // Checked after PATH is restored, so a failing ASSERT cannot leave the change to later tests.
  EXPECT_EQ(hijack.output, "");
  ASSERT_FALSE(hijack.status.has_value());
  EXPECT_TRUE(base::Is(hijack.status.error(), kErrNotFound));
  EXPECT_EQ(printf_run.output, "ok");
}

TEST(ExecRunnerTest, ConcurrentRunsKeepTheirOwnOutput) {
  ExecRunner runner;
  // Sized before the threads start, so each writes to its own element and the vector does not
  // move.
  std::vector<RunResult> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      // With sh -c, the argument after the script becomes $0: run 3 prints "3" on both streams and
      // must get back "3\n3\n". A line from another run would show as a different digit.
      results[i] = runner.Run(base::Context(), "sh", {"-c", "echo $0; echo $0 >&2", std::to_string(i)});
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].status.has_value());
    EXPECT_EQ(results[i].output, std::to_string(i) + "\n" + std::to_string(i) + "\n");
  }
}

}  // namespace
}  // namespace quorlet::node::platform
