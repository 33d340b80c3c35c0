// The day-file reader over arbitrary bytes, plain or as a Zstandard frame:
// no crash, and every point it accepts encodes and decodes to the same
// bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "node/metrics/byte_stream.h"
#include "node/metrics/day_file.h"
#include "node/metrics/point.h"
#include "node/metrics/zstd_stream.h"

namespace metrics = quorlet::node::metrics;

namespace {

void CheckStable(const metrics::Point& p) {
  const quorlet::base::Bytes enc = metrics::EncodePoint(p);
  auto again = metrics::DecodePoint(enc);
  if (!again || metrics::EncodePoint(*again) != enc) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorlet::base::ByteView input(data, size);
  if (auto p = metrics::DecodePoint(input)) CheckStable(*p);

  metrics::MemoryStream plain(input);
  if (auto points = metrics::ReadPointsFromStream(plain)) {
    for (const auto& p : *points) CheckStable(p);
  }

  metrics::MemoryStream compressed(input);
  if (auto reader = metrics::ZstdReader::New(compressed)) {
    if (auto points = metrics::ReadPointsFromStream(**reader)) {
      for (const auto& p : *points) CheckStable(p);
    }
  }
  return 0;
}
