/*
 * Turns the raw JSON body of a trust entry into typed fields chosen by the entry's kind. ParseBody
 * splits the object once, and a MemberReader then pulls out members by name. A failed read returns
 * an empty value and sets a flag instead of stopping, so each branch reads straight through and
 * the flag is tested once at the end. Nested records get a reader of their own, whose flag is
 * merged into the outer one.
 */
#include "trust/body.h"

#include "sig/jcs/raw_members.h"
#include "trust/code.h"

namespace quorlet::trust {
namespace {

using sig::jcs::DecodeString;
using sig::jcs::IsRawBool;
using sig::jcs::IsRawNull;
using sig::jcs::IsRawObject;
using sig::jcs::RawMembers;
using sig::jcs::SplitObject;

// Reads typed members out of a member map; any missing member or wrong
// type marks the whole read failed.
class MemberReader {
 public:
  // Keeps a reference, so the map must outlive the reader.
  explicit MemberReader(const RawMembers& members) : members_(members) {}

  bool ok() const { return ok_; }
  // Asks without marking a failure, which makes it the way to test for optional members.
  bool Has(std::string_view name) const { return members_.Contains(name); }

  std::string String(std::string_view name) {
    const std::string_view* raw = Raw(name);
    if (raw == nullptr) return {};
    return Text(*raw);
  }

  // The member must be present: null gives nullopt and is fine, but absence gives nullopt and
  // fails the read.
  std::optional<std::string> StringOrNull(std::string_view name) {
    const std::string_view* raw = Raw(name);
    if (raw == nullptr || IsRawNull(*raw)) return std::nullopt;
    return Text(*raw);
  }

  bool Bool(std::string_view name) {
    const std::string_view* raw = Raw(name);
    if (raw == nullptr) return false;
    // A value such as 1 or "true" in quotes fails the read, and the false returned with it carries
    // no meaning.
    if (!IsRawBool(*raw)) ok_ = false;
    return *raw == "true";
  }

  DeviceRec Device(std::string_view name) {
    // The inner reader refers to this reader's nested_, so it must be finished before the next
    // Device or Node call overwrites that map.
    MemberReader rec(Object(name));
    DeviceRec out{rec.String("id"), rec.String("ed25519"), rec.String("name"),
                  rec.String("platform"), rec.String("added_at")};
    // The inner flag is separate; without this merge a record lacking its "id" would pass.
    ok_ = ok_ && rec.ok();
    return out;
  }

  NodeRec Node(std::string_view name) {
    MemberReader rec(Object(name));
    NodeRec out{rec.String("id"), rec.String("ed25519"), rec.String("x25519"),
                rec.String("hostname"), rec.String("machine_hash")};
    ok_ = ok_ && rec.ok();
    return out;
  }

 private:
  const std::string_view* Raw(std::string_view name) {
    const std::string_view* raw = members_.Find(name);
    if (raw == nullptr) ok_ = false;
    return raw;
  }

  std::string Text(std::string_view raw) {
    auto text = DecodeString(raw);
    if (!text) {
      ok_ = false;
      return {};
    }
    return std::move(*text);
  }

  // The members of a record; an empty map (failing every read) when the
  // member is missing or no object.
  const RawMembers& Object(std::string_view name) {
    const std::string_view* raw = Raw(name);
    if (raw != nullptr && IsRawObject(*raw)) {
      if (auto members = SplitObject(*raw)) return nested_ = std::move(*members);
    }
    ok_ = false;
    // Clears what an earlier record left, so that its members can't be read as those of this one.
    nested_ = RawMembers();
    return nested_;
  }

  const RawMembers& members_;
  RawMembers nested_;
  bool ok_ = true;
};

}  // namespace

base::Result<Body> ParseBody(const Entry& entry) {
  if (!IsRawObject(entry.body)) return base::Fail(kTrustJson);
  auto members = SplitObject(entry.body);
  if (!members) return base::Fail(kTrustJson);
  Body body;
  MemberReader r(*members);
  const std::string& kind = entry.kind;
  if (kind == "genesis") {
    body.root = r.Device("root_device");
    body.recovery_pub = r.String("recovery_pub");
  } else if (kind == "add_device") {
    body.device = r.Device("device");
    body.via = r.String("via");
    body.cooldown_until = r.StringOrNull("cooldown_until");
  } else if (kind == "revoke_device") {
    body.device_id = r.String("device_id");
    body.reason = r.String("reason");
  } else if (kind == "add_node") {
    body.node = r.Node("node");
    body.replaces = r.StringOrNull("replaces");
    body.default_user = r.String("default_user");
    body.key_expires_at = r.StringOrNull("key_expires_at");
  } else if (kind == "set_node") {
    body.node_id = r.String("node_id");
    // For {"node_id":"n","key_expires_at":null} the expiry flag is true and the value nullopt,
    // while default_user stays untouched with its flag false.
    body.sets_default_user = r.Has("default_user");
    body.sets_key_expires_at = r.Has("key_expires_at");
    if (body.sets_default_user) body.default_user = r.String("default_user");
    if (body.sets_key_expires_at) body.key_expires_at = r.StringOrNull("key_expires_at");
  } else if (kind == "remove_node") {
    body.node_id = r.String("node_id");
  } else if (kind == "set_approver") {
    body.node_id = r.String("node_id");
    body.approver = r.Bool("approver");
  } else if (kind == "rotate_recovery") {
    body.recovery_pub = r.String("recovery_pub");
  }
  // The partly filled body is dropped here. A kind with no branch above reads nothing, so its flag
  // is still good.
  if (!r.ok()) return base::Fail(kTrustJson);
  return body;
}

}  // namespace quorlet::trust
