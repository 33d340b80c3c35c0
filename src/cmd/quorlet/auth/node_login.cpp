/*
 * Runs the server's enrolment up to the console's decision. RunNodeLogin refuses wrong users, bad
 * flags and registered servers before anything on the host changes, then PrepareNode readies
 * platform, key, ownership and exec trust store in one PreparedNode. That record supplies the
 * enrol request and is later handed to FinishNodeLogin, so the key sent to the console is the key
 * the final steps work with. Between the two, a loop polls and waits until a final status, an
 * error or the end of the context.
 */
#include "cmd/quorlet/auth/node_login.h"

#include <chrono>
#include <cstdint>

#include "base/codec.h"
#include "base/format.h"
#include "base/fs.h"
#include "cliref/command.h"
#include "cmd/quorlet/auth/big_code.h"
#include "cmd/quorlet/auth/node_state.h"
#include "cmd/quorlet/auth/qr_render.h"
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/console/errors.h"
#include "cmd/quorlet/display_text.h"
#include "version/version.h"

namespace quorlet::cmd {

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kDefaultPollInterval = 3s;
constexpr base::Duration kSlowDownStep = 5s;
constexpr int64_t kDefaultExpiresIn = 600;

// Keeps empty parts and white space: "a,,b" gives "a", "" and "b", and an empty value gives one
// empty tag. The last part is taken before the return, so the result holds at least one element.
std::vector<std::string> SplitTags(std::string_view value) {
  std::vector<std::string> tags;
  for (;;) {
    const size_t comma = value.find(',');
    tags.emplace_back(value.substr(0, comma));
    if (comma == std::string_view::npos) return tags;
    value.remove_prefix(comma + 1);
  }
}

base::Result<PreparedNode> PrepareNode(const base::Context& ctx, const NodeDeps& deps) {
  PreparedNode node;
  Q_ASSIGN_OR_RETURN(node.platform, deps.platform(ctx));

  auto ledger = node.platform->ReadLedger(ctx);
  // A readable ledger means the services were installed before, so just the directories are
  // ensured and the executable's path is not looked up. A missing ledger leads to a full
  // installation. Another read error stops here, since it does not tell whether the host is
  // installed.
  if (ledger) {
    if (auto ensured = node.platform->EnsureDirectories(ctx); !ensured.status) {
      return base::Fail(base::Errorf("ensure node directories: %w", ensured.status.error()));
    }
  } else if (base::Is(ledger.error(), base::kErrNotExist)) {
    Q_ASSIGN_OR_RETURN(std::string exec_path, deps.exec_path());
    auto installed = node.platform->Install(ctx, {.exec_path = exec_path});
    if (!installed) return base::Fail(base::Errorf("install node services: %w", installed.error()));
  } else {
    return base::Fail(ledger.error());
  }

  auto keys = node::net::LoadNodeKeys(deps.paths.key);
  if (!keys) {
    // Only a missing file leads to a new key. A file that exists but cannot be loaded is reported
    // and left as it is, because replacing it would change the node's identity.
    if (!base::Is(keys.error(), base::kErrNotExist)) {
      return base::Fail(base::Errorf("load node key: %w", keys.error()));
    }
    keys = node::net::GenerateNodeKeys();
    if (!keys) return base::Fail(base::Errorf("generate node key: %w", keys.error()));
    // Saved before the console hears of it, so a denied or interrupted enrolment finds the same
    // key on the next run.
    if (auto saved = node::net::SaveNodeKeys(deps.paths.key, *keys); !saved) {
      return base::Fail(base::Errorf("save node key: %w", saved.error()));
    }
  }
  node.keys = std::move(*keys);
  // A loaded key too: the key file always ends up the service account's.
  // The account found here also owns the net files written after approval.
  auto user = deps.lookup_service_user();
  if (!user) return base::Fail(base::Errorf("node key ownership: %w", user.error()));
  node.service_owner = {user->uid, user->gid};
  if (auto owned = deps.chown(deps.paths.key, user->uid, user->gid); !owned) {
    return base::Fail(base::Errorf("node key ownership: %w", owned.error()));
  }

  auto hash = node.platform->MachineHash(ctx);
  if (!hash) return base::Fail(base::Errorf("machine hash: %w", hash.error()));
  node.machine_hash = std::move(*hash);
  auto hostname = deps.hostname();
  if (!hostname) return base::Fail(base::Errorf("hostname: %w", hostname.error()));
  node.hostname = std::move(*hostname);

  // Refused only after approval would leave an approved node that cannot
  // be set up.
  auto store = node::audit::OpenFiles(base::DirName(deps.paths.exec_trust));
  if (!store) return base::Fail(base::Errorf("open exec trust dir: %w", store.error()));
  node.exec_store = std::move(*store);
  return node;
}

console::JSONMap NodeRecord(const PreparedNode& node) {
  return {{"id", node.keys.node_id},
          {"ed25519", node.keys.public_ed25519},
          {"x25519", base::EncodeBase64URL(node.keys.public_x25519)},
          {"hostname", node.hostname},
          {"machine_hash", node.machine_hash}};
}

console::JSONMap NodeInfo(const PreparedNode& node, const NodeLoginArgs& args) {
  console::JSONMap info = {{"os", "linux"},
                           {"hostname", node.hostname},
                           {"version", std::string(version::ReleaseVersion())},
                           {"machine_hash", node.machine_hash}};
  // An absent name and an empty one are alike left out of the request. Tags differ: `--tags ""`
  // yields a list of one empty tag, which is sent.
  if (!args.name.empty()) info["name"] = args.name;
  if (!args.tags.empty()) info["tags"] = args.tags;
  return info;
}

}  // namespace

base::Result<NodeLoginArgs> ParseNodeLoginArgs(const std::vector<std::string>& args) {
  Q_ASSIGN_OR_RETURN(cliref::Parsed parsed, cliref::Parse(args, kAuthLogin));
  NodeLoginArgs out;
  out.name = parsed.Value(kFlagName).value_or("");
  if (auto tags = parsed.Value(kFlagTags)) out.tags = SplitTags(*tags);
  out.server = parsed.Value(kFlagServer).value_or("");
  out.key = parsed.Value(kFlagKey).value_or("");
  // Tells `--key ""` from no --key at all, which the value alone cannot do after value_or.
  out.key_given = parsed.Has(kFlagKey);
  return out;
}

HandlerResult RunNodeLogin(const base::Context& ctx, const NodeDeps& deps,
                           const std::vector<std::string>& args) {
  // Checked before the flags are parsed, so a user who is not root gets this message even when the
  // flags are wrong too.
  if (deps.euid() != 0) {
    deps.Say(*deps.err_out, "cli.nodeauth.root_required",
             base::Format("sudo %s auth login", "quorlet"));
    return {kExitUsage, std::nullopt};
  }
  auto parsed = ParseNodeLoginArgs(args);
  if (!parsed) {
    deps.Say(*deps.err_out, "cli.nodeauth.usage_login");
    return {kExitUsage, parsed.error()};
  }
  if (parsed->key_given) deps.Say(*deps.out, "cli.nodeauth.key_notice");
  if (!parsed->server.empty()) deps.Say(*deps.out, "cli.nodeauth.server_notice");

  // Must come before PrepareNode, which installs services and may write a key. A state file
  // without a node id counts as unregistered.
  auto node_id = NodeIDFromState(deps.paths.state);
  if (!node_id) return {kExitFailure, node_id.error()};
  if (!node_id->empty()) {
    deps.Say(*deps.err_out, "cli.nodeauth.already_registered",
             base::Format("%s auth logout", "quorlet"));
    return {kExitRefused, std::nullopt};
  }

  auto node = PrepareNode(ctx, deps);
  if (!node) return {kExitFailure, node.error()};

  auto enrollment = deps.client->Enroll(ctx, NodeRecord(*node), NodeInfo(*node, *parsed));
  if (!enrollment) return ClientErrorToCode(ctx, deps, enrollment.error());
  PrintEnrollment(deps, *enrollment);

  // Zero and negative intervals fall back to 3 s. Very large ones saturate, and so do later
  // additions: from 2 s, two slow_down answers give 7 s and then 12 s, and the growth stays for
  // the rest of the loop.
  base::Duration interval = enrollment->interval > 0 ? base::SecondsSaturated(enrollment->interval)
                                                     : kDefaultPollInterval;
  for (;;) {
    // The first poll goes out without a wait, and only slow_down and pending reach the wait at the
    // bottom.
    auto polled = deps.client->EnrollPoll(ctx, enrollment->enroll_id, enrollment->poll_secret);
    if (!polled) return ClientErrorToCode(ctx, deps, polled.error());
    const std::string& status = polled->status;
    if (status == "slow_down") {
      interval = base::AddSaturated(interval, kSlowDownStep);
    } else if (status == "denied") {
      deps.Say(*deps.err_out, "cli.nodeauth.denied");
      return {kExitFailure, std::nullopt};
    } else if (status == "expired") {
      deps.Say(*deps.err_out, "cli.nodeauth.expired");
      return {kExitFailure, std::nullopt};
    } else if (status == "approved") {
      return FinishNodeLogin(ctx, deps, *node, *polled, *parsed);
    } else if (status != "pending") {
      return {kExitFailure, base::Errorf("unknown poll status %q", status)};
    }
    if (auto waited = deps.wait(ctx, interval); !waited) {
      // Exit code 130 needs both an ended context and a wait that failed with that very error;
      // another failure of the wait stays an ordinary one.
      const base::Status ended = ctx.Err();
      if (!ended && base::Is(waited.error(), ended.error())) {
        return {kExitCancelled, waited.error()};
      }
      return {kExitFailure, waited.error()};
    }
  }
}

void PrintEnrollment(const NodeDeps& deps, const console::EnrollResponse& enrollment) {
  Writer& out = *deps.out;
  deps.Say(out, "cli.nodeauth.link", DisplayText(enrollment.verify_url));
  deps.Say(out, "cli.nodeauth.link_complete", DisplayText(enrollment.verify_url_complete));
  deps.Say(out, "cli.nodeauth.code_header");
  (void)out.Write(BigCode(DisplayText(enrollment.user_code)) + "\n");
  deps.Say(out, "cli.nodeauth.qr_header");
  // The symbol holds the link's own bytes: only its drawing reaches the
  // terminal.
  if (auto qr = RenderQRScreen(enrollment.verify_url_complete)) (void)out.Write(*qr + "\n");
  // Values below 1 count as 600 seconds. The division drops the remainder, so 599 is shown as 9
  // minutes and 59 as 0.
  const int64_t expires_in = enrollment.expires_in < 1 ? kDefaultExpiresIn : enrollment.expires_in;
  deps.Say(out, "cli.nodeauth.expires", expires_in / 60);
  deps.Say(out, "cli.nodeauth.warn");
}

HandlerResult ClientErrorToCode(const base::Context& ctx, const NodeDeps& deps,
                                const base::Error& err) {
  // Tested before the unreachable case, so a call cut short by the context exits with 130 even if
  // its error also matches ErrCentralUnreachable.
  if (const base::Status ended = ctx.Err(); !ended && base::Is(err, ended.error())) {
    return {kExitCancelled, err};
  }
  if (base::Is(err, console::ErrCentralUnreachable)) {
    deps.Say(*deps.err_out, "cli.nodeauth.network", err);
    // The error went into the message just said, so it is not returned a second time.
    return {kExitUnreachable, std::nullopt};
  }
  return {kExitFailure, err};
}

}  // namespace quorlet::cmd
