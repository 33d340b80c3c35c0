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

}  // namespace
}  // namespace quorlet::base
