/*
 * Builds signed trust lines for tests in three steps: Draft wraps a body in the envelope of the
 * next entry, Seal signs it and turns it into text, and Accept records that text and moves the
 * head. Append runs the three in that order, and the methods named after entry kinds choose a body
 * and hand it over. Sequence number and previous hash both come from accepted lines, so a line
 * that is sealed but not accepted leaves the next draft as it was. No trust rule is checked here,
 * which lets a test build an entry that validation must refuse.
 */
#include "trust/testing/chain_builder.h"

#include <cstdlib>
#include <iostream>

#include "base/time.h"
#include "trust/entry.h"

namespace quorlet::trust::testing {

By ByDevice(const TestKey& key) { return By{"device", key.device_id, key}; }
By ByNode(const TestKey& key) { return By{"node", key.node_id, key}; }
By ByRecovery(const TestKey& key) { return By{"recovery", "recovery", key}; }

std::string TimeText(base::WallTime t) { return base::FormatRFC3339Seconds(t); }

// Id and key are taken from the same TestKey, so the record passes the id check until a test
// changes one of the two.
Json DeviceRecord(const TestKey& key, base::WallTime added_at, std::string_view name) {
  return Json{{"id", key.device_id},
              {"ed25519", key.pub},
              {"name", name},
              {"platform", "linux"},
              {"added_at", TimeText(added_at)}};
}

Json NodeRecord(const TestKey& key, std::string_view hostname) {
  return Json{{"id", key.node_id},
              {"ed25519", key.pub},
              {"x25519", key.x25519_pub},
              {"hostname", hostname},
              {"machine_hash", "mh_" + key.node_id}};
}

Json GenesisBody(const TestKey& root, const TestKey& recovery, base::WallTime t) {
  return Json{{"root_device", DeviceRecord(root, t, "root")}, {"recovery_pub", recovery.pub}};
}

Json AddDeviceBody(std::string_view via, const TestKey& device, base::WallTime t) {
  // Validation wants exactly one day after the entry time: an entry at 03:04:05 on 2 January
  // carries 03:04:05 on 3 January. Recovery gets a cooldown just as a device does.
  Json cooldown = via == "node" ? Json(nullptr) : Json(TimeText(t + std::chrono::hours(24)));
  return Json{{"device", DeviceRecord(device, t)}, {"via", via}, {"cooldown_until", cooldown}};
}

Json RevokeDeviceBody(const TestKey& device, std::string_view reason) {
  return Json{{"device_id", device.device_id}, {"reason", reason}};
}

Json AddNodeBody(const TestKey& node, base::WallTime t, std::optional<std::string> replaces,
                 std::string_view default_user) {
  // 24 * 180 hours are 15552000 seconds, the very lifetime that validation compares with, so `t`
  // must equal the entry's ts.
  return Json{{"node", NodeRecord(node)},
              {"replaces", replaces ? Json(*replaces) : Json(nullptr)},
              {"default_user", default_user},
              {"key_expires_at", TimeText(t + std::chrono::hours(24 * 180))}};
}

Json SetNodeBody(const TestKey& node, Json changes) {
  Json body{{"node_id", node.node_id}};
  // A null value is copied as a present member, which removes a key expiry, while a member left
  // out keeps it.
  for (auto& [name, value] : changes.items()) body[name] = value;
  return body;
}

Json RemoveNodeBody(const TestKey& node) { return Json{{"node_id", node.node_id}}; }

Json SetApproverBody(const TestKey& node, bool approver) {
  return Json{{"node_id", node.node_id}, {"approver", approver}};
}

Json RotateRecoveryBody(const TestKey& recovery) { return Json{{"recovery_pub", recovery.pub}}; }

// Now() is held in whole seconds because ts has no room for a fraction; both would otherwise name
// different instants.
ChainBuilder::ChainBuilder(std::string workspace, base::WallTime start)
    : workspace_(std::move(workspace)),
      now_(std::chrono::time_point_cast<std::chrono::seconds>(start)) {}

std::string ChainBuilder::File() const {
  std::string file;
  for (const auto& line : lines_) file += line + "\n";
  return file;
}

Json ChainBuilder::Draft(std::string_view kind, Json body, const By& by) const {
  // Before the first accepted line seq is 0 and prev is null, as a genesis needs; after three
  // lines seq is 3 and prev is the hash of the third.
  return Json{{"v", 1},
              {"ws", workspace_},
              {"seq", NextSeq()},
              {"prev", head_.empty() ? Json(nullptr) : Json(head_)},
              {"ts", TimeText(now_)},
              {"kind", kind},
              {"body", std::move(body)},
              {"signer", Json{{"type", by.type}, {"id", by.id}}}};
}

std::string ChainBuilder::Seal(Json draft, const TestKey& key) {
  // The signature covers the entry without "sig", so one left from an earlier sealing has to go
  // before the dump.
  draft.erase("sig");
  std::string signature = key.Sign(kEntryDomain, draft.dump());
  draft["sig"] = signature;
  return draft.dump();
}

void ChainBuilder::Accept(const std::string& line) {
  // Without a hash the next entry would have nothing to link to, so the test run ends here.
  auto hash = Hash(line);
  if (!hash) {
    std::cerr << "chain builder: unparsable line: " << line << "\n";
    std::abort();
  }
  head_ = *hash;
  lines_.push_back(line);
}

std::string ChainBuilder::Append(std::string_view kind, Json body, const By& by) {
  // by.key signs while by.type and by.id merely fill the signer member, so a By put together by
  // hand can claim to be someone else.
  std::string line = Seal(Draft(kind, std::move(body), by), by.key);
  Accept(line);
  return line;
}

std::string ChainBuilder::Genesis(const TestKey& root, const TestKey& recovery) {
  return Append("genesis", GenesisBody(root, recovery, now_), ByDevice(root));
}

std::string ChainBuilder::AddDevice(const By& by, const TestKey& device) {
  // Passing by.type as via meets the rule that via equals the signer's type, and now_ is also the
  // ts that Draft writes, so the cooldown fits.
  return Append("add_device", AddDeviceBody(by.type, device, now_), by);
}

std::string ChainBuilder::RevokeDevice(const By& by, const TestKey& device) {
  return Append("revoke_device", RevokeDeviceBody(device), by);
}

std::string ChainBuilder::AddNode(const By& by, const TestKey& node,
                                  std::optional<std::string> replaces) {
  return Append("add_node", AddNodeBody(node, now_, std::move(replaces)), by);
}

std::string ChainBuilder::SetNode(const By& by, const TestKey& node, Json changes) {
  return Append("set_node", SetNodeBody(node, std::move(changes)), by);
}

std::string ChainBuilder::RemoveNode(const By& by, const TestKey& node) {
  return Append("remove_node", RemoveNodeBody(node), by);
}

std::string ChainBuilder::SetApprover(const By& by, const TestKey& node, bool approver) {
  return Append("set_approver", SetApproverBody(node, approver), by);
}

std::string ChainBuilder::RotateRecovery(const By& by, const TestKey& recovery) {
  return Append("rotate_recovery", RotateRecoveryBody(recovery), by);
}

}  // namespace quorlet::trust::testing
