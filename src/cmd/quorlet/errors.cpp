#include "cmd/quorlet/errors.h"

#include <optional>
#include <string>

#include "base/format.h"

namespace quorlet::cmd {

namespace {

// base::PathError keeps its path only in its text, "<op> <path>: <cause>"
// around one system error; this recovers it from that form. Operations on
// two paths ("rename a b") name no single file.
std::optional<std::string> PathOfFileError(const base::Error& err) {
  if (err.Causes().size() != 1) return std::nullopt;
  const base::Error& cause = err.Causes()[0];
  if (cause.ErrnoValue() == 0 || !cause.Causes().empty()) return std::nullopt;
  const std::string suffix = ": " + cause.Text();
  std::string_view text = err.Text();
  if (!text.ends_with(suffix)) return std::nullopt;
  text.remove_suffix(suffix.size());
  size_t space = text.find(' ');
  if (space == 0 || space == std::string_view::npos) return std::nullopt;
  std::string_view op = text.substr(0, space);
  if (op == "rename" || op == "link" || op == "symlink") return std::nullopt;
  return std::string(text.substr(space + 1));
}

// The path of the first file error in err or what it wraps.
std::optional<std::string> FailedPath(const base::Error& err) {
  if (auto path = PathOfFileError(err)) return path;
  for (const auto& cause : err.Causes()) {
    if (auto path = FailedPath(cause)) return path;
  }
  return std::nullopt;
}

}  // namespace

base::Error LocalizeError(const i18n::Catalog& catalog, const base::Error& err) {
  if (!base::Is(err, base::kErrNoSpace)) return err;
  if (auto path = FailedPath(err); path && !path->empty()) {
    if (auto text = catalog.Lookup("err.disk_full_at")) {
      return base::Error::Wrap(base::Format(*text, *path), {err});
    }
  }
  if (auto text = catalog.Lookup("err.disk_full")) {
    return base::Error::Wrap(std::string(*text), {err});
  }
  return err;
}

}  // namespace quorlet::cmd
