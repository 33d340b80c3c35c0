// The command line's configuration file (/etc/quorlet/config.json), which
// holds the stored language under "lang", and the language choice of the
// dispatched commands.
#pragma once

#include <string>

#include "base/result.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/raw_json.h"

namespace quorlet::cmd {

inline const base::Error kErrInvalidConfig{"invalid quorlet config"};
inline const base::Error kErrUnsafeConfig{"unsafe quorlet config"};

// The stored "lang" when it is a JSON string, then QUORLET_LANG, then LANG.
// Any problem with the file only drops the stored value.
std::string SelectCLIlang(const CliEnv& env);

// The file's members with their JSON text; empty when the file is missing.
base::Result<RawObject> ReadCLIConfig(const CliEnv& env);

// Replaces the file with `config` through a temporary file beside it;
// refuses to replace anything but a regular file.
base::Status WriteCLIConfig(const CliEnv& env, const RawObject& config);

}  // namespace quorlet::cmd
