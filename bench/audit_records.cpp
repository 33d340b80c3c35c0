/*
 * Builds each day's text in memory and writes it as one file once the day is full or the records
 * run out. Each record is made with the hash of the one before, so they must be made in order. The
 * checkpoint closes the log with the last index and hash.
 */
#include "audit_records.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "node/audit/checkpoint.h"
#include "node/audit/names.h"
#include "node/audit/record.h"

namespace quorlet::bench {
namespace {

void Write(const base::Context& ctx, node::audit::Files& files, const std::string& name,
           const std::string& text) {
  if (!files.WriteAtomic(ctx, name, text)) std::abort();
}

}  // namespace

node::audit::Event SessionBegin(int i) {
  node::audit::Event e;
  e.action = std::string(node::audit::kActionSessionBegin);
  e.device = "d_" + std::to_string(i % 97);
  e.sid = secret::Secret("c2Lgh3qcle8oRT6vNpH0zON");
  e.target = "root";
  return e;
}

base::WallTime WriteAuditRecords(const base::Context& ctx, node::audit::Files& files, int n,
                                 int per_day) {
  const base::WallTime first = *base::ParseRFC3339("2026-01-01T00:00:00Z");
  std::optional<std::string> prev;
  std::string day_text;
  base::WallTime t = first;
  for (int i = 0; i < n; ++i) {
    // Within the first half of each day, so that appends at the end still
    // go to the last day file.
    const int64_t in_day = static_cast<int64_t>(i % per_day) * 43200 / per_day;
    // At 1000 a day, record 1999 falls on the second day, 999 * 43200 / 1000 = 43156 seconds in.
    // At 100000 a day the product passes 32 bits.
    t = first + std::chrono::hours(24) * (i / per_day) + std::chrono::seconds(in_day);
    auto record = node::audit::NewRecord(SessionBegin(i), i, base::FormatRFC3339Seconds(t), prev);
    day_text += node::audit::SealRecord(record).value() + "\n";
    prev = record.hash;
    // The second test writes a last day that is not full: 2500 records at 1000 a day end in a file
    // of 500.
    if ((i + 1) % per_day == 0 || i + 1 == n) {
      Write(ctx, files, node::audit::DayFileName(t), day_text);
      day_text.clear();
    }
  }
  Write(ctx, files, std::string(node::audit::kCheckpointName),
        node::audit::MarshalCheckpoint(node::audit::Checkpoint{n - 1, prev}));
  return t;
}

}  // namespace quorlet::bench
