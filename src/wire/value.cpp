#include "wire/value.h"

#include <algorithm>
#include <limits>

namespace quorlet::wire {

Map::Map(std::initializer_list<std::pair<std::string, Value>> entries) {
  for (const auto& [key, value] : entries) Set(key, value);
}

std::vector<Map::Entry>::iterator Map::LowerBound(std::string_view key) {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [](const Entry& e, std::string_view k) { return KeyLess(e.key, k); });
}

const Value* Map::Find(std::string_view key) const {
  return const_cast<Map*>(this)->Find(key);
}

Value* Map::Find(std::string_view key) {
  auto it = LowerBound(key);
  if (it == entries_.end() || KeyLess(key, it->key)) return nullptr;
  return &it->value;
}

void Map::Set(std::string key, Value value) {
  auto it = LowerBound(key);
  if (it != entries_.end() && it->key == key) {
    it->value = std::move(value);
    return;
  }
  entries_.insert(it, Entry{std::move(key), std::move(value)});
}

Value* Map::Append(std::string_view key) {
  if (!entries_.empty() && !KeyLess(entries_.back().key, key)) return nullptr;
  // The key is copied once, straight into its entry.
  Entry& entry = entries_.emplace_back();
  entry.key.assign(key);
  return &entry.value;
}

void Map::Reserve(size_t n) { entries_.reserve(n); }

std::vector<Map::Entry>::const_iterator Map::begin() const { return entries_.begin(); }
std::vector<Map::Entry>::const_iterator Map::end() const { return entries_.end(); }

void Map::ForEachValue(const std::function<void(Value&)>& fn) {
  for (Entry& entry : entries_) fn(entry.value);
}

bool operator==(const Map& a, const Map& b) { return a.entries_ == b.entries_; }

Value Value::Bool(bool b) {
  Value v;
  v.v_ = b;
  return v;
}

Value Value::Uint(uint64_t u) { return Value(Integer{false, u}); }

Value Value::Int(int64_t i) {
  if (i >= 0) return Uint(static_cast<uint64_t>(i));
  // -1 - i, computed without overflowing at INT64_MIN.
  return NegativeInt(static_cast<uint64_t>(-(i + 1)));
}

Value Value::NegativeInt(uint64_t argument) { return Value(Integer{true, argument}); }

std::optional<bool> Value::AsBool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<uint64_t> Value::AsUint() const {
  const Integer* i = AsInteger();
  if (i == nullptr || i->negative) return std::nullopt;
  return i->argument;
}

std::optional<int64_t> Value::AsInt64() const {
  const Integer* i = AsInteger();
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (i == nullptr || i->argument > kMax) return std::nullopt;
  const auto arg = static_cast<int64_t>(i->argument);
  return i->negative ? -1 - arg : arg;
}

}  // namespace quorlet::wire
