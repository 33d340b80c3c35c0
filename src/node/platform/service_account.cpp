/*
 * Looks up, creates and removes the service account by running id, groupadd, useradd, userdel and
 * groupdel, and sorts their failures into tolerable and real ones. A failure is judged by its exit
 * status or by output that names the account. After a failed command the context is checked before
 * the failure is interpreted, so a cancelled command is not mistaken for a missing or existing
 * account. EnsureServiceUser starts from ServiceUserExists and may ask it again.
 */
#include "node/platform/service_account.h"

#include <cctype>
#include <initializer_list>
#include <string>

#include "base/format.h"
#include "node/platform/linux_platform.h"
#include "node/platform/paths/host_paths.h"

namespace quorlet::node::platform {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char comes first because std::tolower is undefined for negative values,
  // which bytes above 127 have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether the command ended with exit status `status`. The status is read
// from the error; only when none can be read does its text count, with
// the number whole ("exit status 1" is not "exit status 12").
bool ExitStatusIs(const base::Error& err, int status) {
  if (auto code = ExitCode(err)) return *code == status;
  const std::string text = Lower(err.Text());
  const std::string needle = "exit status " + std::to_string(status);
  // A hit whose number goes on is skipped and the search resumes one character later, so "exit
  // status 12, exit status 1" still matches status 1.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    const size_t end = at + needle.size();
    if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
  }
  return false;
}

// Whether the command's own output names the account together with one of
// the phrases. The runner's error text is not searched: it holds the
// command's arguments, which always name the account.
bool OutputSays(std::string_view output, std::initializer_list<std::string_view> phrases) {
  // Only the output is lowered here, so the phrases must be passed in lower case.
  const std::string text = Lower(output);
  if (text.find(kServiceAccount) == std::string::npos) return false;
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool AlreadyExists(const RunResult& run) {
  // Requires a failed run, since it reads the error. groupadd and useradd both exit with 9 when
  // the name is taken.
  return ExitStatusIs(run.status.error(), 9) || OutputSays(run.output, {"already exists"});
}

std::unexpected<base::Error> ContextError(const base::Context& ctx) {
  return base::Fail(ctx.Err().error());
}

}  // namespace

bool IsUserOrGroupNotExist(const base::Error& err, std::string_view output) {
  return ExitStatusIs(err, 6) || OutputSays(output, {"does not exist", "no such"});
}

base::Result<bool> LinuxPlatform::ServiceUserExists(const base::Context& ctx) {
  if (ctx.Done()) return ContextError(ctx);
  const RunResult run = runner_->Run(ctx, "id", {"-u", std::string(kServiceAccount)});
  if (run.status) return true;
  // A command cut off by the ending context fails too; without this check it would be reported as
  // a failed lookup.
  if (ctx.Done()) return ContextError(ctx);
  const base::Error& err = run.status.error();
  if (ExitStatusIs(err, 1) || OutputSays(run.output, {"no such user", "does not exist"})) {
    return false;
  }
  return base::Fail(base::Errorf("id -u %s: %w", kServiceAccount, err));
}

// True means that the account was made here, false that it was already there. When the user
// exists, the group is not looked at.
base::Result<bool> LinuxPlatform::EnsureServiceUser(const base::Context& ctx) {
  if (ctx.Done()) return ContextError(ctx);
  auto exists = ServiceUserExists(ctx);
  if (!exists) return base::Fail(base::Errorf("check service user: %w", exists.error()));
  if (*exists) return false;

  const std::string account(kServiceAccount);
  const RunResult group = runner_->Run(ctx, "groupadd", {"--system", account});
  if (!group.status) {
    if (ctx.Done()) return ContextError(ctx);
    // An existing group is reused: useradd joins it through -g, which is why the group step comes
    // first.
    if (!AlreadyExists(group)) {
      return base::Fail(
          base::Errorf("create service group %s: %w", kServiceAccount, group.status.error()));
    }
  }
  const RunResult user = runner_->Run(
      ctx, "useradd",
      {"--system", "--no-create-home", "--home-dir", std::string(kStateDir), "-g", account, "-s",
       "/usr/sbin/nologin", account});
  if (user.status) return true;
  if (ctx.Done()) return ContextError(ctx);
  // The user appeared between the lookup and useradd, so it does not count as created here.
  if (AlreadyExists(user)) return false;
  // It was absent a moment ago: when it is there now, this call made it.
  if (auto again = ServiceUserExists(ctx); again && *again) return true;
  return base::Fail(
      base::Errorf("create service user %s: %w", kServiceAccount, user.status.error()));
}

// The user goes first because groupdel refuses a group that is still a user's primary group. A
// failed userdel does not stop groupdel; both errors are collected and joined.
base::Status LinuxPlatform::RemoveServiceUser(const base::Context& ctx) {
  if (ctx.Done()) return ContextError(ctx);
  const std::string account(kServiceAccount);
  std::vector<base::Error> kept;
  const RunResult user = runner_->Run(ctx, "userdel", {account});
  if (!user.status) {
    if (ctx.Done()) return ContextError(ctx);
    if (!IsUserOrGroupNotExist(user.status.error(), user.output)) {
      kept.push_back(base::Errorf("userdel %s: %w", kServiceAccount, user.status.error()));
    }
  }
  const RunResult group = runner_->Run(ctx, "groupdel", {account});
  if (!group.status) {
    if (ctx.Done()) return ContextError(ctx);
    if (!IsUserOrGroupNotExist(group.status.error(), group.output)) {
      kept.push_back(base::Errorf("groupdel %s: %w", kServiceAccount, group.status.error()));
    }
  }
  if (kept.empty()) return base::Ok();
  return base::Fail(base::Errorf("remove service user/group: %w", base::Join(std::move(kept))));
}

}  // namespace quorlet::node::platform
