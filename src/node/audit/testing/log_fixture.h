// Shared pieces of the audit log tests: events, a store in a temp dir, a
// fake clock and a log over them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/log.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "node/audit/checkpoint.h"
#include "node/audit/files.h"
#include "node/audit/log.h"
#include "node/audit/names.h"
#include "node/audit/record.h"
#include "trust/code.h"

namespace quorlet::node::audit::testing {

// The day files of FiveRecordsOverTwoDays: two records, then three.
inline constexpr std::string_view kFirstDay = "2026-01-02.jsonl";
inline constexpr std::string_view kSecondDay = "2026-01-03.jsonl";

inline base::WallTime At(std::string_view rfc3339) { return *base::ParseRFC3339(rfc3339); }

inline bool IsStorageError(const base::Error& err) { return trust::kTrustStorage.Matches(err); }
inline bool IsStateError(const base::Error& err) { return trust::kTrustState.Matches(err); }

inline Event Begin(std::string device = "d_dev") {
  Event e;
  e.action = std::string(kActionSessionBegin);
  e.device = std::move(device);
  e.sid = secret::Secret("c2Vzc2lvbi1pZC0xNmJ5dGU");
  e.target = "root";
  return e;
}

// One valid event of each of the nine actions, by d_dev.
inline std::vector<Event> OneEventOfEachAction() {
  auto of = [](std::string_view action, auto change) {
    Event e = Begin();
    e.action = std::string(action);
    change(e);
    return e;
  };
  auto same = [](Event&) {};
  return {
      Begin(),
      of(kActionTermOpen, same),
      of(kActionSessionEnd, [](Event& e) { e.target.clear(); }),
      of(kActionTrustApply, [](Event& e) { e.count = 3; }),
      of(kActionTrustReject, [](Event& e) { e.code = trust::Code("trust_signature"); }),
      of(kActionTrustFork,
         [](Event& e) {
           e.code = trust::Code("trust_fork");
           e.count = 4;
         }),
      of(kActionRestrictedEnter, same),
      of(kActionRestrictedLeave, same),
      of(kActionTermClose,
         [](Event& e) {
           e.reason = std::string(kReasonShellExit);
           e.duration_ms = 5;
         }),
  };
}

inline std::vector<std::string> Lines(const std::string& content) {
  std::vector<std::string> lines;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogFixture : public ::testing::Test {
 public:
  void SetUp() override { UseStore("audit"); }

  void UseStore(const std::string& name) {
    dir_ = tmp_.Join(name);
    auto files = OpenFiles(dir_);
    ASSERT_TRUE(files.has_value());
    files_ = std::move(*files);
  }

  // A log over `store`, by default the fixture's own, that logs into logged_.
  std::unique_ptr<Log> NewLog(Storage* store = nullptr) {
    auto log = Log::New(ctx_, store != nullptr ? store : files_.get(), &clock_, logger_);
    EXPECT_TRUE(log.has_value());
    return log ? std::move(*log) : nullptr;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The warnings logged so far.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> warnings;
    for (const std::string& line : logged_) {
      if (line.find("\"level\":\"WARN\"") != std::string::npos) warnings.push_back(line);
    }
    return warnings;
  }
  std::string ReadText(const std::string& name) const { return *base::ReadFile(Path(name)); }
  void WriteText(const std::string& name, const std::string& content) {
    ASSERT_TRUE(files_->WriteAtomic(ctx_, name, content).has_value());
  }
  // The same five records written straight into the files as a log leaves
  // them, without one; the clock reads the time of the last.
  void WriteFiveRecordsOverTwoDays(Event event = Begin()) {
    clock_.SetWall(At("2026-01-02T23:59:58Z"));
    std::map<std::string, std::string> days;
    std::optional<std::string> prev;
    for (int i = 0; i < 5; ++i) {
      if (i > 0) clock_.Advance(std::chrono::seconds(1));
      event.device = "d_" + std::to_string(i);
      Record r = NewRecord(event, i, base::FormatRFC3339Seconds(clock_.Now()), prev);
      days[DayFileName(clock_.Now())] += *SealRecord(r) + "\n";
      prev = r.hash;
    }
    for (const auto& [name, text] : days) WriteText(name, text);
    WriteText(std::string(kCheckpointName), MarshalCheckpoint(Checkpoint{4, prev}));
  }
  // Two records on 2026-01-02 and three on 2026-01-03, each of `event`
  // (by default a session begun) by the devices d_0 to d_4.
  std::unique_ptr<Log> FiveRecordsOverTwoDays(Storage* store = nullptr, Event event = Begin()) {
    clock_.SetWall(At("2026-01-02T23:59:58Z"));
    auto log = NewLog(store);
    for (int i = 0; i < 5; ++i) {
      event.device = "d_" + std::to_string(i);
      EXPECT_TRUE(log->Append(ctx_, event).has_value());
      clock_.Advance(std::chrono::seconds(1));
    }
    return log;
  }

  base::testing::TempDir tmp_;
  std::string dir_;
  std::unique_ptr<Files> files_;
  base::testing::FakeClock clock_;
  base::Context ctx_;
  std::vector<std::string> logged_;
  const base::Logger logger_{[this](std::string_view line) { logged_.emplace_back(line); },
                             base::Level::kInfo, &clock_};
};

}  // namespace quorlet::node::audit::testing
