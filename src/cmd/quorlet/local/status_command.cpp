/*
 * Builds the status report from the daemon's state file, the settings file and the clock.
 * RunStatus reads and parses the state, and a missing file or an empty node ID ends the command
 * successfully as unregistered. Otherwise PrintStatus writes the lines in a fixed order, with
 * helpers that show a value nobody has recorded as unknown. The key expiry prefers the settings
 * file and is worded by FormatKeyExpiry, whose expired flag is then combined with the one in the
 * state.
 */
#include "cmd/quorlet/local/status_command.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/time.h"
#include "cmd/quorlet/clocks.h"
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/display_text.h"
#include "cmd/quorlet/local/local_commands.h"
#include "node/net/state.h"
#include "trust/policy.h"
#include "version/version.h"

namespace quorlet::cmd {

namespace {

std::string Unknown(const CliEnv& env) { return env.Message("cli.status.unknown"); }

std::string CentralText(const CliEnv& env, const node::net::State& state) {
  // connected means something only when connection_known is set; without this check an unrecorded
  // connection would show as offline.
  if (!state.connection_known) return Unknown(env);
  return env.Message(state.connected ? "cli.status.connected" : "cli.status.offline");
}

std::string TrustHeadText(const CliEnv& env, const node::net::State& state) {
  if (state.trust_head.empty()) return Unknown(env);
  return env.Format("cli.status.trust_head_value", DisplayText(state.trust_head), state.trust_seq);
}

std::string SkewText(const CliEnv& env, const node::net::State& state) {
  if (!state.clock_skew_known) return Unknown(env);
  return env.Format("cli.status.skew_value", state.clock_skew_ms);
}

// Any release other than the running one, an older one included, is
// marked; only the running one's exact text is not. The daemon took it
// from the unsigned release listing.
std::string LatestVersionText(const CliEnv& env, const std::string& latest) {
  if (latest.empty()) return Unknown(env);
  if (latest == version::ReleaseVersion()) return DisplayText(latest);
  return env.Format("cli.status.latest_update", DisplayText(latest));
}

// The settings file's "key_expires_at" when it can be read at all, else
// the state file's copy.
KeyExpiry KeyExpiryFromFiles(const CliEnv& env, const node::net::State& state, base::WallTime now) {
  auto settings = env.fs->ReadFile(env.paths.settings);
  if (!settings) {
    if (state.key_expires_at.empty()) return {Unknown(env)};
    return FormatKeyExpiry(env, state.key_expires_at, now);
  }
  // With exceptions turned off, broken JSON gives a discarded value, which is_object() rejects as
  // it does an array. Settings that were read but make no sense show as unknown and never fall
  // back to the state's copy.
  const auto json = nlohmann::json::parse(*settings, nullptr, false);
  if (!json.is_object()) return {Unknown(env)};
  const auto member = json.find("key_expires_at");
  if (member == json.end()) return {Unknown(env)};
  // An explicit null means expiry is disabled, unlike a missing member, which is unknown.
  if (member->is_null()) return {env.Message("cli.status.key_disabled")};
  // get_ref throws on a value of another type, so the type is checked first.
  if (!member->is_string()) return {Unknown(env)};
  return FormatKeyExpiry(env, member->get_ref<const std::string&>(), now);
}

base::Status PrintStatus(const CliEnv& env, const node::net::State& state) {
  // Read once, so the restriction and the key expiry are judged at the same moment.
  const base::WallTime now = env.now();
  const std::optional<base::WallTime> last_sync = base::ParseRFC3339(state.last_sync);
  const bool restricted = trust::Restricted(last_sync, CliClock(now));

  Q_TRY(env.Print("cli.status.registered"));
  // The service account writes the state file: its texts are shown escaped.
  Q_TRY(env.Print("cli.status.workspace",
                  state.workspace.empty() ? Unknown(env) : DisplayText(state.workspace)));
  Q_TRY(env.Print("cli.status.central", CentralText(env, state)));
  Q_TRY(env.Print("cli.status.last_sync",
                  last_sync ? base::FormatRFC3339Seconds(*last_sync) : Unknown(env)));
  Q_TRY(env.Print("cli.status.restricted", env.YesNo(restricted)));
  Q_TRY(env.Print("cli.status.forked", env.YesNo(state.forked)));
  Q_TRY(env.Print("cli.status.trust_head", TrustHeadText(env, state)));
  Q_TRY(env.Print("cli.status.clock_skew", SkewText(env, state)));
  Q_TRY(env.Print("cli.status.version", version::ReleaseVersion()));
  Q_TRY(env.Print("cli.status.latest_version", LatestVersionText(env, state.latest_version)));

  KeyExpiry expiry = KeyExpiryFromFiles(env, state, now);
  const bool expired = state.key_expired || expiry.expired;
  // Adds the expired mark when only the state's flag says so; a text from FormatKeyExpiry with
  // expired set carries it already. A flagged key three days ahead shows both the warning and the
  // mark. A disabled key keeps its plain text but still gets the notice below.
  if (expired && !expiry.expired && expiry.text != env.Message("cli.status.key_disabled")) {
    expiry.text = env.Format("cli.status.key_expired", expiry.text);
  }
  Q_TRY(env.Print("cli.status.key_expires", expiry.text));
  if (expired) Q_TRY(env.Print("cli.status.key_expired_notice"));
  return base::Ok();
}

}  // namespace

KeyExpiry FormatKeyExpiry(const CliEnv& env, std::string_view expiry, base::WallTime now) {
  const std::optional<base::WallTime> at = base::ParseRFC3339(expiry);
  if (!at) {
    // A strict time of a year a WallTime cannot hold lies long before or
    // far beyond now, so it is expired or not yet worth a warning.
    const auto whole = base::ParseRFC3339Whole(expiry);
    if (!whole) return {Unknown(env)};
    const std::string text = base::FormatRFC3339Seconds(*whole);
    // Compared in whole seconds, because converting such a year to the finer unit of WallTime
    // would overflow.
    if (std::chrono::floor<std::chrono::seconds>(now) < *whole) return {text};
    return {env.Format("cli.status.key_expired", text), true};
  }
  const std::string text = base::FormatRFC3339Seconds(*at);
  // Strictly before: a key whose expiry equals now is already expired.
  if (now < *at) {
    // Exactly 14 days left still gets the warning; one second more does not.
    if (*at - now > kKeyWarningWindow) return {text};
    return {env.Format("cli.status.key_warning", text)};
  }
  return {env.Format("cli.status.key_expired", text), true};
}

HandlerResult RunStatus(const base::Context&, const std::vector<std::string>& args, CliEnv& env) {
  if (!cliref::Parse(args, kStatus)) {
    return {kExitUsage, env.Errorf("cli.error.usage_status", "quorlet")};
  }

  auto content = env.fs->ReadRegularFile(env.paths.state, node::net::kMaxStateFileBytes);
  if (!content) {
    // Only a missing file means unregistered. Other read errors fail the command, so a damaged
    // node is not mistaken for a new one.
    if (base::Is(content.error(), base::kErrNotExist)) {
      return ExitCodeOf(env.Print("cli.status.unregistered"));
    }
    return {kExitFailure, env.Errorf("cli.error.read_status")};
  }
  auto state = node::net::ParseState(*content);
  if (!state) return {kExitFailure, env.Errorf("cli.error.read_status")};
  if (state->node_id.empty()) return ExitCodeOf(env.Print("cli.status.unregistered"));
  return ExitCodeOf(PrintStatus(env, *state));
}

}  // namespace quorlet::cmd
