/*
 * Gives commands their catalogue texts, falling back to the key so that a missing entry still
 * prints something.
 */
#include "cmd/quorlet/print.h"

namespace quorlet::cmd {

std::string CatalogText(const i18n::Catalog& catalog, std::string_view key) {
  if (auto text = catalog.Lookup(key)) return std::string(*text);
  return std::string(key) + "\n";
}

base::Error WriteOutputError(const i18n::Catalog& catalog) {
  return base::Error(Text(catalog, "cli.error.write_output"));
}

}  // namespace quorlet::cmd
