/*
 * Runs the two listing commands from argument check to output. Both parse their words first, then
 * read the login token, ask the console for the account and list the nodes of its first workspace;
 * the single-server command also looks for a match and asks for that node's details. Failures
 * return early with an exit code, and an error is left out of the result where a printed message
 * already says it all.
 */
#include "cmd/quorlet/servers/servers_command.h"

#include "base/format.h"
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/console/errors.h"
#include "cmd/quorlet/display_text.h"
#include "cmd/quorlet/servers/server_items.h"
#include "cmd/quorlet/servers/server_layout.h"

namespace quorlet::cmd {
namespace {

// The login token, or the login-required message.
std::optional<std::string> Token(const AccountDeps& deps) {
  // An empty token counts as no token, so no request is sent with it.
  auto token = deps.store->Get();
  if (!token || token->empty()) {
    deps.Print(*deps.err_out, "cli.auth.login_required");
    return std::nullopt;
  }
  return *token;
}

HandlerResult Unreachable(const AccountDeps& deps, const base::Error& err) {
  deps.Print(*deps.err_out, "cli.error.network", err);
  return {kExitUnreachable, err};
}

// A failed GetMe, or a failed node list of `servers list`.
HandlerResult AccountFailure(const AccountDeps& deps, const base::Error& err) {
  if (base::Is(err, console::ErrCentralUnreachable)) return Unreachable(deps, err);
  if (base::Is(err, console::ErrUnauthorized)) {
    // The message is the whole report, so no error is returned with the exit code.
    deps.Print(*deps.err_out, "cli.auth.token_expired");
    return {kExitFailure, std::nullopt};
  }
  return {kExitFailure, err};
}

HandlerResult Output(const AccountDeps& deps, const std::string& text) {
  return ExitCodeOf(deps.out->Write(text));
}

}  // namespace

HandlerResult RunServers(const base::Context& ctx, const std::vector<std::string>& args,
                         const AccountDeps& deps) {
  std::vector<std::string> rest = args;
  // A leading flag means the subcommand was left out, so the words go to the parser as they are.
  // An empty first word does not start with "-" and is refused as unknown.
  if (!rest.empty() && !rest.front().starts_with("-")) {
    if (rest.front() != "list") {
      return {
          kExitFailure,
          base::Errorf("unknown servers command: %s (did you mean 'servers list'?)", rest.front())};
    }
    rest.erase(rest.begin());
  }
  // Parsing comes before the token and the network, so wrong usage is reported even without a
  // login.
  auto parsed = cliref::Parse(rest, kServersList);
  if (!parsed) return PrintUsage(*deps.err_out, *deps.catalog, parsed.error(), kServersList);
  const bool json = parsed->Has(kFlagJSON);

  auto token = Token(deps);
  if (!token) return {kExitFailure, std::nullopt};
  auto me = deps.client->GetMe(ctx, *token);
  if (!me) return AccountFailure(deps, me.error());
  // Stays empty when the account has no workspace, which then prints the same as a workspace
  // without nodes: "[]" or the message.
  std::vector<console::NodeMeta> nodes;
  if (!me->workspaces.empty()) {
    auto listed = deps.client->ListWorkspaceNodes(ctx, *token, me->workspaces.front().id);
    if (!listed) return AccountFailure(deps, listed.error());
    nodes = std::move(*listed);
  }
  if (json) {
    std::vector<ServerListItem> items;
    items.reserve(nodes.size());
    for (const console::NodeMeta& node : nodes) items.push_back(ListItemOf(node));
    return Output(deps, EncodeServerList(items) + "\n");
  }
  if (nodes.empty()) return ExitCodeOf(deps.Print(*deps.out, "cli.servers.none"));
  return Output(deps, ServerTable(*deps.catalog, nodes));
}

HandlerResult RunServer(const base::Context& ctx, const std::vector<std::string>& args,
                        const AccountDeps& deps) {
  if (args.empty()) {
    return {kExitFailure, base::Error("server subcommand required: server info <name>")};
  }
  if (args.front() != "info") {
    return {kExitFailure,
            base::Errorf("unknown server subcommand: %s (supported: 'server info <name>')",
                         args.front())};
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  auto parsed = cliref::Parse(rest, kServerInfo);
  if (!parsed) return PrintUsage(*deps.err_out, *deps.catalog, parsed.error(), kServerInfo);
  // Refers into `parsed`, which must live as long as the name is used. front() relies on the
  // parser having refused a call without a name.
  const std::string& name = parsed->args.front();
  const bool json = parsed->Has(kFlagJSON);

  auto token = Token(deps);
  if (!token) return {kExitFailure, std::nullopt};
  auto me = deps.client->GetMe(ctx, *token);
  if (!me) return AccountFailure(deps, me.error());
  auto not_found = [&]() -> HandlerResult {
    deps.Print(*deps.err_out, "cli.servers.not_found", DisplayText(name));
    return {kExitFailure, std::nullopt};
  };
  if (me->workspaces.empty()) return not_found();
  auto listed = deps.client->ListWorkspaceNodes(ctx, *token, me->workspaces.front().id);
  if (!listed) {
    // Unlike the list, a 401 here is passed on as the error itself.
    if (base::Is(listed.error(), console::ErrCentralUnreachable)) {
      return Unreachable(deps, listed.error());
    }
    return {kExitFailure, listed.error()};
  }
  const console::NodeMeta* found = nullptr;
  for (const console::NodeMeta& node : *listed) {
    // Name and ID are compared in one pass, so list order decides: the first node matching either
    // way wins. The comparison is exact, including case.
    if (node.name == name || node.node_id == name) {
      found = &node;
      break;
    }
  }
  if (found == nullptr) return not_found();
  console::NodeMeta node = *found;
  // The details replace the list entry as a whole, with no merging of members. If the call fails,
  // the list entry is still shown, unless the console could not be reached, which ends the
  // command.
  if (auto detail = deps.client->GetNode(ctx, *token, node.node_id); detail) {
    node = std::move(*detail);
  } else if (base::Is(detail.error(), console::ErrCentralUnreachable)) {
    return Unreachable(deps, detail.error());
  }
  if (json) return Output(deps, EncodeServerDetail(DetailItemOf(node)) + "\n");
  return Output(deps, ServerDetail(*deps.catalog, node));
}

}  // namespace quorlet::cmd
