/*
 * Turns an executable path into the text of one of two systemd units. The path is validated first
 * and only then put into a fixed template, together with the package's constants for account, unit
 * name and directories. Both public generators go through the same helper, so neither renders a
 * path that the validator refused.
 */
#include "node/platform/units.h"

#include <algorithm>

#include "base/format.h"
#include "base/fs.h"
#include "node/platform/errors.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/service_account.h"
#include "node/platform/unit_template.h"

namespace quorlet::node::platform {
namespace {

// When a ConditionPathExists= does not hold, systemd skips the start without marking the unit as
// failed. A node without its key or trust file therefore has an inactive service and not one that
// Restart=always keeps restarting.
constexpr std::string_view kExecUnitTemplate = R"([Unit]
Description={{.BrandName}} executor (privileged)
After=network-online.target
ConditionPathExists={{.NodeKeyPath}}
ConditionPathExists={{.ExecTrust}}

[Service]
ExecStart={{.ExecPath}} daemon exec
User=root
RuntimeDirectory={{.BrandName}}
RuntimeDirectoryMode=0750
Restart=always
RestartSec=2
NoNewPrivileges=no
ProtectHome=no
PrivateTmp=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectControlGroups=yes
RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK

[Install]
WantedBy=multi-user.target
)";

// ReadOnlyPaths= has no "-" prefix: the unit fails to start rather than
// run without the node key or the configuration directory protected.
constexpr std::string_view kNetUnitTemplate = R"([Unit]
Description={{.BrandName}} network agent
After=network-online.target {{.ExecUnitName}}
Wants=network-online.target
Requires={{.ExecUnitName}}
ConditionPathExists={{.NodeKeyPath}}
ConditionPathExists={{.NetState}}

[Service]
ExecStart={{.ExecPath}} daemon net
User={{.BrandName}}
Group={{.BrandName}}
Restart=always
RestartSec=2
NoNewPrivileges=yes
ProtectSystem=strict
ProtectHome=yes
PrivateTmp=yes
PrivateDevices=yes
ReadWritePaths={{.NetDir}}
ReadOnlyPaths={{.NodeKeyPath}} {{.ConfigDir}}
CapabilityBoundingSet=
AmbientCapabilities=
SystemCallFilter=@system-service
RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6
MemoryMax=256M

[Install]
WantedBy=multi-user.target
)";

// The ranges are plain ASCII comparisons, so the locale plays no part and the bytes of a UTF-8
// letter are refused. "%" is refused too; systemd would expand it as a specifier.
bool AllowedInExecPath(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '_' || c == '.' || c == '-';
}

// The list holds a view of exec_path, not a copy, so it must not outlive the path. One list serves
// both templates, since the renderer ignores fields that a template does not use.
TemplateFields UnitFields(std::string_view exec_path) {
  return {
      {"BrandName", kServiceAccount}, {"ExecUnitName", kExecUnit},  {"ExecPath", exec_path},
      {"NetDir", kNetDir},            {"NodeKeyPath", kNodeKeyPath}, {"ConfigDir", kConfigDir},
      {"ExecTrust", kExecTrustPath},  {"NetState", kNetStatePath},
  };
}

base::Result<std::string> Generate(std::string_view unit, std::string_view text,
                                   std::string_view exec_path) {
  Q_TRY(ValidateExecPath(exec_path));
  auto rendered = RenderTemplate(text, UnitFields(exec_path));
  // The path cannot cause this error, as it is only a value. It takes a template that names a
  // field missing from UnitFields or leaves an action open.
  if (!rendered) return base::Fail(base::Errorf("render %s unit: %w", unit, rendered.error()));
  return rendered;
}

}  // namespace

base::Status ValidateExecPath(std::string_view path) {
  if (path.empty()) return base::Fail(base::Errorf("%w: empty executable path", kErrInvalidExecutablePath));
  // front() is undefined on an empty view, so the empty check has to stay ahead of this one.
  if (path.front() != '/') {
    return base::Fail(base::Errorf("%w: path %q must be absolute", kErrInvalidExecutablePath, path));
  }
  // A path that is not clean is refused, not repaired: "/usr//bin/q" cleans to "/usr/bin/q", which
  // differs. "/" is its own clean form and gets past this check, to be refused by the size test
  // below.
  if (base::CleanPath(path) != path) {
    return base::Fail(base::Errorf("%w: path %q must be clean (no .. or double slashes)",
                                   kErrInvalidExecutablePath, path));
  }
  // A "/" and at least one more allowed character.
  if (path.size() < 2 || !std::all_of(path.begin(), path.end(), AllowedInExecPath)) {
    return base::Fail(
        base::Errorf("%w: path %q contains disallowed characters", kErrInvalidExecutablePath, path));
  }
  return base::Ok();
}

base::Result<std::string> GenerateExecUnitContent(std::string_view exec_path) {
  return Generate("exec", kExecUnitTemplate, exec_path);
}

base::Result<std::string> GenerateNetUnitContent(std::string_view exec_path) {
  return Generate("net", kNetUnitTemplate, exec_path);
}

}  // namespace quorlet::node::platform
