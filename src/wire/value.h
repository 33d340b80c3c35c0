// The generic value of every structured message: null, booleans, integers
// from -2^64 to 2^64 - 1, byte strings, texts, lists and text-keyed maps.
// Values own their members, so a list or map can never contain itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace quorlet::wire {

class Value;
using List = std::vector<Value>;

// An integer as the CBOR head carries it: `argument` itself when not
// negative, -1 - `argument` when negative. This spans exactly -2^64 .. 2^64-1.
struct Integer {
  bool negative = false;
  uint64_t argument = 0;

  friend bool operator==(const Integer&, const Integer&) = default;
};

// A map with text keys, kept in the order of their deterministic encoding:
// shorter keys first, keys of one length bytewise. A key occurs once.
class Map {
 public:
  struct Entry;

  Map() = default;
  // Later duplicates replace earlier ones, as Set does.
  Map(std::initializer_list<std::pair<std::string, Value>> entries);

  // The member under `key`, or nullptr.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  // Inserts the member, or replaces the value of an existing key.
  void Set(std::string key, Value value);
  // Adds a null member whose key sorts after every key present, as a
  // reader of keys in encoded order meets them, and gives its value to fill
  // in; nullptr, and no change, for any other key.
  Value* Append(std::string_view key);
  // Room for n members without moving them.
  void Reserve(size_t n);

  size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  // Each member's value, to rewrite in place (wiping, say); the keys, and
  // so the order, stay as they are.
  void ForEachValue(const std::function<void(Value&)>& fn);

  friend bool operator==(const Map& a, const Map& b);

 private:
  std::vector<Entry>::iterator LowerBound(std::string_view key);
  std::vector<Entry> entries_;
};

// How key `a` sorts against key `b` in a deterministic map: below, at or
// above zero. Keys are short, so a byte loop beats a call to memcmp; every
// lookup runs it.
inline int KeyCompare(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  return 0;
}

inline bool KeyLess(std::string_view a, std::string_view b) { return KeyCompare(a, b) < 0; }

class Value {
 public:
  enum class Kind { kNull, kBool, kInteger, kBytes, kText, kList, kMap };

  // Null.
  Value() {}
  Value(base::Bytes bytes) { Construct<base::Bytes>(std::move(bytes)); }
  Value(std::string text) { Construct<std::string>(std::move(text)); }
  Value(const char* text) { Construct<std::string>(text); }
  Value(List list) { Construct<List>(std::move(list)); }
  Value(Map map) { Construct<Map>(std::move(map)); }
  Value(Integer integer) { Construct<Integer>(integer); }
  // Integers and booleans go through the named factories below, so that a
  // literal 0 or true cannot turn into a text or a null pointer.
  template <class T>
    requires std::is_integral_v<T>
  Value(T) = delete;
  Value(std::nullptr_t) = delete;

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value Null();
  static Value Bool(bool b);
  static Value Uint(uint64_t u);
  static Value Int(int64_t i);
  // The integer -1 - `argument`; -2^64 for the largest argument.
  static Value NegativeInt(uint64_t argument);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsInteger() const { return kind() == Kind::kInteger; }
  bool IsBytes() const { return kind() == Kind::kBytes; }
  bool IsText() const { return kind() == Kind::kText; }
  bool IsList() const { return kind() == Kind::kList; }
  bool IsMap() const { return kind() == Kind::kMap; }

  std::optional<bool> AsBool() const {
    if (kind_ != Kind::kBool) return std::nullopt;
    return bool_;
  }
  // A non-negative integer (major type 0).
  std::optional<uint64_t> AsUint() const {
    if (kind_ != Kind::kInteger || integer_.negative) return std::nullopt;
    return integer_.argument;
  }
  // An integer within -2^63 .. 2^63-1, of either sign.
  std::optional<int64_t> AsInt64() const;
  // Each gives nullptr when the value is of another kind.
  const Integer* AsInteger() const { return Get<Integer>(); }
  const base::Bytes* AsBytes() const { return Get<base::Bytes>(); }
  const std::string* AsText() const { return Get<std::string>(); }
  const List* AsList() const { return Get<List>(); }
  const Map* AsMap() const { return Get<Map>(); }
  base::Bytes* AsBytes() { return Get<base::Bytes>(); }
  std::string* AsText() { return Get<std::string>(); }
  List* AsList() { return Get<List>(); }
  Map* AsMap() { return Get<Map>(); }

  // Replaces the value with a new `T` built from `args`, in place, and
  // gives it to fill in: a reader builds values where they will stay.
  template <class T, class... Args>
  T& Emplace(Args&&... args) {
    Reset();
    return Construct<T>(std::forward<Args>(args)...);
  }

  friend bool operator==(const Value& a, const Value& b);

 private:
  // A tagged union rather than a std::variant: a reader fills millions of
  // null values, and here neither filling nor dropping a null, boolean or
  // integer goes through a dispatch table.
  template <class T>
  static constexpr Kind KindOf() {
    if constexpr (std::is_same_v<T, bool>) return Kind::kBool;
    if constexpr (std::is_same_v<T, Integer>) return Kind::kInteger;
    if constexpr (std::is_same_v<T, base::Bytes>) return Kind::kBytes;
    if constexpr (std::is_same_v<T, std::string>) return Kind::kText;
    if constexpr (std::is_same_v<T, List>) return Kind::kList;
    if constexpr (std::is_same_v<T, Map>) return Kind::kMap;
  }

  template <class T>
  T& Member() {
    if constexpr (std::is_same_v<T, bool>) return bool_;
    if constexpr (std::is_same_v<T, Integer>) return integer_;
    if constexpr (std::is_same_v<T, base::Bytes>) return bytes_;
    if constexpr (std::is_same_v<T, std::string>) return text_;
    if constexpr (std::is_same_v<T, List>) return list_;
    if constexpr (std::is_same_v<T, Map>) return map_;
  }

  template <class T>
  const T* Get() const {
    return kind_ == KindOf<T>() ? &const_cast<Value*>(this)->Member<T>() : nullptr;
  }
  template <class T>
  T* Get() {
    return kind_ == KindOf<T>() ? &Member<T>() : nullptr;
  }

  // Builds a `T` in a null value; it stays null if that throws.
  template <class T, class... Args>
  T& Construct(Args&&... args) {
    T& member = *std::construct_at(&Member<T>(), std::forward<Args>(args)...);
    kind_ = KindOf<T>();
    return member;
  }

  // Ends the member a value holds, leaving it null.
  void Reset() {
    if (kind_ > Kind::kInteger) DestroyOwned();
    kind_ = Kind::kNull;
  }
  // Ends a member that owns memory: bytes, text, list or map.
  void DestroyOwned();
  // Takes `other`'s member into a null value, by copy or by move.
  void CopyFrom(const Value& other);
  void MoveFrom(Value&& other);

  Kind kind_ = Kind::kNull;
  union {
    bool bool_;
    Integer integer_;
    base::Bytes bytes_;
    std::string text_;
    List list_;
    Map map_;
  };
};

struct Map::Entry {
  // A reader's new member is built with its key in place: a string made
  // from a view is built inline, where assigning one goes through the
  // library's general replace.
  explicit Entry(std::string_view k) : key(k) {}
  Entry(std::string k, Value v) : key(std::move(k)), value(std::move(v)) {}

  std::string key;
  Value value;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// Defined here, where Map::Entry is complete.
inline size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }

// Inline: the message rules look up several members of every message.
inline const Value* Map::Find(std::string_view key) const {
  size_t low = 0;
  size_t high = entries_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const int order = KeyCompare(entries_[mid].key, key);
    if (order == 0) return &entries_[mid].value;
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

inline Value* Map::Find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).Find(key));
}

inline Value* Map::Append(std::string_view key) {
  if (!entries_.empty() && !KeyLess(entries_.back().key, key)) return nullptr;
  return &entries_.emplace_back(key).value;
}

inline void Map::Reserve(size_t n) { entries_.reserve(n); }

// Defined here, where Value is complete for its list and map members.
inline Value::~Value() { Reset(); }

inline Value Value::Null() { return Value(); }

}  // namespace quorlet::wire
