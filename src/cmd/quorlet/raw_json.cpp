/*
 * Splits a JSON object into the texts of its members and writes such members back, without
 * converting a value on the way. The JSON library judges validity, and IndentJSON then only
 * changes the white space between tokens, so it relies on text already accepted.
 */
#include "cmd/quorlet/raw_json.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "sig/jcs/raw_members.h"

namespace quorlet::cmd {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

void Newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

}  // namespace

void IndentJSON(std::string_view raw, int depth, std::string& out) {
  for (size_t pos = 0; pos < raw.size();) {
    char c = raw[pos];
    if (IsSpace(c)) {
      ++pos;
    } else if (c == '"') {
      // A string is copied whole, so spaces, commas and braces inside it are not taken for layout.
      const size_t start = pos;
      if (!sig::jcs::SkipString(raw, pos)) pos = raw.size();  // never in a valid value
      out.append(raw.substr(start, pos - start));
    } else if (c == '{' || c == '[') {
      // Looks past white space to keep an empty container on one line: "[ ]" becomes "[]" and the
      // depth stays.
      size_t next = SkipSpace(raw, pos + 1);
      out += c;
      if (next < raw.size() && (raw[next] == '}' || raw[next] == ']')) {
        out += raw[next];
        pos = next + 1;
      } else {
        Newline(out, ++depth);
        pos = next;
      }
    } else if (c == '}' || c == ']') {
      // Needs balanced input: a depth below zero would turn into a huge count in Newline.
      Newline(out, --depth);
      out += c;
      ++pos;
    } else if (c == ',') {
      out += ',';
      Newline(out, depth);
      ++pos;
    } else if (c == ':') {
      out += ": ";
      ++pos;
    } else {
      out += c;  // a character of a number or a literal
      ++pos;
    }
  }
}

base::Result<RawObject> ParseRawObject(std::string_view text) {
  const base::Error not_object("json: not a JSON object");
  // The JSON library decides what is valid; the members are then read as
  // written.
  if (!nlohmann::json::accept(text)) return base::Fail(not_object);
  auto members = sig::jcs::ReadMembers(text);
  if (!members) return base::Fail(not_object);
  RawObject object;
  for (sig::jcs::RawMember& member : *members) {
    // Assignment overwrites, which is how a repeated name keeps its last value.
    object[std::move(member.name)] = std::string(member.raw);
  }
  return object;
}

base::Result<std::string> MarshalRawObject(const RawObject& object) {
  if (object.empty()) return std::string("{}");
  std::string out = "{";
  bool first = true;
  for (const auto& [name, raw] : object) {
    // Checked before indenting, which drops white space: "1 2" would otherwise be written as 12.
    if (!nlohmann::json::accept(raw)) {
      return base::Fail(base::Errorf("json: invalid value of member %q", name));
    }
    std::string quoted;
    // dump quotes and escapes the name, and throws when it is not valid UTF-8; the exception
    // becomes an ordinary error here.
    try {
      quoted = nlohmann::json(name).dump();
    } catch (const nlohmann::json::exception& e) {
      return base::Fail(base::Error(e.what()));
    }
    if (!first) out += ',';
    first = false;
    Newline(out, 1);
    out += quoted;
    out += ": ";
    // Depth 1 is the member's own level, so the contents of a nested object are indented by four
    // spaces.
    IndentJSON(raw, 1, out);
  }
  Newline(out, 0);
  out += '}';
  return out;
}

}  // namespace quorlet::cmd
