// One typed answer to a question of device approval.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "cmd/quorlet/input_reader.h"

namespace quorlet::cmd {

// An answer is read up to its line end, and no further than this.
inline constexpr size_t kMaxAnswerBytes = 4096;

// The next line, also a last one without a line end, trimmed and in lower
// case. Fails when nothing was read before the input ended or failed, and
// when kMaxAnswerBytes pass without a line end.
base::Result<std::string> ReadAnswer(InputReader& in);

}  // namespace quorlet::cmd
