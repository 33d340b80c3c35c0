/*
 * Checks the box twice: byte for byte against a drawing built here, and by counting the columns of
 * each line.
 */
#include "cmd/quorlet/auth/big_code.h"

#include <gtest/gtest.h>

#include <string>

namespace quorlet::cmd {
namespace {

std::string Rule(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "\u2500";
  return out;
}

TEST(BigCodeTest, BoxesTheCodeWithThreeSpacesEachSide) {
  struct Case {
    std::string code;
    size_t rule;
  };
  // The rule is the code's length plus 6, so an empty code still gets a box, 6 wide.
  const Case cases[] = {{"WDJB", 10}, {"", 6}, {"ABCD-EFGH", 15}};
  for (const Case& c : cases) {
    EXPECT_EQ(BigCode(c.code), "\u250c" + Rule(c.rule) + "\u2510\n" + "\u2502   " + c.code +
                                   "   \u2502\n" + "\u2514" + Rule(c.rule) + "\u2518")
        << c.code;
  }
}

// Each box-drawing character is one column; the code's ASCII bytes one each.
TEST(BigCodeTest, FourCharacterCodeGivesLinesTwelveColumnsWide) {
  const std::string box = BigCode("K7QZ");
  size_t start = 0;
  int lines = 0;
  // A line end after the last row would leave start equal to the size and count a fourth, empty
  // line.
  while (start <= box.size()) {
    size_t end = box.find('\n', start);
    if (end == std::string::npos) end = box.size();
    std::string_view line(box.data() + start, end - start);
    size_t columns = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a three-byte box
    // character counts once: 4 + 6 + 2 = 12.
    for (unsigned char b : line) columns += (b & 0xC0) != 0x80;
    EXPECT_EQ(columns, 12u) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 3);
  EXPECT_NE(box.back(), '\n');
}

}  // namespace
}  // namespace quorlet::cmd
