// Runs the built executable, to check what only the process entry does:
// the split between the two dispatchers, printing the error and the exit
// status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/context.h"
#include "base/fd.h"
#include "base/testing/journal_stream.h"
#include "base/testing/temp_dir.h"
#include "cmd/quorlet/exit_codes.h"
#include "node/platform/runner.h"
#include "version/version.h"

namespace quorlet::cmd {
namespace {

// One finished run: text is what the chosen streams let through, with the status line cut off, and
// status is the executable's own exit code.
struct Outcome {
  std::string text;
  int status;
};

// `streams` picks what the shell keeps: "2>&1 >/dev/null" keeps standard
// error only, "2>/dev/null" standard output only.
// `as` prefixes the command (to run it as another user).
Outcome RunQuorlet(const std::string& args, const std::string& streams, const std::string& env = "",
                   const std::string& as = "",
                   const std::string& executable = QUORLET_EXECUTABLE) {
  node::platform::ExecRunner runner;
  // env -i empties the environment, so the host's LANG or JOURNAL_STREAM can't change a result;
  // only what `env` names gets in. The parts are joined unquoted, so the shell splits "version
  // extra" into two arguments and reads quotes inside `env`.
  const std::string script = as + " env -i " + env + " " + executable + " " + args + " " +
                             streams + "; echo \"status=$?\"";
  // The closing echo makes the shell itself succeed, so the executable's exit code travels only in
  // the printed text.
  auto result = runner.Run(base::Context(), "sh", {"-c", script});
  EXPECT_TRUE(result.status.has_value());
  // Searched from the end, because the command's output may hold the same word. For
  // "abc\nstatus=2\n" the mark is 4: the text is "abc\n", and the number starts 7 characters
  // later, after "status=".
  const size_t mark = result.output.rfind("status=");
  return {result.output.substr(0, mark), std::stoi(result.output.substr(mark + 7))};
}

// The expected texts assume that the language comes from the environment or its default, which a
// stored configuration could override.
class MainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::filesystem::exists("/etc/quorlet/config.json")) {
      GTEST_SKIP() << "this host stores a language of its own";
    }
  }
};

// Running with no argument succeeds and writes the version to standard output; standard error is
// discarded here, so the text can't have come from there.
TEST_F(MainTest, NoArgumentPrintsTheVersion) {
  Outcome out = RunQuorlet("", "2>/dev/null");
  EXPECT_EQ(out.status, kExitOK);
  EXPECT_EQ(out.text, "quorlet version " + std::string(version::ReleaseVersion()) +
                          "\nCommit: " + version::Commit() + "\nProtocol: 1\n");
}

TEST_F(MainTest, UnknownCommandExitsWithTwo) {
  // Words that look like requests for help get no special treatment: they fail like any other
  // unknown word.
  for (const char* args : {"foo", "--help", "help"}) {
    Outcome err = RunQuorlet(args, "2>&1 >/dev/null");
    EXPECT_EQ(err.status, kExitUsage) << args;
    EXPECT_EQ(err.text, "Unknown command.\n\n") << args;
  }
  // LANG alone is enough to switch the message to Korean, while the runs above, with an empty
  // environment, get English.
  Outcome ko = RunQuorlet("foo", "2>&1 >/dev/null", "LANG=ko_KR.UTF-8");
  EXPECT_EQ(ko.text, "알 수 없는 명령입니다.\n\n");
  // The message goes to standard error only, so a caller reading standard output gets nothing.
  Outcome quiet = RunQuorlet("foo", "2>/dev/null");
  EXPECT_EQ(quiet.text, "");
}

TEST_F(MainTest, AccountCommandsTakeTheirOwnPath) {
  // "auth" alone is an account command, not an unknown word of the
  // dispatcher.
  Outcome servers = RunQuorlet("servers bogus", "2>&1 >/dev/null");
  // These commands report a wrong or absent subcommand with kExitFailure, not with the kExitUsage
  // of the other dispatcher, which shows which path took the arguments.
  EXPECT_EQ(servers.status, kExitFailure);
  EXPECT_EQ(servers.text, "unknown servers command: bogus (did you mean 'servers list'?)\n");
  Outcome server = RunQuorlet("server", "2>&1 >/dev/null");
  EXPECT_EQ(server.status, kExitFailure);
  EXPECT_EQ(server.text, "server subcommand required: server info <name>\n");
  Outcome auth = RunQuorlet("auth", "2>&1 >/dev/null");
  EXPECT_EQ(auth.status, kExitFailure);
  EXPECT_EQ(auth.text, "auth subcommand required: login, status, logout\n");
}

TEST_F(MainTest, HandlerErrorsArePrintedWithOneLineEnd) {
  // One line end is added to the error's text whatever it holds, so a text that already ends its
  // line is followed by an empty one.
  Outcome usage = RunQuorlet("version extra", "2>&1 >/dev/null");
  EXPECT_EQ(usage.status, kExitUsage);
  EXPECT_EQ(usage.text, "Usage: quorlet version\n\n");
  // A text without its own line end gets one.
  Outcome daemon = RunQuorlet("daemon", "2>&1 >/dev/null");
  EXPECT_EQ(daemon.status, kExitUsage);
  EXPECT_EQ(daemon.text, "usage: quorlet daemon exec|net (run by the systemd units)\n");
}

// A failure is an error to the journal when standard error is its stream,
// each of its lines; on another file, or with no JOURNAL_STREAM, it is
// printed as ever.
TEST_F(MainTest, FailuresOnTheJournalStreamAreErrors) {
  base::testing::TempDir dir;
  const std::string err_path = dir.Join("stderr");
  // Both files are opened before the runs because JOURNAL_STREAM has to identify a file that
  // exists. The shell's redirection later opens the same path, so it reaches the same file and the
  // match holds.
  base::UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  base::UniqueFd other(::open(dir.Join("other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(err.Valid() && other.Valid());
  struct Stream {
    std::string name, env;
    bool journal;
  } streams[] = {
      {"matching", "JOURNAL_STREAM=" + base::testing::JournalStreamOf(err.Get()), true},
      {"another file", "JOURNAL_STREAM=" + base::testing::JournalStreamOf(other.Get()), false},
      {"absent", "", false},
  };
  // The prefix goes on every line, the empty one included: "Usage: quorlet version\n\n" becomes
  // "<3>Usage: quorlet version\n<3>\n".
  struct Failure {
    std::string args, plain, journal;
  } failures[] = {
      {"daemon", "usage: quorlet daemon exec|net (run by the systemd units)\n",
       "<3>usage: quorlet daemon exec|net (run by the systemd units)\n"},
      {"version extra", "Usage: quorlet version\n\n", "<3>Usage: quorlet version\n<3>\n"},
      {"auth", "auth subcommand required: login, status, logout\n",
       "<3>auth subcommand required: login, status, logout\n"},
  };
  for (const Stream& s : streams) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(s.name + ": " + f.args);
      // The redirection truncates the file without replacing it, so each run starts empty and
      // still matches the identity taken above.
      Outcome run = RunQuorlet(f.args, ">/dev/null 2>" + err_path, s.env);
      EXPECT_NE(run.status, kExitOK);
      std::stringstream text;
      text << std::ifstream(err_path).rdbuf();
      EXPECT_EQ(text.str(), s.journal ? f.journal : f.plain);
    }
  }
}

// journalctl and systemctl are looked up on PATH only for a user other
// than root, so the fake programs serve an unprivileged run.
class FakeProgramsTest : public MainTest {
 protected:
  void SetUp() override {
    // A skip raised there returns from that function only, so the lines below still run, but the
    // test body does not.
    MainTest::SetUp();
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms::all);
    // Prints its arguments, each followed by "|", so a test sees exactly where one ends, then a
    // line on standard error. JOURNAL_EXIT sets the exit code, 0 when absent.
    Script("journalctl", "printf '%s|' \"$@\"; echo; echo to-stderr >&2; exit ${JOURNAL_EXIT:-0}");
    // Appends its arguments as one line to the calls file, prints a line that must not reach the
    // user, and fails only when the arguments equal FAIL.
    Script("systemctl",
           "echo \"$*\" >>" + dir_.Join("calls") + "; echo chatter; [ \"$*\" != \"$FAIL\" ]");
    // Created up front and opened to everyone, since the fake program may run as another user than
    // the one that made the file.
    std::ofstream(dir_.Join("calls")).close();
    std::filesystem::permissions(dir_.Join("calls"), std::filesystem::perms::all);
    // Only root has to change user; the numeric IDs need no account of a given name, and root's
    // supplementary groups are dropped too.
    if (::geteuid() == 0) as_ = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  void Script(const std::string& name, const std::string& body) {
    std::ofstream(dir_.Join(name)) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(dir_.Join(name), std::filesystem::perms::all);
  }
  // The directory of the fakes comes first on PATH, so they hide the real programs, while the
  // system directories still supply what the scripts need. Variables in `env` are handed down to
  // the fakes.
  Outcome Run(const std::string& args, const std::string& streams, const std::string& env = "") {
    return RunQuorlet(args, streams, "PATH=" + dir_.Path() + ":/usr/bin:/bin " + env, as_);
  }
  std::string Calls() {
    std::ifstream in(dir_.Join("calls"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  base::testing::TempDir dir_;
  std::string as_;
};

TEST_F(FakeProgramsTest, LogsPassesTheJournalThrough) {
  // Both of the program's streams come through unchanged, and --exec narrows the journal to that
  // one unit.
  Outcome logs = Run("logs --exec", "2>&1");
  EXPECT_EQ(logs.status, kExitOK);
  EXPECT_EQ(logs.text, "--no-pager|-u|quorlet-exec.service|\nto-stderr\n");

  // Standard error is discarded, yet "to-stderr" is expected: when following, the program's
  // standard error arrives on standard output. With no unit chosen, both are named.
  Outcome follow = Run("logs -f", "2>/dev/null");
  EXPECT_EQ(follow.status, kExitOK);
  EXPECT_EQ(follow.text,
            "--no-pager|-f|-u|quorlet-net.service|-u|quorlet-exec.service|\nto-stderr\n");

  // When the program fails, neither its output nor its exit code 3 is passed on; only the message
  // and kExitFailure remain.
  Outcome failed = Run("logs --net", "2>&1", "JOURNAL_EXIT=3");
  EXPECT_EQ(failed.status, kExitFailure);
  EXPECT_EQ(failed.text, "Could not read the system journal.\n\n");
}

TEST_F(FakeProgramsTest, StartAndStopRunSystemctlInOrder) {
  // The exact text also shows that the "chatter" line of systemctl is kept from the user.
  Outcome start = Run("start", "2>&1");
  EXPECT_EQ(start.status, kExitOK);
  EXPECT_EQ(start.text, "quorlet services started.\n");
  // The single quotes keep the space inside one value when the shell splits the script.
  Outcome stop = Run("stop", "2>&1", "FAIL='stop quorlet-net.service'");
  EXPECT_EQ(stop.status, kExitFailure);
  EXPECT_EQ(stop.text, "Could not control the quorlet services.\n\n");
  // Stopping begins with the net unit, and its failure ends the command: no stop of the exec unit
  // is recorded.
  EXPECT_EQ(Calls(),
            "start quorlet-exec.service\nstart quorlet-net.service\nstop quorlet-net.service\n");
}

// The test build records systemctl in its root instead of running it, so
// it can run as root without touching the host's services.
TEST(RootedTest, RecordsHostCommandsInItsRoot) {
  // A fresh root per test means the log holds only the commands of this test's runs.
  base::testing::TempDir root;
  const std::string env = "PATH=/usr/bin:/bin QUORLET_TEST_ROOT=" + root.Path();
  Outcome start = RunQuorlet("start", "2>&1", env, "", QUORLET_ROOTED_EXECUTABLE);
  EXPECT_EQ(start.status, kExitOK);
  EXPECT_EQ(start.text, "quorlet services started.\n");
  Outcome stop = RunQuorlet("stop", "2>&1", env, "", QUORLET_ROOTED_EXECUTABLE);
  EXPECT_EQ(stop.status, kExitOK);
  std::ifstream in(root.Join("host-commands.log"));
  std::stringstream log;
  log << in.rdbuf();
  // Stopping takes the units in the reverse of the starting order. The log gathers both runs, so
  // the second must append to what the first wrote.
  EXPECT_EQ(log.str(),
            "systemctl start quorlet-exec.service\nsystemctl start quorlet-net.service\n"
            "systemctl stop quorlet-net.service\nsystemctl stop quorlet-exec.service\n");
}

TEST(RootedTest, ServiceAccountIDsMustBeGivenTogetherAsNumbers) {
  base::testing::TempDir root;
  // The first case gives one ID without the other, the second gives both but one is not a number.
  for (const std::string ids : {"QUORLET_TEST_SERVICE_UID=5", "QUORLET_TEST_SERVICE_UID=5 "
                                "QUORLET_TEST_SERVICE_GID=x"}) {
    Outcome run = RunQuorlet("version", "2>&1", "QUORLET_TEST_ROOT=" + root.Path() + " " + ids,
                             "", QUORLET_ROOTED_EXECUTABLE);
    // The version command has valid arguments here, so the usage status can only come from the
    // refused IDs.
    EXPECT_EQ(run.status, kExitUsage) << ids;
    EXPECT_NE(run.text.find("QUORLET_TEST_SERVICE_UID and QUORLET_TEST_SERVICE_GID"),
              std::string::npos)
        << run.text;
  }
}

}  // namespace
}  // namespace quorlet::cmd
