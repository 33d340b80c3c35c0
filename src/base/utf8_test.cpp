#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quorlet::base {
namespace {

// Every length around the word the check reads at a time, with one high
// byte at every position, and none.
TEST(IsASCIITest, FindsAHighByteAtAnyPositionAndLength) {
  EXPECT_TRUE(IsASCII(""));
  for (size_t size = 1; size <= 25; ++size) {
    const std::string plain(size, 'a');
    EXPECT_TRUE(IsASCII(plain)) << size;
    for (size_t at = 0; at < size; ++at) {
      std::string text = plain;
      text[at] = '\x80';
      EXPECT_FALSE(IsASCII(text)) << size << " " << at;
    }
  }
  EXPECT_TRUE(IsASCII(std::string("\x7f\x00\x01", 3)));
}

TEST(TrimUnicodeSpaceTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  id\n", "id"},
      {"\u00a0\u3000id\u2028\u2029", "id"},
      {"\xc2\x85id\u1680", "id"},
      {"\u2000\u200a id \u202f\u205f", "id"},
      {" a b ", "a b"},
      // Neither a zero-width space nor a byte-order mark is white space.
      {"\u200bid", "\u200bid"},
      {"\ufeffid", "\ufeffid"},
      // An invalid byte ends the trimming like any other character.
      {" \xffid\xfe ", "\xffid\xfe"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimUnicodeSpace(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quorlet::base
