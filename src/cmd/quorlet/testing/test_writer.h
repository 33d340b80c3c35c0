// A Writer that keeps what it was given, or refuses every write.
#pragma once

#include <cerrno>
#include <string>

#include "cmd/quorlet/writer.h"

namespace quorlet::cmd::testing {

class StringWriter final : public Writer {
 public:
  base::Status Write(std::string_view data) override {
    text.append(data);
    return base::Ok();
  }
  std::string text;
};

// Fails as standard output on /dev/full does.
class FailingWriter final : public Writer {
 public:
  base::Status Write(std::string_view) override {
    return base::Fail(base::PathError("write", "/dev/stdout", ENOSPC));
  }
};

}  // namespace quorlet::cmd::testing
