// Replacement of the network daemon's files (state.json, the trust copy):
// the new content lands under the target's name whole or not at all, and
// is flushed with its directory before the call returns.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/replace_file.h"
#include "base/result.h"
#include "base/temp_file.h"

namespace quorlet::node::net {

// Replaces the file at path with data and gives it exactly `mode` (and
// `owner`, when given), both set on the descriptor before the rename, so
// root can write into a directory that another account owns.
// Concurrent calls never share a temporary file; which one lands last is
// the callers' to order.
base::Status WriteAtomic(std::string_view path, std::string_view data, mode_t mode,
                         std::optional<base::FileOwner> owner = std::nullopt);

// The network daemon's trust copy: WriteAtomic with mode 0600.
base::Status SaveTrust(std::string_view path, std::string_view data,
                       std::optional<base::FileOwner> owner = std::nullopt);

// Temporary names of the network daemon's files: `prefix` followed by the
// Unix time in nanoseconds, counting on from it while a name is taken.
base::TempFile::NameFn ClockTempName(std::string prefix);

}  // namespace quorlet::node::net
