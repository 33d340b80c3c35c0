/*
 * Checks the environment in three parts: messages and errors built from the catalogue, the filling
 * of unset members, and the real file and process seams. The message tests write to in-memory or
 * failing writers, so they can compare exact text, line ends included. The seam tests use a
 * temporary directory and short shell commands, and pin down error texts as well as results.
 */
#include "cmd/quorlet/cli_env.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "cmd/quorlet/print.h"
#include "cmd/quorlet/testing/test_writer.h"

namespace quorlet::cmd {
namespace {

using testing::FailingWriter;
using testing::StringWriter;

// A null writer is accepted and becomes the discarding one. The paths and seams are the host's
// own, which does no harm as the tests built on this only format and print.
CliEnv EnglishEnv(Writer* out) {
  CliEnv env;
  env.out = out;
  FillDefaults(env);
  env.catalog = *i18n::Load("en");
  return env;
}

TEST(CliEnvTest, MessagesComeFromTheCatalogueOrAreTheKey) {
  StringWriter out;
  CliEnv env = EnglishEnv(&out);
  EXPECT_EQ(env.Message("cli.status.unknown"), "unknown");
  EXPECT_EQ(env.Message("cli.no.such_key"), "cli.no.such_key");
  EXPECT_EQ(env.Format("cli.status.trust_head_value", "abc", 7), "abc (seq 7)");
  // A missing key becomes the format itself. It has no verb to take the argument, so the formatter
  // appends the unused value with its type.
  EXPECT_EQ(env.Format("cli.no.such_key", "x"), "cli.no.such_key%!(EXTRA string=x)");
  EXPECT_EQ(env.YesNo(true), "yes");
  EXPECT_EQ(env.YesNo(false), "no");

  ASSERT_TRUE(env.Print("cli.lang.saved", "en").has_value());
  // Print adds no line end to a missing key, so the expected text stops right after it;
  // PrintCatalog differs in this.
  ASSERT_TRUE(env.Print("cli.no.such_key").has_value());
  EXPECT_EQ(out.text, "CLI language set to en.\ncli.no.such_key");
}

// The writer's own error is dropped, and the caller sees only the catalogue's text for a failed
// write.
TEST(CliEnvTest, FailedPrintBecomesTheWriteOutputError) {
  FailingWriter out;
  CliEnv env = EnglishEnv(&out);
  auto printed = env.Print("cli.status.registered");
  ASSERT_FALSE(printed.has_value());
  EXPECT_EQ(printed.error().Text(), "Could not write command output.\n");
}

TEST(CliEnvTest, ErrorfWrapsOnlyThroughPercentW) {
  CliEnv env = EnglishEnv(nullptr);
  const base::Error cause("connection refused");
  // The English text holds a verb other than "%w", so the cause appears in the message but cannot
  // be found in the error afterwards.
  base::Error plain = env.Errorf("cli.update.failed", cause);
  EXPECT_EQ(plain.Text(), "Update failed: connection refused\n");
  EXPECT_FALSE(base::Is(plain, cause));
  EXPECT_EQ(env.Errorf("cli.no.such_key").Text(), "cli.no.such_key");

  // Swaps in a catalogue with a single "%w" entry, so that the same call now keeps the cause
  // findable.
  env.catalog = i18n::Catalog(
      std::map<std::string, std::string, std::less<>>{{"x.wrap", "wrapped: %w"}});
  base::Error wrapped = env.Errorf("x.wrap", cause);
  EXPECT_EQ(wrapped.Text(), "wrapped: connection refused");
  EXPECT_TRUE(base::Is(wrapped, cause));
}

// Without arguments the text is not formatted at all, so "100%s done" keeps its "%s"; with "x" the
// same entry gives "100x done".
TEST(PrintCatalogTest, MissingKeyGetsALineEndAndNoArgumentsMeansVerbatim) {
  const i18n::Catalog catalog(
      std::map<std::string, std::string, std::less<>>{{"a.percent", "100%s done\n"}});
  StringWriter out;
  PrintCatalog(out, catalog, "a.missing");
  PrintCatalog(out, catalog, "a.percent");
  PrintCatalog(out, catalog, "a.percent", "x");
  EXPECT_EQ(out.text, "a.missing\n100%s done\n100x done\n");
}

TEST(CliEnvTest, DefaultsFillOnlyWhatIsUnset) {
  StringWriter out;
  CliEnv env;
  env.out = &out;
  // Setting this one path marks the whole group as set, which is why the state path is still empty
  // below.
  env.paths.config = "/tmp/config.json";
  env.lang = "ko_KR.UTF-8";
  FillDefaults(env);
  EXPECT_EQ(env.out, &out);
  ASSERT_NE(env.err_out, nullptr);
  // The default stream reports success although it drops the text, so a command without an error
  // stream does not fail on printing.
  EXPECT_TRUE(env.err_out->Write("dropped").has_value());
  EXPECT_NE(env.fs, nullptr);
  EXPECT_NE(env.runner, nullptr);
  EXPECT_EQ(env.paths.config, "/tmp/config.json");
  EXPECT_EQ(env.paths.state, "");
  EXPECT_EQ(env.lang, "ko_KR.UTF-8");
  EXPECT_EQ(env.euid(), static_cast<int>(::geteuid()));

  CliEnv defaults;
  FillDefaults(defaults);
  EXPECT_EQ(defaults.paths.config, "/etc/quorlet/config.json");
  EXPECT_EQ(defaults.paths.state, "/var/lib/quorlet/net/state.json");
  EXPECT_EQ(defaults.paths.settings, "/var/lib/quorlet/exec/settings.json");
  EXPECT_EQ(defaults.paths.audit, "/var/lib/quorlet/exec/audit");
}

TEST(OsFileSystemTest, OperationsAndTheirErrors) {
  base::testing::TempDir dir;
  OsFileSystem fs;
  const std::string file = dir.Join("a/b/file");
  // A fixed name is enough here because each successful rename uses up the temporary file and
  // frees the name for the next call.
  auto temp_name = [](int) -> base::Result<std::string> { return std::string(".file.tmp"); };
  const base::ReplaceOptions options{.temp_name = temp_name};
  ASSERT_TRUE(fs.MkdirAll(dir.Join("a/b"), 0755).has_value());
  ASSERT_TRUE(fs.ReplaceFile(file, "one", options).has_value());
  // The second text is shorter than the first, so leftover bytes would show: writing over "one" in
  // place without truncating would give "2ne".
  ASSERT_TRUE(fs.ReplaceFile(file, "2", options).has_value());
  EXPECT_EQ(fs.ReadFile(file), "2");
  auto st = fs.Lstat(file);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(S_ISREG(st->st_mode));

  auto missing = fs.Lstat(dir.Join("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::kErrNotExist));
  EXPECT_EQ(missing.error().Text(), "lstat " + dir.Join("none") + ": no such file or directory");

  // A file cannot replace a directory.
  auto renamed = fs.ReplaceFile(dir.Join("a/b"), "x", options);
  ASSERT_FALSE(renamed.has_value());
  // The step tells where the replacement stopped. The temporary file lies beside the target, so
  // for a/b it is a/.file.tmp, not a file inside a/b.
  EXPECT_EQ(renamed.error().step, base::ReplaceStep::kRename);
  EXPECT_EQ(renamed.error().cause.Text(),
            "rename " + dir.Join("a/.file.tmp") + " " + dir.Join("a/b") + ": is a directory");
  // This uses the same directory and temporary name as the failed rename, so a file left over from
  // that would be in its way.
  ASSERT_TRUE(fs.ReplaceFile(dir.Join("a/moved"), "3", options).has_value());

  // Removal is not recursive: the directory still holds b and moved, and the error reported is the
  // one from removing a directory.
  auto not_empty = fs.Remove(dir.Join("a"));
  ASSERT_FALSE(not_empty.has_value());
  EXPECT_EQ(not_empty.error().Text(), "remove " + dir.Join("a") + ": directory not empty");
  // From here the tree is taken down from the inside, as each directory has to be empty before its
  // turn.
  ASSERT_TRUE(fs.Remove(dir.Join("a/moved")).has_value());
  ASSERT_TRUE(fs.Remove(file).has_value());
  ASSERT_TRUE(fs.Remove(dir.Join("a/b")).has_value());
  // With nothing at the path both removal calls fail, and the error still counts as "does not
  // exist".
  auto gone = fs.Remove(dir.Join("a/b"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(base::Is(gone.error(), base::kErrNotExist));
}

TEST(SystemRunnerTest, StreamSendsOutputAsWrittenAndReturnsTheRunError) {
  SystemRunner runner;
  StringWriter out;
  // The script writes to both output streams and then fails, so one run shows that they reach the
  // same writer in order and that output sent before the failure is kept.
  auto streamed = runner.Stream(base::Context(), out, "sh", {"-c", "echo a; echo b >&2; exit 3"});
  EXPECT_EQ(out.text, "a\nb\n");
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error().Text(), "exit status 3");

  // Run also returns the output of a failed command. Its error text adds the command, its
  // arguments and the quoted output, where Stream gives the exit status alone.
  auto run = runner.Run(base::Context(), "sh", {"-c", "echo x; exit 2"});
  EXPECT_EQ(run.output, "x\n");
  ASSERT_FALSE(run.status.has_value());
  EXPECT_EQ(run.status.error().Text(),
            "command sh [-c echo x; exit 2] failed: exit status 2 (output: \"x\\n\")");
}

}  // namespace
}  // namespace quorlet::cmd
