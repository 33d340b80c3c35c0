// Zstandard frames for the compressed day files: a streaming writer with
// the default level and the content checksum, and a streaming reader.
#pragma once

#include <memory>

#include "base/bytes.h"
#include "base/result.h"
#include "node/metrics/byte_stream.h"

namespace quorlet::node::metrics {

// Writes one frame into a descriptor.
class ZstdWriter {
 public:
  static base::Result<std::unique_ptr<ZstdWriter>> New(int fd);
  ~ZstdWriter();
  ZstdWriter(const ZstdWriter&) = delete;
  ZstdWriter& operator=(const ZstdWriter&) = delete;

  base::Status Write(base::ByteView data);
  // Ends the frame (checksum included) and writes what is left.
  base::Status Close();

 private:
  struct State;
  explicit ZstdWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Decompresses the frames of `src`; a frame cut short is an error.
class ZstdReader : public ByteStream {
 public:
  static base::Result<std::unique_ptr<ZstdReader>> New(ByteStream& src);
  ~ZstdReader() override;

  base::Result<size_t> Read(uint8_t* buf, size_t n) override;

 private:
  struct State;
  explicit ZstdReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorlet::node::metrics
