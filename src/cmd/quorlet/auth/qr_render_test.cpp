/*
 * Checks the drawing of bitmaps and of QR symbols. Small hand-written bitmaps are compared with
 * their exact text, while QR drawings are read back into modules with testing::ReadDrawing and
 * checked by size, border and corner modules. The rest covers the failures: misshapen bitmaps,
 * texts the encoder refuses, and a length beyond int.
 */
#include "cmd/quorlet/auth/qr_render.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <string>

#include "cmd/quorlet/auth/testing/qr_modules.h"

namespace quorlet::cmd {
namespace {

constexpr std::string_view kColours = "\x1b[47;30m";
constexpr std::string_view kReset = "\x1b[0m";

// Builds a bitmap from rows of text in which '#' is dark and any other character is light. Rows
// may differ in length, which the tests of ragged bitmaps use.
ModuleBitmap Bitmap(std::initializer_list<std::string_view> rows) {
  ModuleBitmap out;
  for (std::string_view row : rows) {
    std::vector<bool> modules;
    for (char c : row) modules.push_back(c == '#');
    out.push_back(std::move(modules));
  }
  return out;
}

// Splits at each "\n" and keeps empty pieces, so there is one line more than there are line ends.
// For the last piece end is npos, and the huge count end - start is cut by substr to what is left.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

TEST(RenderBitmapTest, DrawsTwoRowsPerLineBetweenTheColourSequences) {
  struct Case {
    std::string name;
    ModuleBitmap bitmap;
    std::string drawing;
  };
  // "every pair" covers the four combinations column by column: dark over dark is a full block,
  // dark over light the upper half, light over dark the lower half, light over light a space.
  const Case cases[] = {
      {"one dark module", Bitmap({"#"}), "\u2580"},
      {"one light module", Bitmap({"."}), " "},
      {"every pair", Bitmap({"##..", "#.#."}), "\u2588\u2580\u2584 "},
      {"odd last row alone", Bitmap({"#.#.", "##..", "#..#"}),
       "\u2588\u2584\u2580 \n\u2580  \u2580"},
      {"four rows", Bitmap({"#.", ".#", "..", "##"}), "\u2580\u2584\n\u2584\u2584"},
  };
  for (const Case& c : cases) {
    auto drawing = RenderBitmap(c.bitmap);
    // ASSERT and not EXPECT, because the result is dereferenced next. The error is read only when
    // the assertion fails, so only when there is one.
    ASSERT_TRUE(drawing.has_value()) << c.name << ": " << drawing.error().Text();
    EXPECT_EQ(*drawing, std::string(kColours) + c.drawing + std::string(kReset)) << c.name;
  }
}

TEST(RenderBitmapTest, RefusesEmptyAndRaggedBitmaps) {
  struct Case {
    std::string name;
    ModuleBitmap bitmap;
    std::string error;
  };
  // The empty first row is reported as an empty bitmap although a filled row follows, since that
  // check comes first. In the last case rows 2 and 3 both differ from width 2, and the scan stops
  // at row 2.
  const Case cases[] = {
      {"no rows", {}, "qr: empty bitmap"},
      {"empty first row", Bitmap({"", "#"}), "qr: empty bitmap"},
      {"second row one short", Bitmap({"#.#", "#.", "#.#"}), "qr: bitmap row 1 width 2, want 3"},
      {"first ragged row named", Bitmap({"#.", "#.", "#..", "#"}),
       "qr: bitmap row 2 width 3, want 2"},
  };
  for (const Case& c : cases) {
    auto drawing = RenderBitmap(c.bitmap);
    ASSERT_FALSE(drawing.has_value()) << c.name;
    EXPECT_EQ(drawing.error().Text(), c.error) << c.name;
  }
}

// Byte-mode capacities at level M: version 1 holds 14 bytes, 5 holds 84,
// 10 holds 213, 40 holds 2331; a version-v symbol is 4v + 17 modules wide.
TEST(RenderQRScreenTest, ChoosesTheSmallestVersionAtLevelMWithAQuietZoneOfFour) {
  struct Case {
    size_t length;
    int version;
  };
  // The lengths sit on both sides of a capacity limit: 14 bytes still fit version 1 and 15 need
  // version 2, likewise 84 and 85, 213 and 214.
  const Case cases[] = {{1, 1},  {14, 1},   {15, 2},   {84, 5},
                        {85, 6}, {213, 10}, {214, 11}, {2331, 40}};
  for (const Case& c : cases) {
    const std::string text(c.length, 'q');
    auto drawing = RenderQRScreen(text);
    ASSERT_TRUE(drawing.has_value()) << c.length << ": " << drawing.error().Text();
    auto modules = testing::ReadDrawing(*drawing);
    ASSERT_TRUE(modules.has_value()) << modules.error().Text();

    // 4v + 17 modules and 4 on either side make 4v + 25: version 1 gives 29, drawn in 15 lines and
    // read back as 30 rows.
    const size_t side = static_cast<size_t>(4 * c.version + 25);
    // The odd side reads back with one light row more.
    ASSERT_EQ(modules->size(), side + 1) << c.length;
    ASSERT_EQ((*modules)[0].size(), side) << c.length;
    // The range takes in row `side`, the extra light row, which the quiet test below counts as
    // border.
    for (size_t y = 0; y <= side; ++y) {
      for (size_t x = 0; x < side; ++x) {
        const bool quiet = y < 4 || y >= side - 4 || x < 4 || x >= side - 4;
        if (quiet) {
          ASSERT_FALSE((*modules)[y][x]) << c.length << " at " << y << "," << x;
        }
      }
    }
    // The finder patterns' corners sit right inside the quiet zone.
    EXPECT_TRUE((*modules)[4][4]) << c.length;
    // side - 5 is the symbol's last row or column: with side 29 it is 24, and the symbol spans 4
    // to 24. The bottom right corner has no finder pattern and is left out.
    EXPECT_TRUE((*modules)[4][side - 5]) << c.length;
    EXPECT_TRUE((*modules)[side - 5][4]) << c.length;
  }
}

// A symbol's rows are odd in number, so its last line is its last
// quiet-zone row alone.
TEST(RenderQRScreenTest, LastLineIsAllSpaces) {
  for (size_t length : {5u, 60u, 200u}) {
    auto drawing = RenderQRScreen(std::string(length, 'z'));
    ASSERT_TRUE(drawing.has_value()) << drawing.error().Text();
    ASSERT_TRUE(drawing->ends_with(kReset));
    // The reset sequence is cut off first, or it would count as part of the last line.
    const std::vector<std::string> lines =
        Lines(std::string_view(*drawing).substr(0, drawing->size() - kReset.size()));
    const std::string& last = lines.back();
    EXPECT_EQ(last, std::string(lines[1].size(), ' ')) << length;
    // The third line from the end draws rows side - 5 and side - 4, the first of which is the
    // symbol's last row. Its dark modules show that the blank last line is border and not an empty
    // drawing.
    EXPECT_NE(lines[lines.size() - 3].find_first_not_of(' '), std::string::npos) << length;
  }
}

// Fifteen bytes need version 2; cut at the NUL they would fit version 1.
TEST(RenderQRScreenTest, EncodesEveryBytePastANul) {
  // The explicit length keeps the constructor from stopping at the NUL.
  const std::string text("h\0ttps://a.b/cd", 15);
  auto drawing = RenderQRScreen(text);
  ASSERT_TRUE(drawing.has_value()) << drawing.error().Text();
  auto modules = testing::ReadDrawing(*drawing);
  ASSERT_TRUE(modules.has_value()) << modules.error().Text();
  EXPECT_EQ((*modules)[0].size(), 4u * 2 + 25);
}

TEST(RenderQRScreenTest, EncoderRefusalIsWrapped) {
  struct Case {
    std::string name;
    std::string text;
    int err;
  };
  // 2332 is one byte more than version 40 holds at level M.
  const Case cases[] = {
      {"too long for version 40", std::string(2332, 'q'), ERANGE},
      {"empty", "", EINVAL},
  };
  for (const Case& c : cases) {
    auto drawing = RenderQRScreen(c.text);
    ASSERT_FALSE(drawing.has_value()) << c.name;
    EXPECT_EQ(drawing.error().Text(), "qr: encode: " + base::Error::Errno(c.err).Text()) << c.name;
    EXPECT_EQ(base::FindErrno(drawing.error()), c.err) << c.name;
  }
}

// The encoder counts in int: a longer text must not wrap round to a small
// or negative length.
TEST(RenderQRScreenTest, TextBeyondTheEncodersLengthIsTooLarge) {
  // As an int this size would wrap to -2147483647. The mapping only has to exist: the length is
  // refused before a byte of it is read, so hardly any memory is used.
  const size_t size = static_cast<size_t>(INT_MAX) + 2;
  void* pages =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto drawing = RenderQRScreen(std::string_view(static_cast<const char*>(pages), size));
  ::munmap(pages, size);
  // The pages are released before the assertions, since a failing ASSERT leaves the test at once.
  ASSERT_FALSE(drawing.has_value());
  EXPECT_EQ(drawing.error().Text(), "qr: encode: " + base::Error::Errno(ERANGE).Text());
}

}  // namespace
}  // namespace quorlet::cmd
