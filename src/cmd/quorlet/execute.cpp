/*
 * Runs one command line: it fills the environment, loads the catalogue, then looks the first
 * argument up in a constant table and calls the handler found there. The order matters, since the
 * language is chosen from the filled environment and later messages are taken from env->catalog.
 * Handler errors pass through LocalizeError on the way out.
 */
#include "cmd/quorlet/execute.h"

#include <string_view>

#include "cmd/quorlet/cli_config.h"
#include "cmd/quorlet/daemon/daemon_command.h"
#include "cmd/quorlet/device/device_command.h"
#include "cmd/quorlet/errors.h"
#include "cmd/quorlet/local/local_commands.h"
#include "cmd/quorlet/uninstall/uninstall_command.h"
#include "cmd/quorlet/unavailable.h"
#include "cmd/quorlet/update/update_command.h"

namespace quorlet::cmd {

namespace {

struct CommandHandler {
  std::string_view word;
  CliHandler handler;  // null: not part of this build
};

constexpr CommandHandler kCommandHandlers[] = {
    {"status", RunStatus},  {"logs", RunLogs},       {"audit", RunAudit}, {"stop", RunStop},
    {"start", RunStart},    {"version", RunVersion}, {"lang", RunLang},   {"update", UpdateCommand},
    {"uninstall", UninstallCommand}, {"device", RunDevice},   {"daemon", RunDaemon},
};

}  // namespace

HandlerResult Execute(const base::Context& ctx, std::vector<std::string> args, CliEnv* env) {
  // This text is fixed, as the catalogue it could come from is kept in env.
  if (env == nullptr) return {kExitFailure, base::Error("missing CLI environment")};
  FillDefaults(*env);
  if (args.empty()) args = {"version"};
  auto catalog = i18n::Load(SelectCLIlang(*env));
  if (!catalog) return {kExitFailure, catalog.error()};
  env->catalog = std::move(*catalog);

  const std::string& word = args.front();
  for (const CommandHandler& entry : kCommandHandlers) {
    // The match is exact, case included: "Version" finds no entry and ends at the usage error
    // below.
    if (entry.word != word) continue;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    HandlerResult result = entry.handler != nullptr
                               ? entry.handler(ctx, rest, *env)
                               : HandlerResult{kExitFailure, NotAvailable(word)};
    if (result.err) {
      result.err = LocalizeError(env->catalog, *result.err);
      // A result of {kExitOK, error} leaves here as kExitFailure; a nonzero code set by a handler
      // stays.
      if (result.code == kExitOK) result.code = kExitFailure;
    }
    return result;
  }
  return {kExitUsage, env->Errorf("cli.error.unknown_command")};
}

}  // namespace quorlet::cmd
