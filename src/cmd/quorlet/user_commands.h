// The dispatcher of the account commands (auth, servers, server), which
// take their language from the environment alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/exit_codes.h"
#include "cmd/quorlet/writer.h"

namespace quorlet::cmd {

struct UserDispatch {
  int code = kExitOK;
  bool handled = false;
  std::optional<base::Error> err;
};

// Runs the account command named by the first argument with the catalogue
// of `language`; not handled when the first word is no account command.
UserDispatch DispatchUserCommands(const base::Context& ctx, const std::vector<std::string>& args,
                                  std::string_view language, Writer& out, Writer& err_out);

}  // namespace quorlet::cmd
