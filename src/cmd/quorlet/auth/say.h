// Catalogue messages of the server commands, one per line: the catalogue's
// texts carry no line end of their own.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"
#include "cmd/quorlet/print.h"
#include "cmd/quorlet/writer.h"
#include "i18n/i18n.h"

namespace quorlet::cmd {

// Writes Text and a line end; a failed write gives WriteOutputError, which
// only a command whose result is what it prints has a use for.
template <class... Args>
base::Status Say(Writer& out, const i18n::Catalog& catalog, std::string_view key,
                 const Args&... args) {
  if (!out.Write(Text(catalog, key, args...) + "\n")) return base::Fail(WriteOutputError(catalog));
  return base::Ok();
}

}  // namespace quorlet::cmd
