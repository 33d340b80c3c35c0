// Catalogue messages written straight to a stream, for the commands that
// run before or outside the dispatcher's environment.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"
#include "cmd/quorlet/writer.h"
#include "i18n/i18n.h"

namespace quorlet::cmd {

// The catalogue text of key, or the key and a line end when it is missing.
std::string CatalogText(const i18n::Catalog& catalog, std::string_view key);

// The text of key, or the key itself when the catalogue lacks it; used as a
// format only when arguments are given, so a lone "%" stays as it is.
template <class... Args>
std::string Text(const i18n::Catalog& catalog, std::string_view key, const Args&... args) {
  const auto found = catalog.Lookup(key);
  std::string text(found ? *found : key);
  if constexpr (sizeof...(Args) > 0) text = base::Format(text, args...);
  return text;
}

// What a command whose output cannot be written fails with: the text of
// "cli.error.write_output", or the key when it is missing.
base::Error WriteOutputError(const i18n::Catalog& catalog);

// Writes the text of key: formatted with args when there are any, else
// verbatim (a "%" in it is not interpreted). A failed write gives
// WriteOutputError; messages that are not a command's result ignore it.
template <class... Args>
base::Status PrintCatalog(Writer& out, const i18n::Catalog& catalog, std::string_view key,
                          const Args&... args) {
  std::string text = CatalogText(catalog, key);
  if constexpr (sizeof...(Args) > 0) text = base::Format(text, args...);
  if (!out.Write(text)) return base::Fail(WriteOutputError(catalog));
  return base::Ok();
}

}  // namespace quorlet::cmd
