/*
 * Reads bytes in sequence from a descriptor or a memory buffer, and loops over short reads to fill
 * a caller's buffer.
 */
#include "node/metrics/byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorlet::node::metrics {

base::Result<size_t> ReadFull(ByteStream& s, uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    Q_ASSIGN_OR_RETURN(size_t got, s.Read(buf + done, n - done));
    // End of stream is not an error here: the caller sees it as a count below n.
    if (got == 0) break;
    done += got;
  }
  return done;
}

base::Result<size_t> FdStream::Read(uint8_t* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return base::Fail(base::Error::Errno(errno));
  }
}

base::Result<size_t> MemoryStream::Read(uint8_t* buf, size_t n) {
  size_t got = std::min(n, data_.size() - pos_);
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (got > 0) std::memcpy(buf, data_.data() + pos_, got);
  pos_ += got;
  return got;
}

}  // namespace quorlet::node::metrics
