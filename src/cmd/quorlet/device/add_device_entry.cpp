#include "cmd/quorlet/device/add_device_entry.h"

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/format.h"
#include "base/time.h"
#include "sig/sig.h"
#include "trust/entry.h"

namespace quorlet::cmd {
namespace {

using EntryJson = nlohmann::ordered_json;

// Compact, text kept as it is; only bytes that are not UTF-8 fail.
base::Result<std::string> EncodeEntryJSON(const EntryJson& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
}

}  // namespace

base::Result<std::string> BuildNodeAddDevice(const node::net::NodeKeys& keys,
                                             base::WallTime approved_at, const trust::State& state,
                                             const trust::DeviceRec& device) {
  const std::string ts = base::FormatRFC3339Seconds(approved_at);
  const EntryJson body = {
      {"cooldown_until", nullptr},
      {"device",
       {{"id", device.id},
        {"ed25519", device.ed25519},
        {"name", device.name},
        {"platform", device.platform},
        {"added_at", ts}}},
      {"via", "node"},
  };
  // The body is encoded with the entry: its texts are the only ones that
  // can fail to encode, and the entry's error names them.
  EntryJson entry = {
      {"v", 1},
      {"ws", state.ws},
      {"seq", state.seq + 1},
      {"prev", state.seq < 0 ? EntryJson(nullptr) : EntryJson(state.head)},
      {"ts", ts},
      {"kind", "add_device"},
      {"body", body},
      {"signer", {{"type", "node"}, {"id", keys.node_id}}},
      {"sig", ""},
  };
  auto unsigned_entry = EncodeEntryJSON(entry);
  if (!unsigned_entry) {
    return base::Fail(base::Errorf("encode add_device entry: %w", unsigned_entry.error()));
  }
  auto signature =
      sig::Sign(trust::kEntryDomain, *unsigned_entry, base::AsBytes(keys.nsk.Reveal()));
  if (!signature) return base::Fail(base::Errorf("sign add_device entry: %w", signature.error()));
  entry["sig"] = *signature;
  auto signed_entry = EncodeEntryJSON(entry);
  if (!signed_entry) {
    return base::Fail(base::Errorf("encode signed entry: %w", signed_entry.error()));
  }
  return signed_entry;
}

}  // namespace quorlet::cmd
