/*
 * Turns JSON text into an object and copies single members of it into typed C++ fields. A caller
 * runs ParseObject once and then one ReadMember overload per field; the overloads share Find for
 * the lookup and WrongType for the error text. On absence, null or a type error the output is not
 * written, so a default the caller put there survives.
 */
#include "node/net/json_members.h"

#include <limits>

#include "base/format.h"

namespace quorlet::node::net {
namespace {

using nlohmann::json;

// The member, or nullptr when it is absent or null.
const json* Find(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

base::Error WrongType(const char* name, const char* want) {
  return base::Errorf("member %q is not %s", name, want);
}

}  // namespace

base::Status ReadMember(const json& object, const char* name, std::string& out) {
  const json* v = Find(object, name);
  if (v == nullptr) return base::Ok();
  if (!v->is_string()) return base::Fail(WrongType(name, "a string"));
  out = v->get<std::string>();
  return base::Ok();
}

base::Status ReadMember(const json& object, const char* name, bool& out) {
  const json* v = Find(object, name);
  if (v == nullptr) return base::Ok();
  if (!v->is_boolean()) return base::Fail(WrongType(name, "a boolean"));
  out = v->get<bool>();
  return base::Ok();
}

base::Status ReadMember(const json& object, const char* name, int64_t& out) {
  const json* v = Find(object, name);
  if (v == nullptr) return base::Ok();
  if (v->is_number_unsigned()) {
    // Non-negative tokens arrive as unsigned, so the bound is checked before the cast:
    // 9223372036854775807 passes, 9223372036854775808 is refused instead of turning negative.
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return base::Fail(WrongType(name, "a signed 64-bit integer"));
    }
    out = static_cast<int64_t>(v->get<uint64_t>());
    return base::Ok();
  }
  // Negative integers get past this check; 1.0 or a number too large for 64 bits is held as
  // floating point and refused.
  if (!v->is_number_integer()) return base::Fail(WrongType(name, "a signed 64-bit integer"));
  out = v->get<int64_t>();
  return base::Ok();
}

base::Status ReadMember(const json& object, const char* name, uint64_t& out) {
  const json* v = Find(object, name);
  if (v == nullptr) return base::Ok();
  // nlohmann keeps every non-negative integer token as unsigned.
  if (!v->is_number_unsigned()) return base::Fail(WrongType(name, "an unsigned 64-bit integer"));
  out = v->get<uint64_t>();
  return base::Ok();
}

base::Status ReadMember(const json& object, const char* name, std::vector<std::string>& out) {
  const json* v = Find(object, name);
  if (v == nullptr) return base::Ok();
  if (!v->is_array()) return base::Fail(WrongType(name, "a list of strings"));
  // Filled aside and moved in at the end, so a bad item halfway leaves out untouched.
  std::vector<std::string> items;
  items.reserve(v->size());
  for (const json& item : *v) {
    if (item.is_null()) {
      // A null item keeps its place as an empty string: ["a",null] gives two items.
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      return base::Fail(WrongType(name, "a list of strings"));
    }
  }
  out = std::move(items);
  return base::Ok();
}

base::Result<json> ParseObject(std::string_view text) {
  // The parser takes a NUL between tokens for the end of the text, so
  // whatever follows one would go unread.
  if (text.find('\0') != std::string_view::npos) {
    return base::Fail(base::Error("NUL byte in JSON text"));
  }
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    // The message can quote the text read last, so a caller with secret text has to cut it, as
    // ParseNodeKeys does.
    return base::Fail(base::Error(e.what()));
  }
  // With an empty object each later ReadMember succeeds and leaves its field alone.
  if (value.is_null()) return json::object();
  if (!value.is_object()) return base::Fail(base::Error("top level is not an object"));
  return value;
}

}  // namespace quorlet::node::net
