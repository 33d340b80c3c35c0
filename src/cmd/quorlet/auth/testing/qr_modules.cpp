/*
 * Reads drawings back into modules for the tests and writes modules as an image. ReadDrawing
 * removes the colour frame and hands each line to ReadLine, which appends an upper and a lower
 * row, so the row count is always even. WritePBM is a separate path that packs a bitmap into bits,
 * eight pixels to a byte.
 */
#include "cmd/quorlet/auth/testing/qr_modules.h"

#include <fstream>
#include <utility>

#include "base/format.h"

namespace quorlet::cmd::testing {
namespace {

constexpr std::string_view kColours = "\x1b[47;30m";
constexpr std::string_view kReset = "\x1b[0m";

// The upper and lower module of one drawn character.
struct Cell {
  std::string_view glyph;
  bool upper;
  bool lower;
};
constexpr Cell kCells[] = {
    {" ", false, false}, {"\u2580", true, false}, {"\u2584", false, true}, {"\u2588", true, true}};

base::Status ReadLine(std::string_view line, ModuleBitmap& rows) {
  std::vector<bool> upper, lower;
  while (!line.empty()) {
    const Cell* found = nullptr;
    for (const Cell& cell : kCells) {
      // No glyph is the beginning of another, so at most one cell matches and the order of the
      // table does not matter.
      if (line.starts_with(cell.glyph)) found = &cell;
    }
    if (found == nullptr) return base::Fail(base::Errorf("unexpected text %q", line));
    upper.push_back(found->upper);
    lower.push_back(found->lower);
    // The block characters take three bytes each in UTF-8 and the space one, so the step follows
    // the glyph's size.
    line.remove_prefix(found->glyph.size());
  }
  rows.push_back(std::move(upper));
  rows.push_back(std::move(lower));
  return base::Ok();
}

}  // namespace

base::Result<ModuleBitmap> ReadDrawing(std::string_view drawing) {
  if (!drawing.starts_with(kColours) || !drawing.ends_with(kReset)) {
    return base::Fail(base::Errorf("drawing not framed by the colour sequences: %q", drawing));
  }
  drawing.remove_prefix(kColours.size());
  drawing.remove_suffix(kReset.size());
  ModuleBitmap rows;
  // The last line has no "\n": end is then npos, substr takes all that is left, and the loop stops
  // after reading it.
  while (true) {
    const size_t end = drawing.find('\n');
    Q_TRY(ReadLine(drawing.substr(0, end), rows));
    if (end == std::string_view::npos) break;
    drawing.remove_prefix(end + 1);
  }
  return rows;
}

base::Status WritePBM(const ModuleBitmap& bitmap, int scale, const std::string& path) {
  const size_t width = bitmap.empty() ? 0 : bitmap[0].size() * static_cast<size_t>(scale);
  const size_t height = bitmap.size() * static_cast<size_t>(scale);
  std::string image = base::Format("P4\n%d %d\n", width, height);
  // Each pixel row is padded to whole bytes: 29 modules at scale 3 are 87 pixels, which take 11
  // bytes.
  const size_t row_bytes = (width + 7) / 8;
  for (const std::vector<bool>& modules : bitmap) {
    std::string row(row_bytes, '\0');
    // The leftmost pixel is the highest bit. At scale 4, pixel 10 belongs to module 2 and sets
    // 0x20 in byte 1.
    for (size_t x = 0; x < width; ++x) {
      // In a PBM a set bit is black.
      if (modules[x / static_cast<size_t>(scale)]) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    for (int i = 0; i < scale; ++i) image += row;
  }
  std::ofstream out(path, std::ios::binary);
  out << image;
  // Closing flushes what is still buffered, so the check below also catches an error that shows
  // only then.
  out.close();
  if (!out) return base::Fail(base::Errorf("write %s failed", path));
  return base::Ok();
}

}  // namespace quorlet::cmd::testing
