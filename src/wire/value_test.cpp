/*
 * Pins down how wire values behave: a map holds its members in encoded key order, and a value has
 * one kind, with accessors that give nothing for the wrong kind or range. The map tests build maps
 * by initializer, Set and Append, then read the order back through Keys and probe Find with
 * present and absent keys. The value tests cover integer ranges, equality, and copies, moves and
 * in-place changes of nested values. Each test builds its own data, so none depends on another.
 */
#include "wire/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quorlet::wire {
namespace {

std::vector<std::string> Keys(const Map& m) {
  std::vector<std::string> keys;
  for (const auto& e : m) keys.push_back(e.key);
  return keys;
}

TEST(MapTest, KeepsEncodedKeyOrderShorterFirst) {
  Map m{{"version", Value("v")}, {"t", Value("auth")}, {"sig", Value()},
        {"ts", Value()},         {"nonce", Value()},   {"node_id", Value()},
        {"proto", Value()}};
  // The initializer is out of order, so construction has to sort it: length decides first, then
  // bytes, which puts "nonce" before "proto" at five characters and "node_id" before "version" at
  // seven.
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"t", "ts", "sig", "nonce", "proto", "node_id",
                                               "version"}));
}

TEST(MapTest, SetReplacesAndFindSeesMembers) {
  Map m;
  m.Set("b", Value::Uint(1));
  m.Set("aa", Value::Uint(2));
  m.Set("b", Value::Uint(3));
  EXPECT_EQ(m.size(), 2u);
  // Setting "b" again replaced its value without a second entry. It precedes "aa" because it is
  // shorter, though plain text order would say otherwise.
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"b", "aa"}));
  ASSERT_NE(m.Find("b"), nullptr);
  EXPECT_EQ(m.Find("b")->AsUint(), 3u);
  EXPECT_EQ(m.Find("a"), nullptr);
  EXPECT_FALSE(m.Contains("c"));
}

TEST(MapTest, FindSeesEveryMemberOfMapsSmallAndLarge) {
  for (int size : {0, 1, 2, 8, 9, 17, 300}) {
    Map m;
    // Only even numbers become keys, so each odd key looked up below is a near miss: with size 9
    // the keys run from "k0" to "k16", and "k17" is absent.
    for (int i = 0; i < size; ++i) m.Set("k" + std::to_string(i * 2), Value::Uint(i));
    for (int i = 0; i < size; ++i) {
      const Value* v = m.Find("k" + std::to_string(i * 2));
      ASSERT_NE(v, nullptr) << size << " " << i;
      EXPECT_EQ(v->AsUint(), static_cast<uint64_t>(i));
      EXPECT_EQ(m.Find("k" + std::to_string(i * 2 + 1)), nullptr) << size << " " << i;
    }
    // The empty key sorts before all the stored ones and "k99999", being longer, after them, so
    // both ends of the search are tried.
    EXPECT_EQ(m.Find(""), nullptr);
    EXPECT_EQ(m.Find("k99999"), nullptr);
  }
}

TEST(MapTest, AppendTakesOnlyKeysAfterTheLast) {
  struct Case {
    std::string key;
    bool taken;
  };
  // Each row runs against the keys taken so far. After "c", "aa" is taken because it is longer;
  // after "ab", "z" is refused because it is shorter.
  const Case cases[] = {
      {"b", true},  {"c", true},   {"c", false},  {"a", false}, {"aa", true},
      {"ab", true}, {"z", false},  {"aa", false}, {"", false},  {"abc", true},
  };
  Map m;
  std::vector<std::string> taken;
  for (const Case& c : cases) {
    Value* slot = m.Append(c.key);
    EXPECT_EQ(slot != nullptr, c.taken) << c.key;
    if (slot == nullptr) continue;
    EXPECT_TRUE(slot->IsNull()) << c.key;
    *slot = Value(c.key + "!");
    taken.push_back(c.key);
  }
  // A refused append must add nothing, so the map holds exactly the taken keys.
  EXPECT_EQ(Keys(m), taken);
  ASSERT_NE(m.Find("ab"), nullptr);
  EXPECT_EQ(*m.Find("ab")->AsText(), "ab!");
  // The empty key sorts first, so only an empty map takes it.
  Map empty;
  EXPECT_NE(empty.Append(""), nullptr);
  EXPECT_NE(empty.Append("a"), nullptr);
}

TEST(ValueTest, IntegerAccessorsRespectRanges) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    Value v;
    std::optional<uint64_t> as_uint;
    std::optional<int64_t> as_int64;
  };
  // Both accessors answer from 0 to 2^63 - 1. From 2^63 up only AsUint does, and from -1 down to
  // -2^63 only AsInt64.
  const Case cases[] = {
      {Value::Uint(0), 0, 0},
      {Value::Int(-1), std::nullopt, -1},
      {Value::Int(kMin), std::nullopt, kMin},
      {Value::Int(kMax), uint64_t{kMax}, kMax},
      {Value::Uint(uint64_t{1} << 63), uint64_t{1} << 63, std::nullopt},
      // -2^63 - 1 and -2^64 lie outside the signed 64-bit range.
      {Value::NegativeInt(uint64_t{1} << 63), std::nullopt, std::nullopt},
      {Value::NegativeInt(UINT64_MAX), std::nullopt, std::nullopt},
      {Value("1"), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.AsUint(), c.as_uint);
    EXPECT_EQ(c.v.AsInt64(), c.as_int64);
  }
  // A negative number n is held as the argument -1 - n, so -2^63 has the argument 2^63 - 1.
  EXPECT_EQ(Value::Int(kMin).AsInteger()->argument, uint64_t{kMax});
}

TEST(ValueTest, KindsAndEquality) {
  EXPECT_TRUE(Value().IsNull());
  EXPECT_EQ(Value::Bool(true).AsBool(), true);
  EXPECT_TRUE(Value(base::Bytes{}).IsBytes());
  EXPECT_TRUE(Value(List{}).IsList());
  EXPECT_TRUE(Value(Map{}).IsMap());
  // Kind is part of equality: the same single byte differs as bytes and as text.
  EXPECT_NE(Value(base::Bytes{'a'}), Value("a"));
  EXPECT_NE(Value::Uint(1), Value::Bool(true));
  EXPECT_EQ(Value(List{Value::Uint(1), Value(Map{{"a", Value()}})}),
            Value(List{Value::Uint(1), Value(Map{{"a", Value()}})}));
  EXPECT_NE(Value(Map{{"a", Value()}}), Value(Map{{"a", Value::Bool(false)}}));
}

// Copies are deep and independent; a value can take one of its own
// members, by copy or by move, and Emplace changes the kind in place.
TEST(ValueTest, CopyMoveAndAssignmentKeepEveryKindIntact) {
  const Value tree(Map{{"b", Value(base::Bytes{1, 2})},
                       {"l", Value(List{Value("x"), Value::Int(-3)})},
                       {"t", Value(std::string(40, 'y'))}});
  Value copy = tree;
  copy.AsMap()->Find("l")->AsList()->push_back(Value::Bool(true));
  // A list shared with the copy would show three items here.
  EXPECT_EQ(tree.AsMap()->Find("l")->AsList()->size(), 2u);
  EXPECT_NE(copy, tree);

  Value moved = std::move(copy);
  EXPECT_EQ(moved.AsMap()->Find("l")->AsList()->size(), 3u);
  copy = tree;  // a moved-from value can be assigned again
  EXPECT_EQ(copy, tree);

  Value parent = tree;
  // The source lives inside the map that the assignment replaces, so its content has to be taken
  // before the old map is destroyed.
  parent = *parent.AsMap()->Find("l");  // copy of its own member
  EXPECT_EQ(parent, *tree.AsMap()->Find("l"));
  parent = std::move((*parent.AsList())[0]);  // move of its own member
  EXPECT_EQ(parent, Value("x"));
  const Value& same = parent;
  parent = same;
  EXPECT_EQ(parent, Value("x"));

  Value v = tree;
  // True marks the number negative and 7 is its argument: -1 - 7 = -8.
  v.Emplace<Integer>(true, 7);
  EXPECT_EQ(v.AsInt64(), -8);
  EXPECT_EQ(v.AsMap(), nullptr);
  v.Emplace<std::string>("back to text");
  EXPECT_EQ(*v.AsText(), "back to text");
  EXPECT_FALSE(v.IsInteger());
}

}  // namespace
}  // namespace quorlet::wire
