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

// Writes the text of key: formatted with args when there are any, else
// verbatim (a "%" in it is not interpreted). Write failures are ignored.
template <class... Args>
void PrintCatalog(Writer& out, const i18n::Catalog& catalog, std::string_view key,
                  const Args&... args) {
  std::string text = CatalogText(catalog, key);
  if constexpr (sizeof...(Args) > 0) text = base::Format(text, args...);
  (void)out.Write(text);
}

}  // namespace quorlet::cmd
