/*
 * Reads a day file's records into points, and cuts off a final record left incomplete. Both walk
 * the same framing under the same length limits but treat a short tail differently: the reader
 * fails the whole call and drops the points already decoded, while the trim looks only at prefixes
 * and shortens the file to the last whole record.
 */
#include "node/metrics/day_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "trust/code.h"

namespace quorlet::node::metrics {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

uint32_t BigEndian32(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

base::Error StorageError(std::string_view format, const base::Error& cause) {
  return base::Errorf(format, trust::kTrustStorage.Err(), cause);
}

}  // namespace

base::Result<std::vector<Point>> ReadPointsFromStream(ByteStream& stream) {
  std::vector<Point> points;
  for (;;) {
    uint8_t prefix[4];
    auto got = ReadFull(stream, prefix, sizeof prefix);
    if (!got) return base::Fail(StorageError("%w: read record prefix failed: %w", got.error()));
    // Ending exactly between records is the normal end; an empty stream gives no points. One to
    // three bytes of a prefix are an error.
    if (*got == 0) return points;
    if (*got < sizeof prefix) {
      return base::Fail(StorageError("%w: read record prefix failed: %w", kErrUnexpectedEOF));
    }
    const uint32_t n = BigEndian32(prefix);
    if (n == 0 || n > kMaxRecordLength) {
      return base::Fail(base::Errorf("%w: invalid record length %d", trust::kTrustStorage.Err(), n));
    }
    // Grown as the bytes arrive, so a short file claiming a long record
    // costs no more than its length.
    base::Bytes payload;
    while (payload.size() < n) {
      const size_t have = payload.size();
      // Each round adds at most 64 KiB and must be filled before the next, so 150,000 bytes take
      // three rounds.
      payload.resize(have + std::min<size_t>(n - have, kReadChunk));
      got = ReadFull(stream, payload.data() + have, payload.size() - have);
      if (!got) return base::Fail(StorageError("%w: truncated record payload: %w", got.error()));
      if (*got < payload.size() - have) {
        return base::Fail(StorageError("%w: truncated record payload: %w", kErrUnexpectedEOF));
      }
    }
    auto point = DecodePoint(payload);
    if (!point) return base::Fail(StorageError("%w: cbor decode point failed: %w", point.error()));
    points.push_back(std::move(*point));
  }
}

base::Status TrimPartialTail(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Fail(base::Error::Errno(errno));
  const off_t size = st.st_size;
  constexpr off_t kPrefix = 4;
  off_t offset = 0;  // the end of the whole records seen so far
  // One to three leftover bytes, too few for a prefix, also end the loop and are cut below.
  while (size - offset >= kPrefix) {
    uint8_t prefix[kPrefix];
    ssize_t got;
    do {
      // pread leaves the descriptor's own file position where it was.
      got = ::pread(fd, prefix, kPrefix, offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return base::Fail(base::Error::Errno(errno));
    // The size said four bytes were here, so the file shrank meanwhile; leave it untouched.
    if (got < kPrefix) return {};
    const uint32_t n = BigEndian32(prefix);
    if (n == 0 || n > kMaxRecordLength) return {};
    // The last record claims more than the file holds. With whole records up to 20, a size of 30
    // and a claimed length of 9, only 6 payload bytes remain, so the file is cut back to 20.
    if (size - offset - kPrefix < static_cast<off_t>(n)) break;
    offset += kPrefix + n;
  }
  if (offset < size && ::ftruncate(fd, offset) != 0) {
    return base::Fail(base::Error::Errno(errno));
  }
  return {};
}

}  // namespace quorlet::node::metrics
