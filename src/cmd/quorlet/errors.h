// Out-of-space errors shown as the catalogue's message about a full disk.
#pragma once

#include "base/error.h"
#include "i18n/i18n.h"

namespace quorlet::cmd {

// err unchanged unless it matches ENOSPC; then an error whose text is
// "err.disk_full_at" with the failed file's path, or "err.disk_full", and
// which wraps err, so tests for the underlying condition still match.
base::Error LocalizeError(const i18n::Catalog& catalog, const base::Error& err);

}  // namespace quorlet::cmd
