/*
 * Runs the account methods of the platform against a fake host whose runner records the calls and
 * answers with prepared replies. Tables pair replies with the expected result and the exact
 * commands, so a skipped or additional command fails a test as well. Separate tests cancel the
 * context before or during a command and check that the cancellation wins over the command's own
 * failure. The last one calls IsUserOrGroupNotExist directly with hand-made errors.
 */
#include "node/platform/service_account.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/platform/child.h"
#include "node/platform/platform.h"
#include "node/platform/testing/expected_calls.h"
#include "node/platform/testing/fake_host.h"

namespace quorlet::node::platform {
namespace {

using testing::FakeHost;
using testing::RunnerCall;
using testing::RunnerReply;


// A failure that carries no exit status, only its text.
RunnerReply Cause(std::string text, std::string output = "") {
  // exit_code stays unset, which drives ExitStatusIs to its fallback on the error's text.
  return {.output = std::move(output), .cause = base::Error(std::move(text))};
}

RunnerReply Exit(int code, std::string output = "") {
  return {.output = std::move(output), .exit_code = code};
}

// Covers the three outcomes of the lookup: found, known to be missing, and undecided, which must
// be an error and not a "missing".
TEST(ServiceUserExistsTest, ToldApartByExitStatusAndOutput) {
  struct Case {
    std::string name;
    // nullopt prepares no reply, and the fake runner then lets the command succeed.
    std::optional<RunnerReply> reply;
    std::optional<bool> want;  // nullopt: an error
  };
  // Exit 2 has no meaning of its own to the lookup, so in those rows the output alone decides. The
  // upper-case QUORLET row shows that case does not matter, and the row without the account shows
  // that a phrase alone is not enough.
  const Case cases[] = {
      {"present", std::nullopt, true},
      {"exit 1", Exit(1), false},
      {"no such user", Exit(2, "id: 'quorlet': no such user\n"), false},
      {"does not exist", Exit(2, "id: user 'QUORLET' does not exist"), false},
      {"other output", Exit(2, "id: cannot read the account database"), std::nullopt},
      {"exit 12 is not exit 1", Exit(12), std::nullopt},
      {"phrase without the account", Exit(2, "no such user"), std::nullopt},
      // Without a readable status, the text decides, the number whole.
      {"text exit status 1", Cause("exit status 1"), false},
      {"text exit status 12", Cause("exit status 12"), std::nullopt},
      // The arguments name quorlet; that alone says nothing.
      {"not started", Cause("fork/exec /usr/bin/id: no such file or directory"), std::nullopt},
  };
  for (const Case& c : cases) {
    FakeHost host;
    if (c.reply) host.runner->On("id", *c.reply);
    auto exists = host.NewPlatform()->ServiceUserExists(base::Context());
    // The lookup is a single id command in all these cases; a retry would show up here.
    EXPECT_EQ(host.runner->Calls(), std::vector<RunnerCall>{testing::kIdCall}) << c.name;
    if (c.want) {
      ASSERT_TRUE(exists) << c.name << ": " << exists.error().Text();
      EXPECT_EQ(*exists, *c.want) << c.name;
      continue;
    }
    ASSERT_FALSE(exists) << c.name;
    // The wrapped error names the account and the command's arguments. That is why OutputSays must
    // not be given this text: in the "not started" row it holds both quorlet and "no such".
    EXPECT_TRUE(exists.error().Text().starts_with("id -u quorlet: command id [-u quorlet] failed: "))
        << exists.error().Text();
  }
}

TEST(ServiceUserExistsTest, AnEndedContextIsItsOwnError) {
  FakeHost host;
  auto platform = host.NewPlatform();
  auto [ended, cancel_now] = base::WithCancel(base::Context());
  // Cancelled before the call, so the first check in ServiceUserExists returns and no command is
  // recorded.
  cancel_now();
  auto before = platform->ServiceUserExists(ended);
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().SameNode(base::kCanceled));
  EXPECT_TRUE(host.runner->Calls().empty());

  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Here the context ends from within the id call. It passes the first check and is caught by the
  // second, after the command has failed.
  host.runner->On("id", {.block = true, .on_call = cancel});
  auto during = platform->ServiceUserExists(ctx);
  ASSERT_FALSE(during);
  EXPECT_TRUE(during.error().SameNode(base::kCanceled)) << during.error().Text();
}

// Walks through the paths of EnsureServiceUser. The expected calls show how far each one gets: a
// failed groupadd must not be followed by useradd, and a failed useradd with an unclear reason
// leads to a second id.
TEST(EnsureServiceUserTest, CreatesTheGroupAndTheUserWhenMissing) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, RunnerReply>> replies;
    std::vector<RunnerCall> calls;
    // True when the call created the user, false when it was already there.
    std::optional<bool> want;
    std::string error;  // with want nullopt: the error's beginning
  };
  const Case cases[] = {
      {"present, group not looked at", {}, {testing::kIdCall}, false, ""},
      {"created", {{"id", Exit(1)}}, {testing::kIdCall, testing::kGroupaddCall, testing::kUseraddCall}, true, ""},
      {"group exists (9)", {{"id", Exit(1)}, {"groupadd", Exit(9)}},
       {testing::kIdCall, testing::kGroupaddCall, testing::kUseraddCall}, true, ""},
      {"group exists (text)",
       {{"id", Exit(1)}, {"groupadd", Exit(1, "groupadd: group 'quorlet' already exists\n")}},
       {testing::kIdCall, testing::kGroupaddCall, testing::kUseraddCall}, true, ""},
      {"groupadd fails", {{"id", Exit(1)}, {"groupadd", Exit(10)}}, {testing::kIdCall, testing::kGroupaddCall},
       std::nullopt, "create service group quorlet: command groupadd [--system quorlet] failed: "
                     "exit status 10"},
      {"user exists (9)", {{"id", Exit(1)}, {"useradd", Exit(9)}},
       {testing::kIdCall, testing::kGroupaddCall, testing::kUseraddCall}, false, ""},
      {"useradd fails, then found", {{"id", Exit(1)}, {"useradd", Exit(1)}},
       {testing::kIdCall, testing::kGroupaddCall, testing::kUseraddCall, testing::kIdCall}, true, ""},
      {"useradd fails, still missing", {{"id", Exit(1)}, {"useradd", Exit(12)}, {"id", Exit(1)}},
       {testing::kIdCall, testing::kGroupaddCall, testing::kUseraddCall, testing::kIdCall}, std::nullopt,
       "create service user quorlet: command useradd [--system --no-create-home --home-dir "
       "/var/lib/quorlet -g quorlet -s /usr/sbin/nologin quorlet] failed: exit status 12"},
      {"probe fails", {{"id", Exit(3)}}, {testing::kIdCall}, std::nullopt,
       "check service user: id -u quorlet: command id [-u quorlet] failed: exit status 3"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    // Replies to the same command are used up in order, one per call, and later calls succeed.
    // With one Exit(1) for id, the first lookup reports a missing user and the second finds it;
    // "still missing" therefore prepares two.
    for (const auto& [name, reply] : c.replies) host.runner->On(name, reply);
    auto created = host.NewPlatform()->EnsureServiceUser(base::Context());
    EXPECT_EQ(host.runner->Calls(), c.calls) << c.name;
    if (c.want) {
      ASSERT_TRUE(created) << c.name << ": " << created.error().Text();
      EXPECT_EQ(*created, *c.want) << c.name;
      continue;
    }
    ASSERT_FALSE(created) << c.name;
    // Compares the beginning only, because the command's output follows in the full text.
    EXPECT_TRUE(created.error().Text().starts_with(c.error)) << created.error().Text();
  }
}

TEST(EnsureServiceUserTest, CancellationIsNeverATolerableState) {
  FakeHost host;
  auto [ctx, cancel] = base::WithCancel(base::Context());
  host.runner->On("id", Exit(1));
  // Exit status 9 alone would mean "already exists" and give false. The context ends during the
  // same call, so this fails if the status is examined before the context.
  host.runner->On("useradd", {.exit_code = 9, .on_call = cancel});
  auto created = host.NewPlatform()->EnsureServiceUser(ctx);
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().SameNode(base::kCanceled)) << created.error().Text();
}

// A missing user or group counts as success, whether told by status 6 or by the output. Other
// failures are reported, both of them when both commands fail.
TEST(RemoveServiceUserTest, ToleratesAnAccountThatIsNotThere) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, RunnerReply>> replies;
    std::string want;  // "" for success
  };
  // The whole text is compared in this test, including the output part, which is shown even when
  // it is empty.
  const std::string userdel8 = "userdel quorlet: command userdel [quorlet] failed: exit status 8 (output: \"\")";
  const std::string groupdel8 =
      "groupdel quorlet: command groupdel [quorlet] failed: exit status 8 (output: \"\")";
  const Case cases[] = {
      {"removed", {}, ""},
      {"both 6", {{"userdel", Exit(6)}, {"groupdel", Exit(6)}}, ""},
      {"by output",
       {{"userdel", Exit(1, "userdel: user 'quorlet' does not exist\n")},
        {"groupdel", Exit(1, "groupdel: group 'quorlet' does not exist\n")}},
       ""},
      {"both 8", {{"userdel", Exit(8)}, {"groupdel", Exit(8)}},
       "remove service user/group: " + userdel8 + "\n" + groupdel8},
      {"only userdel", {{"userdel", Exit(8)}, {"groupdel", Exit(6)}},
       "remove service user/group: " + userdel8},
      {"60 is not 6", {{"userdel", Exit(60)}},
       "remove service user/group: userdel quorlet: command userdel [quorlet] failed: exit "
       "status 60 (output: \"\")"},
      // "no such" in the runner's own text, with quorlet in its arguments,
      // is no sign of a missing account.
      {"not started", {{"groupdel", Cause("fork/exec /usr/sbin/groupdel: no such file or directory")}},
       "remove service user/group: groupdel quorlet: command groupdel [quorlet] failed: fork/exec "
       "/usr/sbin/groupdel: no such file or directory (output: \"\")"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    for (const auto& [name, reply] : c.replies) host.runner->On(name, reply);
    auto removed = host.NewPlatform()->RemoveServiceUser(base::Context());
    // Both commands are expected in all rows: neither a missing user nor a failed userdel may keep
    // groupdel from running.
    EXPECT_EQ(host.runner->Calls(), (std::vector<RunnerCall>{testing::kUserdelCall, testing::kGroupdelCall})) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(removed) << c.name << ": " << removed.error().Text();
      continue;
    }
    ASSERT_FALSE(removed) << c.name;
    EXPECT_EQ(removed.error().Text(), c.want);
  }
}

// Joining must keep the two errors as separate causes, so a caller can still get at the exit
// status of either command.
TEST(RemoveServiceUserTest, BothFailuresStayRecognisable) {
  FakeHost host;
  host.runner->On("userdel", Exit(8));
  host.runner->On("groupdel", Exit(10));
  auto removed = host.NewPlatform()->RemoveServiceUser(base::Context());
  ASSERT_FALSE(removed);
  // The outer error wraps one cause, the joined error, and that one holds the userdel and groupdel
  // errors in the order they ran.
  ASSERT_EQ(removed.error().Causes().size(), 1u);
  const base::Error& joined = removed.error().Causes()[0];
  ASSERT_EQ(joined.Causes().size(), 2u);
  EXPECT_EQ(ExitCode(joined.Causes()[0]), 8);
  EXPECT_EQ(ExitCode(joined.Causes()[1]), 10);
}

// A cancelled userdel ends the removal at once, in contrast to an ordinary failure, after which
// groupdel is still tried.
TEST(RemoveServiceUserTest, ContextEndingDuringUserdelSkipsGroupdel) {
  FakeHost host;
  auto [ctx, cancel] = base::WithCancel(base::Context());
  host.runner->On("userdel", {.block = true, .on_call = cancel});
  auto removed = host.NewPlatform()->RemoveServiceUser(ctx);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().SameNode(base::kCanceled)) << removed.error().Text();
  EXPECT_EQ(host.runner->Calls(), std::vector<RunnerCall>{testing::kUserdelCall});
}

TEST(IsUserOrGroupNotExistTest, StatusSixOrOutputNamingTheAccount) {
  // The errors carry the arguments, hence the account's name, as those from the runner do. Status
  // 1 has no meaning for the check, so with `other` only the output can decide.
  const base::Error six = RunFailure("userdel", {"quorlet"}, ExitStatusError(6), "");
  const base::Error other = RunFailure("userdel", {"quorlet"}, ExitStatusError(1), "");
  EXPECT_TRUE(IsUserOrGroupNotExist(six, ""));
  EXPECT_TRUE(IsUserOrGroupNotExist(other, "userdel: no such user: QUORLET"));
  EXPECT_FALSE(IsUserOrGroupNotExist(other, "userdel: no such user"));
  EXPECT_FALSE(IsUserOrGroupNotExist(other, ""));
  // A plain error has no readable status, so its text is searched, and 61 must not pass for 6.
  EXPECT_TRUE(IsUserOrGroupNotExist(base::Error("failed: exit status 6"), ""));
  EXPECT_FALSE(IsUserOrGroupNotExist(base::Error("failed: exit status 61"), ""));
}

}  // namespace
}  // namespace quorlet::node::platform
