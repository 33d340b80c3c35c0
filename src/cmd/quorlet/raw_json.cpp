#include "cmd/quorlet/raw_json.h"

#include <nlohmann/json.hpp>

#include "base/format.h"

namespace quorlet::cmd {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

// The end of the string token that starts at pos.
size_t SkipString(std::string_view text, size_t pos) {
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == '"') {
      return pos + 1;
    }
  }
  return pos;
}

// The end of the value that starts at pos; the text is known to be valid.
size_t SkipValue(std::string_view text, size_t pos) {
  if (pos >= text.size()) return pos;
  if (text[pos] == '"') return SkipString(text, pos);
  if (text[pos] == '{' || text[pos] == '[') {
    size_t depth = 0;
    while (pos < text.size()) {
      char c = text[pos];
      if (c == '"') {
        pos = SkipString(text, pos);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return pos + 1;
      ++pos;
    }
    return pos;
  }
  while (pos < text.size() && !IsSpace(text[pos]) && text[pos] != ',' && text[pos] != '}' &&
         text[pos] != ']') {
    ++pos;
  }
  return pos;
}

void Newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Re-indents one valid JSON value at `depth`, copying every token as it is.
void Indent(std::string_view raw, int depth, std::string& out) {
  for (size_t pos = 0; pos < raw.size();) {
    char c = raw[pos];
    if (IsSpace(c)) {
      ++pos;
    } else if (c == '"') {
      size_t end = SkipString(raw, pos);
      out.append(raw.substr(pos, end - pos));
      pos = end;
    } else if (c == '{' || c == '[') {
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
      size_t end = SkipValue(raw, pos);
      out.append(raw.substr(pos, end - pos));
      pos = end;
    }
  }
}

}  // namespace

base::Result<RawObject> ParseRawObject(std::string_view text) {
  const base::Error not_object("json: not a JSON object");
  if (!nlohmann::json::accept(text)) return base::Fail(not_object);
  size_t pos = SkipSpace(text, 0);
  if (pos >= text.size() || text[pos] != '{') return base::Fail(not_object);
  RawObject object;
  pos = SkipSpace(text, pos + 1);
  while (pos < text.size() && text[pos] == '"') {
    size_t name_end = SkipString(text, pos);
    std::string name;
    try {
      name = nlohmann::json::parse(text.substr(pos, name_end - pos)).get<std::string>();
    } catch (const nlohmann::json::exception& e) {
      return base::Fail(base::Error(e.what()));
    }
    pos = SkipSpace(text, SkipSpace(text, name_end) + 1);  // past ':'
    size_t value_end = SkipValue(text, pos);
    object[std::move(name)] = std::string(text.substr(pos, value_end - pos));
    pos = SkipSpace(text, value_end);
    if (pos < text.size() && text[pos] == ',') pos = SkipSpace(text, pos + 1);
  }
  return object;
}

base::Result<std::string> MarshalRawObject(const RawObject& object) {
  if (object.empty()) return std::string("{}");
  std::string out = "{";
  bool first = true;
  for (const auto& [name, raw] : object) {
    if (!nlohmann::json::accept(raw)) {
      return base::Fail(base::Errorf("json: invalid value of member %q", name));
    }
    std::string quoted;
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
    Indent(raw, 1, out);
  }
  Newline(out, 0);
  out += '}';
  return out;
}

}  // namespace quorlet::cmd
