// An append cut off between its day file and its checkpoint leaves the
// checkpoint naming the record before the last. The writer's log completes
// it when it opens; a reader accepts it without writing; any other
// disagreement between the checkpoint and the records still fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "node/audit/checkpoint.h"
#include "node/audit/record.h"
#include "node/audit/testing/forwarding_store.h"
#include "node/audit/testing/log_fixture.h"

namespace quorlet::node::audit {
namespace {

namespace fs = std::filesystem;

using testing::Begin;
using testing::IsStorageError;
using testing::Lines;

constexpr char kFirstDay[] = "2026-01-02.jsonl";
constexpr char kSecondDay[] = "2026-01-03.jsonl";

class InterruptedAppendTest : public testing::LogFixture {
 public:
  // The record on the given line (0-based) of a day file.
  Record RecordAt(const std::string& day, size_t line) {
    return *DecodeRecord(nlohmann::json::parse(Lines(ReadText(day)).at(line)));
  }
  void PointCheckpointAt(int64_t seq, std::optional<std::string> hash) {
    WriteText("checkpoint.json", MarshalCheckpoint(Checkpoint{seq, std::move(hash)}));
  }
  // Drops the last `n` lines of a day file.
  void DropLastLines(const std::string& day, size_t n) {
    auto lines = Lines(ReadText(day));
    lines.resize(lines.size() - n);
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    if (text.empty()) {
      fs::remove(Path(day));
    } else {
      WriteText(day, text);
    }
  }
  std::string LastCheckpointFor(const Record& record) {
    return MarshalCheckpoint(Checkpoint{record.seq, record.hash});
  }
};

// Five records, 0 and 1 on the first day, 2 to 4 on the second; each case
// leaves the checkpoint one record behind the last.
struct Interrupted {
  std::string name;
  std::function<void(InterruptedAppendTest&)> make;
  int64_t last_seq;
};

std::vector<Interrupted> InterruptedStates() {
  return {
      {"last record within its day file",
       [](InterruptedAppendTest& t) {
         Record third = t.RecordAt(kSecondDay, 1);
         t.PointCheckpointAt(third.seq, third.hash);
       },
       4},
      {"last record alone in a new day file",
       [](InterruptedAppendTest& t) {
         t.DropLastLines(kSecondDay, 2);
         Record second = t.RecordAt(kFirstDay, 1);
         t.PointCheckpointAt(second.seq, second.hash);
       },
       2},
      {"the first record",
       [](InterruptedAppendTest& t) {
         fs::remove(t.Path(kSecondDay));
         t.DropLastLines(kFirstDay, 1);
         t.PointCheckpointAt(-1, std::nullopt);
       },
       0},
  };
}

TEST_F(InterruptedAppendTest, WriterCompletesItWhenOpening) {
  int n = 0;
  for (const auto& c : InterruptedStates()) {
    UseStore("case" + std::to_string(n++));
    FiveRecordsOverTwoDays();
    c.make(*this);
    const std::string last_day = fs::exists(Path(kSecondDay)) ? kSecondDay : kFirstDay;
    const Record last = RecordAt(last_day, Lines(ReadText(last_day)).size() - 1);
    ASSERT_EQ(last.seq, c.last_seq) << c.name;

    auto log = NewLog();
    EXPECT_EQ(ReadText("checkpoint.json"), LastCheckpointFor(last)) << c.name;
    ASSERT_TRUE(log->Ready(ctx_).has_value()) << c.name;
    VerifyResult v = log->Verify(ctx_);
    ASSERT_FALSE(v.error.has_value()) << c.name;
    EXPECT_EQ(v.status.seq, c.last_seq) << c.name;
    ASSERT_TRUE(log->Append(ctx_, Begin()).has_value()) << c.name;
    EXPECT_EQ(log->Verify(ctx_).status.seq, c.last_seq + 1) << c.name;
  }
}

TEST_F(InterruptedAppendTest, ReaderAcceptsItWithoutWriting) {
  int n = 0;
  for (const auto& c : InterruptedStates()) {
    UseStore("case" + std::to_string(n++));
    FiveRecordsOverTwoDays();
    c.make(*this);
    const std::string checkpoint = ReadText("checkpoint.json");

    auto reader = Log::NewReader(ctx_, files_.get(), &clock_);
    ASSERT_TRUE(reader.has_value()) << c.name;
    VerifyResult v = (*reader)->Verify(ctx_);
    ASSERT_FALSE(v.error.has_value()) << c.name;
    EXPECT_EQ(v.status.seq, c.last_seq) << c.name;
    auto listed = (*reader)->List(ctx_, std::nullopt, 10);
    ASSERT_TRUE(listed.has_value()) << c.name;
    ASSERT_FALSE(listed->empty()) << c.name;
    EXPECT_EQ(listed->front().seq, c.last_seq) << c.name;
    EXPECT_EQ(ReadText("checkpoint.json"), checkpoint) << c.name;
  }
}

TEST_F(InterruptedAppendTest, NearMissesStillFail) {
  struct Case {
    std::string name;
    std::function<void(InterruptedAppendTest&)> make;
  };
  const Case cases[] = {
      {"two records past the checkpoint",
       [](InterruptedAppendTest& t) {
         Record r = t.RecordAt(kSecondDay, 0);
         t.PointCheckpointAt(r.seq, r.hash);
       }},
      {"checkpoint one behind by seq, another record's hash",
       [](InterruptedAppendTest& t) {
         Record r = t.RecordAt(kSecondDay, 0);
         t.PointCheckpointAt(3, r.hash);
       }},
      {"checkpoint ahead of the records", [](InterruptedAppendTest& t) { t.DropLastLines(kSecondDay, 1); }},
      {"last record does not chain from the checkpoint",
       [](InterruptedAppendTest& t) {
         Record third = t.RecordAt(kSecondDay, 1);
         t.PointCheckpointAt(third.seq, third.hash);
         t.DropLastLines(kSecondDay, 1);
         Record forged = NewRecord(Begin(), 4, "2026-01-03T00:00:02Z", std::string(43, 'A'));
         t.WriteText(kSecondDay, t.ReadText(kSecondDay) + *SealRecord(forged) + "\n");
       }},
      {"last record with a wrong hash",
       [](InterruptedAppendTest& t) {
         Record third = t.RecordAt(kSecondDay, 1);
         t.PointCheckpointAt(third.seq, third.hash);
         std::string text = t.ReadText(kSecondDay);
         text.replace(text.rfind("d_4"), 3, "d_5");
         t.WriteText(kSecondDay, text);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    UseStore("case" + std::to_string(n++));
    FiveRecordsOverTwoDays();
    c.make(*this);
    const std::string checkpoint = ReadText("checkpoint.json");
    auto log = NewLog();
    auto ready = log->Ready(ctx_);
    ASSERT_FALSE(ready.has_value()) << c.name;
    EXPECT_TRUE(IsStorageError(ready.error())) << c.name;
    EXPECT_EQ(ReadText("checkpoint.json"), checkpoint) << c.name;
    auto reader = Log::NewReader(ctx_, files_.get(), &clock_);
    ASSERT_TRUE(reader.has_value()) << c.name;
    EXPECT_TRUE((*reader)->Verify(ctx_).error.has_value()) << c.name;
  }
}

// Fails every write of the checkpoint once `broken` is set, as a crash
// right after the day file's replacement leaves the files.
class CheckpointWriteFails : public testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  using ForwardingStore::WriteAtomic;
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name,
                           std::string_view data) override {
    if (broken && name == "checkpoint.json") return base::Fail(trust::kTrustStorage);
    return inner_.WriteAtomic(ctx, name, data);
  }
  bool broken = false;
};

TEST_F(InterruptedAppendTest, AnAppendCutOffBeforeItsCheckpointIsCompletedOnRestart) {
  CheckpointWriteFails store(*files_);
  auto log = FiveRecordsOverTwoDays(&store);
  store.broken = true;
  ASSERT_TRUE(IsStorageError(log->Append(ctx_, Begin("d_cut")).error()));
  // The day file holds the record; the log that wrote it is failed for good.
  const Record cut = RecordAt(kSecondDay, 3);
  EXPECT_EQ(cut.dev, "d_cut");
  EXPECT_TRUE(IsStorageError(log->Ready(ctx_).error()));

  auto restarted = NewLog();
  EXPECT_EQ(ReadText("checkpoint.json"), LastCheckpointFor(cut));
  EXPECT_TRUE(restarted->Ready(ctx_).has_value());
  EXPECT_TRUE(restarted->Append(ctx_, Begin()).has_value());
  EXPECT_EQ(restarted->Verify(ctx_).status.seq, cut.seq + 1);
}

}  // namespace
}  // namespace quorlet::node::audit
