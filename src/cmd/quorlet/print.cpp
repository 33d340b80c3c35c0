#include "cmd/quorlet/print.h"

namespace quorlet::cmd {

std::string CatalogText(const i18n::Catalog& catalog, std::string_view key) {
  if (auto text = catalog.Lookup(key)) return std::string(*text);
  return std::string(key) + "\n";
}

}  // namespace quorlet::cmd
