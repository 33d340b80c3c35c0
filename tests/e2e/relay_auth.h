// The relay's side of a node's log-in and trust exchange: challenge, the
// node's signed answer checked against its public key, the verdict, and
// the trust lines the node asks for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/net/node_keys.h"
#include "tests/e2e/relay_end.h"
#include "version/version.h"

namespace quorlet::e2e {

// Challenges the node, expects an "auth" of the release `version` signed
// by `keys` over this challenge, then sends "auth_ok" announcing `head` (a
// trust line hash).
std::optional<wire::NodeAuthMessage> AuthenticateNode(
    RelayEnd& relay, const node::net::NodeKeys& keys, const std::string& head,
    std::string_view version = version::ReleaseVersion());

// Waits for the node's "trust_fetch" and answers with the lines from its
// sequence on; gives the sequence it asked from.
std::optional<uint64_t> AnswerTrustFetch(RelayEnd& relay, const std::vector<std::string>& lines);

}  // namespace quorlet::e2e
