/*
 * Resolves user and group names to numeric IDs by reading the account files directly. Apart from
 * root, which is answered at once, each lookup reads its file anew, takes the first fitting line
 * and parses the ID fields. Nothing is cached, so the next call sees a changed file. Accounts
 * known only to another name service are not found.
 */
#include "node/platform/user_lookup.h"

#include <charconv>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/fs.h"

namespace quorlet::node::platform {
namespace {

// Empty fields are kept, so that positions stay fixed: "q:x:998:997::/h" gives six fields, the
// fifth of them empty. The fields are views into line.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
}

// The fields of the first line of an account file ("name:...") whose first
// field is name and that has at least min_fields fields. Comment lines are
// skipped.
std::optional<std::vector<std::string_view>> FindEntry(std::string_view content,
                                                        std::string_view name,
                                                        size_t min_fields) {
  // The fields returned are views into content, so the caller has to keep the file's text while it
  // uses them.
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // The last line may lack its line break. start then becomes content.size() + 1, which ends the
    // loop.
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    auto fields = SplitFields(line);
    // A line with the right name but too few fields is passed over without an error. A later
    // complete line can still match; without one the name counts as unknown.
    if (fields.size() >= min_fields && fields[0] == name) return fields;
  }
  return std::nullopt;
}

// A decimal ID; "parse <what> %q: ..." otherwise.
base::Result<uint32_t> ParseID(std::string_view what, std::string_view text) {
  uint32_t value = 0;
  // For an unsigned type from_chars accepts no sign, and it skips no blanks. It stops at the first
  // character that is not a digit, so "1x" would give 1 if end were not compared with the end of
  // the text.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    const base::Error cause(ec == std::errc::result_out_of_range ? "value out of range"
                                                                 : "invalid syntax");
    return base::Fail(base::Errorf("parse %s %q: %w", what, text, cause));
  }
  return value;
}

}  // namespace

base::Result<gid_t> OSUserLookup::LookupGroup(std::string_view name) {
  if (name == "root") return 0;
  auto content = base::ReadFile(files_.group);
  if (!content) return base::Fail(base::Errorf("lookup group %s: %w", name, content.error()));
  // name:password:gid:members
  auto fields = FindEntry(*content, name, 3);
  if (!fields) {
    return base::Fail(
        base::Errorf("lookup group %s: %w", name, base::Errorf("unknown group %s", name)));
  }
  Q_ASSIGN_OR_RETURN(uint32_t gid, ParseID("gid", (*fields)[2]));
  return static_cast<gid_t>(gid);
}

base::Result<UserIDs> OSUserLookup::LookupUser(std::string_view name) {
  if (name == "root") return UserIDs{0, 0};
  auto content = base::ReadFile(files_.passwd);
  if (!content) return base::Fail(base::Errorf("lookup user %s: %w", name, content.error()));
  // name:password:uid:gid:gecos:home:shell
  auto fields = FindEntry(*content, name, 4);
  if (!fields) {
    return base::Fail(
        base::Errorf("lookup user %s: %w", name, base::Errorf("unknown user %s", name)));
  }
  // Both IDs have to parse, so a bad gid fails the whole lookup. If both are bad, the error names
  // the uid.
  Q_ASSIGN_OR_RETURN(uint32_t uid, ParseID("uid", (*fields)[2]));
  Q_ASSIGN_OR_RETURN(uint32_t gid, ParseID("gid", (*fields)[3]));
  return UserIDs{static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
}

}  // namespace quorlet::node::platform
