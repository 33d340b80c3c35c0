/*
 * Settles the one record that a day file holds past the checkpoint. It reads the last line
 * backward within the verified extent, decodes it, and lets its action decide: the checkpoint
 * moves forward to it, or the day file is rewritten without it. Each way ends in a single storage
 * call that changes something.
 */
#include "node/audit/cut_off_append.h"

#include <algorithm>
#include <optional>

#include "node/audit/checkpoint.h"
#include "node/audit/day_lines.h"
#include "node/audit/event.h"
#include "node/audit/names.h"
#include "node/audit/record.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

// The first `size` bytes of a stored version.
class Prefix final : public StoredFile {
 public:
  // Copies what was seen of the whole file and shortens the size, so a reader that goes by Seen
  // stops at the cut.
  Prefix(StoredFile& whole, int64_t size) : whole_(whole), seen_(whole.Seen()) {
    seen_.stamp.size = size;
  }
  const FileObservation& Seen() const override { return seen_; }
  base::Result<size_t> ReadAt(int64_t offset, std::span<char> buffer) override {
    // With a size of 100, a read of 64 bytes at 90 asks for 10, and one at 100 or later asks for
    // none.
    const int64_t left = std::max<int64_t>(seen_.stamp.size - offset, 0);
    return whole_.ReadAt(offset, buffer.first(std::min<size_t>(buffer.size(), left)));
  }
  base::Result<bool> OpenForWriting() override { return whole_.OpenForWriting(); }

 private:
  StoredFile& whole_;
  FileObservation seen_;
};

bool IsAdmission(std::string_view action) {
  return action == kActionSessionBegin || action == kActionTermOpen;
}

}  // namespace

base::Result<CutOff> SettleCutOffAppend(const base::Context& ctx, Storage& files,
                                        const VerifiedDays::Extent& day, const Position& last) {
  Q_ASSIGN_OR_RETURN(auto file, files.Open(ctx, day.name));
  if (!file) return base::Fail(trust::kTrustState);
  const int64_t size = std::min(day.size, file->Seen().stamp.size);
  std::optional<Record> record;
  int64_t start = 0;  // of the last line
  Q_TRY(ForEachLineBackward(*file, size,
                            [&](std::string_view line, int64_t at) -> base::Result<bool> {
                              Q_ASSIGN_OR_RETURN(record, DecodeRecordLine(line));
                              start = at;
                              // Stops after the first line handed over, which is the file's last.
                              return false;
                            }));
  if (!record) return base::Fail(trust::kTrustState);
  if (!IsAdmission(record->action)) {
    Q_TRY(files.WriteAtomic(ctx, kCheckpointName,
                            MarshalCheckpoint(Checkpoint{last.seq, last.hash})));
    return CutOff::kRolledForward;
  }
  if (start == 0) {
    Q_TRY(files.Remove(ctx, day.name));
  } else {
    // Cuts in front of the record: after a first line of 120 bytes its "\n" is byte 120, start is
    // 121, and bytes 0 to 120 stay.
    Prefix before(*file, start);
    Q_TRY(files.WriteAtomic(ctx, day.name, before, ""));
  }
  return CutOff::kRolledBack;
}

}  // namespace quorlet::node::audit
