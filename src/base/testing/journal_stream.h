// JOURNAL_STREAM as systemd sets it for a unit whose output goes to the
// journal: the device and inode of the stream, in decimal.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace quorlet::base::testing {

inline std::string JournalStreamOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) std::abort();
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace quorlet::base::testing
