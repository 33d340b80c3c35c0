/*
 * Reads the host through a provider into plain facts, then lays these out with the node's flags as
 * one JSON record. The two steps are apart so that the slow readings need no knowledge of the
 * service's state.
 */
#include "node/exec/node_info.h"

#include "version/version.h"

namespace quorlet::node::exec {

using Json = nlohmann::ordered_json;

HostFacts ReadHostFacts(SystemInfoProvider& provider) {
  HostFacts host;
  host.hostname = provider.Hostname().value_or("");
  host.kernel = provider.Kernel().value_or("");
  // Model and core count come from one reading, so a failure leaves both at their defaults, an
  // empty text and 0.
  if (auto cpu = provider.CPU()) {
    host.cpu_model = cpu->model;
    host.cpu_cores = cpu->count;
  }
  host.mem_total = provider.Memory().value_or(0);
  host.disks = provider.Disks().value_or(std::vector<DiskInfo>{});
  host.uptime = provider.Uptime().value_or(0);
  host.os = provider.OS();
  return host;
}

Json NodeInfoResult(const HostFacts& host, const NodeFlags& flags) {
  // Starts as an explicit array so that a host without disks gives [] and not null.
  Json disks = Json::array();
  for (const auto& disk : host.disks) {
    disks.push_back(Json{{"mount", disk.mount}, {"total", disk.total}, {"used", disk.used}});
  }
  // The ordered JSON type keeps members in the order of insertion, so moving an assignment changes
  // the output.
  Json result;
  result["hostname"] = host.hostname;
  result["os"] = host.os;
  result["kernel"] = host.kernel;
  result["cpu_model"] = host.cpu_model;
  result["cpu_cores"] = host.cpu_cores;
  result["mem_total"] = host.mem_total;
  result["disks"] = std::move(disks);
  // The member is present even when no address is known, and is then null.
  result["public_ip"] = flags.public_ip ? Json(*flags.public_ip) : Json(nullptr);
  result["uptime"] = host.uptime;
  result["version"] = std::string(version::ReleaseVersion());
  result["clock_skew_ms"] = flags.clock_skew_ms;
  result["restricted"] = flags.restricted;
  result["forked"] = flags.forked;
  return result;
}

}  // namespace quorlet::node::exec
