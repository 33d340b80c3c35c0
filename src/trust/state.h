// The verified state of a trust chain: which devices and nodes exist and
// which are active, approvers, key expiries, cooldowns, the recovery key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "trust/body.h"
#include "trust/strict_time.h"

namespace quorlet::trust {

struct Device {
  DeviceRec record;
  bool active = false;
  std::optional<Time> cooldown_until;  // absent: no cooldown

  // Active and out of its cooldown at t (over at that very instant).
  bool CooledAt(Time t) const { return active && (!cooldown_until || t >= *cooldown_until); }

  friend bool operator==(const Device&, const Device&) = default;
};

struct Node {
  NodeRec record;
  bool active = false;
  bool approver = false;
  std::string default_user;
  std::optional<Time> key_expires_at;  // absent: never expires

  // Active with a key that has not expired at t (expired at that instant).
  bool ActiveAt(Time t) const { return active && (!key_expires_at || t < *key_expires_at); }

  friend bool operator==(const Node&, const Node&) = default;
};

// A State is a plain value: copying it is a deep copy.
struct State {
  std::string ws;
  int64_t seq = -1;                                    // -1 while the chain is empty
  std::string head;                                    // hash of the last entry; empty while empty
  Time ts{};                                           // time of the last entry
  std::map<std::string, Device, std::less<>> devices;  // every device ever added
  std::map<std::string, Node, std::less<>> nodes;      // every node ever added
  std::string recovery_pub;
  bool forked = false;  // set when a fork was seen, never cleared

  friend bool operator==(const State&, const State&) = default;
};

}  // namespace quorlet::trust
