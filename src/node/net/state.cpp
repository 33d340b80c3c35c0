/*
 * Converts the node's state to and from JSON text and keeps it in a file. Saving goes from
 * MarshalState to WriteAtomic; loading reads a bounded amount, parses it and says in the error
 * which of the two steps failed. The member names are spelled out separately for writing and
 * reading, so a new or renamed field has to change in both places.
 */
#include "node/net/state.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/fs.h"
#include "node/net/json_members.h"
#include "node/net/write_atomic.h"

namespace quorlet::node::net {

std::string MarshalState(const State& s) {
  // The ordered type keeps members in the order they are assigned, so the order of the lines below
  // is the order in the file.
  nlohmann::ordered_json j;
  j["node_id"] = s.node_id;
  j["ws"] = s.workspace;
  // Unlike the optional members below, this one is written even when empty, as null rather than an
  // empty list.
  j["central_addrs"] =
      s.central_addrs.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.central_addrs);
  auto text = [&](const char* name, const std::string& v) {
    if (!v.empty()) j[name] = v;
  };
  auto flag = [&](const char* name, bool v) {
    if (v) j[name] = true;
  };
  text("last_sync", s.last_sync);
  flag("connected", s.connected);
  flag("connection_known", s.connection_known);
  // A zero skew is left out even when it is known: the file then has clock_skew_known alone, and
  // that flag is what tells a known zero from no value.
  if (s.clock_skew_ms != 0) j["clock_skew_ms"] = s.clock_skew_ms;
  flag("clock_skew_known", s.clock_skew_known);
  text("latest_version", s.latest_version);
  flag("forked", s.forked);
  flag("key_expired", s.key_expired);
  text("node_name", s.node_name);
  text("key_expires_at", s.key_expires_at);
  if (s.trust_seq != 0) j["trust_seq"] = s.trust_seq;
  text("trust_head", s.trust_head);
  // Invalid UTF-8 in a text becomes U+FFFD rather than losing the whole save.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

base::Result<State> ParseState(std::string_view text) {
  Q_ASSIGN_OR_RETURN(nlohmann::json j, ParseObject(text));
  State s;
  // The first member that fails to read ends the parse with its error, so a caller never gets a
  // half-filled State.
  Q_TRY(ReadMember(j, "node_id", s.node_id));
  Q_TRY(ReadMember(j, "ws", s.workspace));
  Q_TRY(ReadMember(j, "central_addrs", s.central_addrs));
  Q_TRY(ReadMember(j, "last_sync", s.last_sync));
  Q_TRY(ReadMember(j, "connected", s.connected));
  Q_TRY(ReadMember(j, "connection_known", s.connection_known));
  Q_TRY(ReadMember(j, "clock_skew_ms", s.clock_skew_ms));
  Q_TRY(ReadMember(j, "clock_skew_known", s.clock_skew_known));
  Q_TRY(ReadMember(j, "latest_version", s.latest_version));
  Q_TRY(ReadMember(j, "forked", s.forked));
  Q_TRY(ReadMember(j, "key_expired", s.key_expired));
  Q_TRY(ReadMember(j, "node_name", s.node_name));
  Q_TRY(ReadMember(j, "key_expires_at", s.key_expires_at));
  Q_TRY(ReadMember(j, "trust_seq", s.trust_seq));
  Q_TRY(ReadMember(j, "trust_head", s.trust_head));
  return s;
}

base::Result<State> LoadState(std::string_view path) {
  auto content = base::ReadRegularFile(base::CleanPath(path), kMaxStateFileBytes);
  if (!content) return base::Fail(base::Errorf("read state file: %w", content.error()));
  auto state = ParseState(*content);
  if (!state) return base::Fail(base::Errorf("unmarshal state file: %w", state.error()));
  return state;
}

base::Status SaveState(std::string_view path, const State& state,
                       std::optional<base::FileOwner> owner) {
  // Mode 0644 lets every user read the file but only its owner write it.
  return WriteAtomic(path, MarshalState(state), 0644, owner);
}

}  // namespace quorlet::node::net
