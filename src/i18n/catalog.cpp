/*
 * Turns an embedded JSON file into a catalogue and answers lookups from it. Load checks the
 * language name, reads the file and passes its content to Decode; each stage adds its own prefix
 * to an error.
 */
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "i18n/embedded.h"
#include "i18n/i18n.h"

namespace quorlet::i18n {

namespace {

base::Result<std::map<std::string, std::string, std::less<>>> Decode(std::string_view content) {
  nlohmann::json doc;
  try {
    // The parser reports bad input by throwing; the exception ends here and becomes an error
    // result.
    doc = nlohmann::json::parse(content);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
  if (!doc.is_object()) return base::Fail(base::Error("catalog is not a JSON object"));
  std::map<std::string, std::string, std::less<>> messages;
  for (const auto& [key, value] : doc.items()) {
    // One value of another type rejects the whole catalogue, so keys are flat: "a.b" is a single
    // name, not a nested object.
    if (!value.is_string()) {
      return base::Fail(base::Errorf("value of %q is not a string", key));
    }
    messages.emplace(key, value.get<std::string>());
  }
  return messages;
}

}  // namespace

std::optional<std::string_view> Catalog::Lookup(std::string_view key) const {
  auto it = messages_.find(key);
  if (it == messages_.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool ValidSetting(std::string_view setting) { return setting == "ko" || setting == "en"; }

base::Result<Catalog> Load(std::string_view language) {
  // Checked before the path is built, so only "locales/ko.json" and "locales/en.json" are ever
  // requested.
  if (!ValidSetting(language)) return base::Fail(base::Error("unsupported language"));
  auto content = ReadEmbedded("locales/" + std::string(language) + ".json");
  if (!content) return base::Fail(base::Errorf("read catalog: %w", content.error()));
  auto messages = Decode(*content);
  if (!messages) return base::Fail(base::Errorf("decode catalog: %w", messages.error()));
  return Catalog(std::move(*messages));
}

}  // namespace quorlet::i18n
