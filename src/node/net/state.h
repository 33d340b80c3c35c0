// The network daemon's state file (net/state.json): the node and workspace
// it belongs to, the central addresses, connection and clock facts, the
// fork and key-expiry flags and the trust head, kept between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/replace_file.h"
#include "base/result.h"

namespace quorlet::node::net {

// The bound on the state file's size for every reader: the file belongs to
// the service account, so root reads no more than this of it.
inline constexpr size_t kMaxStateFileBytes = 1 << 20;

struct State {
  std::string node_id;
  std::string workspace;
  // Written as null when empty.
  std::vector<std::string> central_addrs;
  std::string last_sync;
  bool connected = false;
  bool connection_known = false;
  int64_t clock_skew_ms = 0;
  bool clock_skew_known = false;
  std::string latest_version;
  bool forked = false;
  bool key_expired = false;
  std::string node_name;
  std::string key_expires_at;
  uint64_t trust_seq = 0;
  std::string trust_head;

  friend bool operator==(const State&, const State&) = default;
};

// The file's bytes: two-space indentation, members in their fixed order,
// empty optional members left out, no line end after the closing brace.
std::string MarshalState(const State& state);
// Reads the file's bytes; members are matched by exact name, unknown ones
// are ignored and missing ones stay empty.
base::Result<State> ParseState(std::string_view text);

base::Result<State> LoadState(std::string_view path);
// Writes through WriteAtomic with mode 0644. Callers that save from several
// tasks take their snapshot and save it under one lock, so an older
// snapshot never lands after a newer one.
base::Status SaveState(std::string_view path, const State& state,
                       std::optional<base::FileOwner> owner = std::nullopt);

}  // namespace quorlet::node::net
