/*
 * Splits a passwd line at its colons and turns it into an entry, or into nothing if the shape or
 * an ID is wrong. Empty fields count as fields, and only the two IDs have their content checked.
 */
#include "node/term/passwd.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace quorlet::node::term {
namespace {

constexpr size_t kFields = 7;

std::optional<uint32_t> ParseID(std::string_view field) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end check refuses trailing characters, as in "12x"; ec covers an empty field and values
  // above 4294967295.
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PasswdEntry> ParsePasswdLine(std::string_view line) {
  std::array<std::string_view, kFields> fields;
  size_t count = 0;
  for (size_t start = 0;;) {
    size_t colon = line.find(':', start);
    // An eighth field is refused here, before it could be written past the array.
    if (count == kFields) return std::nullopt;
    fields[count++] = line.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count != kFields) return std::nullopt;
  auto uid = ParseID(fields[2]);
  auto gid = ParseID(fields[3]);
  if (!uid || !gid) return std::nullopt;
  PasswdEntry entry;
  entry.account.name = std::string(fields[0]);
  entry.account.uid = *uid;
  entry.account.gid = *gid;
  entry.account.home = std::string(fields[5]);
  entry.account.shell = std::string(fields[6]);
  entry.uid_field = std::string(fields[2]);
  entry.gid_field = std::string(fields[3]);
  return entry;
}

}  // namespace quorlet::node::term
