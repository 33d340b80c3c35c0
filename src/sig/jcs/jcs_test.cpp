/*
 * Drives the canonicalizer through its public functions and compares what it writes, or that it
 * refuses, with vector files and literal tables. Three checks need no table: a canonical text must
 * survive a second pass unchanged, both forms from one pass must match the forms made apart, and
 * the slice route must match the full reading. WrittenSigningObject is called directly only to
 * tell which route a text takes. The nesting tests run up to and past the depth limit, some of
 * them on a thread with a small stack.
 */
#include "sig/jcs/jcs.h"
#include "sig/jcs/written_form.h"

#include <pthread.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorlet::sig::jcs {
namespace {

// A file that cannot be opened is recorded as a failure, yet the call still returns, with an empty
// text: gtest's ASSERT macros work only in functions returning void. Binary mode keeps the bytes
// as stored, since they are compared exactly.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A vector has the same file name under "input" and "output"; that is how an input finds the text
// wanted for it.
std::string VectorPath(const std::string& dir, const std::string& name) {
  return std::string(QUORLET_VECTORS_DIR) + "/jcs/" + dir + "/" + name;
}

// The ASSERT guards the reads of r.error() below, which need a refused result. It leaves only this
// helper: a caller goes on to its next case. *r is evaluated only when the check fails, so
// streaming it is fine for a refusal.
void ExpectRefused(const base::Result<std::string>& r, const std::string& what) {
  ASSERT_FALSE(r.has_value()) << what << " gave " << *r;
  EXPECT_TRUE(base::Is(r.error(), kErrInvalidInput)) << what;
  EXPECT_EQ(r.error().Text(), "jcs: invalid input");
}

// `want` null: refused.
void ExpectForm(const base::Result<std::string>& got, const char* want, const std::string& what) {
  // Has to come before the comparison at the end, which reads `want` as a C string and cannot take
  // a null one.
  if (want == nullptr) {
    ExpectRefused(got, what);
    return;
  }
  ASSERT_TRUE(got.has_value()) << what;
  EXPECT_EQ(*got, want);
}

TEST(JcsVectors, EveryInputCanonicalisesToItsOutput) {
  // Where signing_ok is set, SigningObject must give the very text Canonicalize gives, so such a
  // vector can have no top-level "sig" and no number outside the integer range. The others must be
  // refused in signing mode although the general form accepts them.
  struct Case {
    const char* name;
    bool signing_ok;
  };
  const Case cases[] = {
      {"arrays.json", false},  {"french.json", true},  {"structures.json", false},
      {"unicode.json", true},  {"values.json", false}, {"weird.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = ReadFile(VectorPath("input", c.name));
    std::string want = ReadFile(VectorPath("output", c.name));
    auto got = Canonicalize(input);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want);
    // Canonical text is its own canonical form, so a second pass must change nothing.
    auto again = Canonicalize(*got);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, want);

    auto signing = SigningObject(input);
    if (c.signing_ok) {
      ASSERT_TRUE(signing.has_value());
      EXPECT_EQ(*signing, want);
    } else {
      ExpectRefused(signing, c.name);
    }
  }
}

// Binary64 patterns and their ECMAScript texts.
TEST(JcsNumbers, IEEEPatternsThroughCanonicalize) {
  struct Case {
    uint64_t bits;
    const char* want;
  };
  // Several rows are neighbouring doubles on either side of a change in notation. The pattern
  // ending in ef4f is still written in plain digits and the next one, ef50, as 1e+21; at the small
  // end ...ed8c gives 9.999999999999997e-7 and ...ed8d gives 0.000001. Infinities and NaN have no
  // place here, since their printed text is no JSON number.
  const Case cases[] = {
      {0x0000000000000000, "0"},
      {0x8000000000000000, "0"},
      {0x0000000000000001, "5e-324"},
      {0x8000000000000001, "-5e-324"},
      {0x7fefffffffffffff, "1.7976931348623157e+308"},
      {0xffefffffffffffff, "-1.7976931348623157e+308"},
      {0x4340000000000000, "9007199254740992"},
      {0xc340000000000000, "-9007199254740992"},
      {0x4430000000000000, "295147905179352830000"},
      {0x44b52d02c7e14af5, "9.999999999999997e+22"},
      {0x44b52d02c7e14af6, "1e+23"},
      {0x44b52d02c7e14af7, "1.0000000000000001e+23"},
      {0x444b1ae4d6e2ef4e, "999999999999999700000"},
      {0x444b1ae4d6e2ef4f, "999999999999999900000"},
      {0x444b1ae4d6e2ef50, "1e+21"},
      {0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
      {0x3eb0c6f7a0b5ed8d, "0.000001"},
      {0x41b3de4355555553, "333333333.3333332"},
      {0x41b3de4355555554, "333333333.33333325"},
      {0x41b3de4355555555, "333333333.3333333"},
      {0x41b3de4355555556, "333333333.3333334"},
      {0x41b3de4355555557, "333333333.33333343"},
      {0xbecbf647612f3696, "-0.0000033333333333333333"},
      {0x43143ff3c1cb0959, "1424953923781206.2"},
  };
  for (const auto& c : cases) {
    // The longest text %.17g makes here has 24 characters, as in -1.7976931348623157e+308, so 64
    // leaves room for the terminating NUL.
    char input[64];
    // 17 significant digits read back to the same binary64 value.
    std::snprintf(input, sizeof input, "%.17g", std::bit_cast<double>(c.bits));
    SCOPED_TRACE(input);
    auto got = Canonicalize(input);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JcsNumbers, TokensAndTheirTexts) {
  struct Case {
    const char* input;
    const char* want;
  };
  // The general form rounds to the nearest double instead of refusing. 9007199254740993 lies
  // halfway between two doubles and goes to the even one, 9007199254740992. Too small a number
  // becomes 0, as 1e-400 does, and negative zero loses its sign.
  const Case cases[] = {
      {"1E2", "100"},
      {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},
      {"1e21", "1e+21"},
      {"1.5e300", "1.5e+300"},
      {"123456789012345678901", "123456789012345680000"},
      {"1e-400", "0"},
      {"-1e-400", "0"},
      {"-0.0", "0"},
      {"-0", "0"},
      {"2.50", "2.5"},
      {"0.1", "0.1"},
      {"-12.5e-1", "-1.25"},
      {"1.7976931348623158e308", "1.7976931348623157e+308"},
      {"4.9e-324", "5e-324"},
      {"9007199254740992", "9007199254740992"},
      {"9007199254740993", "9007199254740992"},
      {"9007199254740991", "9007199254740991"},
      {"-9007199254740991", "-9007199254740991"},
      {"0", "0"},
      {"-7", "-7"},
      {"10", "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = Canonicalize(c.input);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JcsNumbers, RefusedTokens) {
  // The first three are well-formed but too large for a double: unlike underflow, overflow is
  // refused. The rest break the JSON grammar. In the bracketed ones the fault shows inside an
  // array, where only a comma or the closing bracket may follow a value.
  const char* cases[] = {
      "1e400", "-1e400", "1.8e308", "01", "-01", "1.", ".5", "+1", "1e", "1e+", "-",
      "0x10", "1.0.0", "NaN", "Infinity", "-Infinity", "1f", "[1-2]", "[01]", "[1 2]",
  };
  for (const char* input : cases) ExpectRefused(Canonicalize(input), input);
}

struct SigningCase {
  const char* input;
  const char* want;  // nullptr: refused
};

const SigningCase kSigningCases[] = {
      {R"({"a":9007199254740991})", R"({"a":9007199254740991})"},
      {R"({"a":-9007199254740991})", R"({"a":-9007199254740991})"},
      {R"({"a":-0})", R"({"a":0})"},
      {R"({"a":9007199254740992})", nullptr},
      {R"({"a":-9007199254740992})", nullptr},
      {R"({"a":99999999999999999999})", nullptr},
      {R"({"a":1.0})", nullptr},
      {R"({"a":1e2})", nullptr},
      {R"({"a":1e400})", nullptr},
      {R"({"a":[1,{"b":[2.5]}]})", nullptr},
      {R"({"sig":"s"})", "{}"},
      {R"({"sig":1})", nullptr},
      {R"({"sig":null})", nullptr},
      {R"({"sig":{}})", nullptr},
      {R"({"sig":"bad \ud800 escape"})", nullptr},
      {R"({"sig":"s","sig":"t"})", nullptr},
      {R"({"sig":"s","s\u0069g":"t"})", nullptr},
      {R"({"a":{"sig":5}})", R"({"a":{"sig":5}})"},
      {R"({"a":[{"sig":5}]})", R"({"a":[{"sig":5}]})"},
      {"{ \"z\" : 1 , \"sig\" : \"x\" , \"a\" : 2 }", R"({"a":2,"z":1})"},
      {"5", nullptr},
      {R"("text")", nullptr},
      {"[]", nullptr},
      {"null", nullptr},
      {" {}", "{}"},
      {R"({"a":1,"sig":"s","z":[2]})", R"({"a":1,"z":[2]})"},
      {R"({"sig":"\u0041\n","b":1})", R"({"b":1})"},
      {R"({"\u00e9":1,"sig":"s","\ud83d\ude00":2,"a":3})",
       "{\"a\":3,\"\u00e9\":1,\"\U0001F600\":2}"},
};

TEST(JcsSigningObject, IntegersAndTheSigMember) {
  for (const auto& c : kSigningCases) {
    SCOPED_TRACE(c.input);
    ExpectForm(SigningObject(c.input), c.want, c.input);
  }
}

// One pass gives what the two functions give apart, refusals included.
TEST(JcsSigningObjectForms, AgreeWithEachFormAlone) {
  std::vector<std::string> inputs;
  for (const auto& c : kSigningCases) inputs.emplace_back(c.input);
  for (const char* name : {"french.json", "unicode.json", "weird.json", "values.json"}) {
    inputs.push_back(ReadFile(VectorPath("input", name)));
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    auto forms = SigningObjectForms(input);
    auto signing = SigningObject(input);
    // The pair is refused as a whole: {"sig":1} has a canonical form of its own, but
    // SigningObjectForms gives neither form for it.
    ASSERT_EQ(forms.has_value(), signing.has_value());
    if (!forms) {
      EXPECT_TRUE(base::Is(forms.error(), kErrInvalidInput));
      continue;
    }
    EXPECT_EQ(forms->signing, *signing);
    // The general form accepts whatever signing mode accepts, so a refusal here is a failure and
    // not a case to skip.
    auto canonical = Canonicalize(input);
    ASSERT_TRUE(canonical.has_value());
    EXPECT_EQ(forms->canonical, *canonical);
  }
}

// Only the named top-level member is left out, and only a string one.
TEST(JcsSigningObject, AnotherMemberLeftOut) {
  // With "hash" named, "sig" loses its special place and stays in the form. The other rules of
  // signing mode still hold: an object at the top, integers only, no name twice.
  const struct {
    const char* input;
    const char* want;  // null: refused
  } cases[] = {
      {R"({"hash":"h","a":1,"sig":"s"})", R"({"a":1,"sig":"s"})"},
      {R"({"d":{"hash":"x"},"hash":"y","b":[]})", R"({"b":[],"d":{"hash":"x"}})"},
      {R"({"a":1})", R"({"a":1})"},
      {R"({"hash":5})", nullptr},
      {R"({"a":1.5,"hash":"x"})", nullptr},
      {R"({"hash":"a","hash":"b"})", nullptr},
      {R"(["hash"])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ExpectForm(SigningObjectWithout(c.input, "hash"), c.want, c.input);
  }
}

// Text written as this system writes it is put together from its slices;
// a leading space sends the same object through the full reading, and the
// two must agree on every text, refusals and members included.
TEST(JcsWrittenForm, AgreesWithTheFullReading) {
  // Adding 10 keeps each number at two digits, so the 17 names m10 to m26 are already sorted and
  // the order cannot be what keeps this text off the slice route.
  std::string many = "{";
  for (int i = 0; i < 17; ++i) many += (i ? ",\"m" : "\"m") + std::to_string(i + 10) + "\":1";
  many += "}";
  // `written` false does not mean refused: {"a": 1} is merely read in full. Top-level members may
  // stand out of order, as "seq" before "action" in the first case, but a nested object must
  // already be sorted: "code" before "count" is taken, "count" before "code" is not.
  const struct {
    std::string input;
    bool written;  // taken from its slices
  } cases[] = {
      {R"({"seq":1,"ts":"2026-12-17T10:00:00Z","prev":null,"dev":"d","sid":null,)"
       R"("action":"session.begin","target":null,"result":"ok","detail":{},"hash":"h"})", true},
      {R"({"detail":{"code":"x","count":3},"hash":"h","ok":true,"no":false})", true},
      {R"({"a":{},"b":"\u00e9 as UTF-8: é"})", false},
      {"{\"a\":\"é\"}", true},
      {"{}", true},
      {R"({"n":9007199254740991,"m":-9007199254740991,"z":0})", true},
      {R"({"detail":{"count":3,"code":"x"}})", false},
      {R"({"detail":{"a":1,"a":1}})", false},
      {R"({"a":1,"a":2})", false},
      {R"({"hash":"a","hash":"b"})", false},
      {R"({"hash":5})", false},
      {R"({"hash":{}})", false},
      {R"({"hash":"a\n"})", false},
      {R"({"n":-0})", false},
      {R"({"n":9007199254740992})", false},
      {R"({"n":1.0})", false},
      {R"({"n":1e2})", false},
      {R"({"n":01})", false},
      {R"({"n":-})", false},
      {R"({"a": 1})", false},
      {"{} ", false},
      {"{}x", false},
      {"{\"a\":\"\xff\"}", false},
      {"{\"\xc3\xa9\":1}", false},
      {R"({"\u0061":1})", false},
      {R"({"a":[1,2]})", false},
      {R"({"a":{"b":{}}})", false},
      {R"({"a":{"b":1,}})", false},
      {many, false},
      {"{\"a\":\"\x01\"}", false},
      {"{", false},
      {"", false},
      {R"("a")", false},
      {R"({"a":1,})", false},
      {R"({,})", false},
      {R"({"a"1})", false},
      {R"({"a":tru})", false},
      {R"({"a":1}{"b":2})", false},
      {R"({"sig":"s","b":{"sig":1}})", true},
      {R"({"sig":7})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string spaced = " " + c.input;
    EXPECT_EQ(WrittenSigningObject(c.input, "hash", nullptr, nullptr).has_value(), c.written);
    // Without this check the comparisons below could set the slice route against itself and prove
    // nothing.
    EXPECT_FALSE(WrittenSigningObject(spaced, "hash", nullptr, nullptr).has_value());

    std::vector<RawMember> members, full_members;
    auto got = SigningObjectWithout(c.input, "hash", &members);
    auto full = SigningObjectWithout(spaced, "hash", &full_members);
    ASSERT_EQ(got.has_value(), full.has_value());
    if (got) {
      EXPECT_EQ(*got, *full);
    }
    // Compared after a refusal too: canonicalize empties the list when the reading fails, so a
    // refused text must leave no members behind on either side.
    ASSERT_EQ(members.size(), full_members.size());
    // Members come in the order read, not sorted, so they are compared by position. In the first
    // case "seq" heads the list while "action" heads the form.
    for (size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(members[i].name, full_members[i].name);
      EXPECT_EQ(members[i].raw, full_members[i].raw);
    }

    // Here "sig" is the member left out, not "hash", so the same texts meet the other rule:
    // {"sig":7} has a form above but must be refused now, by both calls.
    auto forms = SigningObjectForms(c.input);
    auto full_forms = SigningObjectForms(spaced);
    ASSERT_EQ(forms.has_value(), full_forms.has_value());
    if (forms) {
      EXPECT_EQ(forms->signing, full_forms->signing);
      EXPECT_EQ(forms->canonical, full_forms->canonical);
    }
  }
}

TEST(JcsCanonicalize, ScalarsAndTheSigExample) {
  struct Case {
    const char* input;
    const char* want;
  };
  // The general form gives "sig" no special meaning, so it may hold a number and is kept. In the
  // last case the inner object is sorted as it closes, so when the outer one moves "a" forward its
  // value already reads [{"c":2,"d":1}].
  const Case cases[] = {
      {"5", "5"},
      {" \"a\\u0041\" ", R"("aA")"},
      {"true", "true"},
      {"\t\r\n null \n", "null"},
      {R"({"sig":5})", R"({"sig":5})"},
      {"{\"sig\" : \"x\" , \"b\":[1,2.50,-0],\"a\":\"\\u0041\\u000a\"}",
       R"({"a":"A\n","b":[1,2.5,0],"sig":"x"})"},
      {"[ ]", "[]"},
      {"{ }", "{}"},
      {R"([{"b":1,"a":[{"d":1,"c":2}]},{}])", R"([{"a":[{"c":2,"d":1}],"b":1},{}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = Canonicalize(c.input);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

// The two texts differ in one number: 2.50 passes in the general form above but is refused here,
// and with 2 in its place the object is accepted and loses its "sig".
TEST(JcsSigningObject, TheSigExample) {
  ExpectRefused(SigningObject("{\"sig\" : \"x\" , \"b\":[1,2.50,-0],\"a\":\"\\u0041\\u000a\"}"),
                "fraction");
  auto got = SigningObject("{\"sig\" : \"x\" , \"b\":[1,2,-0],\"a\":\"\\u0041\\u000a\"}");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, R"({"a":"A\n","b":[1,2,0]})");
}

TEST(JcsStrings, EscapesAreRewritten) {
  struct Case {
    const char* input;
    std::string want;
  };
  const Case cases[] = {
      {R"("\u001f")", R"("\u001f")"},
      {R"("\u007f")", "\"\x7f\""},
      {"\"\x7f\"", "\"\x7f\""},
      {R"("\/")", R"("/")"},
      {R"("\u00e9")", "\"\xc3\xa9\""},
      {R"("\u00E9")", "\"\xc3\xa9\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {R"("\u0008\u0009\u000a\u000c\u000d")", R"("\b\t\n\f\r")"},
      {R"("\u0000")", R"("\u0000")"},
      {R"("\"\\")", R"("\"\\")"},
      {R"("\u2028")", "\"\xe2\x80\xa8\""},
      {"\"\xef\xbb\xbf\"", "\"\xef\xbb\xbf\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = Canonicalize(c.input);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JcsCanonicalize, RefusedInputs) {
  struct Case {
    const char* what;
    // A std::string can hold the raw NUL case, built with an explicit length of 3; made from a
    // bare char pointer, it would end at the zero byte.
    std::string input;
  };
  const Case cases[] = {
      {"empty", ""},
      {"white space only", " \t\r\n"},
      {"trailing character", "{}x"},
      {"second object", "{} {}"},
      {"second scalar", "1 2"},
      {"leading BOM", "\xef\xbb\xbf{}"},
      {"form feed between tokens", "\f{}"},
      {"no-break space between tokens", "\xc2\xa0{}"},
      {"invalid UTF-8 in string", "\"\xff\""},
      {"truncated UTF-8", "\"\xc3\""},
      {"overlong UTF-8", "\"\xc0\xaf\""},
      {"UTF-8 encoded surrogate", "\"\xed\xa0\x80\""},
      {"lone high surrogate", R"("\ud83d")"},
      {"lone low surrogate", R"("\ude00")"},
      {"high surrogate then letter", R"("\ud83d\u0041")"},
      {"high surrogate then raw text", R"("\ud83dx")"},
      {"two high surrogates", R"("\ud83d\ud83d")"},
      {"short unicode escape", R"("\u12")"},
      {"non-hex unicode escape", R"("\u12g4")"},
      {"unknown escape", R"("\x41")"},
      {"escaped single quote", R"("\'")"},
      {"backslash at end", "\"\\"},
      {"raw control character", "\"a\tb\""},
      {"raw NUL", std::string("\"\0\"", 3)},
      {"raw control character in a name", "{\"a\nb\":1}"},
      {"unterminated string", "\"abc"},
      {"single quotes", "'a'"},
      {"trailing comma in array", "[1,]"},
      {"trailing comma in object", R"({"a":1,})"},
      {"leading comma", "[,1]"},
      {"empty member", "{,}"},
      {"missing colon", R"({"a" 1})"},
      {"missing value", R"({"a":})"},
      {"name without value", R"({"a"})"},
      {"number as name", "{1:2}"},
      {"unquoted name", "{a:1}"},
      {"unclosed array", "[1"},
      {"unclosed object", R"({"a":1)"},
      {"mismatched brackets", "[}"},
      {"bare word", "nul"},
      {"literal with suffix", "truex"},
      {"capitalised literal", "True"},
      {"duplicate name", R"({"a":1,"a":2})"},
      {"duplicate name by escape", R"({"a":1,"\u0061":2})"},
      {"duplicate nested name", R"({"x":{"b":1,"c":2,"b":3}})"},
  };
  for (const auto& c : cases) {
    ExpectRefused(Canonicalize(c.input), c.what);
    // As a member's value the same fault may surface elsewhere: the added brace closes the
    // unclosed object {"a":1 and leaves the outer one open, while for "[1" it is the wrong
    // bracket.
    ExpectRefused(SigningObject("{\"k\":" + c.input + "}"), c.what);
  }
}

TEST(JcsCanonicalize, NamesSortByUTF16Units) {
  // U+1F600 (D83D DE00) sorts before U+FB33 although its code point is larger.
  auto got = Canonicalize("{\"\xef\xac\xb3\":1,\"\xf0\x9f\x98\x80\":2,\"ab\":3,\"a\":4,\"\":5}");
  ASSERT_TRUE(got.has_value());
  // Sorting by UTF-8 bytes would fail here, because EF comes before F0, while the code units run
  // the other way, D83D before FB33.
  EXPECT_EQ(*got, "{\"\":5,\"a\":4,\"ab\":3,\"\xf0\x9f\x98\x80\":2,\"\xef\xac\xb3\":1}");

  // ASCII names alone, and beside a nested object whose names are not.
  got = Canonicalize(R"({"b":1,"B":2,"a":{"\u00e9":0,"z":0},"_":4,"aa":5})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "{\"B\":2,\"_\":4,\"a\":{\"z\":0,\"\xc3\xa9\":0},\"aa\":5,\"b\":1}");
  // Duplicates are looked for only between neighbours after sorting. The raw and the escaped name
  // are apart in the input and decode to the same text, so the sort has to bring them together
  // first.
  ExpectRefused(Canonicalize("{\"\xc3\xa9\":1,\"a\":2,\"\\u00e9\":3}"), "duplicate non-ASCII name");
}

// `depth` counts repeats of `open`, not levels: {"a":[ opens two containers each time.
std::string Nested(size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JcsNesting, TenThousandLevelsAcceptedDeeperRefused) {
  struct Case {
    std::string_view open, close, inner;
  };
  // In the second case each object has "b" before "a", so every level is joined anew when it
  // closes, around a value that was itself rewritten.
  const Case cases[] = {{"[", "]", ""}, {R"({"b":1,"a":)", "}", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    // Open refuses once the stack holds kMaxDepth frames, 10000, so this depth just fits and the
    // one of 10001 fails at its last opening bracket.
    std::string ok = Nested(10000, c.open, c.close, c.inner);
    auto got = Canonicalize(ok);
    ASSERT_TRUE(got.has_value());
    auto again = Canonicalize(*got);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *got);
    ExpectRefused(Canonicalize(Nested(10001, c.open, c.close, c.inner)), "10001 levels");
  }
  // The loop shows only that a second pass changes nothing. Empty arrays leave nothing to reorder
  // or respell, so here the first pass must return the text itself.
  std::string flat = Nested(10000, "[", "]", "");
  auto flat_again = Canonicalize(flat);
  ASSERT_TRUE(flat_again.has_value());
  EXPECT_EQ(*flat_again, flat);
}

// Runs `fn` on a thread with a small stack, where recursion per level
// would overflow long before 10^6 levels.
template <class Fn>
void OnSmallStack(Fn fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, to which only a lambda without captures
  // converts; `fn` travels through the void pointer instead.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
  // The thread uses `fn`, a parameter of this call, by address, so it must end before the call
  // returns. The join also makes what `fn` wrote visible to the caller.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

TEST(JcsNesting, AMillionOpenBracketsRefusedWithoutCrash) {
  std::string brackets(1000000, '[');
  std::string closed = Nested(1000000, "[", "]", "");
  std::string too_deep = Nested(10000, R"({"a":[)", "]}", "1");
  // Results leave the thread as flags and are checked after the join. Starting at false, a flag
  // that was never set fails its check.
  bool brackets_refused = false, closed_refused = false, deep_ok_accepted = false;
  OnSmallStack([&] {
    brackets_refused = !Canonicalize(brackets).has_value();
    closed_refused = !SigningObject("{\"a\":" + closed + "}").has_value();
    // The refused texts stop at bracket 10001, so this is the one read to its end on the small
    // stack: 5000 repeats of two containers make 10000 levels, exactly the limit.
    deep_ok_accepted = Canonicalize(Nested(5000, R"({"a":[)", "]}", "1")).has_value();
  });
  EXPECT_TRUE(brackets_refused);
  EXPECT_TRUE(closed_refused);
  EXPECT_TRUE(deep_ok_accepted);
  // Objects and arrays count toward one limit: 10000 repeats open 20000 containers, although
  // neither kind alone exceeds 10000.
  ExpectRefused(Canonicalize(too_deep), "20000 levels");
}

}  // namespace
}  // namespace quorlet::sig::jcs
