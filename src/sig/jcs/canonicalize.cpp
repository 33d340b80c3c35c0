// One pass over the input that checks and writes at once. Containers are
// tracked on an explicit stack, so nesting depth costs heap, not the
// thread's stack.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "sig/jcs/jcs.h"
#include "sig/jcs/number.h"
#include "sig/jcs/string_token.h"
#include "sig/jcs/written_form.h"

namespace quorlet::sig::jcs {
namespace {

constexpr size_t kMaxDepth = 10000;
// Room for the members of a typical object at once instead of growing to it.
constexpr size_t kMembersReserved = 16;
constexpr size_t kFramesReserved = 8;

std::u16string ToUTF16(std::string_view utf8) {
  std::u16string units;
  for (size_t i = 0; i < utf8.size();) {
    base::Rune r = base::DecodeRune(utf8.substr(i));
    i += r.size;
    if (r.value >= 0x10000) {
      char32_t v = r.value - 0x10000;
      units += static_cast<char16_t>(0xD800 + (v >> 10));
      units += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      units += static_cast<char16_t>(r.value);
    }
  }
  return units;
}

struct Member {
  std::string name;  // decoded
  size_t begin = 0;  // the written `"name":value` is out[begin, end)
  size_t end = 0;
  size_t in_begin = 0;  // the value as read is in[in_begin, in_end)
  size_t in_end = 0;
  bool omitted = false;  // the top-level member a signing object leaves out
};

// Member names compare by UTF-16 code units, as unsigned 16-bit numbers;
// for ASCII names that is the order of their bytes.
bool lessASCII(const Member* a, const Member* b) {
  // Names mostly differ in their first byte (the terminating NUL of an
  // empty one sorts first).
  if (a->name[0] != b->name[0]) return a->name[0] < b->name[0];
  return a->name < b->name;
}

struct Frame {
  bool is_object = false;
  bool fresh = true;   // nothing read since the opening bracket
  size_t begin = 0;    // offset of the opening bracket in out
  size_t written = 0;  // members or elements written so far
  bool ascii_names = true;
  // Its members are members_[first_member, end): those of the objects
  // inside it come after them and are gone once each is closed.
  size_t first_member = 0;
};

class Canonicalizer {
 public:
  // A signing object leaves out its top-level member `omitted`; with
  // `whole`, it also yields its full canonical form there, and with `top`
  // its top-level members as read.
  Canonicalizer(std::string_view in, bool integers_only, bool signing_object,
                std::string* whole, std::string_view omitted, std::vector<RawMember>* top)
      : in_(in),
        integers_only_(integers_only),
        signing_object_(signing_object),
        whole_(whole),
        omitted_(omitted),
        top_(top) {}

  bool Run() {
    if (!base::ValidUTF8(in_)) return false;
    // The canonical form is seldom longer than its input, and seldom
    // nested deeply.
    out_.reserve(in_.size());
    stack_.reserve(kFramesReserved);
    members_.reserve(kMembersReserved);
    SkipSpace();
    if (signing_object_ && Peek() != '{') return false;
    if (!Value()) return false;
    while (!stack_.empty()) {
      if (!Step()) return false;
    }
    SkipSpace();
    return pos_ == in_.size();
  }

  std::string& out() { return out_; }

 private:
  char Peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }

  void SkipSpace() {
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    out_ += word;
    return true;
  }

  bool Open(bool is_object) {
    if (stack_.size() >= kMaxDepth) return false;
    Frame f;
    f.is_object = is_object;
    f.begin = out_.size();
    f.first_member = members_.size();
    stack_.push_back(f);
    out_ += is_object ? '{' : '[';
    ++pos_;
    return true;
  }

  // Writes a scalar whole, or opens a container that Step then continues.
  bool Value() {
    SkipSpace();
    switch (Peek()) {
      case '{': return Open(true);
      case '[': return Open(false);
      case '"': {
        const size_t start = pos_;
        if (ReadPlainString(in_, pos_)) {
          out_.append(in_, start, pos_ - start);
          return true;
        }
        scratch_.clear();
        if (!ReadString(in_, pos_, scratch_)) return false;
        quote(scratch_, out_);
        return true;
      }
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return ReadNumber(in_, pos_, integers_only_, out_);
      default: return false;
    }
  }

  // Continues the innermost container after its opening or after a value.
  bool Step() {
    const size_t after_value = pos_;
    SkipSpace();
    Frame& f = stack_.back();
    const char close = f.is_object ? '}' : ']';
    if (f.fresh) {
      f.fresh = false;
      if (Peek() == close) return Close();
    } else {
      if (f.is_object) {
        members_.back().end = out_.size();
        members_.back().in_end = after_value;
      }
      if (Peek() == close) return Close();
      if (Peek() != ',') return false;
      ++pos_;
    }
    return f.is_object ? BeginMember() : Element();
  }

  bool Element() {
    Frame& f = stack_.back();
    if (f.written++ > 0) out_ += ',';
    return Value();
  }

  bool BeginMember() {
    SkipSpace();
    if (Peek() != '"') return false;
    Member m;
    const size_t name_start = pos_;
    // A plain token is its own canonical form.
    const bool plain_name = ReadPlainString(in_, pos_).has_value();
    if (plain_name) {
      m.name = in_.substr(name_start + 1, pos_ - name_start - 2);
    } else if (!ReadString(in_, pos_, m.name)) {
      return false;
    }
    const std::string_view name_token = in_.substr(name_start, pos_ - name_start);
    SkipSpace();
    if (Peek() != ':') return false;
    ++pos_;
    SkipSpace();
    m.in_begin = pos_;
    Frame& f = stack_.back();
    if (f.ascii_names && !base::IsASCII(m.name)) f.ascii_names = false;
    if (signing_object_ && stack_.size() == 1 && m.name == omitted_) {
      // Checked like any string, then left out; written only for `whole`.
      if (Peek() != '"') return false;
      m.omitted = true;
      if (whole_ == nullptr) {
        scratch_.clear();
        if (!ReadString(in_, pos_, scratch_)) return false;
        m.begin = out_.size();
        members_.push_back(std::move(m));
        return true;
      }
    }
    if (f.written++ > 0) out_ += ',';
    m.begin = out_.size();
    if (plain_name) {
      out_ += name_token;
    } else {
      quote(m.name, out_);
    }
    out_ += ':';
    members_.push_back(std::move(m));
    return Value();
  }

  bool Close() {
    ++pos_;
    const Frame f = stack_.back();
    stack_.pop_back();
    if (!f.is_object) {
      out_ += ']';
      return true;
    }
    const bool closed = CloseObject(f, std::span(members_).subspan(f.first_member));
    members_.resize(f.first_member);
    return closed;
  }

  bool CloseObject(const Frame& f, std::span<const Member> members) {
    // One list for every object of the input, kept between them.
    std::vector<const Member*>& order = order_;
    order.clear();
    for (const Member& m : members) order.push_back(&m);
    if (f.ascii_names) {
      std::sort(order.begin(), order.end(), lessASCII);
    } else {
      // The names in UTF-16, made only to sort non-ASCII names.
      std::vector<std::u16string> keys;
      keys.reserve(members.size());
      for (const Member& m : members) keys.push_back(ToUTF16(m.name));
      const Member* const first = members.data();
      std::sort(order.begin(), order.end(), [&](const Member* a, const Member* b) {
        return keys[a - first] < keys[b - first];
      });
    }
    for (size_t i = 1; i < order.size(); ++i) {
      if (order[i - 1]->name == order[i]->name) return false;  // duplicate name
    }
    if (top_ != nullptr && stack_.empty()) {
      top_->reserve(members.size());
      for (const Member& m : members) {
        top_->push_back({m.name, in_.substr(m.in_begin, m.in_end - m.in_begin)});
      }
    }
    const auto omitted = [](const Member* m) { return m->omitted; };
    if (whole_ != nullptr && stack_.empty()) {
      // The top level holds the omitted member written out: both forms are
      // put together.
      *whole_ = Joined(order);
      std::erase_if(order, omitted);
      out_ = Joined(order);
      return true;
    }
    std::erase_if(order, omitted);
    // Members already written in sorted order (addresses follow the order
    // of writing) need no rewrite.
    const bool in_place = std::is_sorted(
        order.begin(), order.end(), [](const Member* a, const Member* b) { return a < b; });
    if (in_place) {
      out_ += '}';
      return true;
    }
    std::string body = Joined(order);
    if (f.begin == 0) {
      out_ = std::move(body);
    } else {
      out_.resize(f.begin);
      out_ += body;
    }
    return true;
  }

  // An object of the written members, in the given order.
  std::string Joined(const std::vector<const Member*>& order) const {
    size_t size = 2;
    for (const Member* m : order) size += m->end - m->begin + 1;
    std::string body;
    body.reserve(size);
    body += '{';
    for (size_t i = 0; i < order.size(); ++i) {
      if (i > 0) body += ',';
      body.append(out_, order[i]->begin, order[i]->end - order[i]->begin);
    }
    body += '}';
    return body;
  }

  std::string_view in_;
  const bool integers_only_;
  const bool signing_object_;
  std::string* const whole_;
  const std::string_view omitted_;
  std::vector<RawMember>* const top_;
  size_t pos_ = 0;
  std::string out_;
  std::string scratch_;
  std::vector<Frame> stack_;
  std::vector<Member> members_;  // of the objects open now, outermost first
  std::vector<const Member*> order_;
};

base::Result<std::string> canonicalize(std::string_view json, bool integers_only,
                                       bool signing_object, std::string* whole = nullptr,
                                       std::string_view omitted = "sig",
                                       std::vector<RawMember>* top = nullptr) {
  // What this system writes needs no rewrite; anything else is read in full.
  if (signing_object) {
    if (auto written = WrittenSigningObject(json, omitted, whole, top)) return std::move(*written);
  }
  Canonicalizer c(json, integers_only, signing_object, whole, omitted, top);
  if (!c.Run()) {
    if (top != nullptr) top->clear();
    return base::Fail(kErrInvalidInput);
  }
  return std::move(c.out());
}

}  // namespace

base::Result<std::string> Canonicalize(std::string_view json) {
  return canonicalize(json, false, false);
}

base::Result<std::string> SigningObject(std::string_view json) {
  return canonicalize(json, true, true);
}

base::Result<std::string> SigningObjectWithout(std::string_view json, std::string_view member,
                                               std::vector<RawMember>* members) {
  if (members != nullptr) members->clear();
  return canonicalize(json, true, true, nullptr, member, members);
}

base::Result<SignedObjectForms> SigningObjectForms(std::string_view json) {
  SignedObjectForms forms;
  Q_ASSIGN_OR_RETURN(forms.signing, canonicalize(json, true, true, &forms.canonical));
  return forms;
}

}  // namespace quorlet::sig::jcs
