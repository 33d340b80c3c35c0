/*
 * Holds the parts of Map and Value that copy, move, compare and destroy. A Map is a vector kept
 * sorted by KeyLess, and its binary searches rely on that order. A Value is a union whose kind_
 * says which member is alive; CopyFrom and MoveFrom must start from a null value, so assignment
 * calls Reset before filling it again.
 */
#include "wire/value.h"

#include <algorithm>
#include <limits>

namespace quorlet::wire {

Map::Map(std::initializer_list<std::pair<std::string, Value>> entries) {
  for (const auto& [key, value] : entries) Set(key, value);
}

// The first entry whose key is not below `key`: its match if there is one, otherwise the place to
// insert it.
std::vector<Map::Entry>::iterator Map::LowerBound(std::string_view key) {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [](const Entry& e, std::string_view k) { return KeyLess(e.key, k); });
}

void Map::Set(std::string key, Value value) {
  auto it = LowerBound(key);
  if (it != entries_.end() && it->key == key) {
    it->value = std::move(value);
    return;
  }
  // Inserting at this place keeps the order: adding "aa" and then "b" gives "b", "aa", as shorter
  // keys come first.
  entries_.insert(it, Entry{std::move(key), std::move(value)});
}

std::vector<Map::Entry>::const_iterator Map::begin() const { return entries_.begin(); }
std::vector<Map::Entry>::const_iterator Map::end() const { return entries_.end(); }

void Map::ForEachValue(const std::function<void(Value&)>& fn) {
  for (Entry& entry : entries_) fn(entry.value);
}

bool operator==(const Map& a, const Map& b) { return a.entries_ == b.entries_; }

Value::Value(const Value& other) { CopyFrom(other); }

Value::Value(Value&& other) noexcept { MoveFrom(std::move(other)); }

// A copy that throws leaves this value as it was.
Value& Value::operator=(const Value& other) {
  // Copied first: `other` may live inside this value.
  Value copy(other);
  return *this = std::move(copy);
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // Taken out first: `other` may live inside this value.
  Value taken(std::move(other));
  // With v = std::move(v's own first list item), this destroys the list and the item's old place
  // with it; `taken` already holds the content.
  Reset();
  MoveFrom(std::move(taken));
  return *this;
}

// Leaves kind_ as it was, so the caller must set it at once, as Reset does, or the member would be
// destroyed twice.
void Value::DestroyOwned() {
  switch (kind_) {
    case Kind::kBytes: std::destroy_at(&bytes_); break;
    case Kind::kText: std::destroy_at(&text_); break;
    case Kind::kList: std::destroy_at(&list_); break;
    case Kind::kMap: std::destroy_at(&map_); break;
    default: break;
  }
}

void Value::CopyFrom(const Value& other) {
  switch (other.kind_) {
    case Kind::kNull: break;
    case Kind::kBool: Construct<bool>(other.bool_); break;
    case Kind::kInteger: Construct<Integer>(other.integer_); break;
    case Kind::kBytes: Construct<base::Bytes>(other.bytes_); break;
    case Kind::kText: Construct<std::string>(other.text_); break;
    case Kind::kList: Construct<List>(other.list_); break;
    case Kind::kMap: Construct<Map>(other.map_); break;
  }
}

// `other` keeps its kind and holds a moved-from member, which its own destructor still ends.
void Value::MoveFrom(Value&& other) {
  switch (other.kind_) {
    case Kind::kNull: break;
    case Kind::kBool: Construct<bool>(other.bool_); break;
    case Kind::kInteger: Construct<Integer>(other.integer_); break;
    case Kind::kBytes: Construct<base::Bytes>(std::move(other.bytes_)); break;
    case Kind::kText: Construct<std::string>(std::move(other.text_)); break;
    case Kind::kList: Construct<List>(std::move(other.list_)); break;
    case Kind::kMap: Construct<Map>(std::move(other.map_)); break;
  }
}

bool operator==(const Value& a, const Value& b) {
  // Only the member named by kind_ may be read, so the kinds must match first. A text never equals
  // a byte string with the same bytes.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull: return true;
    case Value::Kind::kBool: return a.bool_ == b.bool_;
    case Value::Kind::kInteger: return a.integer_ == b.integer_;
    case Value::Kind::kBytes: return a.bytes_ == b.bytes_;
    case Value::Kind::kText: return a.text_ == b.text_;
    case Value::Kind::kList: return a.list_ == b.list_;
    case Value::Kind::kMap: return a.map_ == b.map_;
  }
  return false;
}

Value Value::Bool(bool b) {
  Value v;
  v.Construct<bool>(b);
  return v;
}

Value Value::Uint(uint64_t u) { return Value(Integer{false, u}); }

Value Value::Int(int64_t i) {
  if (i >= 0) return Uint(static_cast<uint64_t>(i));
  // -1 - i, computed without overflowing at INT64_MIN.
  return NegativeInt(static_cast<uint64_t>(-(i + 1)));
}

Value Value::NegativeInt(uint64_t argument) { return Value(Integer{true, argument}); }

std::optional<int64_t> Value::AsInt64() const {
  const Integer* i = AsInteger();
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // One bound serves both signs: the argument 2^63 - 1 stands for 2^63 - 1 or, when negative, for
  // -2^63, so the subtraction below cannot overflow.
  if (i == nullptr || i->argument > kMax) return std::nullopt;
  const auto arg = static_cast<int64_t>(i->argument);
  return i->negative ? -1 - arg : arg;
}

}  // namespace quorlet::wire
