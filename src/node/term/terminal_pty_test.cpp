// The pump over real shells on real pseudo-terminals. Each shell is a
// small script started as the current user's login shell (when the
// account rule allows the current user).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "base/timers.h"
#include "node/term/linux_factory.h"
#include "node/term/terminal.h"
#include "node/term/testing/test_support.h"

namespace quorlet::node::term {
namespace {

using namespace std::chrono_literals;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guard_ = base::WithTimeout(base::Context(), 60s);
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  }

  // A shell running `script` as the current user; null when the account
  // rule refuses the current user.
  std::shared_ptr<Process> StartScript(const std::string& script) {
    std::string path = dir_.Join("shell.sh");
    std::ofstream(path) << "#!/bin/sh\n" << script;
    ::chmod(path.c_str(), 0755);
    Account self{"self", ::geteuid(), ::getegid(), CurrentGroups(), dir_.Path(), path};
    auto spec = BuildSpec(Size{80, 24}, "", "C.UTF-8", self);
    if (!spec) return nullptr;
    auto process = LinuxFactory().Start(base::Context(), *spec);
    EXPECT_TRUE(process.has_value()) << process.error().Text();
    return process ? *process : nullptr;
  }

  // The data of events until `marker` has been seen; fails instead of
  // hanging or when the exit comes first.
  // The script's "ready" line, flushed by hand.
  void AwaitReady(Terminal& terminal) {
    ASSERT_TRUE(clock_.WaitForTimers(1));
    clock_.Advance(kFlushDelay);
    ReadUntil(terminal, "ready");
  }

  std::string ReadUntil(Terminal& terminal, const std::string& marker) {
    while (seen_.find(marker) == std::string::npos) {
      auto event = terminal.Events()->Recv(guard_.first);
      if (!event || !*event || (*event)->exit) {
        ADD_FAILURE() << "no " << marker << " in: " << seen_;
        return seen_;
      }
      seen_ += (*event)->data.Reveal();
    }
    return seen_;
  }

  // Every event until the queue closes.
  std::vector<Event> Rest(Terminal& terminal) {
    std::vector<Event> events;
    for (;;) {
      auto event = terminal.Events()->Recv(guard_.first);
      EXPECT_TRUE(event.has_value()) << "the event queue never closed";
      if (!event || !*event) return events;
      events.push_back(std::move(**event));
    }
  }

  base::testing::TempDir dir_;
  base::testing::FakeClock clock_;
  std::shared_ptr<base::Timers> fake_timers_ = std::make_shared<base::RealTimers>(clock_);
  std::pair<base::Context, base::CancelFunc> guard_;
  std::string seen_;
};

#define START_OR_SKIP(var, script)                                                       \
  auto var = StartScript(script);                                                        \
  if (HasFailure()) return;                                                              \
  if (!var) GTEST_SKIP() << "the current user's UID is from 1 to 999, which no terminal " \
                            "may run as"

std::vector<Event> Exits(const std::vector<Event>& events) {
  std::vector<Event> exits;
  for (const Event& e : events) {
    if (e.exit) exits.push_back(e);
  }
  return exits;
}

TEST_F(TerminalTest, OutputComesInOrderThenOneExit) {
  // About 110 KB, so that several full events are needed.
  START_OR_SKIP(shell, "seq 1 20000\nexit 7\n");
  auto terminal = New(base::Context(), shell);
  std::vector<Event> events = Rest(*terminal);

  std::string want;
  for (int i = 1; i <= 20000; ++i) want += std::to_string(i) + "\r\n";
  std::string got;
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.exit) {
      EXPECT_EQ(i, events.size() - 1) << "output after the exit";
      continue;
    }
    EXPECT_GE(e.data.Reveal().size(), 1u);
    EXPECT_LE(e.data.Reveal().size(), kEventSize);
    got += e.data.Reveal();
  }
  EXPECT_EQ(got, want);
  auto exits = Exits(events);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].exit, (Exit{7, std::nullopt}));
  EXPECT_EQ(terminal->Wait(), (Exit{7, std::nullopt}));
}

TEST_F(TerminalTest, WithoutFlushesBulkOutputFillsWholeEvents) {
  // 100 KiB; the fake flush timer never fires, so only full events and
  // the rest at the end go out.
  START_OR_SKIP(shell, "head -c 102400 /dev/zero\nexit 0\n");
  auto terminal = New(base::Context(), shell, fake_timers_);
  std::vector<size_t> sizes;
  for (const Event& e : Rest(*terminal)) {
    if (!e.exit) sizes.push_back(e.data.Reveal().size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{32768, 32768, 32768, 4096}));
}

TEST_F(TerminalTest, InputAndResizeReachTheShell) {
  START_OR_SKIP(shell,
                "stty -echo\n"
                "echo ready\n"
                "read line\n"
                "echo \"got:$line.\"\n"
                "read _\n"
                "echo \"size:$(stty size).\"\n"
                "exit 0\n");
  auto terminal = New(base::Context(), shell);
  ReadUntil(*terminal, "ready");
  ASSERT_TRUE(terminal->Write(base::Context(), secret::Secret("")).has_value());
  ASSERT_TRUE(terminal->Write(base::Context(), secret::Secret("hello there\n")).has_value());
  ReadUntil(*terminal, "got:hello there.");
  ASSERT_TRUE(terminal->Resize(base::Context(), Size{100, 40}).has_value());
  ASSERT_TRUE(terminal->Write(base::Context(), secret::Secret("\n")).has_value());
  ReadUntil(*terminal, "size:40 100.");
  auto exits = Exits(Rest(*terminal));
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].exit, (Exit{0, std::nullopt}));

  auto closed = terminal->Write(base::Context(), secret::Secret("x"));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Text(), "err.term_closed");
}

TEST_F(TerminalTest, ShellExitDrainsItsOutputBeforeTheExit) {
  START_OR_SKIP(shell, "head -c 204800 /dev/zero | tr '\\0' a\nexit 3\n");
  auto terminal = New(base::Context(), shell);
  size_t total = 0;
  auto events = Rest(*terminal);
  for (const Event& e : events) {
    if (!e.exit) total += e.data.Reveal().size();
  }
  EXPECT_EQ(total, 204800u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().exit, (Exit{3, std::nullopt}));
  EXPECT_EQ(Exits(events).size(), 1u);
}

// Prints one line once the hang-up is ignored; after that the only fake
// timers are the pump's own.
const char kIgnoresHangUp[] = "trap '' HUP\necho ready\nexec sleep 1000\n";

TEST_F(TerminalTest, DisconnectEndsTheShellAfterItsGracePeriod) {
  START_OR_SKIP(shell, kIgnoresHangUp);
  auto* group = dynamic_cast<ProcessGroup*>(shell.get());
  ASSERT_NE(group, nullptr);
  auto terminal = New(base::Context(), shell, fake_timers_);
  AwaitReady(*terminal);
  terminal->Disconnect();
  terminal->Disconnect();
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(29s);
  // Still running: a later disconnect does not restart the period.
  terminal->Disconnect();
  ASSERT_TRUE(terminal->Write(base::Context(), secret::Secret("")).has_value());
  EXPECT_FALSE(terminal->Done().IsSet());
  clock_.Advance(1s);

  // Aborted: hung up (in vain) and closed; the kill timer runs.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  auto closed = terminal->Write(base::Context(), secret::Secret(""));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Text(), "err.term_closed");
  EXPECT_TRUE(group->GroupAlive());
  clock_.Advance(kKillDelay);

  auto exits = Exits(Rest(*terminal));
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].exit, (Exit{-1, "SIGKILL"}));
  EXPECT_EQ(terminal->Wait(), (Exit{-1, "SIGKILL"}));
  EXPECT_FALSE(group->GroupAlive());
}

TEST_F(TerminalTest, StopKillsAShellIgnoringTheHangUpFiveSecondsLater) {
  START_OR_SKIP(shell, kIgnoresHangUp);
  auto* group = dynamic_cast<ProcessGroup*>(shell.get());
  ASSERT_NE(group, nullptr);
  auto terminal = New(base::Context(), shell, fake_timers_);
  AwaitReady(*terminal);
  terminal->Stop();
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(kKillDelay - 1ms);
  EXPECT_TRUE(group->GroupAlive());
  EXPECT_FALSE(terminal->Done().IsSet());
  clock_.Advance(1ms);
  auto exits = Exits(Rest(*terminal));
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].exit, (Exit{-1, "SIGKILL"}));
  EXPECT_FALSE(group->GroupAlive());
}

TEST_F(TerminalTest, StopEndsAShellThatTakesTheHangUpAtOnce) {
  START_OR_SKIP(shell, "exec sleep 1000\n");
  auto terminal = New(base::Context(), shell, fake_timers_);
  terminal->Stop();
  // No clock movement: the group is gone, nothing waits for the kill timer.
  auto exits = Exits(Rest(*terminal));
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].exit, (Exit{-1, "SIGHUP"}));
}

}  // namespace
}  // namespace quorlet::node::term
