// Terminals of device sessions: opening, the session and account checks,
// the root terminal's signed command, closing, restriction, session end,
// revocation and shutdown, each recorded in the audit log.
#include <gtest/gtest.h>

#include <thread>

#include "node/exec/testing/terminal_fixture.h"
#include "node/term/linux_factory.h"
#include "sig/sig.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::node::exec {
namespace {

using namespace std::chrono_literals;
using testing::CodeText;
using trust::testing::ByDevice;
using trust::testing::TimeText;

// exec puts sleep in the shell's place, so the hang-up signal ends it directly.
constexpr char kSleeper[] = "exec sleep 1000\n";
// An ignored signal stays ignored across exec, so this sleep outlives the hang-up and ends with
// SIGKILL after the kill delay.
constexpr char kIgnoresHangUp[] = "trap '' HUP\nexec sleep 1000\n";

class TerminalsTest : public testing::TerminalFixture {};

// The cases follow the order of the checks in OpenTerminal: channel, session, account, size,
// signed command, start. A case that breaks two rules shows which one is reported.
TEST_F(TerminalsTest, RefusalsBeforeAShellStarts) {
  StartWith(kSleeper);
  const secret::Secret sid = Admit(dev2_, 1);
  // This session is reserved for the user carol, so a request for alice's account must be refused.
  const secret::Secret carol = [&] {
    auto request = Request(dev2_, 2, "carol");
    EXPECT_EQ(testing::CodeOf(Begin(request)), "ok");
    return request.sid;
  }();
  const secret::Secret unknown(SessionID(99));
  struct Case {
    std::string name;
    const secret::Secret* sid;
    uint64_t channel;
    std::optional<std::string> user;
    term::Size size;
    std::string want;
  };
  const term::Size ok_size{80, 24};
  const std::vector<Case> cases = {
      {"channel 0 of an unknown session", &unknown, 0, "alice", ok_size, "err.term_channel"},
      {"channel 2", &sid, 2, "alice", ok_size, "err.term_channel"},
      {"unknown session", &unknown, 1, "alice", ok_size, "session_sid"},
      {"unlisted account", &sid, 1, "bob", ok_size, "err.term_user"},
      {"account other than the session's", &carol, 1, "alice", ok_size, "err.term_user"},
      {"empty account name", &sid, 1, "", ok_size, "err.no_default_user"},
      {"zero columns", &sid, 1, "alice", term::Size{0, 24}, "err.term_size"},
      {"the default account is root: no command", &sid, 1, std::nullopt, ok_size, "session_json"},
      {"root without a command", &sid, 1, "root", ok_size, "session_json"},
      {"shell that cannot start", &sid, 1, "nobody-shell", ok_size, "err.term_start"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeText(Open(*c.sid, c.channel, c.user, "", c.size)), c.want) << c.name;
  }
  // The open is recorded after the process has started, so even the failed start leaves no record.
  for (const std::string& action : Actions()) EXPECT_NE(action, "term.open");
}

// The channel and session checks come before the configuration check, so their codes win even in a
// service that has no terminals.
TEST_F(TerminalsTest, ServiceWithoutTerminalConfiguration) {
  Start();
  const secret::Secret sid = Admit(dev2_, 1);
  EXPECT_EQ(CodeText(Open(sid, 2, "alice")), "err.term_channel");
  EXPECT_EQ(CodeText(Open(secret::Secret(SessionID(9)), 1, "alice")), "session_sid");
  EXPECT_EQ(CodeText(Open(sid, 1, "alice")), "err.term_unavailable");
}

TEST_F(TerminalsTest, IncompleteConfigurationIsRefused) {
  struct Case {
    std::string name;
    std::function<void(TerminalConfig&)> spoil;
  };
  const std::vector<Case> cases = {
      {"no accounts", [](TerminalConfig& c) { c.accounts = nullptr; }},
      {"no factory", [](TerminalConfig& c) { c.factory = nullptr; }},
      {"no timers", [](TerminalConfig& c) { c.timers = nullptr; }},
  };
  for (const Case& c : cases) {
    // Complete as built, an empty account list included, so the refusal comes from the one part
    // the case removes.
    TerminalConfig config{std::make_shared<testing::FixedAccounts>(std::vector<term::Account>{}),
                          std::make_shared<term::LinuxFactory>(), timers_, "", ""};
    c.spoil(config);
    terminal_config_ = config;
    EXPECT_EQ(CodeText(NewService()), "noise_state") << c.name;
  }
}

TEST_F(TerminalsTest, SessionClockSetBack) {
  StartWith(kSleeper);
  const secret::Secret sid = Admit(dev2_, 1);
  const base::WallTime began = clock_.Now();
  // The session tolerates a clock up to 120 s behind its beginning; 121 s is the first whole
  // second refused.
  clock_.SetWall(began - 121s);
  EXPECT_EQ(CodeText(Open(sid, 1, "alice")), "session_clock");
  // Exactly 120 s back passes the session checks and fails on the size.
  clock_.SetWall(began - 120s);
  // A size of zero columns proves that the session checks passed without starting a shell.
  EXPECT_EQ(CodeText(Open(sid, 1, "alice", "", term::Size{0, 1})), "err.term_size");
}

TEST_F(TerminalsTest, SessionIDOfFifteenBytes) {
  StartWith(kSleeper);
  Admit(dev2_, 1);
  // Well encoded but one byte short of sixteen; the answer is the same as for an unknown session.
  EXPECT_EQ(CodeText(Open(secret::Secret(sig::Encode(base::Bytes(15, 1))), 1, "alice")),
            "session_sid");
}

// The open's sweep drops such a session and records its end before the
// session is looked up.
TEST_F(TerminalsTest, SessionOfADay) {
  StartWith(kSleeper);
  const secret::Secret sid = Admit(dev2_, 1);
  // Exactly 24 h is already too old.
  Advance(24h);
  EXPECT_EQ(CodeText(Open(sid, 1, "alice")), "session_sid");
  EXPECT_EQ(Actions().back(), "session.end");
}

TEST_F(TerminalsTest, NodeWhoseKeyExpired) {
  StartWith(kSleeper);
  ASSERT_EQ(CodeText(ApplyLines({b_.SetNode(ByDevice(k_.root), k_.node1,
                                            {{"key_expires_at", TimeText(b_.Now() + 1h)}})})),
            "ok");
  const secret::Secret sid = Admit(dev2_, 1);
  // At the hour of its expiry the key no longer counts, so the sweep ends the session and the
  // lookup finds none.
  Advance(1h);
  EXPECT_EQ(CodeText(Open(sid, 1, "alice")), "session_sid");
  EXPECT_EQ(Actions().back(), "session.end");
}

TEST_F(TerminalsTest, RevokedDeviceLosesItsSession) {
  StartWith(kSleeper);
  const secret::Secret sid = Admit(dev2_, 1);
  // Nothing ends the session explicitly: applying the revocation is enough for the open to miss
  // it.
  ASSERT_EQ(CodeText(ApplyLines({b_.RevokeDevice(ByDevice(k_.root), k_.dev2)})), "ok");
  EXPECT_EQ(CodeText(Open(sid, 1, "alice")), "session_sid");
}

// Takes one terminal from open to recorded close, with refused calls in between that must not
// disturb it.
TEST_F(TerminalsTest, OpensUsesAndClosesATerminal) {
  REQUIRE_ROOT();
  StartWith(kSleeper);
  const secret::Secret sid = Admit(dev2_, 1);
  auto events = Open(sid, 1, "alice");
  ASSERT_EQ(CodeText(events), "ok");
  const audit::Record opened = Records().back();
  EXPECT_EQ(opened.action, "term.open");
  EXPECT_EQ(opened.dev, dev2_.id);
  EXPECT_EQ(opened.target, "alice");
  // The open must carry the same session identifier as the record just before it.
  EXPECT_EQ(opened.sid, Records()[Records().size() - 2].sid);
  EXPECT_EQ(CodeText(Open(sid, 1, "alice")), "err.term_channel") << "channel in use";

  base::Context ctx;
  EXPECT_EQ(CodeText(service_->TerminalInput(ctx, sid, 1, secret::Secret("x"))), "ok");
  EXPECT_EQ(CodeText(service_->TerminalResize(ctx, sid, 1, term::Size{100, 40})), "ok");
  // A refused size leaves the terminal running; the close below still succeeds.
  EXPECT_EQ(CodeText(service_->TerminalResize(ctx, sid, 1, term::Size{0, 40})), "err.term_size");
  // Channel 2 can never be a terminal's and channel 3 is merely unused, yet both give the same
  // code.
  EXPECT_EQ(CodeText(service_->TerminalInput(ctx, sid, 2, secret::Secret("x"))),
            "err.term_channel");
  EXPECT_EQ(CodeText(service_->TerminalInput(ctx, sid, 3, secret::Secret("x"))),
            "err.term_channel");
  EXPECT_EQ(CodeText(service_->CloseTerminal(ctx, sid, 3)), "err.term_channel");

  // Longer than the watch period, so the terminal has to survive its watcher's checks. The same
  // 2500 ms must appear as the duration in the close record.
  Advance(2500ms);
  ASSERT_EQ(CodeText(service_->CloseTerminal(ctx, sid, 1)), "ok");
  // A process ended by a signal has no exit code, so -1 stands beside the signal's name.
  EXPECT_EQ(Drain(**events), (std::vector<term::Exit>{{-1, "SIGHUP"}}));
  // The last event can arrive before the watcher has written its record, so the test waits for it.
  const audit::Record closed = AwaitRecord("term.close");
  EXPECT_EQ(closed.dev, dev2_.id);
  EXPECT_EQ(closed.sid, opened.sid);
  EXPECT_EQ(closed.target, "alice");
  EXPECT_EQ(closed.detail,
            nlohmann::json({{"reason", "session_disconnected"}, {"duration_ms", 2500}}));
  // The record and the removal from the table share one locked section, so once the record is seen
  // the channel is unknown.
  EXPECT_EQ(CodeText(service_->TerminalInput(ctx, sid, 1, secret::Secret("x"))),
            "err.term_channel");
  EXPECT_EQ(CodeText(service_->CloseTerminal(ctx, sid, 1)), "err.term_channel");
}

TEST_F(TerminalsTest, SixteenTerminalsAtMost) {
  REQUIRE_ROOT();
  StartWith(kSleeper);
  const secret::Secret first = Admit(dev2_, 1);
  const secret::Secret second = Admit(dev2_, 2);
  // The odd channels 1 to 15 make eight terminals in each of two sessions, which fills the sixteen
  // places.
  for (uint64_t channel = 1; channel < 16; channel += 2) {
    ASSERT_EQ(CodeText(Open(first, channel, "alice")), "ok") << channel;
    ASSERT_EQ(CodeText(Open(second, channel, "alice")), "ok") << channel;
  }
  // Channel 17 is valid and unused in both sessions, so these refusals come from the total.
  EXPECT_EQ(CodeText(Open(first, 17, "alice")), "err.term_channel");
  EXPECT_EQ(CodeText(Open(second, 17, "alice")), "err.term_channel");

  ASSERT_EQ(CodeText(service_->CloseTerminal(base::Context(), first, 1)), "ok");
  // The place is given back with the close record. Opening without this wait could still count
  // sixteen.
  AwaitRecord("term.close");
  EXPECT_EQ(CodeText(Open(second, 17, "alice")), "ok");
}

TEST_F(TerminalsTest, RootTerminalNeedsASignedCommand) {
  REQUIRE_ROOT();
  StartWith(kSleeper);
  // A sync at the current time keeps the node out of restricted mode, which would end root
  // terminals.
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
  const secret::Secret sid = Admit(root_, 1);
  const std::string first = Command(root_, sid, RootMembers(1));
  auto events = Open(sid, 1, "root", first);
  ASSERT_EQ(CodeText(events), "ok");
  EXPECT_EQ(Records().back().action, "term.open");
  EXPECT_EQ(Records().back().target, "root");
  EXPECT_EQ(Records().back().dev, root_.id);

  // A command is good once: its sequence must grow.
  EXPECT_EQ(CodeText(Open(sid, 3, "root", first)), "session_replay");
  // The refused replay has taken no place, so channel 3 is still free for the command with the
  // next sequence.
  EXPECT_EQ(CodeText(Open(sid, 3, "root", Command(root_, sid, RootMembers(2)))), "ok");

  Advance(1s);
  ASSERT_EQ(CodeText(service_->CloseTerminal(base::Context(), sid, 1)), "ok");
  EXPECT_EQ(Drain(**events), (std::vector<term::Exit>{{-1, "SIGHUP"}}));
  const audit::Record closed = AwaitRecord("term.close");
  EXPECT_EQ(closed.target, "root");
  EXPECT_EQ(closed.detail,
            nlohmann::json({{"reason", "session_disconnected"}, {"duration_ms", 1000}}));
}

TEST_F(TerminalsTest, ForkedChainRefusesRootTerminals) {
  StartWith(kSleeper);
  // Copied before either change, so both builders extend the same last entry and the second line
  // conflicts with the first.
  trust::testing::ChainBuilder theirs = b_;
  ASSERT_EQ(CodeText(ApplyLines({b_.AddDevice(ByDevice(k_.root), k_.dev3)})), "ok");
  ASSERT_EQ(CodeText(ApplyLines({theirs.AddDevice(ByDevice(k_.root), k_.dev4)})), "trust_fork");
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
  // A forked chain still admits the session; the refusal comes from the check of the root command.
  const secret::Secret sid = Admit(root_, 1);
  EXPECT_EQ(CodeText(Open(sid, 1, "root", Command(root_, sid, RootMembers(1)))), "trust_fork");
}

TEST_F(TerminalsTest, SyncIntoRestrictedModeEndsRootTerminalsOnly) {
  REQUIRE_ROOT();
  StartWith(kSleeper);
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
  const secret::Secret sid = Admit(root_, 1);
  auto root = Open(sid, 1, "root", Command(root_, sid, RootMembers(1)));
  ASSERT_EQ(CodeText(root), "ok");
  // Same session and device as the root terminal, so the account is what sets them apart.
  auto user = Open(sid, 3, "alice");
  ASSERT_EQ(CodeText(user), "ok");

  // A sync time 601 s in the past restricts the node at once. The root terminal ends as part of
  // the sync, with no clock movement.
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now() - 601s));
  EXPECT_EQ(Drain(**root), (std::vector<term::Exit>{{-1, "SIGHUP"}}));
  const audit::Record closed = AwaitRecord("term.close");
  EXPECT_EQ(closed.target, "root");
  EXPECT_EQ(closed.detail["reason"], "restricted_enter");
  // The other terminal of the same session must still take input.
  EXPECT_EQ(CodeText(service_->TerminalInput(base::Context(), sid, 3, secret::Secret("x"))), "ok");
  // A user terminal opens while restricted.
  EXPECT_EQ(CodeText(Open(sid, 5, "alice")), "ok");
}

TEST_F(TerminalsTest, InputToARootTerminalOnceRestricted) {
  REQUIRE_ROOT();
  StartWith(kSleeper);
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
  const secret::Secret sid = Admit(root_, 1);
  auto root = Open(sid, 1, "root", Command(root_, sid, RootMembers(1)));
  ASSERT_EQ(CodeText(root), "ok");
  // The wall clock alone moves on: no watcher ticks in between.
  clock_.SetWall(clock_.Now() + 601s);
  // The first call finds the restriction and stops the terminal itself. The resize then meets an
  // entry that has its reason set, so it gets the channel error instead.
  EXPECT_EQ(CodeText(service_->TerminalInput(base::Context(), sid, 1, secret::Secret("x"))),
            "trust_restricted");
  EXPECT_EQ(CodeText(service_->TerminalResize(base::Context(), sid, 1, term::Size{80, 24})),
            "err.term_channel");
  EXPECT_EQ(Drain(**root), (std::vector<term::Exit>{{-1, "SIGHUP"}}));
  EXPECT_EQ(AwaitRecord("term.close").detail["reason"], "restricted_enter");
}

TEST_F(TerminalsTest, SessionEndLeavesThirtySecondsOfGrace) {
  REQUIRE_ROOT();
  StartWith(kSleeper);
  const secret::Secret sid = Admit(dev2_, 1);
  auto events = Open(sid, 1, "alice");
  ASSERT_EQ(CodeText(events), "ok");
  // Ending the session disconnects its terminals rather than stopping them, so the shell lives on
  // for now.
  ASSERT_TRUE(service_->End(base::Context(), sid));
  // The watcher's tick and the grace timer, which the pump starts on its own
  // thread: the clock must not move before it exists.
  ASSERT_TRUE(clock_.WaitForTimers(2));
  // 29 s is one short of the grace period; the next second completes the 30 s and brings the
  // hang-up.
  Advance(29s);
  EXPECT_FALSE((*events)->Closed());
  Advance(1s);
  EXPECT_EQ(Drain(**events), (std::vector<term::Exit>{{-1, "SIGHUP"}}));
  const audit::Record closed = AwaitRecord("term.close");
  EXPECT_EQ(closed.detail["reason"], "session_disconnected");
}

TEST_F(TerminalsTest, RevocationStopsTerminalsAndItsReasonStays) {
  REQUIRE_ROOT();
  // Outliving the hang-up keeps the pump running, so StopTerminals can still find the terminal and
  // try to give it a second reason.
  StartWith(kIgnoresHangUp);
  const secret::Secret sid = Admit(dev2_, 1);
  auto events = Open(sid, 1, "alice");
  ASSERT_EQ(CodeText(events), "ok");
  ASSERT_EQ(CodeText(ApplyLines({b_.RevokeDevice(ByDevice(k_.root), k_.dev2)})), "ok");
  // The watcher's tick and the kill timer of the aborted pump.
  ASSERT_TRUE(clock_.WaitForTimers(2));
  base::Status stopped = base::Ok();
  // StopTerminals blocks until the close is recorded, which needs the clock to move, so it runs on
  // a thread of its own.
  std::jthread stopper([&] { stopped = service_->StopTerminals(base::Context()); });
  Advance(term::kKillDelay);
  stopper.join();
  EXPECT_EQ(CodeText(stopped), "ok");
  EXPECT_EQ(Drain(**events), (std::vector<term::Exit>{{-1, "SIGKILL"}}));
  EXPECT_EQ(Records().back().action, "term.close");
  // StopTerminals offers "session_disconnected", which must not replace the revocation.
  EXPECT_EQ(Records().back().detail["reason"], "device_revoked");
}

TEST_F(TerminalsTest, StopTerminalsWaitsForEveryCloseRecord) {
  REQUIRE_ROOT();
  StartWith(kIgnoresHangUp);
  const secret::Secret sid = Admit(dev2_, 1);
  ASSERT_EQ(CodeText(Open(sid, 1, "alice")), "ok");
  ASSERT_EQ(CodeText(Open(sid, 3, "alice")), "ok");
  base::Status stopped = base::Ok();
  std::jthread stopper([&] { stopped = service_->StopTerminals(base::Context()); });
  // Two watcher ticks and two kill timers: the shells outlive the hang-up.
  ASSERT_TRUE(clock_.WaitForTimers(4));
  Advance(term::kKillDelay);
  stopper.join();
  EXPECT_EQ(CodeText(stopped), "ok");
  std::vector<std::string> reasons;
  // Read without waiting: when StopTerminals has returned, both records must already be in the
  // log.
  for (const auto& record : Records()) {
    if (record.action == "term.close") reasons.push_back(record.detail["reason"]);
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"session_disconnected", "session_disconnected"}));
  // The stopped mark outlasts the terminals, so a free channel and an empty table do not help.
  EXPECT_EQ(CodeText(Open(sid, 5, "alice")), "err.term_unavailable");
}

TEST_F(TerminalsTest, StopTerminalsGivesUpWithItsContext) {
  REQUIRE_ROOT();
  StartWith(kIgnoresHangUp);
  const secret::Secret sid = Admit(dev2_, 1);
  ASSERT_EQ(CodeText(Open(sid, 1, "alice")), "ok");
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  // The cancelled context ends the wait, but the terminal has been told to stop before that.
  EXPECT_EQ(CodeText(service_->StopTerminals(ctx)), "context canceled");
  ASSERT_TRUE(clock_.WaitForTimers(2));
  // The kill lets the watcher finish. The service's destructor waits for it without a limit, and
  // this clock moves only when told to.
  Advance(term::kKillDelay);
  AwaitRecord("term.close");
}

TEST_F(TerminalsTest, ShellExitIsRecordedWithItsDuration) {
  REQUIRE_ROOT();
  // The shell waits for a line, which leaves time to advance the clock before it exits.
  StartWith("read line\nexit 4\n");
  const secret::Secret sid = Admit(dev2_, 1);
  auto events = Open(sid, 1, "alice");
  ASSERT_EQ(CodeText(events), "ok");
  Advance(1500ms);
  // The newline completes the read, and the script goes on to its exit.
  ASSERT_EQ(CodeText(service_->TerminalInput(base::Context(), sid, 1, secret::Secret("\n"))), "ok");
  // A normal exit carries its own code and no signal name.
  EXPECT_EQ(Drain(**events), (std::vector<term::Exit>{{4, std::nullopt}}));
  // Nothing gave the entry a reason, so the watcher fills in "shell_exit"; the duration is the
  // 1500 ms advanced above.
  EXPECT_EQ(AwaitRecord("term.close").detail,
            nlohmann::json({{"reason", "shell_exit"}, {"duration_ms", 1500}}));
}

}  // namespace
}  // namespace quorlet::node::exec
