// `update`: installs the latest signed release (`--check` only reports
// whether there is one, `--rollback` puts back the executable the last
// update replaced). Every mode needs root.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/handler_result.h"
#include "cmd/quorlet/writer.h"
#include "node/update/updater.h"

namespace quorlet::cmd {

// The only limit on a whole mode: the dispatcher's context never ends.
inline constexpr base::Duration kUpdateTimeout = std::chrono::seconds(600);

using UpdaterFactory = std::function<base::Result<std::unique_ptr<node::update::Updater>>()>;

// Never returns an error: every outcome is printed here.
HandlerResult UpdateCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            CliEnv& env);

// The arguments are checked and root is required before the updater is
// built, so nothing is fetched before; gives the exit code.
int RunUpdate(const base::Context& ctx, Writer& out, Writer& err_out,
              const std::vector<std::string>& args, std::string_view language, bool is_root,
              const UpdaterFactory& factory);

}  // namespace quorlet::cmd
