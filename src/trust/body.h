// Entry bodies: the members each kind of trust entry carries.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "trust/entry.h"

namespace quorlet::trust {

struct DeviceRec {
  std::string id;
  std::string ed25519;
  std::string name;
  std::string platform;
  std::string added_at;

  friend bool operator==(const DeviceRec&, const DeviceRec&) = default;
};

struct NodeRec {
  std::string id;
  std::string ed25519;
  std::string x25519;
  std::string hostname;
  std::string machine_hash;

  friend bool operator==(const NodeRec&, const NodeRec&) = default;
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
  // Whether a "set_node" body carries these members at all (a null expiry
  // removes the expiry; an absent one leaves it).
  bool sets_default_user = false;
  bool sets_key_expires_at = false;
};

// The body of an entry by its kind; every failure is kTrustJson. An unknown
// kind is no failure: its body stays empty.
base::Result<Body> ParseBody(const Entry& entry);

}  // namespace quorlet::trust
