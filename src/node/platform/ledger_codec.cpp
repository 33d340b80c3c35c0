/*
 * Turns a ledger into its JSON text and back. Encoding writes the layout by hand, so member order
 * and indentation stay fixed. Decoding splits the object into raw member values, picks those that
 * match a field and runs a typed reader over them one after another; the readers write into the
 * ledger under construction, so a later value overrides an earlier one. Versions, kinds and paths
 * are not judged here: LinuxPlatform runs ValidateLedger after decoding and before encoding.
 */
#include <string>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "node/platform/ledger.h"
#include "sig/jcs/raw_members.h"
#include "sig/jcs/string_token.h"

namespace quorlet::node::platform {
namespace {

namespace jcs = sig::jcs;

// ---- encoding ----

base::Status Quote(std::string_view text, std::string& out) {
  if (!base::ValidUTF8(text)) return base::Fail(base::Errorf("invalid UTF-8 in %q", text));
  jcs::quote(text, out);
  return base::Ok();
}

// ---- decoding ----

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimJSONSpace(std::string_view text) {
  while (!text.empty() && IsJSONSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsJSONSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Whether name equals the lower-case ASCII field name without regard to
// case: ASCII letters fold, and so do the two other characters whose case
// folds to an ASCII letter, the Kelvin sign (k) and the long s (s).
bool EqualFold(std::string_view name, std::string_view field) {
  // i counts bytes of name while field moves by one letter, since the two may differ in length:
  // "kind" written with the Kelvin sign has six bytes and still matches.
  size_t i = 0;
  for (char want : field) {
    if (i >= name.size()) return false;
    const base::Rune r = base::DecodeRune(name.substr(i));
    if (!r.valid) return false;
    char32_t c = r.value;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (c == 0x212A) c = 'k';
    if (c == 0x17F) c = 's';
    if (c != static_cast<unsigned char>(want)) return false;
    i += r.size;
  }
  // Left-over text is a mismatch: "versions" does not match "version".
  return i == name.size();
}

// The raw values that set a field, in the order they apply: the members
// that match only without regard to case, then the exact ones, each group
// in document order, so the last exact member wins, else the last other.
std::vector<std::string_view> ValuesFor(const std::vector<jcs::RawMember>& members,
                                        std::string_view field) {
  // For {"version":1,"Version":2} folded holds 2 and exact holds 1; the result is 2, 1, and the
  // reader ends at 1.
  std::vector<std::string_view> folded, exact;
  for (const auto& m : members) {
    if (m.name == field) {
      exact.push_back(m.raw);
    } else if (EqualFold(m.name, field)) {
      folded.push_back(m.raw);
    }
  }
  folded.insert(folded.end(), exact.begin(), exact.end());
  return folded;
}

base::Error WrongType(std::string_view field, std::string_view want) {
  return base::Errorf("member %q: want %s", field, want);
}

// Each reader leaves the value as it was for null.
base::Status ReadInteger(std::string_view field, std::string_view raw, int64_t& out) {
  if (jcs::IsRawNull(raw)) return base::Ok();
  // The form is tested before the value: 1.0 and 1e0 are refused although they are whole numbers.
  // 99999999999999999999 has the right form but does not fit int64_t, and gets the same error.
  auto value = jcs::IsRawInteger(raw) ? jcs::DecodeInteger(raw) : std::nullopt;
  if (!value) return base::Fail(WrongType(field, "an integer"));
  out = *value;
  return base::Ok();
}

base::Status ReadBool(std::string_view field, std::string_view raw, bool& out) {
  if (jcs::IsRawNull(raw)) return base::Ok();
  if (!jcs::IsRawBool(raw)) return base::Fail(WrongType(field, "a boolean"));
  out = raw == "true";
  return base::Ok();
}

base::Status ReadText(std::string_view field, std::string_view raw, std::string& out) {
  if (jcs::IsRawNull(raw)) return base::Ok();
  auto value = jcs::DecodeString(raw);
  if (!value) return base::Fail(WrongType(field, "a UTF-8 string"));
  out = std::move(*value);
  return base::Ok();
}

// A list member: null empties it, an array replaces it with fresh elements.
template <class T, class ReadElement>
base::Status ReadList(std::string_view field, std::string_view raw, std::vector<T>& out,
                      const ReadElement& read_element) {
  if (jcs::IsRawNull(raw)) {
    out.clear();
    return base::Ok();
  }
  auto elements = jcs::ReadElements(raw);
  if (!elements) return base::Fail(WrongType(field, "an array"));
  // Starting from fresh elements keeps an earlier list from showing through: a second "items"
  // holding only a path does not inherit the first one's kind or name. A null element stays at its
  // default, so [null] gives one empty string in created.
  std::vector<T> list(elements->size());
  for (size_t i = 0; i < list.size(); ++i) Q_TRY(read_element((*elements)[i], list[i]));
  out = std::move(list);
  return base::Ok();
}

template <class Read>
base::Status ReadField(const std::vector<jcs::RawMember>& members, std::string_view field,
                       const Read& read) {
  // Overridden values are read too, so {"VERSION":"x","version":1} fails on "x" although 1 would
  // win.
  for (std::string_view raw : ValuesFor(members, field)) Q_TRY(read(raw));
  return base::Ok();
}

// Member names fold here as they do at the top level. An item of null stays empty and is left for
// ValidateLedger to refuse, its kind being unknown.
base::Status ReadItem(std::string_view raw, LedgerItem& item) {
  if (jcs::IsRawNull(raw)) return base::Ok();
  auto members = jcs::IsRawObject(raw) ? jcs::ReadMembers(raw) : std::nullopt;
  if (!members) return base::Fail(WrongType("items", "objects"));
  auto text_field = [&](std::string_view field, std::string& target) {
    return ReadField(*members, field,
                     [&](std::string_view v) { return ReadText(field, v, target); });
  };
  Q_TRY(text_field("kind", item.kind));
  Q_TRY(text_field("name", item.name));
  Q_TRY(text_field("path", item.path));
  return base::Ok();
}

}  // namespace

base::Result<std::string> EncodeLedger(const Ledger& ledger) {
  std::string out = "{\n  \"version\": " + std::to_string(ledger.version) + ",\n  \"created\": ";
  // created is written even when empty; user_created and items are left out instead, each bringing
  // its own leading comma when present.
  if (ledger.created.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < ledger.created.size(); ++i) {
      out += "    ";
      Q_TRY(Quote(ledger.created[i], out));
      out += i + 1 < ledger.created.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  if (ledger.user_created) out += ",\n  \"user_created\": true";
  if (!ledger.items.empty()) {
    out += ",\n  \"items\": [\n";
    for (size_t i = 0; i < ledger.items.size(); ++i) {
      const LedgerItem& item = ledger.items[i];
      out += "    {\n      \"kind\": ";
      Q_TRY(Quote(item.kind, out));
      out += ",\n      \"name\": ";
      Q_TRY(Quote(item.name, out));
      if (!item.path.empty()) {
        out += ",\n      \"path\": ";
        Q_TRY(Quote(item.path, out));
      }
      // The last member leaves its line open because path may or may not follow name; the line end
      // is therefore written here.
      out += i + 1 < ledger.items.size() ? "\n    },\n" : "\n    }\n";
    }
    out += "  ]";
  }
  out += "\n}\n";
  return out;
}

base::Result<Ledger> DecodeLedger(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return base::Fail(base::Error("unexpected byte-order mark"));
  const std::string_view value = TrimJSONSpace(text);
  if (value.empty()) return base::Fail(base::Error("unexpected end of JSON input"));
  Ledger ledger;
  // Gives version 0, which decodes without error and is refused later by ValidateLedger.
  if (value == "null") return ledger;
  if (value.front() != '{') return base::Fail(base::Error("ledger: want a JSON object"));
  auto members = jcs::ReadMembers(value);
  if (!members) return base::Fail(base::Error("malformed JSON"));
  // Fields are read in this order, not the document's, so it decides which of several wrong types
  // is reported.
  Q_TRY(ReadField(*members, "version",
                  [&](std::string_view raw) { return ReadInteger("version", raw, ledger.version); }));
  Q_TRY(ReadField(*members, "created", [&](std::string_view raw) {
    return ReadList("created", raw, ledger.created, [](std::string_view e, std::string& path) {
      return ReadText("created", e, path);
    });
  }));
  Q_TRY(ReadField(*members, "user_created", [&](std::string_view raw) {
    return ReadBool("user_created", raw, ledger.user_created);
  }));
  Q_TRY(ReadField(*members, "items", [&](std::string_view raw) {
    return ReadList("items", raw, ledger.items, ReadItem);
  }));
  return ledger;
}

}  // namespace quorlet::node::platform
