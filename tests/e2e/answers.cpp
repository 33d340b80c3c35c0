/*
 * Reads answers out of decoded wire values for the scenarios. TextOf, FlagOf and ResultOf go
 * through Member, which accepts a value that is no map, so an answer of the wrong shape gives an
 * empty result. ResultOf adds test expectations on the message around the result, and ToJson makes
 * a value printable for their failure text.
 */
#include "tests/e2e/answers.h"

#include <gtest/gtest.h>

namespace quorlet::e2e {

const wire::Value* Member(const wire::Value& value, std::string_view key) {
  const wire::Map* map = value.AsMap();
  return map == nullptr ? nullptr : map->Find(key);
}

std::string TextOf(const wire::Value& value, std::string_view key) {
  const wire::Value* member = Member(value, key);
  return member != nullptr && member->IsText() ? *member->AsText() : "";
}

std::optional<bool> FlagOf(const wire::Value& value, std::string_view key) {
  const wire::Value* member = Member(value, key);
  return member == nullptr ? std::nullopt : member->AsBool();
}

const wire::Value* ResultOf(const wire::TransportMessage& res, uint64_t id) {
  // These expectations record a failure but do not return, so the caller still gets "r" if there
  // is one.
  EXPECT_EQ(res.channel, 0u);
  EXPECT_EQ(res.type, "res");
  const wire::Value* answered = Member(res.data, "id");
  // The comparison also fails when "id" is no unsigned integer, as AsUint is then empty.
  EXPECT_TRUE(answered != nullptr && answered->AsUint() == id) << "answer to another request";
  EXPECT_EQ(FlagOf(res.data, "ok"), true) << "failed: " << ToJson(res.data).dump();
  return Member(res.data, "r");
}

nlohmann::json ToJson(const wire::Value& value) {
  using Json = nlohmann::json;
  switch (value.kind()) {
    case wire::Value::Kind::kNull:
      return nullptr;
    case wire::Value::Kind::kBool:
      return *value.AsBool();
    case wire::Value::Kind::kInteger:
      // Signed is tried first; numbers from 2^63 up go out unsigned. Below -2^63 neither accessor
      // answers and the result is 0.
      if (std::optional<int64_t> n = value.AsInt64()) return *n;
      return value.AsUint().value_or(0);
    case wire::Value::Kind::kBytes:
      return Json::binary(*value.AsBytes());
    case wire::Value::Kind::kText:
      return *value.AsText();
    case wire::Value::Kind::kList: {
      Json out = Json::array();
      for (const wire::Value& item : *value.AsList()) out.push_back(ToJson(item));
      return out;
    }
    case wire::Value::Kind::kMap: {
      Json out = Json::object();
      for (const auto& entry : *value.AsMap()) out[entry.key] = ToJson(entry.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace quorlet::e2e
