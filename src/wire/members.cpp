/*
 * Turns one member of a decoded map into an owned C++ value. Each reader either hands Read a
 * conversion or builds on a reader that does. Read does the lookup and maps both a missing key and
 * an empty conversion to one error, so callers cannot tell the two apart. Texts, byte strings and
 * lists are copied out, so a result does not depend on the map afterwards.
 */
#include "wire/members.h"

#include <optional>

#include "wire/errors.h"

namespace quorlet::wire::internal {
namespace {

// The member converted by `get`, which gives an empty optional for a value
// of the wrong kind.
template <class Get>
auto Read(const Map& m, std::string_view key, Get get)
    -> base::Result<typename decltype(get(std::declval<const Value&>()))::value_type> {
  const Value* v = m.Find(key);
  if (v == nullptr) return base::Fail(kErrInvalidCBOR);
  auto got = get(*v);
  // This tests whether the conversion gave anything, not what it gave: a boolean member holding
  // false, or an integer 0, still succeeds.
  if (!got) return base::Fail(kErrInvalidCBOR);
  return std::move(*got);
}

std::optional<std::string> AsTextCopy(const Value& v) {
  if (const std::string* s = v.AsText()) return *s;
  return std::nullopt;
}

}  // namespace

base::Result<std::string> TextMember(const Map& m, std::string_view key) {
  return Read(m, key, AsTextCopy);
}

base::Result<uint64_t> UintMember(const Map& m, std::string_view key) {
  return Read(m, key, [](const Value& v) { return v.AsUint(); });
}

base::Result<int64_t> Int64Member(const Map& m, std::string_view key) {
  return Read(m, key, [](const Value& v) { return v.AsInt64(); });
}

base::Result<bool> BoolMember(const Map& m, std::string_view key) {
  return Read(m, key, [](const Value& v) { return v.AsBool(); });
}

base::Result<base::Bytes> BytesMember(const Map& m, std::string_view key) {
  // The return type is spelled out because the two returns, a byte string and std::nullopt, would
  // not deduce to one type.
  return Read(m, key, [](const Value& v) -> std::optional<base::Bytes> {
    if (const base::Bytes* b = v.AsBytes()) return *b;
    return std::nullopt;
  });
}

base::Result<base::Bytes> BytesMember(const Map& m, std::string_view key, size_t size) {
  Q_ASSIGN_OR_RETURN(base::Bytes b, BytesMember(m, key));
  if (b.size() != size) return base::Fail(kErrInvalidCBOR);
  return b;
}

// One item that is not text fails the whole list; an empty list gives an empty vector.
base::Result<std::vector<std::string>> TextListMember(const Map& m, std::string_view key) {
  return Read(m, key, [](const Value& v) -> std::optional<std::vector<std::string>> {
    const List* list = v.AsList();
    if (list == nullptr) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const Value& item : *list) {
      auto s = AsTextCopy(item);
      if (!s) return std::nullopt;
      out.push_back(std::move(*s));
    }
    return out;
  });
}

// Items go through AsUint, so a negative one fails the list: [1, -1] gives an error, not [1].
base::Result<std::vector<uint64_t>> UintListMember(const Map& m, std::string_view key) {
  return Read(m, key, [](const Value& v) -> std::optional<std::vector<uint64_t>> {
    const List* list = v.AsList();
    if (list == nullptr) return std::nullopt;
    std::vector<uint64_t> out;
    out.reserve(list->size());
    for (const Value& item : *list) {
      auto u = item.AsUint();
      if (!u) return std::nullopt;
      out.push_back(*u);
    }
    return out;
  });
}

}  // namespace quorlet::wire::internal
