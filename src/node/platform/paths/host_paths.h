// The host's fixed paths: the node's state under /var/lib/quorlet, the
// exec socket's runtime directory, the command line's configuration, the
// systemd units and the installed executable. Every component takes them
// from here; a test host places them under its root with ResolveUnder.
#pragma once

#include <string_view>

namespace quorlet::node::platform {

// The node's state directory: the node key and each daemon's directory.
inline constexpr std::string_view kStateDir = "/var/lib/quorlet";
inline constexpr std::string_view kNodeKeyPath = "/var/lib/quorlet/node.key";
inline constexpr std::string_view kNetDir = "/var/lib/quorlet/net";
inline constexpr std::string_view kNetStatePath = "/var/lib/quorlet/net/state.json";
inline constexpr std::string_view kNetTrustPath = "/var/lib/quorlet/net/trust.jsonl";
inline constexpr std::string_view kExecDir = "/var/lib/quorlet/exec";
inline constexpr std::string_view kExecSettingsPath = "/var/lib/quorlet/exec/settings.json";
inline constexpr std::string_view kExecTrustPath = "/var/lib/quorlet/exec/trust.jsonl";
// The install ledger: what installations created, for removal.
inline constexpr std::string_view kLedgerPath = "/var/lib/quorlet/exec/created.json";
inline constexpr std::string_view kAuditDir = "/var/lib/quorlet/exec/audit";
inline constexpr std::string_view kMetricsDir = "/var/lib/quorlet/exec/metrics";

// The runtime directory that the exec unit creates, and the exec socket in it.
inline constexpr std::string_view kRuntimeDir = "/run/quorlet";
inline constexpr std::string_view kSocketName = "exec.sock";
inline constexpr std::string_view kSocketPath = "/run/quorlet/exec.sock";

// The command line's configuration.
inline constexpr std::string_view kConfigDir = "/etc/quorlet";
inline constexpr std::string_view kConfigPath = "/etc/quorlet/config.json";

// The units of both daemons and the directory their files go to.
inline constexpr std::string_view kUnitDir = "/etc/systemd/system";
inline constexpr std::string_view kExecUnit = "quorlet-exec.service";
inline constexpr std::string_view kNetUnit = "quorlet-net.service";
inline constexpr std::string_view kExecUnitPath = "/etc/systemd/system/quorlet-exec.service";
inline constexpr std::string_view kNetUnitPath = "/etc/systemd/system/quorlet-net.service";

inline constexpr std::string_view kInstalledExecutable = "/usr/local/bin/quorlet";
// The previous executable that self-update keeps, and its directory.
inline constexpr std::string_view kPreviousExecutable = "/usr/local/lib/quorlet/quorlet.prev";
inline constexpr std::string_view kPreviousExecutableDir =
    kPreviousExecutable.substr(0, kPreviousExecutable.rfind('/'));

// The host's machine ID, and where older systems keep it.
inline constexpr std::string_view kMachineIDPath = "/etc/machine-id";
inline constexpr std::string_view kMachineIDFallbackPath = "/var/lib/dbus/machine-id";

}  // namespace quorlet::node::platform
