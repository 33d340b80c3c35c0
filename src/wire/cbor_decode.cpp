// The strict decoder checks the deterministic form as it reads: shortest
// heads, definite lengths, no tags, floats or simple values beyond
// false/true/null, text keys in strictly increasing encoded order, valid
// UTF-8, bounded depth and nothing after the item. Every length or count is
// checked against the bytes that remain before it is used, and no more than
// a few members are reserved on a claimed count.
#include <algorithm>
#include <cstring>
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
bool ValidText(std::string_view s) {
  unsigned char high = 0;
  for (char c : s) high |= static_cast<unsigned char>(c);
  return high < 0x80 || base::ValidUTF8(s);
}

class Decoder {
 public:
  explicit Decoder(base::ByteView in) : in_(in) {}

  bool Top(Value& out) { return Item(0, out) && pos_ == in_.size(); }

  // The outermost item as a map whose members go to `members`, without
  // building the map itself.
  bool TopMembers(std::span<MemberSlot> members) {
    if (pos_ >= in_.size() || (in_[pos_] >> 5) != 5) return false;
    std::optional<uint64_t> count = Argument(in_[pos_++] & 0x1F);
    Value ignored;
    std::optional<std::string_view> previous;
    auto slot = [&](std::string_view key) -> Value* {
      // In encoded order, as Map::Append keeps it for a map built whole.
      if (previous && !KeyLess(*previous, key)) return nullptr;
      previous = key;
      for (MemberSlot& m : members) {
        if (KeyCompare(m.key, key) == 0) return &m.value.emplace();
      }
      ignored = Value();
      return &ignored;
    };
    return count && Pairs(*count, 0, slot) && pos_ == in_.size();
  }

 private:
  size_t Remaining() const { return in_.size() - pos_; }

  // The argument of the head whose initial byte was just consumed.
  std::optional<uint64_t> Argument(uint8_t info) {
    if (info < 24) return info;
    size_t follow;
    uint64_t min;
    switch (info) {
      case 24: follow = 1, min = 24; break;
      case 25: follow = 2, min = 0x100; break;
      case 26: follow = 4, min = 0x10000; break;
      case 27: follow = 8, min = 0x100000000; break;
      default: return std::nullopt;  // reserved or indefinite length
    }
    if (Remaining() < follow) return std::nullopt;
    uint64_t arg = 0;
    for (size_t i = 0; i < follow; ++i) arg = (arg << 8) | in_[pos_ + i];
    pos_ += follow;
    if (arg < min) return std::nullopt;
    return arg;
  }

  std::optional<std::string_view> Content(uint64_t length) {
    if (length > Remaining()) return std::nullopt;
    std::string_view s = base::AsText(in_.subspan(pos_, length));
    pos_ += length;
    return s;
  }

  std::optional<std::string_view> Text(uint64_t length) {
    std::optional<std::string_view> s = Content(length);
    if (!s || !ValidText(*s)) return std::nullopt;
    return s;
  }

  bool Item(int depth, Value& out) {
    if (pos_ >= in_.size()) return false;
    const uint8_t initial = in_[pos_++];
    const uint8_t major = initial >> 5;
    // `out` is null when called; every value is built in it directly.
    if (major == 7) {
      switch (initial) {
        case 0xF4: out.Emplace<bool>(false); return true;
        case 0xF5: out.Emplace<bool>(true); return true;
        case 0xF6: return true;
        default: return false;
      }
    }
    if (major == 6) return false;
    std::optional<uint64_t> arg = Argument(initial & 0x1F);
    if (!arg) return false;
    switch (major) {
      case 0: out.Emplace<Integer>(false, *arg); return true;
      case 1: out.Emplace<Integer>(true, *arg); return true;
      case 2: {
        std::optional<std::string_view> s = Content(*arg);
        if (!s) return false;
        out.Emplace<base::Bytes>(base::ToBytes(*s));
        return true;
      }
      case 3: {
        std::optional<std::string_view> s = Text(*arg);
        if (!s) return false;
        out.Emplace<std::string>(*s);
        return true;
      }
      case 4: return ListItems(*arg, depth, out);
      default: return MapPairs(*arg, depth, out);
    }
  }

  // Containers stay out of line, so that reading a scalar item is cheap.
  [[gnu::noinline]] bool ListItems(uint64_t count, int depth, Value& out) {
    // Every item takes at least one byte.
    if (depth >= kMaxDepth || count > Remaining()) return false;
    List& list = out.Emplace<List>();
    list.reserve(std::min(count, kMaxReserved));
    for (uint64_t i = 0; i < count; ++i) {
      if (!Item(depth + 1, list.emplace_back())) return false;
    }
    return true;
  }

  [[gnu::noinline]] bool MapPairs(uint64_t count, int depth, Value& out) {
    Map& map = out.Emplace<Map>();
    map.Reserve(std::min(count, kMaxReserved));
    return Pairs(count, depth, [&map](std::string_view key) { return map.Append(key); });
  }

  // Reads `count` pairs of a map at `depth`, each value into the null
  // value that `slot(key)` gives; a slot of nullptr refuses the map. The
  // slot refuses a key that does not follow the one before it: a text key's
  // encoded form is its length's head, then its bytes, so strictly
  // increasing encoded keys are keys in the map's own order.
  template <class Slot>
  bool Pairs(uint64_t count, int depth, Slot&& slot) {
    // Every pair takes at least two bytes.
    if (depth >= kMaxDepth || count > Remaining() / 2) return false;
    for (uint64_t i = 0; i < count; ++i) {
      if (pos_ >= in_.size() || (in_[pos_] >> 5) != 3) return false;
      std::optional<uint64_t> length = Argument(in_[pos_++] & 0x1F);
      if (!length) return false;
      std::optional<std::string_view> key = Text(*length);
      if (!key) return false;
      Value* value = slot(*key);
      if (value == nullptr || !Item(depth + 1, *value)) return false;
    }
    return true;
  }

  base::ByteView in_;
  size_t pos_ = 0;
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
  for (MemberSlot& m : members) m.value.reset();
  if (!Decoder(data).TopMembers(members)) return base::Fail(kErrInvalidCBOR);
  return base::Ok();
}

}  // namespace quorlet::wire
