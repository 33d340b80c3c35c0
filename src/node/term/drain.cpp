/*
 * Grows the buffer by one piece before each read and cuts it back to the bytes received, so the
 * result holds no padding.
 */
#include "node/term/drain.h"

#include <algorithm>
#include <cerrno>

namespace quorlet::node::term {

base::Bytes DrainOutput(const ReadNowFunc& read_now) {
  base::Bytes tail;
  while (tail.size() < kDrainLimit) {
    size_t held = tail.size();
    tail.resize(held + std::min(kDrainPiece, kDrainLimit - held));
    auto n = read_now(std::span(tail).subspan(held));
    if (!n && base::FindErrno(n.error()) == EINTR) {
      // Without this cut the retry would append behind the unused piece and leave zeros in the
      // result.
      tail.resize(held);
      continue;
    }
    tail.resize(held + (n ? *n : 0));
    if (!n || *n == 0) break;
  }
  return tail;
}

}  // namespace quorlet::node::term
