// The strict decoder checks the deterministic form as it reads: shortest
// heads, definite lengths, no tags, floats or simple values beyond
// false/true/null, text keys in strictly increasing encoded order, valid
// UTF-8, bounded depth and nothing after the item. Every length or count is
// checked against the bytes that remain before it is used, and nothing is
// reserved on a claimed size.
#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "wire/cbor.h"
#include "wire/errors.h"

namespace quorlet::wire {
namespace {

class Decoder {
 public:
  explicit Decoder(base::ByteView in) : in_(in) {}

  std::optional<Value> Top() {
    std::optional<Value> v = Item(0);
    if (!v || pos_ != in_.size()) return std::nullopt;
    return v;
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

  std::optional<std::string> Text(uint64_t length) {
    std::optional<std::string_view> s = Content(length);
    if (!s || !base::ValidUTF8(*s)) return std::nullopt;
    return std::string(*s);
  }

  std::optional<Value> Item(int depth) {
    if (pos_ >= in_.size()) return std::nullopt;
    const uint8_t initial = in_[pos_++];
    const uint8_t major = initial >> 5;
    if (major == 7) {
      switch (initial) {
        case 0xF4: return Value::Bool(false);
        case 0xF5: return Value::Bool(true);
        case 0xF6: return Value::Null();
        default: return std::nullopt;
      }
    }
    if (major == 6) return std::nullopt;
    std::optional<uint64_t> arg = Argument(initial & 0x1F);
    if (!arg) return std::nullopt;
    switch (major) {
      case 0: return Value::Uint(*arg);
      case 1: return Value::NegativeInt(*arg);
      case 2: {
        std::optional<std::string_view> s = Content(*arg);
        if (!s) return std::nullopt;
        return Value(base::ToBytes(*s));
      }
      case 3: {
        std::optional<std::string> s = Text(*arg);
        if (!s) return std::nullopt;
        return Value(std::move(*s));
      }
      case 4: return ListItems(*arg, depth);
      default: return MapPairs(*arg, depth);
    }
  }

  std::optional<Value> ListItems(uint64_t count, int depth) {
    // Every item takes at least one byte.
    if (depth >= kMaxDepth || count > Remaining()) return std::nullopt;
    List list;
    for (uint64_t i = 0; i < count; ++i) {
      std::optional<Value> item = Item(depth + 1);
      if (!item) return std::nullopt;
      list.push_back(std::move(*item));
    }
    return Value(std::move(list));
  }

  std::optional<Value> MapPairs(uint64_t count, int depth) {
    // Every pair takes at least two bytes.
    if (depth >= kMaxDepth || count > Remaining() / 2) return std::nullopt;
    Map map;
    base::ByteView previous_key;
    for (uint64_t i = 0; i < count; ++i) {
      if (pos_ >= in_.size() || (in_[pos_] >> 5) != 3) return std::nullopt;
      const size_t key_start = pos_++;
      std::optional<uint64_t> length = Argument(in_[key_start] & 0x1F);
      if (!length) return std::nullopt;
      std::optional<std::string> key = Text(*length);
      if (!key) return std::nullopt;
      base::ByteView encoded_key = in_.subspan(key_start, pos_ - key_start);
      if (i > 0 && !std::lexicographical_compare(previous_key.begin(), previous_key.end(),
                                                 encoded_key.begin(), encoded_key.end())) {
        return std::nullopt;
      }
      previous_key = encoded_key;
      std::optional<Value> value = Item(depth + 1);
      if (!value) return std::nullopt;
      map.Set(std::move(*key), std::move(*value));
    }
    return Value(std::move(map));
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
  std::optional<Value> v = Decoder(data).Top();
  if (!v) return base::Fail(kErrInvalidCBOR);
  return std::move(*v);
}

}  // namespace quorlet::wire
