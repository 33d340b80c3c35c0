/*
 * Checks the two built-in catalogues against the tables below and pins down which language names
 * are accepted. kAllKeys is the full key list and kFixedEnglish the exact wording of part of it.
 * Tests load a catalogue through MustLoad, or read its raw file, and compare it with these tables;
 * Verbs reduces a text to its placeholders so that two languages can be compared whatever their
 * wording. Adding or removing a message therefore touches both JSON files, kAllKeys, the key count
 * and, if the text ends in a newline, the count of whole lines.
 */
#include "i18n/i18n.h"
#include "i18n/embedded.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorlet::i18n {
namespace {

// Every key of both catalogues.
constexpr std::string_view kAllKeys[] = {
    "auth.active_servers", "auth.csrf", "auth.existing_provider", "auth.identity_approval",
    "auth.identity_conflict", "auth.identity_not_found", "auth.limit_exceeded",
    "auth.not_found", "auth.oauth", "auth.provider", "auth.rate_limited",
    "auth.recovery_token_invalid", "auth.request", "auth.storage", "auth.unauthenticated",
    "auth.verified_email", "cli.admin.release.registered", "cli.admin.suspend.disabled",
    "cli.admin.suspend.not_found", "cli.admin.suspend.resumed", "cli.admin.suspend.suspended",
    "cli.admin.update.paused", "cli.admin.update.resumed", "cli.audit.empty",
    "cli.audit.record", "cli.audit.result_ok", "cli.audit.result_rejected",
    "cli.audit.verify_ok", "cli.audit.verify_warning", "cli.auth.browser_open",
    "cli.auth.code_prompt", "cli.auth.logged_in", "cli.auth.login_denied",
    "cli.auth.login_expired", "cli.auth.login_required", "cli.auth.login_success",
    "cli.auth.logout_success", "cli.auth.not_logged_in", "cli.auth.token_expired",
    "cli.auth.url_prompt", "cli.auth.waiting", "cli.daemon.usage", "cli.device.approved",
    "cli.device.cancelled", "cli.device.central_required", "cli.device.code_prompt",
    "cli.device.confirm", "cli.device.decided", "cli.device.expired", "cli.device.expires_at",
    "cli.device.fingerprint", "cli.device.full_power_warning", "cli.device.header",
    "cli.device.id", "cli.device.machine_hash_warning", "cli.device.name",
    "cli.device.node_auth_rejected", "cli.device.not_approver", "cli.device.not_found",
    "cli.device.platform", "cli.device.rejected", "cli.device.usage",
    "cli.device.verify_failed", "cli.error.audit_open", "cli.error.audit_read",
    "cli.error.config", "cli.error.journal", "cli.error.network", "cli.error.read_status",
    "cli.error.server", "cli.error.systemctl", "cli.error.unknown_command", "cli.error.usage",
    "cli.error.usage_audit", "cli.error.usage_lang", "cli.error.usage_logs",
    "cli.error.usage_service", "cli.error.usage_status", "cli.error.usage_version",
    "cli.error.write_output", "cli.error.write_version", "cli.lang.saved",
    "cli.nodeauth.already_registered", "cli.nodeauth.code_header", "cli.nodeauth.console_link",
    "cli.nodeauth.denied", "cli.nodeauth.done", "cli.nodeauth.expired", "cli.nodeauth.expires",
    "cli.nodeauth.key_notice", "cli.nodeauth.link", "cli.nodeauth.link_complete",
    "cli.nodeauth.logout_done", "cli.nodeauth.logout_notify_failed", "cli.nodeauth.network",
    "cli.nodeauth.not_registered", "cli.nodeauth.qr_header", "cli.nodeauth.root_required",
    "cli.nodeauth.server_notice", "cli.nodeauth.status_central", "cli.nodeauth.status_header",
    "cli.nodeauth.status_key_expiry", "cli.nodeauth.status_last_sync",
    "cli.nodeauth.status_name", "cli.nodeauth.status_node", "cli.nodeauth.status_workspace",
    "cli.nodeauth.usage_login", "cli.nodeauth.verify_failed", "cli.nodeauth.warn",
    "cli.ref.audit.detail", "cli.ref.audit.flag.since", "cli.ref.audit.flag.verify",
    "cli.ref.audit.summary", "cli.ref.auth_login.detail", "cli.ref.auth_login.flag.key",
    "cli.ref.auth_login.flag.name", "cli.ref.auth_login.flag.server",
    "cli.ref.auth_login.flag.tags", "cli.ref.auth_login.summary", "cli.ref.auth_logout.detail",
    "cli.ref.auth_logout.summary", "cli.ref.auth_status.detail", "cli.ref.auth_status.summary",
    "cli.ref.daemon_exec.detail", "cli.ref.daemon_exec.summary", "cli.ref.daemon_net.detail",
    "cli.ref.daemon_net.summary", "cli.ref.description", "cli.ref.device_approve.detail",
    "cli.ref.device_approve.summary", "cli.ref.flag.json", "cli.ref.flag.user",
    "cli.ref.generated", "cli.ref.intro", "cli.ref.label.description", "cli.ref.label.flag",
    "cli.ref.label.root", "cli.ref.label.root_on_server", "cli.ref.lang.detail",
    "cli.ref.lang.summary", "cli.ref.logs.detail", "cli.ref.logs.flag.exec",
    "cli.ref.logs.flag.follow", "cli.ref.logs.flag.net", "cli.ref.logs.summary",
    "cli.ref.server_info.detail", "cli.ref.server_info.summary", "cli.ref.servers_list.detail",
    "cli.ref.servers_list.summary", "cli.ref.start.detail", "cli.ref.start.summary",
    "cli.ref.status.detail", "cli.ref.status.summary", "cli.ref.stop.detail",
    "cli.ref.stop.summary", "cli.ref.title", "cli.ref.uninstall.detail",
    "cli.ref.uninstall.flag.keep_data", "cli.ref.uninstall.flag.purge",
    "cli.ref.uninstall.flag.yes", "cli.ref.uninstall.summary", "cli.ref.update.detail",
    "cli.ref.update.flag.check", "cli.ref.update.flag.rollback", "cli.ref.update.summary",
    "cli.ref.version.detail", "cli.ref.version.summary", "cli.servers.none",
    "cli.servers.not_found", "cli.servers.offline", "cli.servers.online", "cli.service.started",
    "cli.service.stopped", "cli.status.central", "cli.status.clock_skew",
    "cli.status.connected", "cli.status.forked", "cli.status.key_disabled",
    "cli.status.key_expired", "cli.status.key_expired_notice", "cli.status.key_expires",
    "cli.status.key_warning", "cli.status.last_sync", "cli.status.latest_update",
    "cli.status.latest_version", "cli.status.offline", "cli.status.registered",
    "cli.status.restricted", "cli.status.skew_value", "cli.status.trust_head",
    "cli.status.trust_head_value", "cli.status.unknown", "cli.status.unregistered",
    "cli.status.version", "cli.status.workspace", "cli.uninstall.cancelled",
    "cli.uninstall.confirm", "cli.uninstall.confirm_audit", "cli.uninstall.confirm_db_name",
    "cli.uninstall.confirm_item", "cli.uninstall.done", "cli.uninstall.item_db_needs_name",
    "cli.uninstall.item_keep_failed", "cli.uninstall.item_kept",
    "cli.uninstall.item_unsupported", "cli.uninstall.ledger_invalid",
    "cli.uninstall.ledger_unreadable", "cli.uninstall.notify_failed",
    "cli.uninstall.package_owned", "cli.uninstall.remaining", "cli.uninstall.remove_failed",
    "cli.uninstall.teardown_failed", "cli.update.available", "cli.update.check_failed",
    "cli.update.downgrade", "cli.update.failed", "cli.update.rollback_done",
    "cli.update.rollback_failed", "cli.update.rollback_missing", "cli.update.rolled_back",
    "cli.update.root_required", "cli.update.success", "cli.update.up_to_date",
    "cli.update.usage", "cli.value.no", "cli.value.yes", "cli.version", "cli.version.details",
    "err.disk_full", "err.disk_full_at", "err.forbidden", "err.internal", "err.invalid_node_id",
    "err.invalid_request", "err.key_expired", "err.metrics_invalid_range",
    "err.metrics_invalid_step", "err.metrics_range_exceeded", "err.metrics_range_too_large",
    "err.metrics_unavailable", "err.no_default_user", "err.node_removed", "err.rate_limited",
    "err.request_failed", "err.root_required", "err.term_channel", "err.term_closed",
    "err.term_environment", "err.term_resize", "err.term_signal", "err.term_size",
    "err.term_start", "err.term_unavailable", "err.term_unsupported", "err.term_user",
    "err.term_write", "err.workspace_suspended", "http.method_not_allowed", "trust.conflict",
    "trust.not_found", "trust.trust_added_at", "trust.trust_approver",
    "trust.trust_approver_limit", "trust.trust_cooldown", "trust.trust_cooldown_until",
    "trust.trust_duplicate", "trust.trust_expiry", "trust.trust_fork", "trust.trust_id",
    "trust.trust_inactive_device", "trust.trust_json", "trust.trust_kind",
    "trust.trust_permission", "trust.trust_previous", "trust.trust_restricted",
    "trust.trust_sequence", "trust.trust_signature", "trust.trust_signer", "trust.trust_state",
    "trust.trust_storage", "trust.trust_target", "trust.trust_time", "trust.trust_version",
    "trust.trust_via", "trust.trust_workspace",
};

// English texts that callers, scripts and users rely on word for word.
constexpr std::pair<std::string_view, std::string_view> kFixedEnglish[] = {
    {"cli.audit.empty", "No audit records found.\n"},
    {"cli.audit.record", "%d %s %s %s\n"},
    {"cli.audit.result_ok", "ok"},
    {"cli.audit.result_rejected", "rejected"},
    {"cli.audit.verify_ok", "Audit chain verified.\n"},
    {"cli.audit.verify_warning",
     "Warning: audit chain verification failed; records may have been changed or "
     "deleted.\n"},
    {"cli.auth.browser_open", "Opening browser to log in...\n"},
    {"cli.auth.code_prompt", "Verification code: %s\n"},
    {"cli.auth.logged_in", "Logged in as: %s (%s)\nWorkspace: %s\n"},
    {"cli.auth.login_denied", "Login denied.\n"},
    {"cli.auth.login_expired", "Login request expired.\n"},
    {"cli.auth.login_required", "Login required. Please run 'quorlet auth login --user'.\n"},
    {"cli.auth.login_success", "Logged in successfully.\n"},
    {"cli.auth.logout_success", "Logged out successfully.\n"},
    {"cli.auth.not_logged_in", "Not logged in.\n"},
    {"cli.auth.token_expired",
     "Login token has expired or been revoked. Please log in again.\n"},
    {"cli.auth.url_prompt", "If the browser did not open, visit:\n%s\n"},
    {"cli.auth.waiting", "Waiting for authorization...\n"},
    {"cli.daemon.usage", "usage: %s daemon exec|net (run by the systemd units)"},
    {"cli.device.approved", "approved device %s; it can now be used on every server."},
    {"cli.device.cancelled", "cancelled; nothing was changed."},
    {"cli.device.central_required",
     "a connection to the central server is required. Device approval needs the pending "
     "request from central and cannot be done offline."},
    {"cli.device.code_prompt", "Enter the pair code shown on the new device (XXXX-XXXX):"},
    {"cli.device.confirm", "Approve this device?"},
    {"cli.device.decided", "this request has already been decided: %s"},
    {"cli.device.expired",
     "the pending request has expired (10 minutes). Start again on the new device."},
    {"cli.device.expires_at", "  Request expires: %s"},
    {"cli.device.fingerprint", "  Fingerprint: %s"},
    {"cli.device.full_power_warning",
     "A device approved by an approver server gets full access to every server "
     "immediately, without a cooldown."},
    {"cli.device.header",
     "You are about to approve this device. Check that the fingerprint matches the new "
     "device's screen."},
    {"cli.device.id", "  Device ID: %s"},
    {"cli.device.machine_hash_warning",
     "warning: another server has the same machine_hash as this one (it may be a cloned "
     "machine): %s"},
    {"cli.device.name", "  Name: %s"},
    {"cli.device.node_auth_rejected",
     "central rejected this server's authentication. On central's record this server may "
     "not be an active approver (designation removed, revoked or replaced), or the server "
     "clock may be off by more than 2 minutes. Check console > server settings and the "
     "clock, then try again."},
    {"cli.device.not_approver",
     "this server is not an approver server. Designate it in the console > server "
     "settings, then try again: %s"},
    {"cli.device.not_found",
     "no pending request matches this code. Check the code on the new device."},
    {"cli.device.platform", "  Platform: %s"},
    {"cli.device.rejected", "central rejected the approval entry: %s"},
    {"cli.device.usage", "usage: sudo quorlet device approve [CODE]"},
    {"cli.device.verify_failed", "trust record verification failed: %v"},
    {"cli.error.audit_open", "Could not open the audit records.\n"},
    {"cli.error.audit_read", "Could not read the audit records.\n"},
    {"cli.error.config", "Could not save the CLI language setting.\n"},
    {"cli.error.journal", "Could not read the system journal.\n"},
    {"cli.error.network", "Cannot connect to central server: %v\n"},
    {"cli.error.read_status", "Could not read local node status.\n"},
    {"cli.error.systemctl", "Could not control the %s services.\n"},
    {"cli.error.unknown_command", "Unknown command.\n"},
    {"cli.error.usage", "Usage: %s\n"},
    {"cli.error.usage_audit", "Usage: %s audit [--since RFC3339-or-YYYY-MM-DD] [--verify]\n"},
    {"cli.error.usage_lang", "Usage: %s lang ko|en\n"},
    {"cli.error.usage_logs", "Usage: %s logs [-f] [--net|--exec]\n"},
    {"cli.error.usage_service", "This command takes no arguments.\n"},
    {"cli.error.usage_status", "Usage: %s status\n"},
    {"cli.error.usage_version", "Usage: %s version\n"},
    {"cli.error.write_output", "Could not write command output.\n"},
    {"cli.lang.saved", "CLI language set to %s.\n"},
    {"cli.nodeauth.already_registered",
     "already registered. To re-register, run `%s` first and retry."},
    {"cli.nodeauth.code_header",
     "Confirmation code (compare it yourself against the approval page):"},
    {"cli.nodeauth.console_link", "console: %s"},
    {"cli.nodeauth.denied", "enrollment denied."},
    {"cli.nodeauth.done", "registered. Server name: %s"},
    {"cli.nodeauth.expired", "the enrollment request expired. Run the command again."},
    {"cli.nodeauth.expires", "this enrollment request expires in %d minutes."},
    {"cli.nodeauth.key_notice",
     "the --key option (console-issued auth key) is not supported yet (P1); the given "
     "value is neither used nor shown, and login continues with the confirmation code."},
    {"cli.nodeauth.link", "approval link: %s"},
    {"cli.nodeauth.link_complete", "direct link: %s"},
    {"cli.nodeauth.logout_done", "deregistered. Keys and state deleted; services stopped."},
    {"cli.nodeauth.logout_notify_failed",
     "could not deliver the deregistration notice (continuing): %v"},
    {"cli.nodeauth.network",
     "the central server is unreachable; check connectivity and try again: %v"},
    {"cli.nodeauth.not_registered",
     "not registered. Run `quorlet auth login` as root to enroll."},
    {"cli.nodeauth.qr_header", "QR code (console access):"},
    {"cli.nodeauth.root_required", "this command must run as root. Use: %s"},
    {"cli.nodeauth.server_notice",
     "the --server option is limited to the default central server in v0.1; the given "
     "value is ignored."},
    {"cli.nodeauth.status_central", "central: %s"},
    {"cli.nodeauth.status_header", "server registration status:"},
    {"cli.nodeauth.status_key_expiry", "key expiry: %s"},
    {"cli.nodeauth.status_last_sync", "last sync: %s"},
    {"cli.nodeauth.status_name", "server name: %s"},
    {"cli.nodeauth.status_node", "node ID: %s"},
    {"cli.nodeauth.status_workspace", "workspace: %s"},
    {"cli.nodeauth.usage_login",
     "usage: quorlet auth login [--name name] [--tags comma,separated] [--server "
     "central_URL] [--key path]"},
    {"cli.nodeauth.verify_failed", "trust chain verification failed; enrollment aborted: %v"},
    {"cli.nodeauth.warn", "Warning: do not approve unless you ran this command yourself."},
    {"cli.ref.uninstall.flag.keep_data",
     "Keep the audit and performance records in the backup archive without asking."},
    {"cli.ref.uninstall.flag.purge",
     "Delete everything, including the audit records, without a backup."},
    {"cli.ref.uninstall.flag.yes", "Answer every question with its default."},
    {"cli.ref.update.detail",
     "Downloads the archive for this OS/architecture with `checksums.txt` and "
     "`checksums.txt.minisig` from GitHub Releases, checks the signature with the "
     "embedded public key and the sha256, moves the current binary to `quorlet.prev`, "
     "installs the new one and restarts the services. If the node was connected to "
     "central before the update, the new version must receive auth_ok within 60 seconds "
     "or the previous version is restored. Needs internet access only, not the central "
     "server. Never installs the same or an older version."},
    {"cli.ref.update.flag.check",
     "Only check whether a new version is available; install nothing."},
    {"cli.ref.update.flag.rollback",
     "Restore the previous version kept in `quorlet.prev` and restart the services."},
    {"cli.ref.update.summary", "Update quorlet to the latest version."},
    {"cli.servers.none", "No servers registered.\n"},
    {"cli.servers.not_found", "Server not found: %s\n"},
    {"cli.servers.offline", "offline"},
    {"cli.servers.online", "online"},
    {"cli.service.started", "%s services started.\n"},
    {"cli.service.stopped", "%s services stopped.\n"},
    {"cli.status.central", "Central connection (last known): %s\n"},
    {"cli.status.clock_skew", "Clock difference: %s\n"},
    {"cli.status.connected", "connected"},
    {"cli.status.forked", "Fork detected: %s\n"},
    {"cli.status.key_disabled", "disabled"},
    {"cli.status.key_expired", "%s (expired)"},
    {"cli.status.key_expired_notice", "Notice: Run sudo quorlet auth login again\n"},
    {"cli.status.key_expires", "Node key expires: %s\n"},
    {"cli.status.key_warning", "%s (warning: expiring soon)"},
    {"cli.status.last_sync", "Last sync: %s\n"},
    {"cli.status.latest_update", "%s (update available)"},
    {"cli.status.latest_version", "Latest version: %s\n"},
    {"cli.status.offline", "offline"},
    {"cli.status.registered", "Registration: registered\n"},
    {"cli.status.restricted", "Restricted: %s\n"},
    {"cli.status.skew_value", "%d ms"},
    {"cli.status.trust_head", "Trust head: %s\n"},
    {"cli.status.trust_head_value", "%s (seq %d)"},
    {"cli.status.unknown", "unknown"},
    {"cli.status.unregistered", "Registration: not registered\n"},
    {"cli.status.version", "Version: %s\n"},
    {"cli.status.workspace", "Workspace: %s\n"},
    {"cli.uninstall.cancelled", "Cancelled. Nothing was changed.\n"},
    {"cli.uninstall.confirm",
     "Remove quorlet from this server (%s, node %s, workspace %s)? Removed data cannot be "
     "recovered."},
    {"cli.uninstall.confirm_audit",
     "Delete the audit records? No (default) preserves them as "
     "/var/lib/quorlet-audit-backup-<date>.tar.zst."},
    {"cli.uninstall.confirm_db_name", "Type the exact database name to delete %s."},
    {"cli.uninstall.confirm_item", "Remove the quorlet-created %s item %s?"},
    {"cli.uninstall.done", "Uninstall complete. Removed %d items, audit backup: %s\n"},
    {"cli.uninstall.item_db_needs_name",
     "--yes cannot remove database item %s (name confirmation required). Keeping it."},
    {"cli.uninstall.item_keep_failed", "Removing item %s failed; keeping it."},
    {"cli.uninstall.item_kept", "Kept item %s."},
    {"cli.uninstall.item_unsupported",
     "This version cannot remove the %s item %s; keeping it."},
    {"cli.uninstall.ledger_invalid",
     "created.json is unreadable; ignoring the ledger and removing the standard paths."},
    {"cli.uninstall.ledger_unreadable",
     "created.json is unreadable; removing the standard paths."},
    {"cli.uninstall.notify_failed",
     "Could not send the voluntary node-removal notice to central (continuing)."},
    {"cli.uninstall.package_owned",
     "These files belong to the installed package and were left for the package manager "
     "to remove (apt remove quorlet / dnf remove quorlet): %s"},
    {"cli.uninstall.remaining", "Some files were not removed: %s\n"},
    {"cli.uninstall.remove_failed", "Removing %s failed."},
    {"cli.uninstall.teardown_failed",
     "Platform teardown (service/user removal) failed; continuing."},
    {"cli.update.available", "A new version is available: %s → %s\n"},
    {"cli.update.check_failed", "Update check failed: %v\n"},
    {"cli.update.downgrade",
     "Downgrades are not supported: current %s, target %s. Use `quorlet update "
     "--rollback` to restore the previous version.\n"},
    {"cli.update.failed", "Update failed: %v\n"},
    {"cli.update.rollback_done", "Restored the previous version and restarted the services.\n"},
    {"cli.update.rollback_failed", "Rollback failed: %v\n"},
    {"cli.update.rollback_missing", "No previous version (quorlet.prev) to restore.\n"},
    {"cli.update.rolled_back",
     "The new version failed the auth_ok check within 60 seconds. Restored the previous "
     "version (%s): %v\n"},
    {"cli.update.root_required", "Root privileges are required. Run `sudo quorlet update`.\n"},
    {"cli.update.success", "Update complete: %s → %s\n"},
    {"cli.update.up_to_date", "Already up to date (%s).\n"},
    {"cli.update.usage", "Usage: quorlet update [--check] [--rollback]\n"},
    {"cli.value.no", "no"},
    {"cli.value.yes", "yes"},
    {"cli.version.details", "%s version %s\nCommit: %s\nProtocol: %d\n"},
    {"err.disk_full", "No space left on the disk. Free up space and run the command again."},
    {"err.disk_full_at",
     "No space left on the disk (%s). Free up space and run the command again."},
    {"err.metrics_invalid_range", "Invalid metrics query time range."},
    {"err.metrics_invalid_step", "Invalid metrics query step."},
    {"err.metrics_range_exceeded", "Metrics query range cannot exceed 7 days."},
    {"err.metrics_range_too_large",
     "Metrics query result is too large. Please increase the step interval."},
    {"err.metrics_unavailable", "Metrics service is unavailable."},
    {"err.no_default_user", "Select a terminal account; no default account is configured."},
    {"err.root_required", "root privileges are required: sudo quorlet uninstall"},
    {"err.term_channel", "This terminal channel is invalid or unavailable."},
    {"err.term_closed", "This terminal is closed."},
    {"err.term_environment", "The server's terminal environment could not be loaded."},
    {"err.term_resize", "The terminal could not be resized."},
    {"err.term_signal", "The terminal process could not be signaled."},
    {"err.term_size", "Terminal dimensions must be between 1 and 65535."},
    {"err.term_start", "The terminal process could not be started."},
    {"err.term_unavailable", "Terminal execution is unavailable."},
    {"err.term_user",
     "This terminal account is unavailable or does not match the session account."},
    {"err.term_write", "Terminal input could not be delivered."},
};

// The formatting verbs of a text, in order ("%%" is not one).
std::vector<std::string> Verbs(std::string_view text) {
  // "%d %s %s %s\n" yields %d, %s, %s, %s, and a text without a percent sign yields an empty list.
  // Flags and widths stay part of the verb, so %5d and %d count as different: a translation has to
  // keep the same form, not just the same kind of argument.
  std::vector<std::string> verbs;
  // The step searches from wherever the body left i, which is just past the verb it read. If i
  // stayed on the percent sign, find would return the same position forever.
  for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i)) {
    // For "100%% of %5d" the first sign is at 3, end stays at 4 on the second sign, and the verb
    // "%%" is dropped. The search resumes at 5, finds the sign at 9, steps over the 5 and takes
    // "%5d".
    size_t end = i + 1;
    // Skips flags, width and precision up to the letter that ends the verb. The size test comes
    // first so that text[end] is never read past the end. A space is in the set too, so a single
    // sign in prose joins the next word: "50% off" gives "% o", and a literal percent sign must be
    // doubled to stay out of the list.
    while (end < text.size() && std::string_view("-+ #0123456789.").find(text[end]) !=
                                    std::string_view::npos) {
      ++end;
    }
    // A sign followed by nothing but flags, as in "50% ", has no letter to end it. The scan has
    // reached the end of the text by then, so the loop can stop with what it has collected.
    if (end == text.size()) break;
    std::string verb(text.substr(i, end + 1 - i));
    if (verb != "%%") verbs.push_back(verb);
    // Moves past the whole verb, including the second sign of "%%". Advancing by one instead would
    // make "%%d" look like a %d, though it takes no argument. When the verb ends the text, i
    // equals the size and find returns npos.
    i = end + 1;
  }
  return verbs;
}

Catalog MustLoad(std::string_view language) {
  auto catalog = Load(language);
  // ASSERT macros leave the function with a plain return, which a function returning a Catalog
  // cannot do. EXPECT_TRUE records the failure together with the loader's message and lets the
  // function go on.
  EXPECT_TRUE(catalog.has_value()) << (catalog ? "" : catalog.error().Text());
  // After a failed load the caller still gets a valid object, one whose lookups all miss. On
  // success the map is moved out of the result rather than copied.
  return catalog ? std::move(*catalog) : Catalog();
}

// Holds both languages to the same shape, because code that formats a message by key passes the
// same arguments whichever catalogue is in use. A missing key stops the test at once, while a
// difference in placeholders or line ends is recorded and the loop goes on, so one run can report
// several.
TEST(CatalogTest, BothHoldEveryKeyWithTheSamePlaceholdersAndLineEnds) {
  Catalog en = MustLoad("en");
  Catalog ko = MustLoad("ko");
  // The count is pinned so that a key cannot drop out of the list unnoticed. This number and the
  // one on the next check change together when a message is added or removed.
  ASSERT_EQ(std::size(kAllKeys), 285u);
  // Catches a key listed twice. If one entry were overwritten by a copy of another, the array
  // would still have 285 elements but the set only 284, and the lost key would no longer be
  // checked by the loop below.
  ASSERT_EQ(std::set<std::string_view>(std::begin(kAllKeys), std::end(kAllKeys)).size(), 285u);
  int whole_lines = 0;
  for (std::string_view key : kAllKeys) {
    // Both views point into the maps held by en and ko, which live until the test ends, so no text
    // is copied and the views stay valid throughout the loop body.
    auto en_text = en.Lookup(key);
    auto ko_text = ko.Lookup(key);
    // Stops here because the checks below dereference both results. The streamed key says which
    // message is absent.
    ASSERT_TRUE(en_text.has_value()) << key;
    ASSERT_TRUE(ko_text.has_value()) << key;
    // The two comparisons below would let some empty translations through: for "cli.value.yes",
    // the English "yes" and an empty text both have no verbs and no final newline.
    EXPECT_FALSE(ko_text->empty()) << key;
    // Order counts as well as kind. "cli.status.trust_head_value" is "%s (seq %d)" in English and
    // gives %s, %d; a translation that puts the number first gives %d, %s and fails, since
    // arguments are matched to verbs by position.
    EXPECT_EQ(Verbs(*en_text), Verbs(*ko_text)) << key;
    // Some texts bring their own newline, such as "cli.audit.empty", and others do not, such as
    // "cli.audit.result_ok". A translation that differs here would run two lines together or add a
    // blank one.
    EXPECT_EQ(en_text->ends_with('\n'), ko_text->ends_with('\n')) << key;
    if (en_text->ends_with('\n')) ++whole_lines;
  }
  // Catches what the comparison of the two languages cannot: a newline dropped from, or added to,
  // the same message in both files leaves them equal but moves this total. Only the English texts
  // are counted, as the check in the loop ties the Korean ones to them.
  EXPECT_EQ(whole_lines, 73);
}

// Covers the opposite direction to the test above, which finds listed keys that are missing but
// not extra ones. It reads the raw files because a Catalog can be asked for a key but offers no
// way to list what it holds.
TEST(CatalogTest, FilesHoldExactlyTheListedKeys) {
  // Holds std::string rather than string_view so that it has the same type as the set collected
  // from the JSON, which the equality check needs. Sets also make the order of keys in the file
  // and in the table irrelevant.
  const std::set<std::string> want(std::begin(kAllKeys), std::end(kAllKeys));
  for (const char* name : {"locales/en.json", "locales/ko.json"}) {
    auto content = ReadEmbedded(name);
    ASSERT_TRUE(content.has_value()) << name;
    // Called without a handler: malformed JSON throws, and GoogleTest reports an escaped exception
    // as a failure of this test.
    const auto doc = nlohmann::json::parse(*content);
    std::set<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.insert(key);
    // A leftover key such as "cli.old" in ko.json alone would go unnoticed in the test above,
    // since nothing looks it up, but makes the sets differ here. The same happens when a message
    // is added to the files and not to kAllKeys.
    EXPECT_EQ(keys, want) << name;
  }
  // Neighbouring keys exist under the same "cli.error." prefix, yet an unknown name is a miss and
  // not a near match.
  EXPECT_FALSE(MustLoad("en").Lookup("cli.error.nonexistent").has_value());
  // "cli.error" is the common beginning of many keys but no key itself. Lookup compares whole
  // keys, so the dots do not form groups that can be asked for.
  EXPECT_FALSE(MustLoad("ko").Lookup("cli.error").has_value());
  // A file that was not compiled in gives an error, not an empty text, which is what lets Load
  // tell a missing catalogue from one it can decode.
  EXPECT_FALSE(ReadEmbedded("locales/fr.json").has_value());
}

// Compares wording, which the shape test does not: a reworded English sentence keeps its verbs and
// newline and would pass there. Keys outside the table, such as "auth.csrf", may be reworded
// freely as long as their shape still matches the Korean text. Changing a text listed in the table
// means changing the table with it.
TEST(CatalogTest, EnglishKeepsTheFixedTexts) {
  Catalog en = MustLoad("en");
  for (const auto& [key, text] : kFixedEnglish) {
    auto got = en.Lookup(key);
    // Keeps the dereference below from running on a miss and names the key that is gone.
    ASSERT_TRUE(got.has_value()) << key;
    // Compares the text after JSON decoding, byte for byte. The escape for a newline in the file
    // has become a real newline by now, and characters outside ASCII, such as the arrow in
    // "cli.update.success", must match in their encoded form too.
    EXPECT_EQ(*got, text) << key;
  }
}

// Guards against a Korean file that is merely a copy of the English one. Such a copy has the same
// keys, verbs and line ends, so both the shape test and the key test would accept it.
TEST(CatalogTest, KoreanIsItsOwnText) {
  Catalog en = MustLoad("en");
  Catalog ko = MustLoad("ko");
  // One full sentence also shows that Korean characters come through embedding and parsing
  // unchanged.
  EXPECT_EQ(*ko.Lookup("cli.error.unknown_command"), "알 수 없는 명령입니다.\n");
  // Needs no fixed Korean wording: the translation can be edited without touching this line,
  // provided it stays different from the English text.
  EXPECT_NE(*ko.Lookup("cli.lang.saved"), *en.Lookup("cli.lang.saved"));
}

// Load takes only the two exact names and does no tidying of its own. "KO" is refused here
// although Select turns it into "ko", so a raw locale value has to go through Select before it is
// loaded.
TEST(LoadTest, RefusesAnythingButTheTwoSettings) {
  // Besides wrong case and other languages, the list holds names that would change the path if
  // they were pasted in: "../en" would become "locales/../en.json" and "locales/en" would become
  // "locales/locales/en.json".
  for (const char* language : {"KO", "En", "fr", "", "ko_KR", "../en", "locales/en"}) {
    auto catalog = Load(language);
    // Has to stop the test on an unexpected success, because error() below may only be called on a
    // result that holds no value.
    ASSERT_FALSE(catalog.has_value()) << language;
    // The exact text proves where the refusal happens. A name that got past the check and failed
    // on reading would carry the "read catalog: " prefix instead.
    EXPECT_EQ(catalog.error().Text(), "unsupported language") << language;
  }
}

// The setting has to equal "ko" or "en" as a whole. A trailing space, a capital letter, a region
// as in "ko_KR" or one more letter as in "kor" each makes it invalid, so a caller must normalise
// user input before asking.
TEST(ValidSettingTest, IsExactAndCaseSensitive) {
  struct Case {
    const char* setting;
    bool valid;
  } cases[] = {{"ko", true}, {"en", true}, {"KO", false}, {"ko ", false},
               {"ko_KR", false}, {"", false}, {"kor", false}};
  // Uses EXPECT so that one wrong row does not hide the rest, and prints the setting because the
  // line number is the same for all rows.
  for (const auto& c : cases) EXPECT_EQ(ValidSetting(c.setting), c.valid) << c.setting;
}

// The rows fix what counts as naming a language. The part before "_", "-", "." or "@" decides,
// without regard to case: "ko_KR.UTF-8", "ko-kr", "ko@x" and "KO" all give "ko". That part must
// match in full, so "kor" does not count as "ko", nor "english" as "en". A candidate that names
// neither language is passed over and the next one is tried.
TEST(SelectTest, FirstCandidateNamingALanguageWins) {
  struct Case {
    // The three fields are in order of priority. With "en", "ko", "ko" the result is "en",
    // although two later candidates agree on "ko".
    const char* first;
    const char* second;
    const char* third;
    // "en" is also the fallback, so a row expecting it proves recognition only if a later
    // candidate says "ko", as with "en_US.UTF-8" before "ko". Rows expecting "ko" cannot pass by
    // fallback. Keep this in mind when adding a row, or it may pass for the wrong reason.
    const char* want;
  } cases[] = {
      {"", "", "ko_KR.UTF-8", "ko"},
      {"fr", "C.UTF-8", "", "en"},
      {"en", "ko", "ko", "en"},
      {"KO", "", "", "ko"},
      {"ko-kr", "en", "", "ko"},
      {"ko@x", "", "", "ko"},
      {"", "en_US.UTF-8", "ko", "en"},
      {"", "", "en@euro", "en"},
      {"C", "POSIX", "kor", "en"},
      {"english", "", "ko", "ko"},
      {"C.UTF-8", "", "", "en"},
      {"", "", "", "en"},
      {"_ko", "", "ko", "ko"},
      {"k", "o", "", "en"},
  };
  // The row with "k" and "o" shows that candidates are judged one by one and never joined. The row
  // with "english" and then "ko" shows that a near match does not end the search: taking it for
  // "en" would give the wrong answer.
  for (const auto& c : cases) {
    // Prints all three candidates, since the result depends on their order and a single one would
    // not identify the row.
    EXPECT_EQ(Select(c.first, c.second, c.third), c.want)
        << c.first << " | " << c.second << " | " << c.third;
  }
}

// Uses catalogues built in memory, so it tests Lookup apart from the embedded files and the JSON
// decoding.
TEST(CatalogTest, EmptyCatalogMissesEverything) {
  // The key is a real one from the built-in catalogues. A default catalogue still misses it, which
  // shows that it neither loads a language by itself nor falls back to English.
  EXPECT_FALSE(Catalog().Lookup("cli.error.usage").has_value());
  // The key is made up, as the constructor takes any map and checks nothing against the built-in
  // list. The object is named because the view returned by Lookup points into it and must not
  // outlive it.
  Catalog custom(std::map<std::string, std::string, std::less<>>{{"a.b", "text"}});
  // Compares optional with optional, so a miss shows up as an ordinary failed comparison and
  // nothing has to be dereferenced first.
  EXPECT_EQ(custom.Lookup("a.b"), std::optional<std::string_view>("text"));
}

}  // namespace
}  // namespace quorlet::i18n
