/*
 * Checks the raw-member readers against literal JSON texts, comparing decoded names, raw value
 * texts and end positions with expected ones. Accepted inputs show what is kept as written and
 * what is decoded or trimmed; lists of bad texts must each give nullopt or false. Results are
 * views into the text read, so the inputs are string literals or strings that outlive the check.
 * The cases share no state and can run in any order.
 */
#include "sig/jcs/raw_members.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quorlet::sig::jcs {
namespace {

TEST(ReadElementsTest, GivesRawElementsInOrder) {
  auto elements = ReadElements(" [ 1 , \"a]\" ,{\"x\":[2]}, null,[] ] ");
  ASSERT_TRUE(elements);
  // The "]" inside the string and the one closing the nested array do not end the outer array,
  // because each element is skipped as a whole value.
  EXPECT_EQ(*elements, (std::vector<std::string_view>{"1", "\"a]\"", "{\"x\":[2]}", "null", "[]"}));
  ASSERT_TRUE(ReadElements("[]"));
  EXPECT_TRUE(ReadElements("[]")->empty());
  // A byte order mark is not JSON white space, so "[" is not found after it. In "[01]" the number
  // ends after the 0, and the 1 is then neither "," nor "]".
  for (std::string_view bad : {"", "[", "[1,]", "[,1]", "[1 2]", "[1]]", "[1] x", "{}", "1",
                               "\xef\xbb\xbf[]", "[01]", "[\"\\x\"]"}) {
    EXPECT_FALSE(ReadElements(bad).has_value()) << bad;
  }
}

TEST(SplitObjectTest, GivesRawMembers) {
  // Written as d, a, c, b so that the lookups below depend on the sort in SplitObject: Find does a
  // binary search and needs names in order.
  auto members = SplitObject(" {\"d\":{} , \"a\" : [1, {\"x\":\"}\"}] ,\"c\":null,\"b\":\"q\\\"\"} ");
  ASSERT_TRUE(members);
  auto raw = [&](std::string_view name) {
    const std::string_view* value = members->Find(name);
    // A marker stands for nullptr, which keeps an absent member apart from one whose raw value is
    // some text.
    return value == nullptr ? std::string("<absent>") : std::string(*value);
  };
  EXPECT_EQ(members->size(), 4u);
  EXPECT_EQ(raw("a"), "[1, {\"x\":\"}\"}]");
  EXPECT_EQ(raw("b"), "\"q\\\"\"");
  EXPECT_EQ(DecodeString(raw("b")).value(), "q\"");
  EXPECT_EQ(raw("c"), "null");
  EXPECT_EQ(raw("d"), "{}");
  EXPECT_EQ(raw("x"), "<absent>");
  EXPECT_EQ(raw(""), "<absent>");
  EXPECT_TRUE(SplitObject("{}").has_value());

  for (std::string_view bad :
       {"", "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{\"a\":1}}", "{\"a\":[1,]}", "{\"a\":01}",
        "{\"a\":-}", "{\"a\":tru}", "{\"a\":\"\\x\"}", "{\"a\":1,\"a\":2}", "{\"a\":1,\"b\":2,\"a\":3}",
        "{\"a\":1,\"\\u0061\":2}", "{a:1}", "[]", "{\"a\":[[[[[[[[[[}"}) {
    EXPECT_FALSE(SplitObject(bad).has_value()) << bad;
  }
  // Depth costs no stack.
  std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // The scanner notes each open container as one character in a string, so 200000 levels take
  // about 200 kB of heap and no recursion.
  EXPECT_TRUE(SplitObject(deep).has_value());
}

TEST(DecodeStringTest, PlainAndEscapedTokens) {
  struct Case {
    std::string raw;
    std::optional<std::string> text;
  };
  // The token "a"b" passes the first-byte test, but ReadString stops after the second quote, at 3
  // of 5 bytes, and DecodeString refuses the rest. A lone quote passes that test too and fails for
  // want of a closing one.
  const Case cases[] = {
      {R"("d_abc")", "d_abc"},
      {R"("")", ""},
      {R"("2026-01-02T03:04:05Z")", "2026-01-02T03:04:05Z"},
      {R"("a\"b")", "a\"b"},
      {R"("a\\b")", "a\\b"},
      {R"("\u00e9t\u00e9")", "\xc3\xa9t\xc3\xa9"},
      {"\"\xc3\xa9t\xc3\xa9\"", "\xc3\xa9t\xc3\xa9"},
      {R"("a"b")", std::nullopt},
      {"\"a\tb\"", std::nullopt},
      {"\"\xff\"", std::nullopt},
      {R"("a\x")", std::nullopt},
      {R"("open)", std::nullopt},
      {R"(")", std::nullopt},
      {R"(plain)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeString(c.raw), c.text) << c.raw;
}

TEST(ReadMembersTest, KeepsOrderAndRepeats) {
  // The escaped name decodes to "lang" and so appears twice, while 1.50 keeps its trailing zero
  // because values are not rewritten.
  auto members = ReadMembers(R"( {"b": 1.50, "l\u0061ng" : "en", "lang":[ {} ], "": null} )");
  ASSERT_TRUE(members);
  std::vector<std::pair<std::string, std::string>> got;
  for (const RawMember& m : *members) got.emplace_back(m.name, std::string(m.raw));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"b", "1.50"}, {"lang", "\"en\""}, {"lang", "[ {} ]"}, {"", "null"}}));
  for (std::string_view bad : {"", "[]", "{\"a\":1} {}", "{\"a\":1,}", "{\"\xff\":1}"}) {
    EXPECT_FALSE(ReadMembers(bad).has_value()) << bad;
  }
}

TEST(SkipStringTest, EndsAfterTheClosingQuote) {
  struct Case {
    std::string_view text;
    size_t from;
    std::optional<size_t> end;
  };
  // Ends are byte offsets into the whole text, not lengths: the token starting at 2 takes 8 bytes
  // and ends at 10.
  const Case cases[] = {
      {R"("ab" x)", 0, 4},
      {R"(x:"a\"b\\")", 2, 10},
      {R"("\u00e9")", 0, 8},
      {R"("\u00g9")", 0, std::nullopt},
      {R"("\q")", 0, std::nullopt},
      {"\"a\nb\"", 0, std::nullopt},
      {R"("open)", 0, std::nullopt},
      {R"(x)", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    size_t pos = c.from;
    const bool ok = SkipString(c.text, pos);
    EXPECT_EQ(ok, c.end.has_value()) << c.text;
    // A refusal must leave pos where it started, hence the fallback to c.from.
    EXPECT_EQ(pos, c.end.value_or(c.from)) << c.text;
  }
}

TEST(SkipValueTest, EndsAfterTheFirstValue) {
  struct Case {
    std::string_view text;
    size_t from;
    std::optional<size_t> end;
  };
  // The end excludes whatever follows, so "nullx" stops at 4. Leading white space is counted: two
  // spaces and the six bytes of -1.5e3 give 8.
  const Case cases[] = {
      {R"( {"a":[1,{"b":"}"}]} {"c":2})", 0, 20},
      {R"([] x)", 0, 2},
      {R"(  -1.5e3,)", 0, 8},
      {R"(nullx)", 0, 4},
      {R"(x "s")", 1, 5},
      {R"({"a":[1,2})", 0, std::nullopt},
      {R"({"a" 1})", 0, std::nullopt},
      {R"(  )", 0, std::nullopt},
      {R"(-)", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    size_t pos = c.from;
    const bool ok = SkipValue(c.text, pos);
    EXPECT_EQ(ok, c.end.has_value()) << c.text;
    EXPECT_EQ(pos, c.end.value_or(c.from)) << c.text;
  }
}

TEST(ReadElementsTest, KeepsNestedValuesAsWritten) {
  auto elements = ReadElements(R"( [ {"seq":0} , "t", null,[ 1 ,2],-0.5 ] )");
  ASSERT_TRUE(elements);
  // White space around an element is trimmed, but that inside "[ 1 ,2]" stays.
  EXPECT_EQ(*elements,
            (std::vector<std::string_view>{R"({"seq":0})", R"("t")", "null", "[ 1 ,2]", "-0.5"}));
  EXPECT_EQ(ReadElements(" [ ] ")->size(), 0u);
  for (std::string_view bad : {"", "{}", "[1,]", "[1] []", "[1 2]", "[\"a]"}) {
    EXPECT_FALSE(ReadElements(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quorlet::sig::jcs
