/*
 * Checks a decoded open message and builds a TermOpen from it, or gives nothing when a required
 * part fails. The size is read first, then the optional user, then the command. A command has to
 * pass JsonSafe before ToJSON turns it into a JSON tree, which is dumped to text and then zeroed,
 * as is the text once the Secret is made.
 */
#include "node/net/sessions/term_open.h"

#include <nlohmann/json.hpp>

#include "base/zero.h"

namespace quorlet::node::net {
namespace {

// Only for values JsonSafe accepted. nlohmann::json keeps object members
// sorted bytewise by name.
nlohmann::json ToJSON(const wire::Value& value) {
  switch (value.kind()) {
    case wire::Value::Kind::kBool:
      return *value.AsBool();
    case wire::Value::Kind::kInteger:
      // Unsigned is tried first because values above INT64_MAX have no signed form; negative ones
      // fall through to the next line.
      if (std::optional<uint64_t> u = value.AsUint()) return *u;
      return *value.AsInt64();
    case wire::Value::Kind::kText:
      return *value.AsText();
    case wire::Value::Kind::kList: {
      nlohmann::json list = nlohmann::json::array();
      for (const wire::Value& item : *value.AsList()) list.push_back(ToJSON(item));
      return list;
    }
    case wire::Value::Kind::kMap: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& entry : *value.AsMap()) object[entry.key] = ToJSON(entry.value);
      return object;
    }
    default:
      // Null ends up here; JsonSafe has refused the other remaining kinds.
      return nullptr;
  }
}

// The command is a signed object: its working copies go as zeros.
void Wipe(nlohmann::json& json) {
  if (json.is_string()) {
    base::SecureZero(json.get_ref<std::string&>());
    return;
  }
  if (json.is_structured()) {
    // By reference, since zeroing copies would leave the tree's own strings as they were.
    for (nlohmann::json& item : json) Wipe(item);
  }
}

}  // namespace

std::optional<uint16_t> TermDimension(const wire::Map& data, std::string_view key) {
  const wire::Value* v = data.Find(key);
  if (v == nullptr) return std::nullopt;
  std::optional<uint64_t> n = v->AsUint();
  // Checked before the cast, which would turn 65536 into 0.
  if (!n || *n < 1 || *n > 65535) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

bool JsonSafe(const wire::Value& value, int depth) {
  // The outermost value has depth 0. An integer inside sixteen lists sits at depth 16 and passes;
  // a seventeenth list puts it at 17. The limit also bounds the recursion in ToJSON.
  if (depth > kMaxJsonDepth) return false;
  switch (value.kind()) {
    case wire::Value::Kind::kNull:
    case wire::Value::Kind::kBool:
    case wire::Value::Kind::kText:
      return true;
    case wire::Value::Kind::kInteger:
      return value.AsUint() || value.AsInt64();
    case wire::Value::Kind::kMap:
      for (const auto& entry : *value.AsMap()) {
        if (!JsonSafe(entry.value, depth + 1)) return false;
      }
      return true;
    case wire::Value::Kind::kList:
      for (const wire::Value& item : *value.AsList()) {
        if (!JsonSafe(item, depth + 1)) return false;
      }
      return true;
    default:
      return false;
  }
}

std::optional<std::string> CommandJSON(const wire::Value& value) {
  if (!value.IsMap() || !JsonSafe(value, 0)) return std::nullopt;
  nlohmann::json json = ToJSON(value);
  std::optional<std::string> text;
  try {
    // dump throws on text that is not valid UTF-8. The result then stays empty, and the tree is
    // still wiped below.
    text = json.dump();
  } catch (const nlohmann::json::exception&) {
  }
  Wipe(json);
  return text;
}

std::optional<TermOpen> ParseTermOpen(const wire::Value& data) {
  const wire::Map* map = data.AsMap();
  if (map == nullptr) return std::nullopt;
  TermOpen open;
  std::optional<uint16_t> cols = TermDimension(*map, "cols");
  std::optional<uint16_t> rows = TermDimension(*map, "rows");
  if (!cols || !rows) return std::nullopt;
  open.cols = *cols;
  open.rows = *rows;
  // A user that is missing or not text stays unset and does not fail the open, unlike a bad "cmd".
  if (const wire::Value* user = map->Find("user"); user != nullptr && user->IsText()) {
    open.user = *user->AsText();
  }
  if (const wire::Value* cmd = map->Find("cmd"); cmd != nullptr) {
    std::optional<std::string> text = CommandJSON(*cmd);
    if (!text) return std::nullopt;
    open.command = secret::Secret(*text);
    base::SecureZero(*text);
  }
  return open;
}

}  // namespace quorlet::node::net
