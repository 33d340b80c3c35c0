// The signed-command rules, through CheckCommand: form, operation and
// arguments, sequence, time window, signer and the dangerous-operation
// policy.
#include <gtest/gtest.h>

#include "node/exec/testing/terminal_fixture.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::node::exec {
namespace {

using namespace std::chrono_literals;
using testing::CodeText;
using trust::testing::TimeText;

// Both the arguments Check asks for and the default ones in a command, so they match unless a case
// passes others.
constexpr char kRootArgs[] = "{\"user\":\"root\"}";

// Starts each test with a synced service and one admitted session of the root device, whose
// sequence has not been used.
class SignedCommandTest : public testing::TerminalFixture {
 protected:
  void SetUp() override {
    Start();
    // Without a sync the node is restricted, and valid commands would be refused for that reason.
    ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
    sid_ = Admit(root_, 1);
  }

  std::string Members(const std::string& ts, const std::string& seq,
                      const std::string& args = kRootArgs, const std::string& op = "term.open") {
    // seq is inserted as raw JSON, so a case can pass "null"; an empty text leaves the member out.
    std::string members = "\"ts\":\"" + ts + "\",\"op\":\"" + op + "\",\"args\":" + args;
    if (!seq.empty()) members += ",\"seq\":" + seq;
    return members;
  }
  std::string Now(base::Duration offset = {}) { return TimeText(clock_.Now() + offset); }

  // Operation and arguments are fixed here, so only the command and the session vary between
  // checks.
  std::string Check(const std::string& command, const secret::Secret& sid) {
    return CodeText(service_->CheckCommand(base::Context(), sid, secret::Secret(command),
                                           "term.open", kRootArgs));
  }

  secret::Secret sid_;
};

TEST_F(SignedCommandTest, Rules) {
  // A second session of the same device, for a command whose signer is right and whose session is
  // wrong.
  const secret::Secret other = Admit(root_, 2);
  // In the time cases, substr(0, 19) keeps the date and time down to the second and cuts the "Z",
  // so another ending can be put there.
  struct Case {
    std::string name;
    std::string command;
    std::string want;
  };
  // In order: each accepted command raises the session's sequence.
  const std::vector<Case> cases = {
      {"valid", Command(root_, sid_, Members(Now(), "1")), "ok"},
      {"same sequence", Command(root_, sid_, Members(Now(), "1")), "session_replay"},
      {"lower sequence", Command(root_, sid_, Members(Now(), "0")), "session_replay"},
      {"null sequence reads as 0", Command(root_, sid_, Members(Now(), "null")), "session_replay"},
      {"no sequence", Command(root_, sid_, Members(Now(), "")), "session_json"},
      {"other operation", Command(root_, sid_, Members(Now(), "2", kRootArgs, "term.close")),
       "session_json"},
      {"other account", Command(root_, sid_, Members(Now(), "2", "{\"user\":\"alice\"}")),
       "session_json"},
      {"extra argument", Command(root_, sid_, Members(Now(), "2", "{\"user\":\"root\",\"tty\":1}")),
       "session_json"},
      {"arguments not an object", Command(root_, sid_, Members(Now(), "2", "\"root\"")),
       "session_json"},
      {"121 s early", Command(root_, sid_, Members(Now(-121s), "2")), "session_time"},
      {"121 s late", Command(root_, sid_, Members(Now(121s), "2")), "session_time"},
      {"fraction of a second",
       Command(root_, sid_, Members(TimeText(clock_.Now()).substr(0, 19) + ".5Z", "2")),
       "session_time"},
      {"numeric offset",
       Command(root_, sid_, Members(TimeText(clock_.Now()).substr(0, 19) + "+00:00", "2")),
       "session_time"},
      {"not a time", Command(root_, sid_, Members("yesterday", "2")), "session_time"},
      {"signed by another device", Command(dev2_, sid_, Members(Now(), "2")), "command_device"},
      {"for another session", Command(root_, other, Members(Now(), "2")), "session_sid"},
      {"not signed", "{\"t\":\"command\"}", "session_json"},
      {"exactly 120 s early", Command(root_, sid_, Members(Now(-120s), "2")), "ok"},
      {"exactly 120 s late", Command(root_, sid_, Members(Now(120s), "3")), "ok"},
      {"sequence may jump", Command(root_, sid_, Members(Now(), "10")), "ok"},
  };
  // The order matters. After 1 is accepted, many commands with sequence 2 are refused for other
  // reasons, and 2 is still free for the case at exactly 120 s early; then 3 and 10 follow.
  for (const Case& c : cases) EXPECT_EQ(Check(c.command, sid_), c.want) << c.name;
}

TEST_F(SignedCommandTest, SessionChecksComeFirst) {
  const std::string command = Command(root_, sid_, Members(Now(), "1"));
  // The command is valid for sid_, but the session asked for was never admitted, so the lookup
  // refuses it before the signature is read.
  EXPECT_EQ(Check(command, secret::Secret(SessionID(42))), "session_sid");
  const base::WallTime now = clock_.Now();
  // At 121 s back the command's own time lies outside the window too. The answer session_clock
  // shows that the session is judged before the command.
  clock_.SetWall(now - 121s);
  EXPECT_EQ(Check(command, sid_), "session_clock");
  clock_.SetWall(now);
  // The very same command passes now, so neither refusal used up its sequence.
  EXPECT_EQ(Check(command, sid_), "ok");
}

TEST_F(SignedCommandTest, RestrictedNodeRefusesAValidCommand) {
  // 601 s is one second over the age at which the node becomes restricted.
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now() - 601s));
  EXPECT_EQ(Check(Command(root_, sid_, Members(Now(), "1")), sid_), "trust_restricted");
  // A refused command leaves the sequence where it was.
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
  EXPECT_EQ(Check(Command(root_, sid_, Members(Now(), "1")), sid_), "ok");
}

TEST_F(SignedCommandTest, DeviceInItsCooldownIsRefused) {
  // Admission succeeds during the cooldown; it is the dangerous operation that is refused.
  const secret::Secret sid = Admit(dev2_, 3);
  EXPECT_EQ(Check(Command(dev2_, sid, Members(Now(), "1")), sid), "trust_cooldown");
}

TEST_F(SignedCommandTest, StorageFailureAndEndedContext) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  // The session and the command are valid, so the code comes from the ended context, which is
  // tested before either is looked at.
  EXPECT_EQ(CodeText(service_->CheckCommand(
                ctx, sid_, secret::Secret(Command(root_, sid_, Members(Now(), "1"))), "term.open",
                kRootArgs)),
            "trust_storage");
}

}  // namespace
}  // namespace quorlet::node::exec
