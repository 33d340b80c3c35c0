/*
 * Gathers what terminals are started with and checks that it is complete. SystemTerminalConfig
 * takes LANG and the standard path and passes them to LoadTerminalConfig, which reads the file and
 * creates the accounts, factory and timers. CheckTerminalConfig is separate, so it also covers
 * configurations built elsewhere.
 */
#include "node/exec/terminal_config.h"

#include <cstdlib>

#include "base/fs.h"
#include "node/term/code.h"
#include "node/term/linux_factory.h"
#include "node/term/os_accounts.h"
#include "noisex/session.h"

namespace quorlet::node::exec {

base::Status CheckTerminalConfig(const std::optional<TerminalConfig>& config) {
  if (config && (!config->accounts || !config->factory || !config->timers)) {
    return noisex::Refuse("noise_state");
  }
  return base::Ok();
}

base::Result<TerminalConfig> LoadTerminalConfig(const std::string& login_defs_path,
                                                std::string lang) {
  TerminalConfig config;
  auto text = base::ReadFile(login_defs_path);
  // A missing file leaves login_defs empty; another read error is replaced by the one terminal
  // code.
  if (text) {
    config.login_defs = std::move(*text);
  } else if (!base::Is(text.error(), base::kErrNotExist)) {
    return base::Fail(term::kErrTermEnvironment);
  }
  config.lang = std::move(lang);
  config.accounts = std::make_shared<term::OSAccounts>();
  config.factory = std::make_shared<term::LinuxFactory>();
  config.timers = std::make_shared<base::RealTimers>();
  return config;
}

base::Result<TerminalConfig> SystemTerminalConfig() {
  const char* lang = std::getenv("LANG");
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  return LoadTerminalConfig(kLoginDefsPath, lang == nullptr ? "" : lang);
}

}  // namespace quorlet::node::exec
