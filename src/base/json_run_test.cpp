#include "base/json_run.h"

#include <string>

#include <gtest/gtest.h>

namespace quorlet::base {
namespace {

size_t ByteByByte(std::string_view text, size_t from) {
  while (from < text.size() && !EndsJSONRun(text[from])) ++from;
  return from;
}

// Every byte value at every position of texts around the word size, alone
// and followed by a second end, from every start.
TEST(JSONRunEndTest, AgreesWithAByteByByteScan) {
  for (size_t length = 0; length <= 19; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        for (bool second_end : {false, true}) {
          std::string text(length, 'A');
          text[at] = static_cast<char>(byte);
          if (second_end && at + 1 < length) text[at + 1] = '\x01';  // what a borrow could mark
          for (size_t from = 0; from <= length; ++from) {
            ASSERT_EQ(JSONRunEnd(text, from), ByteByByte(text, from))
                << "length " << length << ", byte " << byte << " at " << at << ", from " << from;
          }
        }
      }
    }
  }
}

TEST(JSONRunEndTest, EndsOnlyAtQuotesBackslashesAndControls) {
  EXPECT_EQ(JSONRunEnd("abcdefghij\"k", 0), 10u);
  EXPECT_EQ(JSONRunEnd("abcdefghij\\k", 0), 10u);
  EXPECT_EQ(JSONRunEnd(std::string("abcdefgh\0", 9), 0), 8u);
  EXPECT_EQ(JSONRunEnd("\x7f \xc3\xa9\xff/'~abcdefgh", 0), 16u);
  EXPECT_EQ(JSONRunEnd("", 0), 0u);
}

}  // namespace
}  // namespace quorlet::base
