// The generic value of every structured message: null, booleans, integers
// from -2^64 to 2^64 - 1, byte strings, texts, lists and text-keyed maps.
// Values own their members, so a list or map can never contain itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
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

// Whether key `a` sorts before key `b` in a deterministic map. Keys are
// short, so a byte loop beats a call to memcmp; every lookup runs it.
inline bool KeyLess(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return false;
}

class Value {
 public:
  enum class Kind { kNull, kBool, kInteger, kBytes, kText, kList, kMap };

  // Null.
  Value() = default;
  Value(base::Bytes bytes);
  Value(std::string text);
  Value(const char* text);
  Value(List list);
  Value(Map map);
  Value(Integer integer);
  // Integers and booleans go through the named factories below, so that a
  // literal 0 or true cannot turn into a text or a null pointer.
  template <class T>
    requires std::is_integral_v<T>
  Value(T) = delete;
  Value(std::nullptr_t) = delete;

  static Value Null();
  static Value Bool(bool b);
  static Value Uint(uint64_t u);
  static Value Int(int64_t i);
  // The integer -1 - `argument`; -2^64 for the largest argument.
  static Value NegativeInt(uint64_t argument);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsInteger() const { return kind() == Kind::kInteger; }
  bool IsBytes() const { return kind() == Kind::kBytes; }
  bool IsText() const { return kind() == Kind::kText; }
  bool IsList() const { return kind() == Kind::kList; }
  bool IsMap() const { return kind() == Kind::kMap; }

  std::optional<bool> AsBool() const;
  // A non-negative integer (major type 0).
  std::optional<uint64_t> AsUint() const;
  // An integer within -2^63 .. 2^63-1, of either sign.
  std::optional<int64_t> AsInt64() const;
  // Each gives nullptr when the value is of another kind.
  const Integer* AsInteger() const { return std::get_if<Integer>(&v_); }
  const base::Bytes* AsBytes() const { return std::get_if<base::Bytes>(&v_); }
  const std::string* AsText() const { return std::get_if<std::string>(&v_); }
  const List* AsList() const { return std::get_if<List>(&v_); }
  const Map* AsMap() const { return std::get_if<Map>(&v_); }
  base::Bytes* AsBytes() { return std::get_if<base::Bytes>(&v_); }
  std::string* AsText() { return std::get_if<std::string>(&v_); }
  List* AsList() { return std::get_if<List>(&v_); }
  Map* AsMap() { return std::get_if<Map>(&v_); }

  // Replaces the value with a new `T` built from `args`, in place, and
  // gives it to fill in: a reader builds values where they will stay.
  template <class T, class... Args>
  T& Emplace(Args&&... args) {
    return v_.template emplace<T>(std::forward<Args>(args)...);
  }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  // The alternatives follow the order of Kind.
  std::variant<std::monostate, bool, Integer, base::Bytes, std::string, List, Map> v_;
};

struct Map::Entry {
  std::string key;
  Value value;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// Defined here, where Map::Entry is complete.
inline size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }

inline Value::Value(base::Bytes bytes) : v_(std::move(bytes)) {}
inline Value::Value(std::string text) : v_(std::move(text)) {}
inline Value::Value(const char* text) : v_(std::string(text)) {}
inline Value::Value(List list) : v_(std::move(list)) {}
inline Value::Value(Map map) : v_(std::move(map)) {}
inline Value::Value(Integer integer) : v_(integer) {}
inline Value Value::Null() { return Value(); }

}  // namespace quorlet::wire
