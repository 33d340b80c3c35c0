// The display escaper over arbitrary bytes: what it gives is valid UTF-8
// with no control character (C0, DEL, C1) and no direction change left,
// and escaping it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "cmd/quorlet/display_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string shown =
      quorlet::cmd::DisplayText(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string_view rest = shown;
  while (!rest.empty()) {
    const quorlet::base::Rune r = quorlet::base::DecodeRune(rest);
    if (!r.valid) std::abort();
    const char32_t c = r.value;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) std::abort();
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069)) {
      std::abort();
    }
    rest.remove_prefix(r.size);
  }
  if (quorlet::cmd::DisplayText(shown) != shown) std::abort();
  return 0;
}
