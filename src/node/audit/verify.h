// Verification of audit records, chained by sequence number, hash and time.
// The chain is walked one day file at a time from a Position, so a walk can
// start from any verified position, not only from the empty log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "node/audit/day_lines.h"
#include "node/audit/record.h"
#include "sig/jcs/raw_members.h"

namespace quorlet::node::audit {

// The last record verified so far.
struct Position {
  int64_t seq = -1;
  std::optional<std::string> hash;
  std::optional<base::WallTime> time;
  // The hash of the record before it (none before the first record).
  std::optional<std::string> prev;

  friend bool operator==(const Position&, const Position&) = default;
};

// The result of a verification: the last record's sequence number, hash
// and time (-1, none and none for an empty log).
using Status = Position;

struct VerifyResult {
  // On failure: the last record verified before it.
  Status status;
  // A store error as it came ("trust_storage"), any other failure "trust_state".
  std::optional<base::Error> error;
};

// Checks record lines of the day file of `date` ("YYYY-MM-DD"), each as the
// successor of `position`, and advances it. A line longer than
// kMaxRecordLine fails. Its buffers are kept from one line to the next.
class RecordLineCheck {
 public:
  base::Status Check(Position& position, std::string_view date, std::string_view line);

 private:
  LineHash hash_;
  std::vector<sig::jcs::RawMember> members_;
  RecordMembers decoded_;
};

// One line's check.
base::Status VerifyRecordLine(Position& position, std::string_view date, std::string_view line);

// Checks the records of the day file of `date` as its bytes come, in
// pieces, advancing `position`; `verified`, when given, sees the position
// after each record.
class DayFileCheck {
 public:
  DayFileCheck(Position& position, std::string_view date,
               std::function<void(const Position&)> verified = {})
      : position_(position), date_(date), verified_(std::move(verified)) {}
  base::Status Feed(std::string_view bytes);
  // After the last piece: what came ended in "\n".
  base::Status End() const;

 private:
  Position& position_;
  const std::string date_;
  const std::function<void(const Position&)> verified_;
  LineSplitter lines_;
  RecordLineCheck record_;
};

// Checks every line of a day file's whole content in order, advancing
// `position`.
base::Status VerifyDayFile(Position& position, std::string_view date, std::string_view content);

}  // namespace quorlet::node::audit
