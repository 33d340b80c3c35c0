/*
 * Turns a password file into the names of its login accounts. ListLoginUsers reads the file anew
 * on each call and hands the text to ParsePasswd, which filters it line by line and leaves the
 * shell to IsLoginShell. A line that does not fit is skipped without an error; only a failed read
 * makes the listing fail.
 */
#include "node/exec/user_lister.h"

#include "base/fs.h"
#include "node/exec/codes.h"
#include "node/exec/text.h"

namespace quorlet::node::exec {
namespace {

constexpr char kDefaultPasswd[] = "/etc/passwd";

// A decimal integer with an optional sign, within 64 bits.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto magnitude = ParseUint(s);
  if (!magnitude) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  // The negative side reaches one further: 9223372036854775808 passes only with a minus sign.
  if (*magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // Negated while unsigned, as the signed negation of 2^63 would overflow: 0 - 2^63 wraps to 2^63,
  // which converts to INT64_MIN.
  if (negative) return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

}  // namespace

base::Result<std::vector<std::string>> DefaultUserLister::ListLoginUsers(const base::Context&) {
  const std::string path = passwd_path_.empty() ? kDefaultPasswd : base::CleanPath(passwd_path_);
  auto passwd = base::ReadFile(path);
  if (!passwd) return StorageFailure();
  return ParsePasswd(*passwd);
}

std::vector<std::string> ParsePasswd(std::string_view passwd) {
  std::vector<std::string> names;
  for (auto raw : Split(passwd, '\n')) {
    const std::string_view line = TrimSpace(raw);
    if (line.empty() || line.starts_with('#')) continue;
    auto fields = Split(line, ':');
    if (fields.size() < 7) continue;
    auto uid = ParseInt(fields[2]);
    // Negative UIDs are below 1000 too and drop out here.
    if (!uid || (*uid != 0 && *uid < 1000)) continue;
    if (!IsLoginShell(TrimSpace(fields[6]))) continue;
    names.emplace_back(fields[0]);
  }
  return names;
}

bool IsLoginShell(std::string_view shell) {
  if (shell.empty() || shell == "/dev/null") return false;
  const std::string_view last = base::LastPathElement(shell);
  return last != "nologin" && last != "false";
}

}  // namespace quorlet::node::exec
