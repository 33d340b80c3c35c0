// Real shells on real pseudo-terminals. Tests that start a process run as
// the current user (when the account rule allows it); the identity test
// needs root and a second account, which exists only as IDs: a shell needs
// no passwd entry to run as a user.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/fd.h"
#include "node/term/code.h"
#include "node/term/linux_factory.h"
#include "node/term/pty_file.h"
#include "node/term/testing/test_support.h"

namespace quorlet::node::term {
namespace {

using namespace std::chrono_literals;

// Written out as "61234" and "61235" in the strings the identity test expects, so the two must
// change together.
constexpr uint32_t kTestUID = 61234;
constexpr uint32_t kTestGID = 61234;
constexpr uint32_t kTestGroup2 = 61235;

// The value of a "Name:\t..." line of /proc/<pid>/status.
std::string StatusField(pid_t pid, const std::string& name) {
  // The colon in the comparison keeps a name from matching a longer field that starts with it.
  // Trimming touches both ends only: "Uid:\t7\t7\t7\t7" gives "7\t7\t7\t7", and the blank the
  // kernel leaves after the last group goes away.
  std::istringstream status(ReadFileText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name + ":")) {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      return value;
    }
  }
  return "<missing>";
}

// The fields of /proc/<pid>/stat that tell whether a process leads its session and group, and on
// which terminal.
struct ProcStat {
  pid_t pgrp = 0;
  pid_t session = 0;
  unsigned tty_nr = 0;
};

// The process must still exist, because cutting into an empty text throws.
ProcStat ReadStat(pid_t pid) {
  std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold blanks or ")", so parsing starts
  // after the last one. From "12 (a) b) S 1 12 12 34816" the rest is "S 1 12 12 34816", giving
  // group 12, session 12 and terminal 34816.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  char state;
  pid_t ppid;
  ProcStat s;
  rest >> state >> ppid >> s.pgrp >> s.session >> s.tty_nr;
  return s;
}

// Finds children by scanning /proc for processes whose parent is this one. An exited child that
// nobody has waited for still has an entry, so it is found as well.
std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = ::readdir(proc)) {
    // Names that are not numbers, such as "self", turn into 0 and are skipped.
    pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) continue;
    std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    // A process can end between the directory read and this one; without the check, substr would
    // throw on the empty text.
    if (stat.empty()) continue;
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

// An unreadable link gives an empty string instead of an exception, so the caller's comparison
// fails with a message.
std::string Link(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

// Checks that the process has the pseudo-terminal behind its descriptor 0
// as controlling terminal and leads its own session and process group.
void ExpectSessionLeaderOnPty(pid_t pid) {
  ProcStat stat = ReadStat(pid);
  EXPECT_EQ(stat.session, pid);
  EXPECT_EQ(stat.pgrp, pid);
  std::string tty = Link("/proc/" + std::to_string(pid) + "/fd/0");
  EXPECT_TRUE(tty.starts_with("/dev/pts/")) << tty;
  struct stat st {};
  ASSERT_EQ(::stat(tty.c_str(), &st), 0) << tty;
  // The kernel packs the device number with the major in bits 8 to 19 and the minor split over
  // bits 0 to 7 and 20 to 31. For 0x10882c the major is 0x88 = 136, and the minor is 0x2c | 0x100
  // = 300.
  unsigned major = (stat.tty_nr >> 8) & 0xfff;
  unsigned minor = (stat.tty_nr & 0xff) | ((stat.tty_nr >> 12) & 0xfff00);
  EXPECT_EQ(major, ::major(st.st_rdev));
  EXPECT_EQ(minor, ::minor(st.st_rdev));
}

// Waits until the process sleeps in read(0, ...).
void WaitUntilReadingStdin(pid_t pid) {
  // A blocked process shows its system call number followed by the arguments in hexadecimal; read
  // is number 0 on x86-64. A process that is on the CPU shows just "running", so extracting the
  // second word fails and the loop tries again.
  std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  auto give_up = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    std::istringstream syscall(ReadFileText(path));
    std::string number, fd;
    if (syscall >> number >> fd && number == "0" && fd == "0x0") return;
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "process " << pid << " never read its input";
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
}

// Builds the layout of /proc/<pid>/environ, where a NUL follows every entry, the last one
// included.
std::string JoinEnv(const std::vector<std::string>& env) {
  std::string joined;
  for (const std::string& entry : env) joined += entry + '\0';
  return joined;
}

// Kills and closes a process whose test got stuck, so it fails instead of
// hanging.
class Watchdog {
 public:
  // The thread holds its own shared_ptr, so the process object outlives the wait. Declare the
  // watchdog after the process in a test: its destructor then runs first, asks the thread to stop
  // and joins it.
  explicit Watchdog(std::shared_ptr<Process> process)
      : thread_([process](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          // The predicate is constantly false, so the wait ends through the stop request or after
          // 60 seconds, not through a stray wake-up. The mutex and condition variable are local
          // because nobody else notifies them.
          cv.wait_for(lock, stop, 60s, [] { return false; });
          if (stop.stop_requested()) return;
          // SIGKILL lets a stuck Wait return, and closing makes a blocked Read fail, so the test
          // body can run to its end.
          ADD_FAILURE() << "terminal test timed out";
          (void)process->Signal(kSigKill);
          (void)process->Close();
        }) {}

 private:
  std::jthread thread_;
};

// Reads until `seen` holds `begin` followed by `end`; gives what lies
// between them. Markers are written so that the terminal's echo of the
// command line does not hold them.
std::string ReadBetween(Process& process, std::string& seen, const std::string& begin,
                        const std::string& end) {
  uint8_t buffer[4096];
  for (;;) {
    // Searches before it reads: the wanted text may have arrived with an earlier call, and another
    // Read could then block for good. Each round scans `seen` from the start, so a marker split
    // over two reads is found, and nothing is removed, so a later call can look for other markers
    // in the same text.
    size_t from = seen.find(begin);
    size_t to = from == std::string::npos ? from : seen.find(end, from + begin.size());
    if (to != std::string::npos) return seen.substr(from + begin.size(), to - from - begin.size());
    auto n = process.Read(buffer);
    // An error and a regular end are treated alike, since neither can bring the missing marker.
    if (!n || *n == 0) {
      ADD_FAILURE() << "output ended before " << begin << "..." << end << "; got: " << seen;
      return {};
    }
    seen.append(reinterpret_cast<char*>(buffer), *n);
  }
}

// One Write may take just part of the text, so the rest is offered again. The assertion leaves
// this helper, not the calling test, which then runs on.
void WriteAll(Process& process, std::string_view text) {
  while (!text.empty()) {
    auto n = process.Write(base::AsBytes(text));
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    text.remove_prefix(*n);
  }
}

// A read error counts as the end too, so the total says nothing about how the output ended.
size_t ReadToEnd(Process& process) {
  size_t total = 0;
  uint8_t buffer[32768];
  for (;;) {
    auto n = process.Read(buffer);
    if (!n || *n == 0) return total;
    total += *n;
  }
}

// The second faces of the factory's processes.
bool GroupAlive(Process& process) {
  // The interface is reached by a cast across from Process. If the process lacks it, the null
  // check records a failure, so a caller that expects false does not pass by accident.
  auto* group = dynamic_cast<ProcessGroup*>(&process);
  EXPECT_NE(group, nullptr);
  return group != nullptr && group->GroupAlive();
}

void FinishOutput(Process& process) {
  auto* drainer = dynamic_cast<OutputDrainer*>(&process);
  ASSERT_NE(drainer, nullptr);
  drainer->FinishOutput();
}

// Gives each test a fresh directory with a home in it, and removes the tree afterwards.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/quorlet-term-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    // mkdtemp makes the directory accessible to its owner alone; the shell of another account must
    // be able to pass through it to reach its home.
    ASSERT_EQ(::chmod(dir, 0755), 0);
    home_ = root_ / "home";
    std::filesystem::create_directory(home_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The current user, or nothing when the account rule refuses it.
  std::optional<Account> Self(const std::string& shell) {
    // Uses the effective IDs and the current groups, so starting the shell needs no change of
    // identity.
    Account self{"self", ::geteuid(), ::getegid(), CurrentGroups(), home_.string(), shell};
    if (!Allowed(self)) return std::nullopt;
    return self;
  }

  // Gives null after recording the failure, so callers check the pointer before they use it.
  std::shared_ptr<Process> Start(const Account& account, Size size = kSize) {
    auto spec = BuildSpec(size, "", "C.UTF-8", account);
    EXPECT_TRUE(spec.has_value());
    auto process = LinuxFactory().Start(base::Context(), *spec);
    EXPECT_TRUE(process.has_value()) << process.error().Text();
    return process ? *process : nullptr;
  }

  std::string WriteScript(const std::string& name, const std::string& text) {
    std::string path = (home_ / name).string();
    // The temporary stream is closed at the end of this statement, so the script is complete and
    // no longer open for writing when it is executed.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
    return path;
  }

  std::filesystem::path root_;
  std::filesystem::path home_;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would not
// leave the test. The optional it declares lives in the test body and keeps the reference valid.
#define SELF_OR_SKIP(var, shell)                                                  \
  auto var##_account = Self(shell);                                               \
  if (!var##_account) GTEST_SKIP() << "the current user's UID is from 1 to 999"; \
  const Account& var = *var##_account

TEST_F(ProcessTest, StartRefusals) {
  Account system{"sys", 999, 999, {}, home_.string(), "/bin/sh"};
  Account user{"user", 1000, 1000, {}, home_.string(), "/bin/sh"};
  // Builds the Spec by hand, without BuildSpec, so the refusals below must come from the checks in
  // Start itself.
  auto spec_for = [](const Account& account, Size size) {
    return Spec{account, size, {"PATH=/bin"}};
  };
  // Cancelled before the call, so Start reports the context's error with a prefix, and the cause
  // stays recognisable through base::Is.
  auto [cancelled, cancel] = base::WithCancel(base::Context());
  cancel();
  auto cancelled_start = LinuxFactory().Start(cancelled, spec_for(user, kSize));
  ASSERT_FALSE(cancelled_start.has_value());
  EXPECT_EQ(cancelled_start.error().Text(), "start terminal: context canceled");
  EXPECT_TRUE(base::Is(cancelled_start.error(), base::kCanceled));

  auto refused = LinuxFactory().Start(base::Context(), spec_for(system, kSize));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "err.term_user");

  auto sized = LinuxFactory().Start(base::Context(), spec_for(user, Size{0, 24}));
  ASSERT_FALSE(sized.has_value());
  EXPECT_EQ(sized.error().Text(), "err.term_size");
}

TEST_F(ProcessTest, FailedStartsAreTermStart) {
  SELF_OR_SKIP(self, "/bin/sh");
  struct Case {
    std::string label;
    void (*change)(Spec&);
  };
  // Each change is applied after BuildSpec has accepted the account, so the error can only come
  // from Start. The length 5 keeps the NUL inside "X=a\0b".
  const Case cases[] = {
      {"missing shell", [](Spec& s) { s.account.shell = "/nonexistent/shell"; }},
      {"missing home", [](Spec& s) { s.account.home = "/nonexistent/home"; }},
      {"nul in the environment", [](Spec& s) { s.env.push_back(std::string("X=a\0b", 5)); }},
  };
  for (const Case& c : cases) {
    auto spec = BuildSpec(kSize, "", "C", self);
    ASSERT_TRUE(spec.has_value());
    c.change(*spec);
    auto process = LinuxFactory().Start(base::Context(), *spec);
    ASSERT_FALSE(process.has_value()) << c.label;
    EXPECT_EQ(process.error().Text(), "err.term_start") << c.label;
  }
  // This also catches a child that has exited but was not waited for.
  EXPECT_TRUE(ChildrenOfThisProcess().empty()) << "a failed start left its child";
}

TEST_F(ProcessTest, ShellRunsAsTheAccountInItsOwnSession) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a shell as another user needs root";
  std::filesystem::path home = home_;
  // The home belongs to the test account, which has no other claim to a directory made by root.
  ASSERT_EQ(::chown(home.c_str(), kTestUID, kTestGID), 0);
  Account account{"quorlet-term-test", kTestUID, kTestGID, {kTestGID, kTestGroup2},
                  home.string(), "/bin/sh"};
  auto spec = BuildSpec(kSize, "", "C.UTF-8", account);
  ASSERT_TRUE(spec.has_value());
  auto started = LinuxFactory().Start(base::Context(), *spec);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  std::shared_ptr<Process> shell = *started;
  Watchdog watchdog(shell);

  std::string seen;
  // The quotes split the markers: the terminal echoes "I"D= as typed, while the shell prints ID=,
  // so a search for ID= skips the echoed command.
  WriteAll(*shell, "echo \"I\"D=$(id -u):$(id -g):$(id -G) \"E\"ND P=$$ \"E\"ND\n");
  EXPECT_EQ(ReadBetween(*shell, seen, "ID=", " END"), "61234:61234:61234 61235");
  // Reads from the same output line, "ID=... END P=<pid> END", which the previous call may already
  // have put into `seen` completely.
  std::string pid_text = ReadBetween(*shell, seen, "END P=", " END");
  ASSERT_FALSE(pid_text.empty());
  pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  std::string proc = "/proc/" + std::to_string(pid);

  // The four numbers are the real, effective, saved and filesystem IDs. A saved ID left at 0 would
  // let the shell become root again.
  EXPECT_EQ(StatusField(pid, "Uid"), "61234\t61234\t61234\t61234");
  EXPECT_EQ(StatusField(pid, "Gid"), "61234\t61234\t61234\t61234");
  EXPECT_EQ(StatusField(pid, "Groups"), "61234 61235");
  ExpectSessionLeaderOnPty(pid);
  EXPECT_EQ(ReadFileText(proc + "/environ"), JoinEnv(spec->env));
  // Arguments are separated by NULs, so the length is given: 7 + 1 for the path and 2 + 1 for "-l"
  // make 11.
  EXPECT_EQ(ReadFileText(proc + "/cmdline"), std::string("/bin/sh\0-l\0", 11));
  EXPECT_EQ(Link(proc + "/cwd"), home.string());

  WriteAll(*shell, "exit 3\n");
  EXPECT_EQ(shell->Wait(), (Exit{3, std::nullopt}));
  ReadToEnd(*shell);
  EXPECT_FALSE(GroupAlive(*shell));
  EXPECT_TRUE(shell->Close().has_value());
}

// `wc -l` does nothing to its descriptors or signals, so it shows exactly
// what the factory handed over.
TEST_F(ProcessTest, ProgramGetsOnlyTheTerminalAndDefaultSignals) {
  // With wc as the account's shell, the "-l" that asks a shell for a login makes it count lines.
  SELF_OR_SKIP(self, "/usr/bin/wc");
  // Deliberately inheritable, and a mask and a disposition to be undone.
  base::UniqueFd leaked(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaked.Valid());
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // A blocked signal and an ignored one both survive fork and exec, so the program starts with
  // them unless the factory resets them.
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);

  auto spec = BuildSpec(kSize, "", "C.UTF-8", self);
  ASSERT_TRUE(spec.has_value());
  auto [ctx, cancel] = base::WithCancel(base::Context());
  auto started = LinuxFactory().Start(ctx, *spec);
  // Restored before the assertion below, which may leave the test and would otherwise carry the
  // changed signal state into later tests.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  std::shared_ptr<Process> wc = *started;
  Watchdog watchdog(wc);
  // Cancelling the start's context leaves the process alone.
  cancel();

  auto children = ChildrenOfThisProcess();
  // The process ID is found through /proc, which works because the test process has no other child
  // at this point.
  ASSERT_EQ(children.size(), 1u);
  pid_t pid = children[0];
  std::string proc = "/proc/" + std::to_string(pid);
  // The program opens files of its own while it starts; look once it
  // waits for its input.
  WaitUntilReadingStdin(pid);
  EXPECT_EQ(ReadFileText(proc + "/cmdline"), std::string("/usr/bin/wc\0-l\0", 15));

  // The names show which descriptors are open. The set of targets merges equal links, so a size of
  // 1 means that all three lead to the same terminal.
  std::set<std::string> fds;
  std::set<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    fds.insert(entry.path().filename().string());
    targets.insert(Link(entry.path().string()));
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_TRUE(targets.begin()->starts_with("/dev/pts/")) << *targets.begin();
  // The masks are printed as 16 hexadecimal digits; all zeros means that no signal is blocked or
  // ignored.
  EXPECT_EQ(StatusField(pid, "SigBlk"), "0000000000000000");
  EXPECT_EQ(StatusField(pid, "SigIgn"), "0000000000000000");
  EXPECT_EQ(ReadFileText(proc + "/environ"), JoinEnv(spec->env));
  ExpectSessionLeaderOnPty(pid);
  EXPECT_TRUE(GroupAlive(*wc));

  // Two lines, then end-of-file from the terminal (^D).
  WriteAll(*wc, "a\nb\n\x04");
  std::string seen;
  // The terminal echoes the input as "a\r\nb\r\n" and wc then prints "2\r\n", so its count lies
  // between "b\r\n" and the next line end.
  EXPECT_EQ(ReadBetween(*wc, seen, "b\r\n", "\r\n"), "2");
  EXPECT_EQ(wc->Wait(), (Exit{0, std::nullopt}));
  ReadToEnd(*wc);
}

TEST_F(ProcessTest, WaitGivesTheExitStatus) {
  SELF_OR_SKIP(self, "/bin/sh");
  std::shared_ptr<Process> shell = Start(self);
  ASSERT_NE(shell, nullptr);
  Watchdog watchdog(shell);
  WriteAll(*shell, "exit 3\n");
  EXPECT_EQ(shell->Wait(), (Exit{3, std::nullopt}));
  // Every call gives the same copy.
  EXPECT_EQ(shell->Wait(), (Exit{3, std::nullopt}));
  ReadToEnd(*shell);
  // The whole group is gone: signalling it still succeeds.
  EXPECT_FALSE(GroupAlive(*shell));
  EXPECT_TRUE(shell->Signal(kSigHup).has_value());
  EXPECT_TRUE(shell->Close().has_value());
}

TEST_F(ProcessTest, SignalKillEndsTheGroup) {
  SELF_OR_SKIP(self, "/usr/bin/wc");
  std::shared_ptr<Process> wc = Start(self);
  ASSERT_NE(wc, nullptr);
  Watchdog watchdog(wc);
  // The name is refused and the group stays alive, so a refused signal has no effect on the
  // process.
  auto refused = wc->Signal("SIGTERM");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "err.term_signal");
  EXPECT_TRUE(GroupAlive(*wc));
  ASSERT_TRUE(wc->Signal(kSigKill).has_value());
  // A process ended by a signal has the code -1 and the signal's name; one that exits by itself
  // has its code and no name.
  EXPECT_EQ(wc->Wait(), (Exit{-1, "SIGKILL"}));
  EXPECT_TRUE(wc->Close().has_value());
}

TEST_F(ProcessTest, ResizeSetsTheWindowSize) {
  SELF_OR_SKIP(self, "/bin/sh");
  std::shared_ptr<Process> shell = Start(self, Size{81, 25});
  ASSERT_NE(shell, nullptr);
  Watchdog watchdog(shell);
  std::string seen;
  WriteAll(*shell, "echo \"S\"Z=$(stty size).\n");
  // stty prints rows before columns, so a Size of 81 columns and 25 rows reads "25 81".
  EXPECT_EQ(ReadBetween(*shell, seen, "SZ=", "."), "25 81");

  auto zero = shell->Resize(Size{0, 24});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().Text(), "err.term_size");
  ASSERT_TRUE(shell->Resize(Size{100, 40}).has_value());
  // Without this, ReadBetween would find the first answer again and report the old size.
  seen.clear();
  WriteAll(*shell, "echo \"S\"Z=$(stty size).\n");
  EXPECT_EQ(ReadBetween(*shell, seen, "SZ=", "."), "40 100");

  WriteAll(*shell, "exit 0\n");
  EXPECT_EQ(shell->Wait().code, 0);
  ASSERT_TRUE(shell->Close().has_value());
  // The size is valid here, so the error differs from the one for zero columns: it tells that the
  // terminal is closed.
  auto closed = shell->Resize(Size{80, 24});
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Text(), "err.term_resize");
}

TEST_F(ProcessTest, CloseFailsABlockedRead) {
  SELF_OR_SKIP(self, "/usr/bin/wc");
  std::shared_ptr<Process> wc = Start(self);
  ASSERT_NE(wc, nullptr);
  Watchdog watchdog(wc);
  // Starts as a success, so the test passes only if the reader stored an error. The join comes
  // before the first look at it, because another thread writes it.
  base::Result<size_t> result = size_t{0};
  TestThread reader = StartBlocked([&] {
    uint8_t buffer[64];
    result = wc->Read(buffer);
  });
  ASSERT_TRUE(wc->Close().has_value());
  reader.thread.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(base::Is(result.error(), kErrFileClosed));
  uint8_t buffer[1];
  EXPECT_FALSE(wc->Write(base::AsBytes("x")).has_value());
  EXPECT_FALSE(wc->Read(buffer).has_value());
  // Closing the primary side hangs the terminal up.
  EXPECT_EQ(wc->Wait(), (Exit{-1, "SIGHUP"}));
}

TEST_F(ProcessTest, FinishOutputReturnsAPendingRead) {
  SELF_OR_SKIP(self, "/usr/bin/wc");
  std::shared_ptr<Process> wc = Start(self);
  ASSERT_NE(wc, nullptr);
  Watchdog watchdog(wc);
  // Starts at 99 so that the 0 checked below must come from Read.
  base::Result<size_t> result = size_t{99};
  TestThread reader = StartBlocked([&] {
    uint8_t buffer[64];
    result = wc->Read(buffer);
  });
  FinishOutput(*wc);
  reader.thread.join();
  ASSERT_TRUE(result.has_value());
  // A read cut short this way looks like the regular end of the output, although wc is still
  // running and has to be killed afterwards.
  EXPECT_EQ(*result, 0u);
  ASSERT_TRUE(wc->Signal(kSigKill).has_value());
  EXPECT_EQ(wc->Wait(), (Exit{-1, "SIGKILL"}));
  EXPECT_TRUE(wc->Close().has_value());
}

// The shell prints 4000 bytes (well within what the terminal buffers), leaves a writer of 2 MiB behind in its
// group and exits. After the exit at most 1 MiB is read, then the end.
TEST_F(ProcessTest, OutputAfterTheExitIsDrainedToAtMostOneMebibyte) {
  // The background writer inherits the ignored SIGHUP, so it survives the hang-up that follows the
  // exit of the session leader. It has far more to write than the terminal buffers, so it is still
  // there when the test looks.
  std::string script = WriteScript("shell.sh",
                                   "#!/bin/sh\n"
                                   "head -c 4000 /dev/zero\n"
                                   "trap '' HUP\n"
                                   "head -c 2097152 /dev/zero &\n"
                                   "exit 3\n");
  SELF_OR_SKIP(self, script);
  std::shared_ptr<Process> shell = Start(self);
  ASSERT_NE(shell, nullptr);
  Watchdog watchdog(shell);
  // Waits before anything is read. That works because the 4000 bytes fit into the terminal's
  // buffer and do not hold the shell up.
  EXPECT_EQ(shell->Wait(), (Exit{3, std::nullopt}));
  EXPECT_TRUE(GroupAlive(*shell)) << "the writer left behind is part of the group";

  FinishOutput(*shell);
  size_t total = 0;
  uint8_t buffer[32768];
  for (;;) {
    auto n = shell->Read(buffer);
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    if (*n == 0) break;
    total += *n;
    // Checked on every round, so a reader without a limit fails here instead of taking all 2 MiB.
    ASSERT_LE(total, 1024u * 1024u);
  }
  // The limit must not cost the bytes the shell printed before it exited.
  EXPECT_GE(total, 4000u);
  uint8_t more[16];
  // The end is lasting: another Read gives 0 again, and an error would show up as 99.
  EXPECT_EQ(shell->Read(more).value_or(99), 0u);

  // The writer ignores SIGHUP, so it is ended with SIGKILL, which cannot be ignored.
  ASSERT_TRUE(shell->Signal(kSigKill).has_value());
  EXPECT_TRUE(shell->Close().has_value());
}

}  // namespace
}  // namespace quorlet::node::term
