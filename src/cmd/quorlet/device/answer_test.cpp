/*
 * Feeds a whole input to one reader and collects its answers until the input ends, so a case also
 * shows what one read leaves for the next.
 */
#include "cmd/quorlet/device/answer.h"

#include <gtest/gtest.h>

#include "cmd/quorlet/testing/command_harness.h"

namespace quorlet::cmd {
namespace {

TEST(ReadAnswerTest, TrimmedLowerCaseLineOfAtMost4KiB) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> answers;  // a failed read is "!" and its error
  };
  // 4095 letters and their line end are exactly 4096 bytes and pass. Of 5000 letters the failed
  // read takes 4096, so the next answer has 5000 - 4096 = 904.
  const std::vector<Case> cases = {
      {"trimmed and lowered", " Yes \r\nABCD-efgh\n", {"yes", "abcd-efgh", "!EOF"}},
      {"a last line without its end", "y", {"y", "!EOF"}},
      {"an empty line", "\n", {"", "!EOF"}},
      {"nothing", "", {"!EOF"}},
      {"a line of 4 KiB with its end",
       std::string(4095, 'a') + "\ny\n",
       {std::string(4095, 'a'), "y", "!EOF"}},
      {"a line longer than 4 KiB",
       std::string(5000, 'y') + "\n",
       {"!line too long", std::string(904, 'y'), "!EOF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputReader in(testing::TextSource(c.input));
    std::vector<std::string> got;
    for (;;) {
      auto answer = ReadAnswer(in);
      // Other failures are recorded below and reading goes on.
      if (!answer && base::Is(answer.error(), kErrEndOfInput)) {
        got.push_back("!" + answer.error().Text());
        break;
      }
      got.push_back(answer ? *answer : "!" + answer.error().Text());
    }
    EXPECT_EQ(got, c.answers);
  }
}

}  // namespace
}  // namespace quorlet::cmd
