/*
 * Feeds typed text through an InputReader into TerminalPrompts and checks both the answer and the
 * exact prompt written. The first test takes one question per reader, the second puts several
 * questions to one reader, where each must consume exactly one line.
 */
#include "cmd/quorlet/uninstall/terminal_prompts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/quorlet/testing/command_harness.h"
#include "cmd/quorlet/testing/test_writer.h"

namespace quorlet::cmd {
namespace {

TEST(TerminalPromptsTest, ConfirmTakesYesTheDefaultOrNo) {
  struct Case {
    std::string input;
    bool default_yes;
    bool want;
  };
  const std::vector<Case> cases = {
      {"y\n", false, true},    {"Y\n", false, true},   {" yes \n", false, true},
      {"YES\n", false, true},  {"yes", false, true},   {"n\n", true, false},
      {"No\n", true, false},   {"\n", true, true},     {"\n", false, false},
      {"yep\n", false, false}, {"yep\n", true, false}, {"nope\n", true, false},
      {"\tn\t\n", true, false}, {"예\n", false, true},  {" 네 \n", false, true},
      {"아니요\n", true, false}, {"아니\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    InputReader in(testing::TextSource(c.input));
    testing::StringWriter out;
    TerminalPrompts prompts(in, out);
    auto answer = prompts.Confirm("Go on?", c.default_yes);
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(*answer, c.want);
    EXPECT_EQ(out.text, c.default_yes ? "Go on? [Y/n]: " : "Go on? [y/N]: ");
  }
}

TEST(TerminalPromptsTest, QuestionsShareOneInput) {
  // "y" answers First, the empty line gives Second its default no, "  main db " loses only its
  // outer spaces, and the closing "no" counts as a line without a line end.
  InputReader in(testing::TextSource("y\n\n  main db \nno"));
  testing::StringWriter out;
  TerminalPrompts prompts(in, out);
  EXPECT_EQ(prompts.Confirm("First?", false), true);
  EXPECT_EQ(prompts.Confirm("Second?", false), false);
  EXPECT_EQ(prompts.Input("Name:"), "main db");
  EXPECT_EQ(prompts.Confirm("Last?", true), false);
  // With the input used up the result is an error and not the default yes, so a closed input
  // cannot confirm a removal.
  auto ended = prompts.Confirm("More?", true);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(base::Is(ended.error(), kErrEndOfInput));
  auto no_name = prompts.Input("Name:");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().Text(), "EOF");
  EXPECT_EQ(out.text, "First? [y/N]: Second? [y/N]: Name: Last? [Y/n]: More? [Y/n]: Name: ");
}

}  // namespace
}  // namespace quorlet::cmd
