/*
 * Tests the reading of a terminal open from the inside out: first which values have a JSON form,
 * then the exact text made from a command, then whole messages with size, user and command. Tables
 * of named cases hold the input and the expected outcome, and the name is printed when a case
 * fails.
 */
#include "node/net/sessions/term_open.h"

#include <gtest/gtest.h>

namespace quorlet::node::net {
namespace {

using wire::List;
using wire::Map;
using wire::Value;

// Puts an integer inside the given number of lists, so Nested(2) is [[1]] and its integer sits at
// depth 2.
Value Nested(int depth) {
  Value v = Value::Int(1);
  for (int i = 0; i < depth; ++i) v = Value(List{v});
  return v;
}

TEST(JsonSafeTest, AcceptsJsonValuesUpToSixteenLevels) {
  struct Case {
    std::string name;
    Value value;
    bool want;
  };
  // The integers sit at the edges: UINT64_MAX fits the unsigned form and INT64_MIN the signed one,
  // while the value below INT64_MIN fits neither. Bytes are refused at the top and also inside a
  // map or a list, even when empty.
  const std::vector<Case> cases = {
      {"null", Value::Null(), true},
      {"bool", Value::Bool(false), true},
      {"text", Value("x"), true},
      {"largest unsigned", Value::Uint(UINT64_MAX), true},
      {"smallest signed", Value::Int(INT64_MIN), true},
      {"below signed range", Value::NegativeInt(uint64_t{1} << 63), false},
      {"bytes", Value(base::Bytes{1}), false},
      {"bytes in a map", Value(Map{{"a", Value(base::Bytes{1})}}), false},
      {"bytes in a list", Value(List{Value::Null(), Value(base::Bytes{})}), false},
      {"sixteen levels", Nested(16), true},
      {"seventeen levels", Nested(17), false},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonSafe(c.value, 0), c.want) << c.name;
}

TEST(CommandJSONTest, SortsMembersByNameWithoutHTMLEscaping) {
  // Members are out of order on both levels, so the expected text also shows that the inner map is
  // sorted, with "x" before "y".
  Value cmd(Map{{"zz", Value("<a&b>")},
                {"a", Value::Int(-3)},
                {"mid", Value(List{Value::Bool(true), Value::Null(), Value::Uint(7)})},
                {"b", Value(Map{{"y", Value("q\"uote")}, {"x", Value("é")}})}});
  EXPECT_EQ(CommandJSON(cmd).value(),
            R"({"a":-3,"b":{"x":"é","y":"q\"uote"},"mid":[true,null,7],"zz":"<a&b>"})");
}

TEST(CommandJSONTest, RefusesWhatIsNotAJsonSafeMap) {
  EXPECT_FALSE(CommandJSON(Value(List{})));
  EXPECT_FALSE(CommandJSON(Value("text")));
  EXPECT_FALSE(CommandJSON(Value(Map{{"k", Value(base::Bytes{9})}})));
  // An empty map is a valid command, while the empty list above is not.
  EXPECT_EQ(CommandJSON(Value(Map{})).value(), "{}");
}

TEST(ParseTermOpenTest, ReadsSizeUserAndCommand) {
  struct Case {
    std::string name;
    Map data;
    bool ok;
    // Refused cases leave the sizes at zero, since the loop skips the comparison for them.
    uint16_t cols = 0;
    uint16_t rows = 0;
    // Expected to be unset when "user" is missing or null, and also when it is a number.
    std::optional<std::string> user;
    std::string command;
  };
  // Sizes are tried at both limits: 1 and 65535 pass, 0 and 65536 do not. A negative size is
  // refused because it has no unsigned form.
  const std::vector<Case> cases = {
      {"plain", Map{{"cols", Value::Uint(80)}, {"rows", Value::Uint(24)}, {"user", Value::Null()}},
       true, 80, 24},
      {"largest", Map{{"cols", Value::Uint(65535)}, {"rows", Value::Uint(1)}}, true, 65535, 1},
      {"user", Map{{"cols", Value::Uint(1)}, {"rows", Value::Uint(2)}, {"user", Value("ops")}},
       true, 1, 2, "ops"},
      {"user not text",
       Map{{"cols", Value::Uint(1)}, {"rows", Value::Uint(2)}, {"user", Value::Int(5)}}, true, 1,
       2},
      {"command",
       Map{{"cols", Value::Uint(1)},
           {"rows", Value::Uint(2)},
           {"cmd", Value(Map{{"op", Value("ls")}, {"args", Value(List{})}})}},
       true, 1, 2, std::nullopt, R"({"args":[],"op":"ls"})"},
      {"zero cols", Map{{"cols", Value::Uint(0)}, {"rows", Value::Uint(24)}}, false},
      {"rows too large", Map{{"cols", Value::Uint(80)}, {"rows", Value::Uint(65536)}}, false},
      {"negative cols", Map{{"cols", Value::Int(-1)}, {"rows", Value::Uint(24)}}, false},
      {"no rows", Map{{"cols", Value::Uint(80)}}, false},
      {"command with bytes",
       Map{{"cols", Value::Uint(1)},
           {"rows", Value::Uint(2)},
           {"cmd", Value(Map{{"b", Value(base::Bytes{1})}})}},
       false},
      {"command not a map",
       Map{{"cols", Value::Uint(1)}, {"rows", Value::Uint(2)}, {"cmd", Value("ls")}}, false},
  };
  for (const Case& c : cases) {
    std::optional<TermOpen> open = ParseTermOpen(Value(c.data));
    ASSERT_EQ(open.has_value(), c.ok) << c.name;
    if (!open) continue;
    EXPECT_EQ(open->cols, c.cols) << c.name;
    EXPECT_EQ(open->rows, c.rows) << c.name;
    EXPECT_EQ(open->user, c.user) << c.name;
    EXPECT_EQ(open->command.Reveal(), c.command) << c.name;
  }
  // Without a map there are no members to look up, so parsing stops at once.
  EXPECT_FALSE(ParseTermOpen(Value(List{})));
}

}  // namespace
}  // namespace quorlet::node::net
