#include "sig/jcs/written_form.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "sig/jcs/number.h"
#include "sig/jcs/string_token.h"

namespace quorlet::sig::jcs {
namespace {

// More top-level members than this take the full canonicaliser.
constexpr size_t kMaxMembers = 16;

struct Written {
  std::string_view name;
  std::string_view text;  // `"name":value` as written
  std::string_view raw;   // the value as written
};

// Reads the text forward, refusing (false) at the first byte the canonical
// form would write differently.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool AtEnd() const { return pos_ == in_.size(); }
  size_t pos() const { return pos_; }
  std::string_view Since(size_t from) const { return in_.substr(from, pos_ - from); }
  bool Consume(char c) {
    if (pos_ == in_.size() || in_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool String() {
    return pos_ < in_.size() && in_[pos_] == '"' && ReadPlainString(in_, pos_).has_value();
  }

  // A member name and its colon, the name's content in `name`.
  bool Name(std::string_view& name) {
    const size_t start = pos_;
    if (!String()) return false;
    name = in_.substr(start + 1, pos_ - start - 2);
    return base::IsASCII(name) && Consume(':');
  }

  bool Scalar() {
    if (pos_ == in_.size()) return false;
    switch (in_[pos_]) {
      case '"': return String();
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default: return Integer();
    }
  }

  // An object of scalars whose names are in strictly ascending order: a
  // name equal to the one before is a repeat, which the full
  // canonicaliser refuses.
  bool ObjectOfScalars() {
    if (!Consume('{')) return false;
    if (Consume('}')) return true;
    std::string_view previous;
    for (bool first = true;; first = false) {
      std::string_view name;
      if (!Name(name) || (!first && name <= previous) || !Scalar()) return false;
      previous = name;
      if (Consume('}')) return true;
      if (!Consume(',')) return false;
    }
  }

 private:
  bool Word(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // An integer the canonical form writes back digit for digit.
  bool Integer() {
    const size_t start = pos_;
    digits_.clear();
    return ReadNumber(in_, pos_, true, digits_) && digits_ == Since(start);
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string digits_;
};

// Names are ASCII and mostly differ in their first byte.
bool NameBefore(const Written* a, const Written* b) {
  if (!a->name.empty() && !b->name.empty() && a->name[0] != b->name[0]) {
    return a->name[0] < b->name[0];
  }
  return a->name < b->name;
}

// The members' texts joined into one object, in the given order.
std::string Joined(const std::array<const Written*, kMaxMembers>& order, size_t count,
                   size_t capacity) {
  std::string out;
  out.reserve(capacity);
  out += '{';
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += order[i]->text;
  }
  out += '}';
  return out;
}

}  // namespace

std::optional<std::string> WrittenSigningObject(std::string_view json, std::string_view omitted,
                                                std::string* whole, std::vector<RawMember>* top) {
  std::array<Written, kMaxMembers> members;
  size_t count = 0;
  Reader r(json);
  if (!r.Consume('{')) return std::nullopt;
  if (!r.Consume('}')) {
    for (;;) {
      if (count == kMaxMembers) return std::nullopt;
      Written& m = members[count++];
      const size_t start = r.pos();
      if (!r.Name(m.name)) return std::nullopt;
      const size_t value = r.pos();
      const bool read = m.name == omitted ? r.String() : (r.Scalar() || r.ObjectOfScalars());
      if (!read) return std::nullopt;
      m.text = r.Since(start);
      m.raw = r.Since(value);
      if (r.Consume('}')) break;
      if (!r.Consume(',')) return std::nullopt;
    }
  }
  // Strings may hold any UTF-8 but must hold nothing else.
  if (!r.AtEnd() || !base::ValidUTF8(json)) return std::nullopt;

  std::array<const Written*, kMaxMembers> order;
  for (size_t i = 0; i < count; ++i) order[i] = &members[i];
  std::sort(order.begin(), order.begin() + count, NameBefore);
  const auto repeated = std::adjacent_find(
      order.begin(), order.begin() + count,
      [](const Written* a, const Written* b) { return a->name == b->name; });
  if (repeated != order.begin() + count) return std::nullopt;

  if (whole != nullptr) *whole = Joined(order, count, json.size());
  if (top != nullptr) {
    top->resize(count);
    for (size_t i = 0; i < count; ++i) {
      (*top)[i].name.assign(members[i].name);
      (*top)[i].raw = members[i].raw;
    }
  }
  const auto* kept_end = std::remove_if(order.begin(), order.begin() + count,
                                        [&](const Written* m) { return m->name == omitted; });
  return Joined(order, static_cast<size_t>(kept_end - order.begin()), json.size());
}

}  // namespace quorlet::sig::jcs
