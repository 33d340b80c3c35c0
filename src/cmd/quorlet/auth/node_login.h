// Server enrolment: `auth login` as root prepares the host, makes or loads
// the node key, asks the console to enrol the node, shows the operator the
// approval link, code and QR code, and polls until the request is decided.
// On approval it verifies the trust log itself, writes both trust copies
// and the state file, and enables and starts the services.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/replace_file.h"
#include "base/result.h"
#include "cmd/quorlet/auth/node_deps.h"
#include "cmd/quorlet/console/answers.h"
#include "cmd/quorlet/handler_result.h"
#include "node/audit/files.h"
#include "node/net/node_keys.h"
#include "node/platform/platform.h"
#include "trust/state.h"

namespace quorlet::cmd {

struct NodeLoginArgs {
  std::string name;
  std::vector<std::string> tags;
  std::string server;
  std::string key;
  bool key_given = false;  // --key was present, even with an empty value
};

// The flags of `auth login`; a parse error is returned unchanged.
base::Result<NodeLoginArgs> ParseNodeLoginArgs(const std::vector<std::string>& args);

// What enrolment has ready before it asks the console: everything the
// steps after approval need that could still fail is checked here.
struct PreparedNode {
  std::unique_ptr<node::platform::Platform> platform;
  node::net::NodeKeys keys;
  std::string hostname;
  std::string machine_hash;
  base::FileOwner service_owner;
  // The exec trust copy's owned directory, open until enrolment ends.
  std::unique_ptr<node::audit::Files> exec_store;
};

// `auth login` without --user, given the arguments after "login".
HandlerResult RunNodeLogin(const base::Context& ctx, const NodeDeps& deps,
                           const std::vector<std::string>& args);

// The steps after the console approved.
HandlerResult FinishNodeLogin(const base::Context& ctx, const NodeDeps& deps, PreparedNode& node,
                              const console::EnrollPollResponse& approval,
                              const NodeLoginArgs& args);

struct VerifiedEnrollment {
  trust::Node own;
  trust::State chain;
};

// Replays the approved trust log at `now` and requires this node active in
// it with this key; a forked log is refused, as the network daemon would
// refuse to start on it.
base::Result<VerifiedEnrollment> VerifyNodeEnrollment(const std::vector<std::string>& trust,
                                                      std::string_view workspace,
                                                      std::string_view node_id,
                                                      std::string_view ed25519, base::WallTime now);

// Writes the same lines to the exec copy (root's) and the net copy (the
// service account's, owned before the rename).
base::Status PersistApprovedTrust(const base::Context& ctx, const NodeDeps& deps,
                                  node::audit::Files& exec_store, base::FileOwner service_owner,
                                  const std::vector<std::string>& trust);

// Every entry in order without its insignificant white space, each
// followed by "\n".
base::Result<std::string> EncodeTrustLines(const std::vector<std::string>& trust);

void PrintEnrollment(const NodeDeps& deps, const console::EnrollResponse& enrollment);

// A console call's failure as the command's result: 130 when the context
// ended, 4 (with the message) when the console is unreachable, else 1.
HandlerResult ClientErrorToCode(const base::Context& ctx, const NodeDeps& deps,
                                const base::Error& err);

}  // namespace quorlet::cmd
