// The two systemd units of the node: the execution daemon's, run as root,
// and the network daemon's, run as the service account in a read-only
// file system. Both start the executable that ValidateExecPath accepted.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::node::platform {

// Refuses, wrapping kErrInvalidExecutablePath: an empty path, a relative
// one, one that is not clean, and one with a character other than ASCII
// letters, digits, "/", "_", "." and "-". The units insert the path
// verbatim, so this keeps blanks and line breaks out of them.
base::Status ValidateExecPath(std::string_view path);

// The unit files' bytes for the executable; the validation's error as it
// is, or "render exec unit: %w" / "render net unit: %w".
base::Result<std::string> GenerateExecUnitContent(std::string_view exec_path);
base::Result<std::string> GenerateNetUnitContent(std::string_view exec_path);

}  // namespace quorlet::node::platform
