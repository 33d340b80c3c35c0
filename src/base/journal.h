// Standard error as the journal's stream: systemd names that stream in
// JOURNAL_STREAM, and the journal then takes a syslog priority "<N>" from
// the start of each line it reads there.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::base {

enum class Priority : int { kError = 3, kWarning = 4, kInfo = 6, kDebug = 7 };

// Whether journal_stream, a value of JOURNAL_STREAM ("<device>:<inode>" in
// decimal), names the file open at fd.
bool IsJournalStream(std::string_view journal_stream, int fd);

// text with "<N>" of priority before each of its lines: the journal splits
// what it reads at every line end.
std::string WithPriority(Priority priority, std::string_view text);

}  // namespace quorlet::base
