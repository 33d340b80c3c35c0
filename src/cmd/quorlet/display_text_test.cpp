/*
 * Checks DisplayText in two ways: a table pairs inputs with their exact output, and a sweep over
 * many characters and random bytes asks only that the output holds nothing a terminal would obey.
 * The sweep judges the output with FirstUnsafe, which decodes it on its own with base::DecodeRune,
 * so it depends on no expected text.
 */
#include "cmd/quorlet/display_text.h"

#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace quorlet::cmd {
namespace {

TEST(DisplayText, EscapesWhatTheTerminalWouldObey) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view shown;
  };
  // A literal split in two, as in "\xc2\x9b" "31m", ends the hex escape before digits that would
  // otherwise be read as part of it. The NUL case gives its length 3, since a view made from the
  // bare literal would stop at the NUL and hold only "a".
  const Case cases[] = {
      {"plain", "ABCD-EFGH https://console.example/x?c=1",
       "ABCD-EFGH https://console.example/x?c=1"},
      {"empty", "", ""},
      {"line break", "laptop\nFingerprint: AAAA", "laptop\\x0aFingerprint: AAAA"},
      {"carriage return and tab", "a\rb\tc", "a\\x0db\\x09c"},
      {"NUL", std::string_view("a\0b", 3), "a\\x00b"},
      {"escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI and NEL", "\xc2\x9b" "31m\xc2\x85", "\\u009b31m\\u0085"},
      {"right-to-left override", "abc\xe2\x80\xae" "fdp.exe", "abc\\u202efdp.exe"},
      {"isolates and marks", "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c",
       "\\u2066x\\u2069\\u200f\\u061c"},
      {"invalid byte", "a\xff" "b", "a\\xffb"},
      {"cut sequence", "\xe2\x80", "\\xe2\\x80"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"kept letters", "서버 \xc2\xa0" "caf\xc3\xa9 \xf0\x9f\x96\xa5",
       "서버 \xc2\xa0" "caf\xc3\xa9 \xf0\x9f\x96\xa5"},
      {"backslash kept", "C:\\x1b", "C:\\x1b"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayText(c.text), c.shown) << c.name;
}

// The first character of the output that a terminal would obey: a C0,
// DEL, C1 or bidirectional control, or a byte that is not UTF-8; npos when
// there is none.
size_t FirstUnsafe(std::string_view shown) {
  for (size_t i = 0; i < shown.size();) {
    const base::Rune r = base::DecodeRune(shown.substr(i));
    const char32_t c = r.value;
    if (!r.valid || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E ||
        c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      return i;
    }
    // Steps over the whole character: its later bytes, read alone, would not be valid UTF-8 and
    // would be reported as unsafe.
    i += r.size;
  }
  return std::string_view::npos;
}

TEST(DisplayText, NeverPrintsAControlCharacter) {
  // Every character of one, two and three bytes, and the first and last
  // 4096 of four.
  std::string characters;
  for (char32_t c = 0; c <= 0x10FFF; ++c) base::AppendRune(characters, c);
  for (char32_t c = 0x10F000; c <= 0x10FFFF; ++c) base::AppendRune(characters, c);
  std::string random_bytes(1 << 16, '\0');
  // A fixed seed gives the same bytes in each run with a given standard library, so a failure can
  // be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (char& b : random_bytes) b = static_cast<char>(byte(random));
  for (const std::string& text : {characters, random_bytes}) {
    const std::string shown = DisplayText(text);
    const size_t bad = FirstUnsafe(shown);
    EXPECT_EQ(bad, std::string_view::npos) << shown.substr(bad == std::string::npos ? 0 : bad, 8);
  }
}

}  // namespace
}  // namespace quorlet::cmd
