#include "sig/jcs/raw_members.h"

#include <algorithm>
#include <charconv>

#include "base/json_run.h"
#include "base/utf8.h"
#include "base/zero.h"
#include "sig/jcs/number.h"
#include "sig/jcs/string_token.h"

namespace quorlet::sig::jcs {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A scanner over one JSON text. It checks the structure it skips so that
// malformed text is refused rather than misread; string contents are only
// decoded where a caller asks for them.
class Scanner {
 public:
  explicit Scanner(std::string_view text, size_t pos = 0) : text_(text), pos_(pos) {}

  size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
  }
  bool Consume(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }

  bool SkipString() {
    if (!Consume('"')) return false;
    for (;;) {
      pos_ = base::JSONRunEnd(text_, pos_);
      if (AtEnd()) return false;
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') return false;  // a control character
      if (AtEnd()) return false;
      char e = text_[pos_++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (AtEnd() || !IsHex(text_[pos_])) return false;
          ++pos_;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
  }

  // One value of any kind. Nesting is tracked on a stack of its own, so
  // deep input costs memory in proportion to its length, never stack.
  bool SkipValue() {
    std::string open;  // the containers entered and not yet closed
    for (;;) {
      SkipSpace();
      char c = Peek();
      bool value_done = true;
      if (c == '{' || c == '[') {
        ++pos_;
        SkipSpace();
        if (Consume(c == '{' ? '}' : ']')) {
          value_done = true;
        } else {
          open.push_back(c);
          if (c == '{' && !SkipMemberName()) return false;
          value_done = false;
        }
      } else if (c == '"') {
        if (!SkipString()) return false;
      } else if (!SkipScalar()) {
        return false;
      }
      if (!value_done) continue;
      // Close every container that ends here, or move to its next element.
      for (;;) {
        if (open.empty()) return true;
        SkipSpace();
        if (Consume(open.back() == '{' ? '}' : ']')) {
          open.pop_back();
          continue;
        }
        if (!Consume(',')) return false;
        if (open.back() == '{' && !SkipMemberName()) return false;
        break;
      }
    }
  }

  // A member name and its colon; the caller reads the value.
  bool SkipMemberName() {
    SkipSpace();
    if (!SkipString()) return false;
    SkipSpace();
    return Consume(':');
  }

  std::string_view Slice(size_t from) const { return text_.substr(from, pos_ - from); }

 private:
  bool SkipScalar() {
    for (std::string_view literal : {"true", "false", "null"}) {
      if (text_.substr(pos_, literal.size()) == literal) {
        pos_ += literal.size();
        return true;
      }
    }
    return SkipNumber();
  }

  bool SkipDigits() {
    size_t start = pos_;
    while (!AtEnd() && IsDigit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  bool SkipNumber() {
    Consume('-');
    if (Consume('0')) {
      // no leading zeros
    } else if (!SkipDigits()) {
      return false;
    }
    if (Consume('.') && !SkipDigits()) return false;
    if (Consume('e') || Consume('E')) {
      if (!Consume('+')) Consume('-');
      if (!SkipDigits()) return false;
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// The content of a string token that needs no decoding: printable ASCII
// without quotes or escapes between its two quotes, as nearly every member
// name, ID, key and time is.
std::optional<std::string_view> PlainString(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  if (base::JSONRunEnd(inner, 0) != inner.size() || !base::IsASCII(inner)) return std::nullopt;
  return inner;
}

}  // namespace

bool SkipString(std::string_view text, size_t& pos) {
  Scanner s(text, pos);
  if (!s.SkipString()) return false;
  pos = s.pos();
  return true;
}

bool SkipValue(std::string_view text, size_t& pos) {
  Scanner s(text, pos);
  if (!s.SkipValue()) return false;
  pos = s.pos();
  return true;
}

std::optional<std::vector<std::string_view>> ReadElements(std::string_view text) {
  Scanner s(text);
  s.SkipSpace();
  if (!s.Consume('[')) return std::nullopt;
  std::vector<std::string_view> elements;
  s.SkipSpace();
  if (!s.Consume(']')) {
    for (;;) {
      s.SkipSpace();
      size_t value_start = s.pos();
      if (!s.SkipValue()) return std::nullopt;
      elements.push_back(s.Slice(value_start));
      s.SkipSpace();
      if (s.Consume(']')) break;
      if (!s.Consume(',')) return std::nullopt;
    }
  }
  s.SkipSpace();
  if (!s.AtEnd()) return std::nullopt;
  return elements;
}

std::optional<std::vector<RawMember>> ReadMembers(std::string_view text) {
  Scanner s(text);
  s.SkipSpace();
  if (!s.Consume('{')) return std::nullopt;
  std::vector<RawMember> members;
  s.SkipSpace();
  if (!s.Consume('}')) {
    // Room for the members of a typical object at once.
    members.reserve(16);
    for (;;) {
      s.SkipSpace();
      size_t name_start = s.pos();
      if (!s.SkipString()) return std::nullopt;
      auto name = DecodeString(s.Slice(name_start));
      if (!name) return std::nullopt;
      s.SkipSpace();
      if (!s.Consume(':')) return std::nullopt;
      s.SkipSpace();
      size_t value_start = s.pos();
      if (!s.SkipValue()) return std::nullopt;
      members.push_back({std::move(*name), s.Slice(value_start)});
      s.SkipSpace();
      if (s.Consume('}')) break;
      if (!s.Consume(',')) return std::nullopt;
    }
  }
  s.SkipSpace();
  if (!s.AtEnd()) return std::nullopt;
  return members;
}

const std::string_view* RawMembers::Find(std::string_view name) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), name,
                             [](const RawMember& m, std::string_view n) { return m.name < n; });
  return it != members_.end() && it->name == name ? &it->raw : nullptr;
}

std::optional<RawMembers> SplitObject(std::string_view text) {
  auto read = ReadMembers(text);
  if (!read) return std::nullopt;
  RawMembers members;
  auto& list = members.members_;
  list = std::move(*read);
  // Sorted once at the end, so that many members cost n log n, not n².
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  auto repeated = std::adjacent_find(list.begin(), list.end(),
                                     [](const auto& a, const auto& b) { return a.name == b.name; });
  if (repeated != list.end()) return std::nullopt;
  return members;
}

std::optional<std::string> DecodeString(std::string_view raw) {
  if (!IsRawString(raw)) return std::nullopt;
  if (auto plain = PlainString(raw)) return std::string(*plain);
  if (!base::ValidUTF8(raw)) return std::nullopt;
  std::string text;
  // Reserved up front, as the content is never longer than its token, so
  // that no shorter copy of it is left behind by a reallocation.
  text.reserve(raw.size());
  size_t pos = 0;
  if (!ReadString(raw, pos, text) || pos != raw.size()) {
    base::SecureZero(text);
    return std::nullopt;
  }
  return text;
}

std::optional<int64_t> DecodeInteger(std::string_view raw) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  // Raw tokens come from ReadMembers, whose scanner already refused the
  // forms JSON forbids (leading zeros, a lone "-").
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return value;
}

}  // namespace quorlet::sig::jcs
