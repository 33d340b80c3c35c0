// The commands that administer the node on the server itself.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/cli_env.h"

namespace quorlet::cmd {

// Summarises registration and health from the daemons' files.
HandlerResult RunStatus(const base::Context& ctx, const std::vector<std::string>& args,
                        CliEnv& env);

// Shows both daemons' journal, or one of them; -f follows it.
HandlerResult RunLogs(const base::Context& ctx, const std::vector<std::string>& args, CliEnv& env);

// Lists the audit records, optionally from a time on; --verify checks the
// chain first (exit 5 when it is broken).
HandlerResult RunAudit(const base::Context& ctx, const std::vector<std::string>& args, CliEnv& env);

// Start or stop both units.
HandlerResult RunStart(const base::Context& ctx, const std::vector<std::string>& args, CliEnv& env);
HandlerResult RunStop(const base::Context& ctx, const std::vector<std::string>& args, CliEnv& env);

// Prints the release version, the commit and the protocol number.
HandlerResult RunVersion(const base::Context& ctx, const std::vector<std::string>& args,
                         CliEnv& env);

// Stores "ko" or "en" in the configuration file and confirms in it.
HandlerResult RunLang(const base::Context& ctx, const std::vector<std::string>& args, CliEnv& env);

}  // namespace quorlet::cmd
