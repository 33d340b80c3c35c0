/*
 * Compresses through a temporary file, because the writer needs a descriptor, and expands from
 * memory in reads of a chosen size. The tests check that content survives whatever the read size,
 * that frames may follow one another, and that damaged or cut input fails instead of giving
 * partial content.
 */
#include "node/metrics/zstd_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>


namespace quorlet::node::metrics {
namespace {

// Close must come before the size is taken, since it writes the rest of the frame. The pread uses
// its own offset, so the seek to the end does not disturb it.
base::Bytes Compress(const base::Bytes& content) {
  FILE* f = std::tmpfile();
  auto w = ZstdWriter::New(fileno(f));
  EXPECT_TRUE(w);
  EXPECT_TRUE((*w)->Write(content));
  EXPECT_TRUE((*w)->Close());
  std::fflush(f);
  base::Bytes out(static_cast<size_t>(::lseek(fileno(f), 0, SEEK_END)));
  EXPECT_EQ(::pread(fileno(f), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  std::fclose(f);
  return out;
}

// Reads the whole stream in reads of at most `chunk` bytes.
base::Result<base::Bytes> Expand(const base::Bytes& frame, size_t chunk) {
  // The reader keeps a pointer to src, so src must outlive it.
  MemoryStream src(frame);
  Q_ASSIGN_OR_RETURN(auto reader, ZstdReader::New(src));
  base::Bytes out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    Q_ASSIGN_OR_RETURN(size_t n, reader->Read(buf.data(), buf.size()));
    if (n == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(n));
  }
}

TEST(ZstdStreamTest, RoundTrip) {
  base::Bytes content;
  // At 300000 bytes the content exceeds zstd's 128 KiB block limit and needs several blocks.
  for (uint32_t i = 0; i < 300'000; ++i) content.push_back(static_cast<uint8_t>((i * 7919u) >> 5));
  const base::Bytes frame = Compress(content);
  for (size_t chunk : {size_t{1}, size_t{4}, size_t{1000}, size_t{1} << 20}) {
    auto got = Expand(frame, chunk);
    ASSERT_TRUE(got) << chunk << ": " << got.error().Text();
    EXPECT_EQ(*got, content) << chunk;
  }
}

TEST(ZstdStreamTest, Forms) {
  const base::Bytes a = base::ToBytes("first frame");
  const base::Bytes b = base::ToBytes("second frame");
  base::Bytes two = Compress(a);
  const base::Bytes fb = Compress(b);
  two.insert(two.end(), fb.begin(), fb.end());
  auto both = Expand(two, 3);
  ASSERT_TRUE(both) << both.error().Text();
  EXPECT_EQ(std::string(base::AsText(*both)), "first framesecond frame");

  // No frame has begun, so an empty source is a clean end with no bytes.
  auto empty = Expand({}, 16);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The missing byte belongs to the checksum: the content is complete, but the frame has not
  // ended.
  base::Bytes cut = Compress(a);
  cut.pop_back();
  auto truncated = Expand(cut, 16);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().Text(), "zstd: unexpected EOF");

  base::Bytes flipped = Compress(a);
  flipped[flipped.size() - 1] ^= 0xFF;  // the checksum
  EXPECT_FALSE(Expand(flipped, 16));

  EXPECT_FALSE(Expand(base::ToBytes("not zstd at all"), 16));
  // A byte after a complete frame counts as the start of another, so the stream may not end there.
  base::Bytes trailing = Compress(a);
  trailing.push_back(0x00);
  EXPECT_FALSE(Expand(trailing, 16));
}

}  // namespace
}  // namespace quorlet::node::metrics
