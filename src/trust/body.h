// Entry bodies: the members each kind of trust entry carries.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "trust/entry.h"
#include "trust/raw_json.h"

namespace quorlet::trust {

struct DeviceRec {
  std::string id;
  std::string ed25519;
  std::string name;
  std::string platform;
  std::string added_at;
};

struct NodeRec {
  std::string id;
  std::string ed25519;
  std::string x25519;
  std::string hostname;
  std::string machine_hash;
};

// The parsed body; members that the entry's kind does not carry stay empty.
struct Body {
  DeviceRec root;
  DeviceRec device;
  std::string recovery_pub;
  std::string via;
  std::optional<std::string> cooldown_until;
  std::string device_id;
  std::string reason;
  NodeRec node;
  std::optional<std::string> replaces;
  std::string node_id;
  std::string default_user;
  std::optional<std::string> key_expires_at;
  bool approver = false;
  // Every body member by name: tells whether an optional member (and a
  // null one) was there at all.
  RawMembers members;
};

// The body of an entry by its kind; every failure is kTrustJson. An unknown
// kind is no failure: its body holds only the member map.
base::Result<Body> ParseBody(const Entry& entry);

}  // namespace quorlet::trust
