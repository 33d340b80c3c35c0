// Standard input of the commands that ask questions. One reader, with one
// buffer, serves every question of a run, so answers typed or piped ahead
// ("y\n\n") are not lost between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace quorlet::cmd {

// The input ended before a line began.
inline const base::Error kErrEndOfInput{"EOF"};
// A line did not end within the bytes a reader would take.
inline const base::Error kErrLineTooLong{"line too long"};

class InputReader {
 public:
  // Fills the start of buf; 0 at the end of the input.
  using Source = std::function<base::Result<size_t>(std::span<char> buf)>;

  explicit InputReader(Source source) : source_(std::move(source)) {}

  // Up to and including the next line end, or what was left for a last line
  // without one. A failed read, or the end of the input, before any byte of
  // the line is the error (kErrEndOfInput for the end). With a limit, `limit`
  // bytes without a line end among them fail with kErrLineTooLong; they are
  // consumed, the rest of the line is not.
  base::Result<std::string> ReadLine(size_t limit = SIZE_MAX);

 private:
  Source source_;
  std::array<char, 4096> buf_{};
  size_t start_ = 0;  // the unread bytes are buf_[start_, end_)
  size_t end_ = 0;
};

// Reads the descriptor, named `name` ("/dev/stdin") in errors.
InputReader::Source FdSource(int fd, std::string name);

}  // namespace quorlet::cmd
