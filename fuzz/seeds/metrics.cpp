// Compressed day files, as the daemon keeps past days, of one record as
// long as a record may be and of one a byte longer: only compressed do they
// fit the target's input length. A disk's mount point is the filler.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/fs.h"
#include "node/metrics/byte_stream.h"
#include "node/metrics/day_file.h"
#include "node/metrics/point.h"
#include "node/metrics/zstd_stream.h"
#include "seed_file.h"

using quorlet::base::Bytes;
using quorlet::fuzz_seeds::Require;
namespace metrics = quorlet::node::metrics;

namespace {

// A day file of one record, its point `size` bytes long.
Bytes DayFile(uint32_t size) {
  Bytes file = quorlet::fuzz_seeds::Fit(size, [](size_t n) {
    metrics::Point point;
    point.ts = 1767323045;
    point.mem_total = uint64_t{8} << 30;
    point.disk = {{.mount = "/" + std::string(n, 'x'), .used = 1, .total = 2}};
    return metrics::EncodePoint(point);
  });
  file.insert(file.begin(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
  return file;
}

// Writes the day file compressed as dir/name and reads its points back.
bool WriteAndRead(const std::string& dir, const std::string& name, const Bytes& day) {
  const std::string path = dir + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Require(fd >= 0, "the seed file opens");
  auto writer = metrics::ZstdWriter::New(fd);
  Require(writer && (*writer)->Write(day) && (*writer)->Close(), "the day file compresses");
  ::close(fd);
  auto written = quorlet::base::ReadFile(path);
  Require(written.has_value(), "the seed file reads back");
  metrics::MemoryStream stream(quorlet::base::AsBytes(*written));
  auto reader = metrics::ZstdReader::New(stream);
  Require(reader.has_value(), "the seed file decompresses");
  auto points = metrics::ReadPointsFromStream(**reader);
  return points && points->size() == 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = quorlet::fuzz_seeds::Dir(argc, argv);
  Require(WriteAndRead(dir, "at_bound.zst", DayFile(metrics::kMaxRecordLength)),
          "a record at the bound is read");
  Require(!WriteAndRead(dir, "past_bound.zst", DayFile(metrics::kMaxRecordLength + 1)),
          "a record past the bound is refused");
  return 0;
}
