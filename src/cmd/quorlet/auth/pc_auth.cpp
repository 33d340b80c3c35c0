/*
 * Runs the user's login, status and logout against the console, with the token store as the only
 * thing the three share. Login turns an authorize answer into a loop of timed polls and stores the
 * token on approval; status and logout read that token back and send it. Failed authorize, poll
 * and status calls pass through CommonFailure first, so cancellation and an unreachable console
 * get the same exit codes everywhere.
 */
#include "cmd/quorlet/auth/pc_auth.h"

#include <chrono>
#include <memory>

#include "base/format.h"
#include "cmd/quorlet/console/errors.h"
#include "cmd/quorlet/display_text.h"
#include "version/version.h"

namespace quorlet::cmd {
namespace {

using std::chrono::seconds;

constexpr base::Duration kDefaultPollPeriod = seconds(3);
constexpr base::Duration kSlowDownExtra = seconds(2);

// A console call's failure: 130 once the context has ended, 4 with the
// network message when the console is unreachable, else none (the caller
// decides).
std::optional<HandlerResult> CommonFailure(const base::Context& ctx, const AccountDeps& deps,
                                           const base::Error& err) {
  // The context is tested first, so a call that failed after cancellation exits with 130 whatever
  // its error says.
  if (ctx.Done()) return HandlerResult{kExitCancelled, err};
  if (base::Is(err, console::ErrCentralUnreachable)) {
    deps.Print(*deps.err_out, "cli.error.network", err);
    return HandlerResult{kExitUnreachable, err};
  }
  return std::nullopt;
}

}  // namespace

HandlerResult RunPCLogin(const base::Context& ctx, const AccountDeps& deps) {
  auto request = deps.client->Authorize(ctx, "linux", deps.hostname(), version::ReleaseVersion());
  if (!request) {
    if (auto failed = CommonFailure(ctx, deps, request.error())) return *failed;
    return {kExitFailure, request.error()};
  }
  deps.open_browser(ctx, request->verify_url_complete);
  Writer& out = *deps.out;
  deps.Print(out, "cli.auth.browser_open");
  deps.Print(out, "cli.auth.code_prompt", DisplayText(request->user_code));
  deps.Print(out, "cli.auth.url_prompt", DisplayText(request->verify_url_complete));
  deps.Print(out, "cli.auth.waiting");

  // A zero or negative interval falls back to 3 s, and a huge one is capped instead of wrapping.
  const base::Duration start_period =
      request->interval > 0 ? base::SecondsSaturated(request->interval) : kDefaultPollPeriod;
  // Polls keep to the ticker's schedule, however long each one takes.
  std::unique_ptr<base::Ticker> ticker = deps.timers->NewTicker(start_period);
  for (;;) {
    // The wait comes before the poll, so the first poll is one period after the prompts. The
    // channel is fetched anew on each round because a slow-down replaces the ticker.
    if (auto tick = ticker->C()->Recv(ctx); !tick) return {kExitCancelled, tick.error()};
    auto answer = deps.client->Poll(ctx, request->cli_req_id, request->poll_secret);
    if (!answer) {
      if (auto failed = CommonFailure(ctx, deps, answer.error())) return *failed;
      if (base::Is(answer.error(), console::ErrUnauthorized)) {
        deps.Print(*deps.err_out, "cli.auth.login_denied");
      }
      return {kExitFailure, answer.error()};
    }
    // A status that matches none of the tests below, such as pending, leads to the next tick.
    const std::string& status = answer->status;
    if (status == "denied") {
      deps.Print(*deps.err_out, "cli.auth.login_denied");
      return {kExitFailure, std::nullopt};
    }
    // This must stand before the approved branch, which would otherwise store an empty token.
    if (status == "expired" || (status == "approved" && answer->token.empty())) {
      deps.Print(*deps.err_out, "cli.auth.login_expired");
      return {kExitFailure, std::nullopt};
    }
    if (status == "approved") {
      if (auto saved = deps.store->Set(answer->token); !saved) {
        return {kExitFailure, base::Errorf("failed to save token: %w", saved.error())};
      }
      deps.Print(out, "cli.auth.login_success");
      return {};
    }
    // Set again on each answer, not added up.
    if (status == "slow_down") {
      // With a starting period of 5 s, every slow-down gives 7 s, counted from the moment the new
      // ticker is made.
      ticker.reset();
      ticker = deps.timers->NewTicker(base::AddSaturated(start_period, kSlowDownExtra));
    }
  }
}

HandlerResult RunAuthStatus(const base::Context& ctx, const AccountDeps& deps) {
  auto token = deps.store->Get();
  // A token that cannot be read is treated like none, and the console is not called.
  if (!token || token->empty()) {
    if (auto printed = deps.Print(*deps.out, "cli.auth.not_logged_in"); !printed) {
      return ExitCodeOf(printed);
    }
    return {kExitFailure, std::nullopt};
  }
  auto me = deps.client->GetMe(ctx, *token);
  if (!me) {
    if (auto failed = CommonFailure(ctx, deps, me.error())) return *failed;
    // A rejected token is explained by the message alone, so the result carries no error.
    if (base::Is(me.error(), console::ErrUnauthorized)) {
      deps.Print(*deps.err_out, "cli.auth.token_expired");
      return {kExitFailure, std::nullopt};
    }
    return {kExitFailure, me.error()};
  }
  const std::string workspace = me->workspaces.empty() ? "-" : me->workspaces.front().name;
  return ExitCodeOf(deps.Print(*deps.out, "cli.auth.logged_in", DisplayText(me->email),
                               DisplayText(me->display_name), DisplayText(workspace)));
}

HandlerResult RunAuthLogout(const base::Context& ctx, const AccountDeps& deps) {
  if (auto token = deps.store->Get(); token && !token->empty()) {
    (void)deps.client->Logout(ctx, *token);
    // Deletion comes after the call that needs the token, and does not depend on how that call
    // ended.
    if (auto deleted = deps.store->Delete(); !deleted) {
      return {kExitFailure, deleted.error()};
    }
  }
  deps.Print(*deps.out, "cli.auth.logout_success");
  return {};
}

}  // namespace quorlet::cmd
