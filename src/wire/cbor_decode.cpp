// The strict decoder checks the deterministic form as it reads: shortest
// heads, definite lengths, no tags, floats or simple values beyond
// false/true/null, text keys in strictly increasing encoded order, valid
// UTF-8, bounded depth and nothing after the item. Every length or count is
// checked against the bytes that remain before it is used, and no more than
// a few members are reserved on a claimed count.
#include <algorithm>
#include <optional>
#include <span>

#include "base/utf8.h"
#include "wire/cbor.h"
#include "wire/errors.h"

namespace quorlet::wire {
namespace {

// Lists and maps claiming more than this grow as their items arrive.
constexpr uint64_t kMaxReserved = 16;

// Most texts are ASCII; only the others need the full UTF-8 check.
bool ValidText(std::string_view s) { return base::IsASCII(s) || base::ValidUTF8(s); }

// Each step takes the position of what it reads and gives the position
// after it, or nullptr to refuse the input: passed along, the position can
// stay in a register through the inlined steps.
class Decoder {
 public:
  explicit Decoder(base::ByteView in) : begin_(in.data()), end_(in.data() + in.size()) {}

  bool Top(Value& out) { return Item(begin_, 0, out) == end_; }

  // The outermost item as a map whose members go to `members`, without
  // building the map itself.
  bool TopMembers(std::span<MemberSlot> members) {
    const uint8_t* p = begin_;
    uint64_t count;
    if (p == end_ || (*p >> 5) != 5 || (p = Argument(p, count)) == nullptr) return false;
    Value ignored;
    std::optional<std::string_view> previous;
    // Slots and keys are both in key order, so one pass matches them.
    auto next = members.begin();
    auto slot = [&](std::string_view key) -> Value* {
      // In encoded order, as Map::Append keeps it for a map built whole.
      if (previous && !KeyLess(*previous, key)) return nullptr;
      previous = key;
      int order = 1;
      while (next != members.end() && (order = KeyCompare(next->key, key)) < 0) ++next;
      if (order == 0) {
        next->found = true;
        return (next++)->value;
      }
      ignored = Value();
      return &ignored;
    };
    return Pairs(p, count, 0, slot) == end_;
  }

 private:
  size_t Remaining(const uint8_t* p) const { return static_cast<size_t>(end_ - p); }

  // Reads the head at `p`, which is there, and gives its argument in `arg`.
  const uint8_t* Argument(const uint8_t* p, uint64_t& arg) const {
    const uint8_t info = *p++ & 0x1F;
    if (info < 24) {
      arg = info;
      return p;
    }
    size_t follow;
    uint64_t min;
    switch (info) {
      case 24: follow = 1, min = 24; break;
      case 25: follow = 2, min = 0x100; break;
      case 26: follow = 4, min = 0x10000; break;
      case 27: follow = 8, min = 0x100000000; break;
      default: return nullptr;  // reserved or indefinite length
    }
    if (Remaining(p) < follow) return nullptr;
    arg = 0;
    for (size_t i = 0; i < follow; ++i) arg = (arg << 8) | p[i];
    if (arg < min) return nullptr;
    return p + follow;
  }

  const uint8_t* Content(const uint8_t* p, uint64_t length, std::string_view& s) const {
    if (length > Remaining(p)) return nullptr;
    s = base::AsText(base::ByteView(p, length));
    return p + length;
  }

  const uint8_t* Text(const uint8_t* p, uint64_t length, std::string_view& s) const {
    p = Content(p, length, s);
    return p != nullptr && ValidText(s) ? p : nullptr;
  }

  // Inlined where items are read: a call per scalar costs more than the
  // scalar; lists and maps go through their own out-of-line readers.
  [[gnu::always_inline]] const uint8_t* Item(const uint8_t* p, int depth, Value& out) {
    if (p == end_) return nullptr;
    const uint8_t initial = *p;
    const uint8_t major = initial >> 5;
    // `out` is null when called; every value is built in it directly.
    if (major == 7) {
      switch (initial) {
        case 0xF4: out.Emplace<bool>(false); return p + 1;
        case 0xF5: out.Emplace<bool>(true); return p + 1;
        case 0xF6: return p + 1;
        default: return nullptr;
      }
    }
    uint64_t arg;
    if (major == 6 || (p = Argument(p, arg)) == nullptr) return nullptr;
    std::string_view s;
    switch (major) {
      case 0: out.Emplace<Integer>(false, arg); return p;
      case 1: out.Emplace<Integer>(true, arg); return p;
      case 2:
        if ((p = Content(p, arg, s)) != nullptr) out.Emplace<base::Bytes>(base::ToBytes(s));
        return p;
      case 3:
        if ((p = Text(p, arg, s)) != nullptr) out.Emplace<std::string>(s);
        return p;
      case 4: return ListItems(p, arg, depth, out);
      default: return MapPairs(p, arg, depth, out);
    }
  }

  // Containers stay out of line, so that reading a scalar item is cheap.
  [[gnu::noinline]] const uint8_t* ListItems(const uint8_t* p, uint64_t count, int depth,
                                             Value& out) {
    // Every item takes at least one byte.
    if (depth >= kMaxDepth || count > Remaining(p)) return nullptr;
    List& list = out.Emplace<List>();
    list.reserve(std::min(count, kMaxReserved));
    for (uint64_t i = 0; i < count && p != nullptr; ++i) {
      p = Item(p, depth + 1, list.emplace_back());
    }
    return p;
  }

  [[gnu::noinline]] const uint8_t* MapPairs(const uint8_t* p, uint64_t count, int depth,
                                            Value& out) {
    Map& map = out.Emplace<Map>();
    map.Reserve(std::min(count, kMaxReserved));
    return Pairs(p, count, depth, [&map](std::string_view key) { return map.Append(key); });
  }

  // Reads `count` pairs of a map at `depth`, each value into the null
  // value that `slot(key)` gives; a slot of nullptr refuses the map. The
  // slot refuses a key that does not follow the one before it: a text key's
  // encoded form is its length's head, then its bytes, so strictly
  // increasing encoded keys are keys in the map's own order.
  template <class Slot>
  const uint8_t* Pairs(const uint8_t* p, uint64_t count, int depth, Slot&& slot) {
    // Every pair takes at least two bytes.
    if (depth >= kMaxDepth || count > Remaining(p) / 2) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t length;
      std::string_view key;
      if (p == end_ || (*p >> 5) != 3 || (p = Argument(p, length)) == nullptr ||
          (p = Text(p, length, key)) == nullptr) {
        return nullptr;
      }
      Value* value = slot(key);
      if (value == nullptr || (p = Item(p, depth + 1, *value)) == nullptr) return nullptr;
    }
    return p;
  }

  const uint8_t* const begin_;
  const uint8_t* const end_;
};

}  // namespace

base::Result<Value> DecodeCBOR(base::ByteView data, int64_t limit) {
  if (limit > 0 && data.size() > static_cast<uint64_t>(limit)) {
    return base::Fail(kErrMessageTooLarge);
  }
  if (data.empty()) return base::Fail(kErrInvalidCBOR);
  Value v;
  if (!Decoder(data).Top(v)) return base::Fail(kErrInvalidCBOR);
  return v;
}

base::Status DecodeCBORMembers(base::ByteView data, int64_t limit,
                               std::span<MemberSlot> members) {
  if (limit > 0 && data.size() > static_cast<uint64_t>(limit)) {
    return base::Fail(kErrMessageTooLarge);
  }
  for (MemberSlot& m : members) {
    // Values are read into null ones.
    if (!m.value->IsNull()) *m.value = Value();
    m.found = false;
  }
  if (!Decoder(data).TopMembers(members)) return base::Fail(kErrInvalidCBOR);
  return base::Ok();
}

}  // namespace quorlet::wire
