/*
 * Checks reading, writing and then the two combined. Reading must hand back each value's text
 * untouched and refuse whatever is not one object; writing must sort and indent the members and
 * refuse a value that is not JSON. The last test feeds written text back in and expects no change.
 */
#include "cmd/quorlet/raw_json.h"

#include <gtest/gtest.h>

namespace quorlet::cmd {
namespace {

TEST(ParseRawObjectTest, KeepsEachValueAsWritten) {
  // Values that a conversion would damage: 1.50 would lose its zero and the long integer its last
  // digits. The string holds an escaped quote and a brace, which must not end the value early.
  auto object = ParseRawObject(
      " {\"lang\" : \"en\", \"n\":1.50, \"e\": 1e3 ,\"big\": 123456789012345678901234567890,"
      " \"s\": \"a\\u00e9\\\"}\", \"o\": {\"x\": [1, {}, []]}, \"t\": true, \"z\": null}\n");
  ASSERT_TRUE(object.has_value()) << object.error().Text();
  EXPECT_EQ(*object, (RawObject{{"lang", "\"en\""},
                                {"n", "1.50"},
                                {"e", "1e3"},
                                {"big", "123456789012345678901234567890"},
                                {"s", "\"a\\u00e9\\\"}\""},
                                {"o", "{\"x\": [1, {}, []]}"},
                                {"t", "true"},
                                {"z", "null"}}));
}

TEST(ParseRawObjectTest, NamesAreDecodedAndTheLastRepeatWins) {
  auto object = ParseRawObject(R"({"l\u0061ng": "en", "lang": "ko", "": 0})");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(*object, (RawObject{{"lang", "\"ko\""}, {"", "0"}}));
  auto empty = ParseRawObject("{ }");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(ParseRawObjectTest, RefusesAnythingButOneObject) {
  // Includes valid JSON of other kinds, two objects in a row, a byte order mark and a number with
  // a leading zero.
  for (const char* text : {"", "null", "[]", "\"x\"", "5", "{", "{\"a\":}", "{\"a\":1,}",
                           "{} {}", "{\"a\" 1}", "\xef\xbb\xbf{}", "{'a': 1}", "{\"a\":01}"}) {
    EXPECT_FALSE(ParseRawObject(text).has_value()) << text;
  }
  // A NUL byte ends no JSON text: what follows it is not white space.
  constexpr char kAfterNUL[] = "{\"lang\": \"ko\"}\0{}";
  // The explicit length keeps the bytes after the NUL in the view; the 1 taken off is the
  // literal's own terminator.
  EXPECT_FALSE(ParseRawObject(std::string_view(kAfterNUL, sizeof kAfterNUL - 1)).has_value());
}

TEST(MarshalRawObjectTest, SortsAndIndentsWithoutChangingValues) {
  // Only the outer names are sorted: inside "other", s stays after z. The punctuation in its
  // string must cause no line breaks.
  RawObject object{
      {"other", "{\"x\":[1, 2.50,1e3], \"y\" : {},\"z\":[ ],\"s\":\"a , b: [c]\"}"},
      {"lang", "\"ko\""},
      {"b\"q", "-0.0"},
  };
  auto text = MarshalRawObject(object);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n"
            "  \"b\\\"q\": -0.0,\n"
            "  \"lang\": \"ko\",\n"
            "  \"other\": {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      2.50,\n"
            "      1e3\n"
            "    ],\n"
            "    \"y\": {},\n"
            "    \"z\": [],\n"
            "    \"s\": \"a , b: [c]\"\n"
            "  }\n"
            "}");
}

TEST(MarshalRawObjectTest, EmptyAndOnlyLang) {
  EXPECT_EQ(MarshalRawObject({}), "{}");
  EXPECT_EQ(MarshalRawObject({{"lang", "\"ko\""}}), "{\n  \"lang\": \"ko\"\n}");
}

TEST(MarshalRawObjectTest, RefusesAValueThatIsNotJSON) {
  // "1 2" is the subtle case, since each part alone would be valid.
  for (const char* raw : {"", "ko", "{", "1 2"}) {
    auto text = MarshalRawObject({{"lang", raw}});
    ASSERT_FALSE(text.has_value()) << raw;
    EXPECT_EQ(text.error().Text(), "json: invalid value of member \"lang\"");
  }
}

TEST(RawObjectTest, RoundTripIsStable) {
  // The second pass starts from indented text, so it shows that old white space is dropped rather
  // than added to.
  const std::string once =
      *MarshalRawObject(*ParseRawObject(R"({"b":{"c":[true,false,null,"\n"]},"a":[]})"));
  EXPECT_EQ(*MarshalRawObject(*ParseRawObject(once)), once);
}

}  // namespace
}  // namespace quorlet::cmd
