/*
 * Tests the link filter, and the browser launch with a real process in place of the browser. The
 * fixture's script reports itself on a fifo; a test reads that line with Started, turns its
 * process ID into a descriptor with Watch, and uses Ends to see whether the process is gone. The
 * process is not a child of the test, so it cannot simply be waited for.
 */
#include "cmd/quorlet/auth/browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/fd.h"
#include "base/testing/temp_dir.h"
#include "cmd/quorlet/testing/command_harness.h"

namespace quorlet::cmd {
namespace {

using base::testing::TempDir;
using testing::CommandHarness;

// The scheme is compared without regard to case and must stand at the very start, so a leading
// space or an option such as "-a" rules the link out.
TEST(IsWebLinkTest, OnlyHttpAndHttps) {
  struct Case {
    std::string url;
    bool web;
  };
  const std::vector<Case> cases = {
      {"https://console.example/cli?code=AB", true},
      {"HTTP://console.example/", true},
      {"http://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"-a https://x", false},
      {" https://x", false},
      {"httpsx://x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWebLink(c.url), c.web) << c.url;
}

// A fake browser that reports its process ID and arguments on a fifo and
// then stays, until something kills it.
class OpenBrowserTest : public ::testing::Test {
 protected:
  // The program's path contains a slash, so OpenBrowser uses it directly and no search path is
  // involved. A non-blocking read end opens even though the fifo has no writer yet.
  void SetUp() override {
    fifo_ = dir_.Join("started");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    // Open before the program runs, so its first write is never lost.
    fifo_fd_ = base::UniqueFd(::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fifo_fd_.Valid());
    program_ = dir_.Join("xdg-open");
    // exec replaces the shell with sleep under the same process ID, so the reported number stays
    // that of the process to be killed.
    CommandHarness::WriteFile(program_,
                              "#!/bin/sh\necho \"$$ $#:$1\" > " + fifo_ + "\nexec sleep 60\n");
    ASSERT_EQ(::chmod(program_.c_str(), 0700), 0);
  }

  // The line the program wrote: waits for it, at most 10 s.
  std::string Started() {
    std::string text;
    while (text.find('\n') == std::string::npos) {
      pollfd pfd{fifo_fd_.Get(), POLLIN, 0};
      // The 10 s bound each wait, not the whole loop; on a timeout the text so far is returned and
      // the caller's checks fail.
      if (::poll(&pfd, 1, 10'000) != 1) break;
      char buf[256];
      ssize_t n = ::read(fifo_fd_.Get(), buf, sizeof buf);
      if (n > 0) text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }

  // A descriptor that turns readable when the process ends.
  static base::UniqueFd Watch(const std::string& line) {
    // stoi stops at the space after the number, so "123 1:http..." gives 123.
    const pid_t pid = std::stoi(line);
    return base::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  }

  // A zero wait only probes the present state, which is how a test sees that the process still
  // runs.
  static bool Ends(const base::UniqueFd& pid_fd, int within_ms) {
    pollfd pfd{pid_fd.Get(), POLLIN, 0};
    return ::poll(&pfd, 1, within_ms) == 1;
  }

  TempDir dir_;
  std::string fifo_;
  base::UniqueFd fifo_fd_;
  std::string program_;
};

TEST_F(OpenBrowserTest, TheProgramGetsTheLinkAndIsKilledAtTheLimit) {
  OpenBrowser(base::Context(), "https://console.example/cli?c=1", program_,
              std::chrono::milliseconds(200));
  const std::string line = Started();
  // The " 1:" is the script's argument count, so this also shows that the link was the only
  // argument.
  ASSERT_NE(line.find(" 1:https://console.example/cli?c=1\n"), std::string::npos) << line;
  base::UniqueFd pid_fd = Watch(line);
  ASSERT_TRUE(pid_fd.Valid());
  // The script would sleep for 60 s, so an end within 10 s comes from the 200 ms limit.
  EXPECT_TRUE(Ends(pid_fd, 10'000)) << "still running past its limit";
}

TEST_F(OpenBrowserTest, ReturnsAtOnceAndTheEndOfTheContextKillsIt) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  OpenBrowser(ctx, "http://console.example/", program_, std::chrono::seconds(60));
  const std::string line = Started();
  base::UniqueFd pid_fd = Watch(line);
  ASSERT_TRUE(pid_fd.Valid()) << line;
  EXPECT_FALSE(Ends(pid_fd, 0)) << "the command returned while the program runs";
  // Neither the 60 s limit nor the script's own sleep can run out within the 10 s below, so the
  // end seen there is due to the cancel.
  cancel();
  EXPECT_TRUE(Ends(pid_fd, 10'000));
}

}  // namespace
}  // namespace quorlet::cmd
