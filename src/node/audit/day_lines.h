// Day files read in bounded pieces: forward, line by line, for
// verification, and backward, newest line first, for listing. No line and
// no piece is held beyond its fixed bound, whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "node/audit/storage.h"

namespace quorlet::node::audit {

// The longest line, without its "\n", a day file may hold: far beyond any
// record the log writes.
inline constexpr size_t kMaxRecordLine = 64 * 1024;

// "trust_state", for a line longer than kMaxRecordLine.
base::Error LineTooLong();

// Splits bytes that come in pieces into lines ended by "\n". A line longer
// than kMaxRecordLine fails with "trust_state".
class LineSplitter {
 public:
  using LineFn = std::function<base::Status(std::string_view line)>;
  base::Status Feed(std::string_view bytes, const LineFn& line);
  // Whether bytes after the last "\n" still wait for their line end.
  bool Pending() const { return !partial_.empty(); }

 private:
  std::string partial_;
};

// Hands [from, to) of the file to `piece`, a bounded piece at a time. A
// file that ends sooner fails with "trust_state".
base::Status ReadPieces(StoredFile& file, int64_t from, int64_t to,
                        const std::function<base::Status(std::string_view piece)>& piece);

// Hands the lines of [0, to) to `line`, the last first, each with the
// offset where it starts, after dropping one final "\n"; empty lines are
// skipped. `line` gives false to stop early. A line longer than
// kMaxRecordLine fails with "trust_state".
base::Status ForEachLineBackward(
    StoredFile& file, int64_t to,
    const std::function<base::Result<bool>(std::string_view line, int64_t start)>& line);

}  // namespace quorlet::node::audit
