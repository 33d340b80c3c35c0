/*
 * Takes one command line from its arguments to an exit code. Main builds the environment around
 * the two standard streams, applies the host's overrides, and offers the arguments to the account
 * commands first; Execute runs only when those did not handle them. Failures on either path are
 * printed through FailureText, under the one journal decision made at the start.
 */
#include "cmd/quorlet/process.h"

#include <unistd.h>

#include <cstdlib>

#include "base/context.h"
#include "base/journal.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/daemon_paths.h"
#include "cmd/quorlet/execute.h"
#include "cmd/quorlet/user_commands.h"
#include "cmd/quorlet/writer.h"
#include "i18n/i18n.h"
#include "node/platform/paths/resolve_under.h"

namespace quorlet::cmd {

namespace {

// An unset variable reads as an empty one, because a std::string can't be built from a null
// pointer.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The text of a failure as standard error takes it.
std::string FailureText(const base::Error& err, bool journal) {
  const std::string text = err.Text() + "\n";
  return journal ? base::WithPriority(base::Priority::kError, text) : text;
}

}  // namespace

void PlaceUnder(std::string_view root, CliEnv& env) {
  for (std::string* path : {&env.paths.config, &env.paths.state, &env.paths.settings,
                            &env.paths.audit}) {
    *path = node::platform::ResolveUnder(root, *path);
  }
  env.daemon_paths = DaemonPathsUnder(root);
  env.root = root;
}

int Main(const std::vector<std::string>& args, const HostOverrides& host,
         const Endpoints& endpoints) {
  FdWriter out(STDOUT_FILENO, "/dev/stdout");
  FdWriter err_out(STDERR_FILENO, "/dev/stderr");
  // Never cancelled: a command that needs cancellation makes its own.
  const base::Context ctx;

  CliEnv env = NewCLIEnv(&out, &err_out);
  // Decided once: the daemons' loggers and the failure below follow it.
  env.journal = base::IsJournalStream(Getenv("JOURNAL_STREAM"), STDERR_FILENO);
  const bool placed = !host.root.empty();
  // Done before either dispatcher runs, so that no command sees the system's paths when a root is
  // given.
  if (placed) PlaceUnder(host.root, env);
  if (host.runner != nullptr) env.runner = host.runner;
  env.service_account = host.service_account;
  env.endpoints = endpoints;

  // The account commands take their language from the environment only.
  const std::string language = i18n::Select("", Getenv("QUORLET_LANG"), Getenv("LANG"));
  // The environment is handed over only when a root was given; otherwise host is null.
  UserDispatch user = DispatchUserCommands(ctx, args, language,
                                           {.out = &out,
                                            .err_out = &err_out,
                                            .endpoints = endpoints,
                                            .node_deps = nullptr,
                                            .host = placed ? &env : nullptr});
  if (user.handled) {
    if (user.err) (void)err_out.Write(FailureText(*user.err, env.journal));
    return user.code;
  }

  HandlerResult result = Execute(ctx, args, &env);
  if (result.err) {
    (void)env.err_out->Write(FailureText(*result.err, env.journal));
    // A handler may return an error and leave the code at kExitOK; a printed failure must not end
    // the process with success.
    if (result.code == kExitOK) result.code = kExitFailure;
  }
  return result.code;
}

}  // namespace quorlet::cmd
