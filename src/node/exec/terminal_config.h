// What the exec service starts terminals with: the accounts, the process
// factory, the pump's timers, and the environment's sources
// (/etc/login.defs and the daemon's LANG).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/timers.h"
#include "node/term/account.h"
#include "node/term/process.h"

namespace quorlet::node::exec {

inline constexpr char kLoginDefsPath[] = "/etc/login.defs";

struct TerminalConfig {
  std::shared_ptr<term::Accounts> accounts;
  std::shared_ptr<term::Factory> factory;
  std::shared_ptr<base::Timers> timers;
  std::string login_defs;  // empty when the file is missing
  std::string lang;        // empty when LANG is unset
};

// "noise_state" for a configuration without accounts, factory or timers;
// no configuration at all is fine (the service then has no terminals).
base::Status CheckTerminalConfig(const std::optional<TerminalConfig>& config);

// The host's configuration: OSAccounts, LinuxFactory, RealTimers, the text
// of /etc/login.defs and LANG. "err.term_environment" when the file exists
// but cannot be read.
base::Result<TerminalConfig> SystemTerminalConfig();

// The same with the login.defs file and the language given.
base::Result<TerminalConfig> LoadTerminalConfig(const std::string& login_defs_path,
                                                std::string lang);

}  // namespace quorlet::node::exec
