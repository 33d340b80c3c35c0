/*
 * Picks the most specific message the catalogue can give: with the path, then without one, and at
 * last the error itself.
 */
#include "cmd/quorlet/errors.h"

#include <string>

#include "base/format.h"

namespace quorlet::cmd {

base::Error LocalizeError(const i18n::Catalog& catalog, const base::Error& err) {
  if (!base::Is(err, base::kErrNoSpace)) return err;
  if (auto path = base::FindPath(err); !path.empty()) {
    if (auto text = catalog.Lookup("err.disk_full_at")) {
      return base::Error::Wrap(base::Format(*text, path), {err});
    }
  }
  if (auto text = catalog.Lookup("err.disk_full")) {
    return base::Error::Wrap(std::string(*text), {err});
  }
  return err;
}

}  // namespace quorlet::cmd
