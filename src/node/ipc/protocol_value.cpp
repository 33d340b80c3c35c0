/*
 * Walks a parsed JSON tree depth first and rebuilds it node by node as wire values, moving
 * finished children into their parent. Texts and object keys pass through the same UTF-8 repair on
 * the way. A failure at any depth ends the whole conversion, so no partial tree reaches the
 * caller.
 */
#include "node/ipc/protocol_value.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "trust/code.h"

namespace quorlet::node::ipc {
namespace {

using nlohmann::ordered_json;
using wire::Value;

std::string ValidText(std::string_view text) {
  if (base::ValidUTF8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    base::Rune r = base::DecodeRune(text);
    // A bad byte becomes U+FFFD, which takes three bytes in UTF-8, so the output can outgrow the
    // reserved size: 61 FF 62 goes from three bytes to five.
    base::AppendRune(out, r.valid ? r.value : 0xFFFD);
    text.remove_prefix(r.size);
  }
  return out;
}

base::Result<Value> ConvertNumbers(const ordered_json& j) {
  switch (j.type()) {
    case ordered_json::value_t::null:
      return Value::Null();
    case ordered_json::value_t::boolean:
      return Value::Bool(j.get<bool>());
    case ordered_json::value_t::number_integer:
      return Value::Int(j.get<int64_t>());
    case ordered_json::value_t::number_unsigned: {
      const auto u = j.get<uint64_t>();
      // Gives a number one form however the parser typed it: 9223372036854775807 becomes a signed
      // Int, while 9223372036854775808 no longer fits and stays Uint.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Value::Int(static_cast<int64_t>(u));
      }
      return Value::Uint(u);
    }
    case ordered_json::value_t::string:
      return Value(ValidText(j.get_ref<const std::string&>()));
    case ordered_json::value_t::array: {
      wire::List list;
      list.reserve(j.size());
      for (const ordered_json& item : j) {
        Q_ASSIGN_OR_RETURN(Value v, ConvertNumbers(item));
        list.push_back(std::move(v));
      }
      return Value(std::move(list));
    }
    case ordered_json::value_t::object: {
      wire::Map map;
      for (const auto& [key, item] : j.items()) {
        Q_ASSIGN_OR_RETURN(Value v, ConvertNumbers(item));
        map.Set(ValidText(key), std::move(v));
      }
      return Value(std::move(map));
    }
    default:  // fractions, binary and discarded values have no place here
      return base::Fail(trust::kTrustState.Err());
  }
}

}  // namespace

base::Result<wire::Value> ProtocolValue(const nlohmann::ordered_json& result) {
  return ConvertNumbers(result);
}

}  // namespace quorlet::node::ipc
