// Output streams of the command line: standard output and error, or a
// sink that drops everything.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::cmd {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual base::Status Write(std::string_view data) = 0;
};

// Writes to a descriptor it does not own; `name` ("/dev/stdout") names it
// in errors.
class FdWriter final : public Writer {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  base::Status Write(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

class DiscardWriter final : public Writer {
 public:
  base::Status Write(std::string_view) override { return base::Ok(); }
};

}  // namespace quorlet::cmd
