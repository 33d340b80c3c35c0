#include "i18n/i18n.h"

namespace quorlet::i18n {

namespace {

// "ko_KR.UTF-8", "KO", "ko-kr" and "ko@x" all name "ko"; "C.UTF-8" and
// "kor" name nothing.
std::optional<std::string> LanguageOf(std::string_view candidate) {
  std::string lowered(candidate);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  lowered = lowered.substr(0, lowered.find_first_of("_-.@"));
  if (lowered == "ko" || lowered == "en") return lowered;
  return std::nullopt;
}

}  // namespace

std::string Select(std::string_view first, std::string_view second, std::string_view third) {
  for (std::string_view candidate : {first, second, third}) {
    if (auto language = LanguageOf(candidate)) return *language;
  }
  return "en";
}

}  // namespace quorlet::i18n
