// The metrics day-file store: one file of records per UTC day, appended to
// while the day runs, compressed with Zstandard once it is past, deleted
// once it is more than seven days old and not one of the eight newest days
// on record (a today without yesterday on record not counted among them),
// and read back for history queries. It starts no thread; one lock
// serialises every operation.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "node/metrics/history.h"
#include "node/metrics/point.h"

namespace quorlet::node::metrics {

inline constexpr int kRetentionDays = 7;

class Storage {
 public:
  explicit Storage(std::string dir) : dir_(std::move(dir)) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  void SetLogger(base::Logger logger);

  // Makes the day of now the active day and rotates.
  base::Status Load(base::WallTime now);
  // Appends one record to the file of the day of now, flushed to the disk.
  base::Status Append(const base::Context& ctx, const Point& point, base::WallTime now);
  // Every stored point of a day ("YYYY-MM-DD"), sorted by TS; a point in
  // the compressed file wins over one with the same TS in the plain file.
  base::Result<std::vector<Point>> ReadDay(const base::Context& ctx, const std::string& day);
  base::Status CompressDay(const std::string& day);
  // Compresses finished days and deletes those more than the retention
  // before the day of now, the newest days on record excepted.
  base::Status Rotate(base::WallTime now);
  // The points of a range, thinned to one per step and bounded in size;
  // takes the lock once per day read.
  base::Result<HistoryResult> QueryHistory(const base::Context& ctx, const HistoryQuery& query);

  const std::string& Dir() const { return dir_; }

 private:
  base::Status RotateLocked(base::WallTime now);
  base::Status CompressDayLocked(const std::string& day);
  base::Result<std::vector<Point>> ReadDayLocked(const std::string& day);
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  std::mutex mu_;
  const std::string dir_;
  std::string active_day_;  // guarded by mu_
  base::Logger logger_;     // guarded by mu_
  // The day file whose tail was checked for a record cut short; set at the
  // first append to it, cleared when it is replaced or removed.
  std::string tail_checked_;  // guarded by mu_
};

// Creates dir (mode 0700, with parents) when missing; dir must then be a
// directory.
base::Result<std::unique_ptr<Storage>> OpenStorage(const std::string& dir);

}  // namespace quorlet::node::metrics
