/*
 * Reads typed values out of raw JSON text on demand, without building a tree. FirstValue cuts one
 * value out of a body, Read splits an object into its members, and the getters find a member by
 * name and decode it. An absent or null member leaves the caller's value as it was, except that
 * Raw copies a null; defaults set beforehand therefore survive. Members are held as views, while
 * the strings handed out through the getters are copies.
 */
#include "cmd/quorlet/console/answer_json.h"

#include "base/format.h"
#include "base/utf8.h"

namespace quorlet::cmd::console {
namespace {

using sig::jcs::IsRawNull;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether a member name stands for `field` (lower-case ASCII) without
// regard to case: letters fold to lower case, and the two characters
// outside ASCII whose folded form is an ASCII letter, KELVIN SIGN and LONG
// S, stand for "k" and "s".
bool SameName(std::string_view name, std::string_view field) {
  // f counts bytes of field and i bytes of name. They can drift apart, since KELVIN SIGN takes
  // three bytes in name but matches the single "k" in field.
  size_t f = 0;
  for (size_t i = 0; i < name.size(); ++f) {
    // The name is longer than the field: "ids" against "id" stops here with f at 2.
    if (f == field.size()) return false;
    const base::Rune r = base::DecodeRune(name.substr(i));
    char32_t c = r.value;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == 0x212A) c = 'k';
    if (c == 0x017F) c = 's';
    // Malformed UTF-8 matches nothing, so a broken name is treated as an unknown member.
    if (!r.valid || c != static_cast<unsigned char>(field[f])) return false;
    i += r.size;
  }
  // Rejects a name that is only a prefix: "i" against "id" ends with f at 1.
  return f == field.size();
}

// The message names the member and the wanted kind but not the value, which may be a token or a
// poll secret.
base::Error NotA(std::string_view name, std::string_view kind) {
  return base::Errorf("json: member %q is not %s", name, kind);
}

base::Status ReadText(std::string_view name, std::string_view raw, std::string& out) {
  // Matters for list elements, as Find has already filtered out null members: the element's text
  // stays as the caller made it.
  if (IsRawNull(raw)) return base::Ok();
  std::optional<std::string> text = sig::jcs::DecodeString(raw);
  if (!text) return base::Fail(NotA(name, "a UTF-8 string"));
  out = std::move(*text);
  return base::Ok();
}

}  // namespace

base::Result<std::string_view> FirstValue(std::string_view body) {
  size_t start = 0;
  while (start < body.size() && IsSpace(body[start])) ++start;
  if (start == body.size()) return base::Fail(base::Error("json: empty answer"));
  // SkipValue moves end past the value. For two blanks followed by {"a":1} and more text, start is
  // 2 and end becomes 9, so the view has 7 bytes.
  size_t end = start;
  if (!sig::jcs::SkipValue(body, end)) {
    return base::Fail(base::Error("json: malformed or cut-off answer"));
  }
  return body.substr(start, end - start);
}

base::Result<std::vector<std::string_view>> ReadArray(std::string_view raw) {
  if (IsRawNull(raw)) return std::vector<std::string_view>{};
  std::optional<std::vector<std::string_view>> elements = sig::jcs::ReadElements(raw);
  if (!elements) return base::Fail(base::Error("json: value is not a list"));
  return std::move(*elements);
}

base::Result<AnswerObject> AnswerObject::Read(std::string_view raw) {
  AnswerObject object;
  if (IsRawNull(raw)) return object;
  std::optional<std::vector<sig::jcs::RawMember>> members = sig::jcs::ReadMembers(raw);
  if (!members) return base::Fail(base::Error("json: value is not an object"));
  object.members_ = std::move(*members);
  return object;
}

// Searches from the back so that the last duplicate wins, and stops at it even when it is null:
// {"id":"a","ID":null} reads as absent, not as "a". The pointer refers into members_ and is valid
// only as long as this object.
const std::string_view* AnswerObject::Find(std::string_view name) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (SameName(it->name, name)) return IsRawNull(it->raw) ? nullptr : &it->raw;
  }
  return nullptr;
}

base::Status AnswerObject::Text(std::string_view name, std::string& out) const {
  const std::string_view* raw = Find(name);
  return raw == nullptr ? base::Ok() : ReadText(name, *raw, out);
}

base::Status AnswerObject::Integer(std::string_view name, int64_t& out) const {
  const std::string_view* raw = Find(name);
  if (raw == nullptr) return base::Ok();
  // Stays empty for anything but an integer, so the check below catches it before out is touched.
  std::optional<int64_t> value;
  if (sig::jcs::IsRawInteger(*raw)) value = sig::jcs::DecodeInteger(*raw);
  if (!value) return base::Fail(NotA(name, "a 64-bit integer"));
  out = *value;
  return base::Ok();
}

base::Status AnswerObject::Bool(std::string_view name, bool& out) const {
  const std::string_view* raw = Find(name);
  if (raw == nullptr) return base::Ok();
  if (!sig::jcs::IsRawBool(*raw)) return base::Fail(NotA(name, "a boolean"));
  // The check above leaves only two possible texts, so comparing with one of them is enough.
  out = *raw == "true";
  return base::Ok();
}

base::Status AnswerObject::Texts(std::string_view name, std::vector<std::string>& out) const {
  const std::string_view* raw = Find(name);
  if (raw == nullptr) return base::Ok();
  auto elements = ReadArray(*raw);
  if (!elements) return base::Fail(NotA(name, "a list"));
  // Filled aside and moved at the end: a bad third element fails the call without leaving two new
  // texts in out.
  std::vector<std::string> texts(elements->size());
  for (size_t i = 0; i < texts.size(); ++i) Q_TRY(ReadText(name, (*elements)[i], texts[i]));
  out = std::move(texts);
  return base::Ok();
}

// Lets the caller tell an absent member, which leaves out unset, from one that holds an empty
// string.
base::Status AnswerObject::OptionalText(std::string_view name,
                                        std::optional<std::string>& out) const {
  const std::string_view* raw = Find(name);
  if (raw == nullptr) return base::Ok();
  std::string text;
  Q_TRY(ReadText(name, *raw, text));
  out = std::move(text);
  return base::Ok();
}

void AnswerObject::Raw(std::string_view name, std::string& out) const {
  // Searches on its own because Find turns a null into nullptr, which would lose the difference
  // between null and absent.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (SameName(it->name, name)) {
      out = std::string(it->raw);
      return;
    }
  }
}

base::Status AnswerObject::RawList(std::string_view name, std::vector<std::string>& out) const {
  const std::string_view* raw = Find(name);
  if (raw == nullptr) return base::Ok();
  auto elements = ReadArray(*raw);
  if (!elements) return base::Fail(NotA(name, "a list"));
  // Builds a string from each view, so the list no longer depends on the body.
  out.assign(elements->begin(), elements->end());
  return base::Ok();
}

base::Result<AnswerObject> AnswerObject::Object(std::string_view name) const {
  const std::string_view* raw = Find(name);
  if (raw == nullptr) return AnswerObject{};
  auto object = Read(*raw);
  // Replaces Read's general error with one that names the member.
  if (!object) return base::Fail(NotA(name, "an object"));
  return object;
}

base::Result<std::vector<AnswerObject>> AnswerObject::Objects(std::string_view name) const {
  const std::string_view* raw = Find(name);
  if (raw == nullptr) return std::vector<AnswerObject>{};
  auto elements = ReadArray(*raw);
  if (!elements) return base::Fail(NotA(name, "a list"));
  std::vector<AnswerObject> objects;
  objects.reserve(elements->size());
  // One entry per element, null ones included, so indexes agree with the list; a single element of
  // another type fails the whole call.
  for (std::string_view element : *elements) {
    auto object = Read(element);
    if (!object) return base::Fail(NotA(name, "a list of objects"));
    objects.push_back(std::move(*object));
  }
  return objects;
}

}  // namespace quorlet::cmd::console
