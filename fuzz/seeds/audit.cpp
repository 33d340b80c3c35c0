// A log of one record whose line is as long as a day file may hold, and
// one a byte longer: a checkpoint line, then the day file, as the target
// splits its input. The record's user name is the filler.
#include <optional>
#include <string>
#include <string_view>

#include "node/audit/checkpoint.h"
#include "node/audit/event.h"
#include "node/audit/record.h"
#include "node/audit/verify.h"
#include "secret/secret.h"
#include "seed_file.h"

using namespace quorlet::node::audit;
using quorlet::fuzz_seeds::Require;

namespace {

constexpr std::string_view kDate = "2026-01-02";

std::string RecordLine(size_t size) {
  return quorlet::fuzz_seeds::Fit(size, [](size_t n) {
    Event event;
    event.action = std::string(kActionSessionBegin);
    event.device = "d_dev";
    event.sid = quorlet::secret::Secret("c2Vzc2lvbi1pZC0xNmJ5dGU");
    event.target = std::string(n, 'u');
    Record record = NewRecord(event, 0, std::string(kDate) + "T10:00:00Z", std::nullopt);
    auto line = SealRecord(record);
    Require(line.has_value(), "the record seals");
    return *line;
  });
}

// Whether a day file of that one line verifies.
bool Verifies(const std::string& line) {
  Position position;
  return VerifyDayFile(position, kDate, line + "\n").has_value();
}

// The target's input: the checkpoint after that record, then its day file.
std::string Log(const std::string& line) {
  auto hash = HashLine(line);
  Require(hash.has_value(), "the record hashes");
  return MarshalCheckpoint(Checkpoint{.seq = 0, .hash = *hash}) + "\n" + line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = quorlet::fuzz_seeds::Dir(argc, argv);
  const std::string at = RecordLine(kMaxRecordLine);
  const std::string past = RecordLine(kMaxRecordLine + 1);
  Require(Verifies(at), "a record line at the bound verifies");
  Require(!Verifies(past), "a record line past the bound is refused");
  quorlet::fuzz_seeds::Write(dir, "at_bound", Log(at));
  quorlet::fuzz_seeds::Write(dir, "past_bound", Log(past));
  return 0;
}
