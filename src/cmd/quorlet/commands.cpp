/*
 * Looks up two-word commands in the constant table and maps a handler's error to its exit code,
 * printing a synopsis only for usage errors.
 */
#include "cmd/quorlet/commands.h"

#include "cliref/render.h"
#include "cmd/quorlet/print.h"

namespace quorlet::cmd {

std::optional<SubcommandMatch> Subcommand(std::string_view group,
                                          const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  for (const Command& command : kCommands) {
    if (command.path.size() == 2 && command.path[0] == group && command.path[1] == args[0]) {
      // The pointer refers to the table entry itself, not to a copy; args[0] is dropped and the
      // rest is copied.
      return SubcommandMatch{&command, std::vector<std::string>(args.begin() + 1, args.end())};
    }
  }
  return std::nullopt;
}

bool IsCommand(const Command& a, const Command& b) { return a.Name() == b.Name(); }

HandlerResult PrintUsage(Writer& err_out, const i18n::Catalog& catalog, const base::Error& err,
                         const Command& command) {
  // Both results carry the error on, so the caller still holds it whether or not a synopsis was
  // printed.
  if (!base::Is(err, cliref::kErrUsage)) return {kExitFailure, err};
  PrintCatalog(err_out, catalog, "cli.error.usage", cliref::Synopsis(command));
  return {kExitUsage, err};
}

}  // namespace quorlet::cmd
