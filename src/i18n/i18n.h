// Message catalogues of the command line: every text shown to the user at
// the terminal is looked up by key in the English or Korean catalogue, both
// compiled into the executable.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::i18n {

class Catalog {
 public:
  // An empty catalogue: every lookup misses.
  Catalog() = default;
  explicit Catalog(std::map<std::string, std::string, std::less<>> messages)
      : messages_(std::move(messages)) {}

  // The text of `key`, when present; it lives as long as the catalogue.
  std::optional<std::string_view> Lookup(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> messages_;
};

// Whether `setting` names a built-in catalogue: exactly "ko" or "en".
bool ValidSetting(std::string_view setting);

// The built-in catalogue of `language` ("ko" or "en").
base::Result<Catalog> Load(std::string_view language);

// The first candidate that names a language ("ko_KR.UTF-8" names "ko"), else "en".
std::string Select(std::string_view first, std::string_view second, std::string_view third);

}  // namespace quorlet::i18n
