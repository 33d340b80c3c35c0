/*
 * Changes the CLI language: the choice is saved to the configuration first, then confirmed in the
 * language just chosen.
 */
#include <nlohmann/json.hpp>

#include "cmd/quorlet/cli_config.h"
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/local/local_commands.h"

namespace quorlet::cmd {

HandlerResult RunLang(const base::Context&, const std::vector<std::string>& args, CliEnv& env) {
  auto parsed = cliref::Parse(args, kLang);
  if (!parsed || !i18n::ValidSetting(parsed->args[0])) {
    return {kExitUsage, env.Errorf("cli.error.usage_lang", "quorlet")};
  }
  const std::string& language = parsed->args[0];
  auto config = ReadCLIConfig(env);
  if (!config) return {kExitFailure, env.Errorf("cli.error.config")};
  (*config)["lang"] = nlohmann::json(language).dump();
  if (!WriteCLIConfig(env, *config)) return {kExitFailure, env.Errorf("cli.error.config")};

  // By now the setting is on disk, so a failure from here on returns an error although the new
  // language stays saved. Replacing env.catalog before Print is what makes the confirmation appear
  // in it.
  auto catalog = i18n::Load(language);
  if (!catalog) return {kExitFailure, catalog.error()};
  env.catalog = std::move(*catalog);
  if (auto printed = env.Print("cli.lang.saved", language); !printed) {
    return {kExitFailure, printed.error()};
  }
  return {};
}

}  // namespace quorlet::cmd
