// Sequential byte sources for reading day files: a plain descriptor, a
// buffer in memory, or a Zstandard decompressor over another source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::node::metrics {

inline const base::Error kErrUnexpectedEOF{"unexpected EOF"};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to n bytes (n > 0); 0 only at the end of the stream.
  virtual base::Result<size_t> Read(uint8_t* buf, size_t n) = 0;
};

// Reads until n bytes are in buf or the stream ends; the count read.
base::Result<size_t> ReadFull(ByteStream& s, uint8_t* buf, size_t n);

class FdStream : public ByteStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  base::Result<size_t> Read(uint8_t* buf, size_t n) override;

 private:
  int fd_;
};

class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(base::ByteView data) : data_(data) {}
  base::Result<size_t> Read(uint8_t* buf, size_t n) override;

 private:
  base::ByteView data_;
  size_t pos_ = 0;
};

}  // namespace quorlet::node::metrics
