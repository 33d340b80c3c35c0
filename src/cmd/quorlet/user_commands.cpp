#include "cmd/quorlet/user_commands.h"

#include "cmd/quorlet/errors.h"
#include "cmd/quorlet/handler_result.h"
#include "cmd/quorlet/unavailable.h"
#include "i18n/i18n.h"

namespace quorlet::cmd {

namespace {

using UserCommandHandler = HandlerResult (*)(const base::Context& ctx,
                                             const std::vector<std::string>& args, Writer& out,
                                             Writer& err_out, const i18n::Catalog& catalog);

struct UserCommand {
  std::string_view word;
  UserCommandHandler handler;  // null: not part of this build
};

constexpr UserCommand kUserCommandHandlers[] = {
    {"auth", nullptr},
    {"servers", nullptr},
    {"server", nullptr},
};

}  // namespace

UserDispatch DispatchUserCommands(const base::Context& ctx, const std::vector<std::string>& args,
                                  std::string_view language, Writer& out, Writer& err_out) {
  if (args.empty()) return {};
  for (const UserCommand& entry : kUserCommandHandlers) {
    if (entry.word != args.front()) continue;
    auto catalog = i18n::Load(language);
    if (!catalog) return {kExitFailure, true, catalog.error()};
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    HandlerResult result = entry.handler != nullptr
                               ? entry.handler(ctx, rest, out, err_out, *catalog)
                               : HandlerResult{kExitFailure, NotAvailable(entry.word)};
    if (result.err) result.err = LocalizeError(*catalog, *result.err);
    return {result.code, true, result.err};
  }
  return {};
}

}  // namespace quorlet::cmd
