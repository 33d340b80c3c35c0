/*
 * Reads day files through one fixed buffer and puts lines together across its edges. Going
 * forward, ReadPieces supplies pieces that a caller can pass to LineSplitter, which keeps an
 * unfinished line between calls. Going backward, ForEachLineBackward keeps the end of a line until
 * the piece with its start is read.
 */
#include "node/audit/day_lines.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/format.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

constexpr size_t kPiece = 64 * 1024;

}  // namespace

base::Error LineTooLong() {
  return base::Errorf("%w: a line longer than %d bytes", trust::kTrustState.Err(), kMaxRecordLine);
}

base::Status LineSplitter::Feed(std::string_view bytes, const LineFn& line) {
  for (;;) {
    const size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    // Checked before anything is added, so partial_ never grows past the limit.
    if (partial_.size() + part.size() > kMaxRecordLine) return base::Fail(LineTooLong());
    if (end == std::string_view::npos) {
      partial_ += part;
      return base::Ok();
    }
    if (partial_.empty()) {
      // A line that lies whole in this piece is handed on without a copy. Empty lines are handed
      // on too, unlike in ForEachLineBackward.
      Q_TRY(line(part));
    } else {
      partial_ += part;
      Q_TRY(line(partial_));
      partial_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
}

base::Status ReadPieces(StoredFile& file, int64_t from, int64_t to,
                        const std::function<base::Status(std::string_view piece)>& piece) {
  std::vector<char> buffer(kPiece);
  for (int64_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(to - at, kPiece));
    Q_ASSIGN_OR_RETURN(size_t got, file.ReadAt(at, std::span(buffer.data(), want)));
    if (got != want) return base::Fail(trust::kTrustState);
    Q_TRY(piece(std::string_view(buffer.data(), got)));
    at += static_cast<int64_t>(got);
  }
  return base::Ok();
}

base::Status ForEachLineBackward(
    StoredFile& file, int64_t to,
    const std::function<base::Result<bool>(std::string_view line, int64_t start)>& line) {
  std::vector<char> buffer(kPiece);
  // The start of the line after the piece read last, which its own start
  // still precedes.
  std::string later;
  bool last_byte = true;
  for (int64_t at = to; at > 0;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(at, kPiece));
    at -= static_cast<int64_t>(want);
    Q_ASSIGN_OR_RETURN(size_t got, file.ReadAt(at, std::span(buffer.data(), want)));
    if (got != want) return base::Fail(trust::kTrustState);
    std::string_view piece(buffer.data(), got);
    // With "a\nbb\n" this leaves "a\nbb": the loop hands over "bb" with start 2, and "a" waits in
    // later until it is handed over with start 0.
    if (last_byte && piece.back() == '\n') piece.remove_suffix(1);
    last_byte = false;
    for (size_t nl; (nl = piece.rfind('\n')) != std::string_view::npos;
         piece = piece.substr(0, nl)) {
      const std::string_view tail = piece.substr(nl + 1);
      if (tail.size() + later.size() > kMaxRecordLine) return base::Fail(trust::kTrustState);
      if (!later.empty()) {
        // The tail comes earlier in the file than what is kept, so it goes in front.
        later.insert(0, tail);
      } else if (tail.empty()) {
        continue;
      } else {
        later = tail;
      }
      auto go_on = line(later, at + static_cast<int64_t>(nl) + 1);
      if (!go_on) return base::Fail(std::move(go_on).error());
      if (!*go_on) return base::Ok();
      later.clear();
    }
    // No line start was found in what is left, so it joins later and the next piece continues it.
    if (piece.size() + later.size() > kMaxRecordLine) return base::Fail(trust::kTrustState);
    later.insert(0, piece);
  }
  // The first line has no "\n" before it, so the loop above cannot hand it over.
  if (later.empty()) return base::Ok();
  auto done = line(later, 0);
  if (!done) return base::Fail(std::move(done).error());
  return base::Ok();
}

}  // namespace quorlet::node::audit
