// The 17 commands of the command line as constant data, in the order in
// which Subcommand searches them, and the helpers the handlers share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cliref/command.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/writer.h"
#include "i18n/i18n.h"

namespace quorlet::cmd {

using cliref::Command;
using cliref::Flag;
using cliref::Privilege;

// Each flag once; a command lists copies and handlers ask with the record.
inline constexpr Flag kFlagName{"--name", "NAME", "cli.ref.auth_login.flag.name"};
// A second field with text marks a flag that takes a value and labels it: this one shows as
// [--tags TAG,TAG] in the synopsis.
inline constexpr Flag kFlagTags{"--tags", "TAG,TAG", "cli.ref.auth_login.flag.tags"};
inline constexpr Flag kFlagServer{"--server", "URL", "cli.ref.auth_login.flag.server"};
inline constexpr Flag kFlagKey{"--key", "PATH", "cli.ref.auth_login.flag.key"};
// An empty second field makes a switch: it shows as [--user] and refuses a value, even an empty
// one as in --user=.
inline constexpr Flag kFlagUser{"--user", "", "cli.ref.flag.user"};
inline constexpr Flag kFlagJSON{"--json", "", "cli.ref.flag.json"};
// Single-dash form: -f=1 reads as an unknown flag, where --net=1 is known and refused for its
// value.
inline constexpr Flag kFlagFollow{"-f", "", "cli.ref.logs.flag.follow"};
inline constexpr Flag kFlagNet{"--net", "", "cli.ref.logs.flag.net"};
inline constexpr Flag kFlagExec{"--exec", "", "cli.ref.logs.flag.exec"};
inline constexpr Flag kFlagSince{"--since", "DATE", "cli.ref.audit.flag.since"};
inline constexpr Flag kFlagVerify{"--verify", "", "cli.ref.audit.flag.verify"};
inline constexpr Flag kFlagCheck{"--check", "", "cli.ref.update.flag.check"};
inline constexpr Flag kFlagRollback{"--rollback", "", "cli.ref.update.flag.rollback"};
inline constexpr Flag kFlagYes{"--yes", "", "cli.ref.uninstall.flag.yes"};
inline constexpr Flag kFlagKeepData{"--keep-data", "", "cli.ref.uninstall.flag.keep_data"};
inline constexpr Flag kFlagPurge{"--purge", "", "cli.ref.uninstall.flag.purge"};

namespace words {
inline constexpr std::string_view kAuthLogin[] = {"auth", "login"};
inline constexpr std::string_view kAuthStatus[] = {"auth", "status"};
inline constexpr std::string_view kAuthLogout[] = {"auth", "logout"};
inline constexpr std::string_view kServersList[] = {"servers", "list"};
inline constexpr std::string_view kServerInfo[] = {"server", "info"};
inline constexpr std::string_view kDeviceApprove[] = {"device", "approve"};
// Paths of one word, which Subcommand passes over because it asks for exactly two; even group
// "status" with argument "status" finds nothing.
inline constexpr std::string_view kStatus[] = {"status"};
inline constexpr std::string_view kLogs[] = {"logs"};
inline constexpr std::string_view kAudit[] = {"audit"};
inline constexpr std::string_view kStart[] = {"start"};
inline constexpr std::string_view kStop[] = {"stop"};
inline constexpr std::string_view kUpdate[] = {"update"};
inline constexpr std::string_view kUninstall[] = {"uninstall"};
inline constexpr std::string_view kVersion[] = {"version"};
inline constexpr std::string_view kLang[] = {"lang"};
inline constexpr std::string_view kDaemonExec[] = {"daemon", "exec"};
inline constexpr std::string_view kDaemonNet[] = {"daemon", "net"};
}  // namespace words

namespace flags {
// Array order is synopsis order: auth login shows --name, --tags, --server, --key, then --user.
// The table test fails when one array lists the same flag name twice.
inline constexpr Flag kAuthLogin[] = {kFlagName, kFlagTags, kFlagServer, kFlagKey, kFlagUser};
// Shared by auth status and auth logout, so a flag added here reaches both.
inline constexpr Flag kUser[] = {kFlagUser};
inline constexpr Flag kJSON[] = {kFlagJSON};
inline constexpr Flag kLogs[] = {kFlagFollow, kFlagNet, kFlagExec};
inline constexpr Flag kAudit[] = {kFlagSince, kFlagVerify};
inline constexpr Flag kUpdate[] = {kFlagCheck, kFlagRollback};
inline constexpr Flag kUninstall[] = {kFlagYes, kFlagKeepData, kFlagPurge};
}  // namespace flags

// key is a stem, not a full message key: the catalog must hold it with .summary and .detail added,
// as in cli.ref.auth_login.summary. usage_key is a full key and is looked up as it stands.
inline constexpr Command kAuthLogin{.path = words::kAuthLogin,
                                    .flags = flags::kAuthLogin,
                                    .key = "cli.ref.auth_login",
                                    .usage_key = "cli.nodeauth.usage_login",
                                    .privilege = Privilege::kRootOnServer};
// A usage_key left out stays empty, which the table test accepts; a privilege left out means
// kNone.
inline constexpr Command kAuthStatus{
    .path = words::kAuthStatus, .flags = flags::kUser, .key = "cli.ref.auth_status"};
inline constexpr Command kAuthLogout{.path = words::kAuthLogout,
                                     .flags = flags::kUser,
                                     .key = "cli.ref.auth_logout",
                                     .privilege = Privilege::kRootOnServer};
inline constexpr Command kServersList{
    .path = words::kServersList, .flags = flags::kJSON, .key = "cli.ref.servers_list"};
// Equal bounds make the name mandatory and single: no argument and two arguments both fail with
// "wrong number of arguments". args is only the text shown in the synopsis.
inline constexpr Command kServerInfo{.path = words::kServerInfo,
                                     .args = "<name>",
                                     .min_args = 1,
                                     .max_args = 1,
                                     .flags = flags::kJSON,
                                     .key = "cli.ref.server_info"};
// A minimum of 0 lets the code be left out. The brackets in args are literal text and set no
// bound, so the text and the two numbers have to be kept in step by hand.
inline constexpr Command kDeviceApprove{.path = words::kDeviceApprove,
                                        .args = "[CODE]",
                                        .min_args = 0,
                                        .max_args = 1,
                                        .key = "cli.ref.device_approve",
                                        .usage_key = "cli.device.usage",
                                        .privilege = Privilege::kRoot};
inline constexpr Command kStatus{
    .path = words::kStatus, .key = "cli.ref.status", .usage_key = "cli.error.usage_status"};
inline constexpr Command kLogs{.path = words::kLogs,
                               .flags = flags::kLogs,
                               .key = "cli.ref.logs",
                               .usage_key = "cli.error.usage_logs"};
inline constexpr Command kAudit{.path = words::kAudit,
                                .flags = flags::kAudit,
                                .key = "cli.ref.audit",
                                .usage_key = "cli.error.usage_audit"};
// start and stop name the same usage_key, so that message has to fit both commands.
inline constexpr Command kStart{
    .path = words::kStart, .key = "cli.ref.start", .usage_key = "cli.error.usage_service"};
inline constexpr Command kStop{
    .path = words::kStop, .key = "cli.ref.stop", .usage_key = "cli.error.usage_service"};
inline constexpr Command kUpdate{.path = words::kUpdate,
                                 .flags = flags::kUpdate,
                                 .key = "cli.ref.update",
                                 .usage_key = "cli.update.usage",
                                 .privilege = Privilege::kRoot};
inline constexpr Command kUninstall{.path = words::kUninstall,
                                    .flags = flags::kUninstall,
                                    .key = "cli.ref.uninstall",
                                    .privilege = Privilege::kRoot};
inline constexpr Command kVersion{
    .path = words::kVersion, .key = "cli.ref.version", .usage_key = "cli.error.usage_version"};
// The bounds state only that one argument is needed, not which words are allowed; "ko|en" is
// display text.
inline constexpr Command kLang{.path = words::kLang,
                               .args = "ko|en",
                               .min_args = 1,
                               .max_args = 1,
                               .key = "cli.ref.lang",
                               .usage_key = "cli.error.usage_lang"};
// Of the two daemon commands only this one asks for root.
inline constexpr Command kDaemonExec{.path = words::kDaemonExec,
                                     .key = "cli.ref.daemon_exec",
                                     .usage_key = "cli.daemon.usage",
                                     .privilege = Privilege::kRoot};
inline constexpr Command kDaemonNet{
    .path = words::kDaemonNet, .key = "cli.ref.daemon_net", .usage_key = "cli.daemon.usage"};

// Holds copies of the records above, so &kCommands[0] differs from &kAuthLogin although their
// contents agree; compare with IsCommand, not by address. A new command has to be added here too,
// or Subcommand cannot find it, and the name list in the table test has to follow in the same
// order.
inline constexpr Command kCommands[] = {
    kAuthLogin, kAuthStatus, kAuthLogout, kServersList, kServerInfo, kDeviceApprove,
    kStatus,    kLogs,       kAudit,      kStart,       kStop,       kUpdate,
    kUninstall, kVersion,    kLang,       kDaemonExec,  kDaemonNet,
};

// What Subcommand found: the table entry and the arguments left for that command's own parsing.
// Group "auth" with {"login", "--user"} gives auth login and {"--user"}.
struct SubcommandMatch {
  // Points into kCommands, which has static storage, so it outlives the match and must not be
  // freed.
  const Command* command;
  std::vector<std::string> rest;  // the arguments after the subcommand word
};

// The first two-word command of `group` whose second word is the first
// argument.
std::optional<SubcommandMatch> Subcommand(std::string_view group,
                                          const std::vector<std::string>& args);

// Compares full names, which are distinct in the table, so a table copy matches its named record.
bool IsCommand(const Command& a, const Command& b);

// A usage error prints "cli.error.usage" with the command's synopsis to
// err_out and gives code 2; any other error gives code 1 and prints nothing.
HandlerResult PrintUsage(Writer& err_out, const i18n::Catalog& catalog, const base::Error& err,
                         const Command& command);

}  // namespace quorlet::cmd
