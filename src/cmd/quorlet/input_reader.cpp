/*
 * Cuts lines out of a byte source through a fixed buffer: ReadLine refills it only when it is
 * empty and leaves what follows the line for the next call.
 */
#include "cmd/quorlet/input_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorlet::cmd {

base::Result<std::string> InputReader::ReadLine(size_t limit) {
  std::string line;
  for (;;) {
    if (start_ == end_) {
      auto n = source_(buf_);
      if (!n || *n == 0) {
        // The error of a read that fails after part of a line is not reported; the next call asks
        // the source again.
        if (!line.empty()) return line;
        return base::Fail(n ? kErrEndOfInput : n.error());
      }
      start_ = 0;
      end_ = std::min(*n, buf_.size());
    }
    const char* begin = buf_.data() + start_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    const size_t available =
        newline != nullptr ? static_cast<size_t>(newline - begin) + 1 : end_ - start_;
    const size_t take = std::min(available, limit - line.size());
    line.append(begin, take);
    start_ += take;
    // Tested before the limit, so "abc\n" passes with limit 4, while "abcd\n" has 4 bytes taken
    // and fails with its line end unread.
    if (newline != nullptr && take == available) return line;
    if (line.size() == limit) return base::Fail(kErrLineTooLong);
  }
}

InputReader::Source FdSource(int fd, std::string name) {
  return [fd, name = std::move(name)](std::span<char> buf) -> base::Result<size_t> {
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return base::Fail(base::PathError("read", name, errno));
    }
  };
}

}  // namespace quorlet::cmd
