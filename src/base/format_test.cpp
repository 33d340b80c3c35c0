/*
 * Pins the exact text the formatter produces for fitting directives, misfits and types that print
 * through their own methods. The local structs cover the String() and FormatVerbatim() routes into
 * FormatArg. The last two tests go through Errorf and check both sides of %w: the printed text and
 * the causes that can be matched afterwards.
 */
#include "base/format.h"

#include "base/code.h"

#include <gtest/gtest.h>

namespace quorlet::base {
namespace {

struct Named {
  std::string String() const { return "[named]"; }
};

TEST(Format, GoVerbs) {
  EXPECT_EQ(Format("%s=%d", "n", 42), "n=42");
  EXPECT_EQ(Format("%v %v %v", true, -7, 2.5), "true -7 2.5");
  EXPECT_EQ(Format("%q", "a\"b\n\x01\xff"), "\"a\\\"b\\n\\x01\\xff\"");
  EXPECT_EQ(Format("%q", "é"), "\"é\"");
  EXPECT_EQ(Format("%x %X", 255, 255), "ff FF");
  EXPECT_EQ(Format("%x", std::vector<uint8_t>{1, 0xab}), "01ab");
  EXPECT_EQ(Format("%-5s|%5s|", "ab", "cd"), "ab   |   cd|");
  // 2.25 is exact in binary, so one decimal is a tie, rounded to the even digit: 2.2.
  EXPECT_EQ(Format("%05d %.1f %3d", 42, 2.25, 7), "00042 2.2   7");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%s", Named{}), "[named]");
  // 1e21 is the first power of ten in exponent form; at the small end the change lies between
  // 0.0001 and 0.00001 below.
  EXPECT_EQ(Format("%v", 1e21), "1e+21");
  EXPECT_EQ(Format("%v", 123456.0), "123456");
  EXPECT_EQ(Format("%v", 0.0001), "0.0001");
  EXPECT_EQ(Format("%v", 0.00001), "1e-05");
}

struct Verbatim {
  std::string FormatVerbatim() const { return "[v]"; }
};

TEST(Format, VerbatimTypesIgnoreVerbAndWidth) {
  EXPECT_EQ(Format("%s|%q|%x|%10s|%.1s|%d", Verbatim{}, Verbatim{}, Verbatim{}, Verbatim{},
                   Verbatim{}, Verbatim{}),
            "[v]|[v]|[v]|[v]|[v]|[v]");
}

TEST(Format, MismatchesAreVisible) {
  EXPECT_EQ(Format("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Format("%s %s", "a"), "a %!s(MISSING)");
  // Leftovers do not disturb the text already formatted; they are listed after it.
  EXPECT_EQ(Format("%s", "a", 1), "a%!(EXTRA int=1)");
}

const CodeDomain kTestCodes{"test"};

TEST(Format, CodesWrapAsErrors) {
  Code<kTestCodes> code("test_code");
  Error e = Errorf("step: %w", code);
  EXPECT_EQ(e.Text(), "step: test_code");
  EXPECT_TRUE(code.Matches(e));
  // A code converts to Error and so prints as one, under %s as well.
  EXPECT_EQ(Format("%s", code), "test_code");
}

TEST(Format, ErrorfWrapsEveryW) {
  Error a{"a"};
  Error b{"b"};
  Error e = Errorf("%w and %w", a, b);
  EXPECT_EQ(e.Text(), "a and b");
  EXPECT_TRUE(Is(e, a));
  EXPECT_TRUE(Is(e, b));
}

}  // namespace
}  // namespace quorlet::base
