// "node.info": the host's facts, the release version and the node's trust
// and network flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "node/exec/system_info.h"

namespace quorlet::node::exec {

// What the provider gave; a failed reading leaves its zero value.
struct HostFacts {
  std::string hostname;
  std::string os;
  std::string kernel;
  std::string cpu_model;
  int cpu_cores = 0;
  uint64_t mem_total = 0;
  std::vector<DiskInfo> disks;
  uint64_t uptime = 0;
};

// What the service knows of the node.
struct NodeFlags {
  std::optional<std::string> public_ip;
  int64_t clock_skew_ms = 0;
  bool restricted = false;
  bool forked = false;
};

// Every reading of the provider; errors are ignored.
HostFacts ReadHostFacts(SystemInfoProvider& provider);

// The result record, members in their fixed order.
nlohmann::ordered_json NodeInfoResult(const HostFacts& host, const NodeFlags& flags);

}  // namespace quorlet::node::exec
