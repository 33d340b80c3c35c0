// Builds signed trust lines for tests: a workspace's chain entry by entry,
// each line linked to the one before, with deterministic keys (TestKey) and
// a time that moves only when told. Lines can also be drafted, changed and
// sealed by hand to make faulty ones.
//
//   ChainBuilder b("ws_1");
//   auto root = TestKey::FromLabel("root");
//   b.Genesis(root, TestKey::FromLabel("recovery"));
//   b.AddNode(ByDevice(root), TestKey::FromLabel("node"));
//   for (auto& line : b.Lines()) chain->Apply(line);
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "trust/testing/test_keys.h"

namespace quorlet::trust::testing {

using Json = nlohmann::ordered_json;

// 2026-01-02T03:04:05Z, the start of base::testing::FakeClock.
inline const base::WallTime kBuilderStart{std::chrono::seconds(1767323045)};

// Who signs an entry: the signer member and the key that signs.
struct By {
  std::string type;
  std::string id;
  TestKey key;
};
By ByDevice(const TestKey& key);
By ByNode(const TestKey& key);
By ByRecovery(const TestKey& key);

// Strict time text of t.
std::string TimeText(base::WallTime t);

// Records and bodies as the entry kinds carry them; `t` is the entry time
// (cooldowns and key expiries are derived from it as validation requires).
Json DeviceRecord(const TestKey& key, base::WallTime added_at, std::string_view name = "laptop");
Json NodeRecord(const TestKey& key, std::string_view hostname = "host");
Json GenesisBody(const TestKey& root, const TestKey& recovery, base::WallTime t);
// Cooldown null via "node", else t + 24 h.
Json AddDeviceBody(std::string_view via, const TestKey& device, base::WallTime t);
Json RevokeDeviceBody(const TestKey& device, std::string_view reason = "lost");
// Key expiry t + 180 days.
Json AddNodeBody(const TestKey& node, base::WallTime t,
                 std::optional<std::string> replaces = std::nullopt,
                 std::string_view default_user = "root");
// node_id plus the given members ("default_user", "key_expires_at").
Json SetNodeBody(const TestKey& node, Json changes = Json::object());
Json RemoveNodeBody(const TestKey& node);
Json SetApproverBody(const TestKey& node, bool approver);
Json RotateRecoveryBody(const TestKey& recovery);

class ChainBuilder {
 public:
  explicit ChainBuilder(std::string workspace = "ws_test", base::WallTime start = kBuilderStart);

  const std::string& workspace() const { return workspace_; }
  // The time of the next entry.
  base::WallTime Now() const { return now_; }
  void Advance(base::Duration d) { now_ += std::chrono::duration_cast<std::chrono::seconds>(d); }

  int64_t NextSeq() const { return static_cast<int64_t>(lines_.size()); }
  // Hash of the last accepted line; empty before the first.
  const std::string& Head() const { return head_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  // The accepted lines as a trust.jsonl file: each followed by "\n".
  std::string File() const;

  // The unsigned next entry: v, ws, seq, prev, ts, kind, body, signer.
  Json Draft(std::string_view kind, Json body, const By& by) const;
  // Signs a draft with key (over the draft without "sig") and writes it as
  // one compact line.
  static std::string Seal(Json draft, const TestKey& key);
  // Takes a line as accepted: the next draft follows it.
  void Accept(const std::string& line);
  // Draft, Seal with the signer's key, Accept; returns the line.
  std::string Append(std::string_view kind, Json body, const By& by);

  std::string Genesis(const TestKey& root, const TestKey& recovery);
  std::string AddDevice(const By& by, const TestKey& device);  // via = the signer's type
  std::string RevokeDevice(const By& by, const TestKey& device);
  std::string AddNode(const By& by, const TestKey& node,
                      std::optional<std::string> replaces = std::nullopt);
  std::string SetNode(const By& by, const TestKey& node, Json changes = Json::object());
  std::string RemoveNode(const By& by, const TestKey& node);
  std::string SetApprover(const By& by, const TestKey& node, bool approver);
  std::string RotateRecovery(const By& by, const TestKey& recovery);

 private:
  std::string workspace_;
  base::WallTime now_;
  std::string head_;
  std::vector<std::string> lines_;
};

}  // namespace quorlet::trust::testing
