/*
 * Takes the update command from its arguments to an exit code. UpdateCommand gathers the language,
 * the root state and a factory for the updater; RunUpdate checks arguments, root and message
 * catalogue in that order, and then builds the updater. One of RunCheck, RunInstall and
 * RunRollback runs it under a single timeout and turns its result into a printed message and a
 * code. Good news goes to out and failures to err_out.
 */
#include "cmd/quorlet/update/update_command.h"

#include <unistd.h>

#include "cmd/quorlet/cli_config.h"
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/display_text.h"
#include "cmd/quorlet/exit_codes.h"
#include "cmd/quorlet/print.h"
#include "cmd/quorlet/update/production_updater.h"
#include "i18n/i18n.h"
#include "node/update/errors.h"

namespace quorlet::cmd {

namespace {

namespace update = node::update;

// The key's text in the language's catalogue, or the key when that cannot
// be loaded.
void WriteMessage(Writer& out, std::string_view language, std::string_view key) {
  auto catalog = i18n::Load(language);
  PrintCatalog(out, catalog ? *catalog : i18n::Catalog(), key);
}

// Errors carry texts of the release host and of the downloads, so they
// are printed as display text, like the release tag.
void WriteError(Writer& err_out, const i18n::Catalog& catalog, std::string_view key,
                const base::Error& err) {
  PrintCatalog(err_out, catalog, key, DisplayText(err.Text()));
}

int RunCheck(const base::Context& ctx, Writer& out, Writer& err_out, const i18n::Catalog& catalog,
             const update::Updater& updater) {
  auto checked = updater.Check(ctx);
  if (!checked) {
    WriteError(err_out, catalog, "cli.update.check_failed", checked.error());
    return kExitFailure;
  }
  // An older release counts as not newer: with 1.4.0 running and v1.3.0 listed, the check reports
  // up to date and succeeds, while an install of the same release fails as a downgrade.
  if (checked->newer) {
    PrintCatalog(out, catalog, "cli.update.available", checked->current,
                 DisplayText(checked->latest));
  } else {
    PrintCatalog(out, catalog, "cli.update.up_to_date", checked->current);
  }
  return kExitOK;
}

int RunInstall(const base::Context& ctx, Writer& out, Writer& err_out,
               const i18n::Catalog& catalog, const update::Updater& updater) {
  // from and to are read on failures too: the messages for an up-to-date host and for a downgrade
  // name versions although status holds an error.
  const update::UpdateResult result = updater.Update(ctx);
  if (result.status) {
    PrintCatalog(out, catalog, "cli.update.success", result.from, DisplayText(result.to));
    return kExitOK;
  }
  const base::Error& err = result.status.error();
  // Having nothing to install arrives as an error but is a success for the user, so it goes to out
  // with the OK code.
  if (base::Is(err, update::ErrAlreadyUpToDate)) {
    PrintCatalog(out, catalog, "cli.update.up_to_date", DisplayText(result.to));
    return kExitOK;
  }
  if (base::Is(err, update::ErrDowngrade)) {
    PrintCatalog(err_out, catalog, "cli.update.downgrade", result.from, DisplayText(result.to));
  } else if (base::Is(err, update::ErrPostUpdateAuth)) {
    // This message says that the previous version is back. It must not be used when the restore
    // failed; such an error does not match ErrPostUpdateAuth and falls to the general message
    // below.
    PrintCatalog(err_out, catalog, "cli.update.rolled_back", result.from,
                 DisplayText(err.Text()));
  } else {
    WriteError(err_out, catalog, "cli.update.failed", err);
  }
  return kExitFailure;
}

int RunRollback(const base::Context& ctx, Writer& out, Writer& err_out,
                const i18n::Catalog& catalog, const update::Updater& updater,
                std::string_view language) {
  const base::Status rolled_back = updater.Rollback(ctx);
  if (rolled_back) {
    PrintCatalog(out, catalog, "cli.update.rollback_done");
    return kExitOK;
  }
  // Having nothing to restore gets its own message, without the error's text.
  if (base::Is(rolled_back.error(), update::ErrNoPreviousBinary)) {
    WriteMessage(err_out, language, "cli.update.rollback_missing");
  } else {
    WriteError(err_out, catalog, "cli.update.rollback_failed", rolled_back.error());
  }
  return kExitFailure;
}

}  // namespace

int RunUpdate(const base::Context& ctx, Writer& out, Writer& err_out,
              const std::vector<std::string>& args, std::string_view language, bool is_root,
              const UpdaterFactory& factory) {
  auto parsed = cliref::Parse(args, kUpdate);
  // The test of parsed comes first because Has may be asked just of a successful parse. The two
  // flags exclude each other in either order.
  if (!parsed || (parsed->Has(kFlagCheck) && parsed->Has(kFlagRollback))) {
    WriteMessage(err_out, language, "cli.update.usage");
    return kExitUsage;
  }
  // Missing root gives the same exit code as wrong arguments, not the one for a failed update.
  if (!is_root) {
    WriteMessage(err_out, language, "cli.update.root_required");
    return kExitUsage;
  }
  // From here on messages need the catalogue. When it cannot be loaded there is nothing to
  // translate with, so the error's own text is written.
  auto catalog = i18n::Load(language);
  if (!catalog) {
    (void)err_out.Write(catalog.error().Text() + "\n");
    return kExitFailure;
  }
  auto updater = factory();
  if (!updater) {
    WriteError(err_out, *catalog, "cli.update.failed", updater.error());
    return kExitFailure;
  }
  // The time starts after the updater is built, and one limit covers downloads, install, restart
  // and health check together.
  auto [mode_ctx, cancel] = base::WithTimeout(ctx, kUpdateTimeout);
  int code;
  // Both flags at once were refused above, so the order of these tests does not matter; no flag
  // means install.
  if (parsed->Has(kFlagRollback)) {
    code = RunRollback(mode_ctx, out, err_out, *catalog, **updater, language);
  } else if (parsed->Has(kFlagCheck)) {
    code = RunCheck(mode_ctx, out, err_out, *catalog, **updater);
  } else {
    code = RunInstall(mode_ctx, out, err_out, *catalog, **updater);
  }
  // The modes give their code back instead of returning from here, so the context is cancelled
  // whichever of them ran.
  cancel();
  return code;
}

// Root is asked of the system itself, whatever the environment says.
HandlerResult UpdateCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            CliEnv& env) {
  const std::string language = SelectCLIlang(env);
  // The factory holds env by reference, which is enough because RunUpdate calls it before
  // returning and does not keep it.
  const int code = RunUpdate(ctx, *env.out, *env.err_out, args, language, ::geteuid() == 0,
                             [&env] { return NewProductionUpdater(env); });
  return {code, std::nullopt};
}

}  // namespace quorlet::cmd
