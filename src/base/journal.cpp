/*
 * Matches a descriptor against a "<device>:<inode>" text and marks the lines of a text with a
 * syslog priority. Neither function calls the other: the caller keeps the answer of the first to
 * decide on using the second.
 */
#include "base/journal.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>

namespace quorlet::base {
namespace {

// A whole decimal number, digits only.
bool WholeDecimal(std::string_view text, uint64_t& out) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Parsing stops at the first character that is no digit, so "12 " yields 12 with end short of
  // the text; a number over 64 bits sets ec.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool IsJournalStream(std::string_view journal_stream, int fd) {
  const size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  uint64_t dev = 0, ino = 0;
  if (!WholeDecimal(journal_stream.substr(0, colon), dev) ||
      !WholeDecimal(journal_stream.substr(colon + 1), ino)) {
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;
}

std::string WithPriority(Priority priority, std::string_view text) {
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string out;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    // The line end stays with its line, so "a\n" is one piece and gets no second prefix after it.
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    out += prefix;
    out.append(text.substr(start, next - start));
    start = next;
  }
  return out;
}

}  // namespace quorlet::base
