/*
 * Turns flags, a root check and a host into one call of the uninstall procedure, and its outcome
 * into messages and an exit code. RunUninstall keeps a fixed order of catalogue, flags, root, host
 * and procedure, and a failure at one step ends the run before the next. UninstallCommand feeds it
 * from the environment, while HostOf delays building the host until RunUninstall calls the
 * factory.
 */
#include "cmd/quorlet/uninstall/uninstall_command.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/format.h"
#include "cmd/quorlet/cli_config.h"
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/display_text.h"
#include "cmd/quorlet/errors.h"
#include "cmd/quorlet/host_platform.h"
#include "cmd/quorlet/print.h"
#include "cmd/quorlet/uninstall/default_notifier.h"
#include "cmd/quorlet/uninstall/terminal_prompts.h"
#include "cliref/render.h"
#include "node/platform/osfs.h"

namespace quorlet::cmd {
namespace {

namespace un = node::uninstall;

base::Result<std::string> Hostname() {
  // The buffer starts zeroed and gethostname is given one byte less, so the name ends in a zero
  // even if it is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return base::Fail(base::Error::Errno(errno));
  return std::string(name);
}

// The key's text filled with the arguments, shown escaped (the node and
// workspace come from the service account's state file); the key itself
// when the catalogue lacks it. Without arguments a text is used as it
// stands.
std::string Text(const i18n::Catalog& catalog, std::string_view key,
                 const std::vector<std::string>& args) {
  const auto text = catalog.Lookup(key);
  if (!text) return std::string(key);
  if (args.empty()) return std::string(*text);
  // pointers holds addresses of elements in holders, so those must stay put while the loop
  // appends. A deque keeps its elements in place when it grows at the end; a vector could move
  // them.
  std::deque<std::string> shown;
  std::deque<base::FormatArg> holders;
  std::vector<const base::FormatArg*> pointers;
  for (const std::string& arg : args) {
    pointers.push_back(&holders.emplace_back(shown.emplace_back(DisplayText(arg))));
  }
  return base::FormatArgs(*text, pointers, nullptr);
}

// A final message: the key's text filled, or the key itself, and a line end.
template <class... Args>
void PrintLine(Writer& to, const i18n::Catalog& catalog, std::string_view key,
               const Args&... args) {
  const auto text = catalog.Lookup(key);
  (void)to.Write((text ? base::Format(*text, args...) : std::string(key)) + "\n");
}

}  // namespace

PlatformFactory HostOf(CliEnv& env) {
  return [&env]() -> base::Result<HostSeams> {
    return HostSeams{.platform = NewHostPlatform(env),
                     .fs = std::make_shared<node::platform::OSFS>(env.root)};
  };
}

base::Result<un::Options> ParseUninstallArgs(const std::vector<std::string>& args) {
  Q_ASSIGN_OR_RETURN(cliref::Parsed parsed, cliref::Parse(args, kUninstall));
  return un::Options{.yes = parsed.Has(kFlagYes),
                     .keep_data = parsed.Has(kFlagKeepData),
                     .purge = parsed.Has(kFlagPurge)};
}

int RunUninstall(const base::Context& ctx, Writer& out, Writer& err_out, int euid,
                 std::string_view language, const std::vector<std::string>& args,
                 InputReader& in, const PlatformFactory& factory) {
  // The catalogue comes first because the later messages are looked up in it; its own load error
  // can only be written untranslated.
  auto loaded = i18n::Load(language);
  if (!loaded) {
    (void)err_out.Write(loaded.error().Text() + "\n");
    return kExitFailure;
  }
  const i18n::Catalog& catalog = *loaded;
  // Flags are checked before the user, so a mistyped flag gives the usage line to a user who is
  // not root as well.
  auto options = ParseUninstallArgs(args);
  if (!options) {
    PrintCatalog(err_out, catalog, "cli.error.usage", cliref::Synopsis(kUninstall));
    return kExitUsage;
  }
  if (!un::CheckRoot(euid)) {
    (void)err_out.Write(Text(catalog, "err.root_required", {}) + "\n");
    return kExitUsage;
  }
  // Nothing of the host is built until the flags and the user have been accepted.
  auto host = factory();
  if (!host) {
    (void)err_out.Write(host.error().Text() + "\n");
    return kExitFailure;
  }

  TerminalPrompts prompts(in, out);
  const un::DefaultNotifier notifier = NewDefaultNotifier(*host->fs);
  const un::TextFunc text = [&catalog](std::string_view key, const std::vector<std::string>& a) {
    return Text(catalog, key, a);
  };
  // Deps points at locals of this function and at objects owned by host, all of which live until
  // un::Run has returned.
  const un::Deps deps{
      .platform = host->platform.get(),
      .fs = host->fs.get(),
      .prompter = &prompts,
      .notifier = &notifier,
      .hostname = Hostname,
      .text = text,
      .warn = [&](std::string_view key,
                  const std::vector<std::string>& a) { (void)err_out.Write(text(key, a) + "\n"); },
  };
  const un::Outcome outcome = un::Run(ctx, *options, deps);
  if (!outcome.status) {
    const base::Error& err = outcome.status.error();
    // Declining is reported on standard output as an answer taken, yet exits with failure so that
    // a script can tell nothing was removed.
    if (base::Is(err, un::ErrCancelled)) {
      PrintLine(out, catalog, "cli.uninstall.cancelled");
      return kExitFailure;
    }
    (void)err_out.Write(LocalizeError(catalog, err).Text() + "\n");
    return kExitFailure;
  }
  // The result is read only after the status has proved good.
  const un::Result& result = *outcome.result;
  PrintLine(out, catalog, "cli.uninstall.done", result.removed_paths.size(),
            result.backup_path.empty() ? std::string("-") : result.backup_path);
  // Leftovers do not suppress the completion line, but they turn the exit code into failure: with
  // /etc/quorlet left behind, both messages appear and the code is 1.
  if (result.remaining.empty()) return kExitOK;
  PrintLine(err_out, catalog, "cli.uninstall.remaining",
            fmt::format("{}", fmt::join(result.remaining, ", ")));
  return kExitFailure;
}

HandlerResult UninstallCommand(const base::Context& ctx, const std::vector<std::string>& args,
                               CliEnv& env) {
  // The environment's effective user and host, not the process's own: the
  // same in production, and a test can never reach the real host as root.
  return {RunUninstall(ctx, *env.out, *env.err_out, env.euid(), SelectCLIlang(env), args,
                       *env.in, HostOf(env)),
          std::nullopt};
}

}  // namespace quorlet::cmd
