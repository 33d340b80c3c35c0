// An append cut off between its day file and its checkpoint leaves the
// checkpoint naming the record before the last. The writer's log settles
// it when it opens: an admission never answered is taken back, any other
// record gets its checkpoint; a reader accepts it without writing; any
// other disagreement between the checkpoint and the records still fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "node/audit/checkpoint.h"
#include "node/audit/record.h"
#include "node/audit/testing/checkpoint_write_fails.h"
#include "node/audit/testing/forwarding_store.h"
#include "node/audit/testing/log_fixture.h"

namespace quorlet::node::audit {
namespace {

namespace fs = std::filesystem;

using testing::Begin;
using testing::CheckpointWriteFails;
using testing::IsStorageError;
using testing::Lines;

constexpr char kFirstDay[] = "2026-01-02.jsonl";
constexpr char kSecondDay[] = "2026-01-03.jsonl";

class InterruptedAppendTest : public testing::LogFixture {
 public:
  // The record on the given line (0-based) of a day file.
  Record RecordAt(const std::string& day, size_t line) {
    return *DecodeRecordLine(Lines(ReadText(day)).at(line));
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

// An event of each action, and whether a record of it left past the
// checkpoint is taken back: an admission is answered only after its
// append, every other action is recorded after it took effect.
struct Settled {
  Event event;
  bool taken_back;
};

std::vector<Settled> EveryAction() {
  std::vector<Settled> all;
  for (Event& e : testing::OneEventOfEachAction()) {
    const bool admission = e.action == kActionSessionBegin || e.action == kActionTermOpen;
    all.push_back({std::move(e), admission});
  }
  return all;
}

TEST_F(InterruptedAppendTest, WriterSettlesItByActionWhenOpening) {
  int n = 0;
  for (const auto& a : EveryAction()) {
    for (const auto& c : InterruptedStates()) {
      const std::string name = a.event.action + ", " + c.name;
      UseStore("case" + std::to_string(n++));
      WriteFiveRecordsOverTwoDays(a.event);
      c.make(*this);
      const std::string last_day = fs::exists(Path(kSecondDay)) ? kSecondDay : kFirstDay;
      const std::string day_text = ReadText(last_day);
      const std::string checkpoint = ReadText("checkpoint.json");
      const Record last = RecordAt(last_day, Lines(day_text).size() - 1);
      ASSERT_EQ(last.seq, c.last_seq) << name;
      ASSERT_EQ(last.action, a.event.action) << name;

      auto log = NewLog();
      ASSERT_TRUE(log->Ready(ctx_).has_value()) << name;
      const int64_t kept = a.taken_back ? c.last_seq - 1 : c.last_seq;
      VerifyResult v = log->Verify(ctx_);
      ASSERT_FALSE(v.error.has_value()) << name;
      EXPECT_EQ(v.status.seq, kept) << name;
      if (a.taken_back) {
        EXPECT_EQ(ReadText("checkpoint.json"), checkpoint) << name;
        // The day file without its last line, gone when that was all it held.
        const std::string rest =
            day_text.substr(0, day_text.size() - Lines(day_text).back().size() - 1);
        if (rest.empty()) {
          EXPECT_FALSE(fs::exists(Path(last_day))) << name;
        } else {
          EXPECT_EQ(ReadText(last_day), rest) << name;
        }
      } else {
        EXPECT_EQ(ReadText("checkpoint.json"), LastCheckpointFor(last)) << name;
        EXPECT_EQ(ReadText(last_day), day_text) << name;
      }
      ASSERT_TRUE(log->Append(ctx_, Begin()).has_value()) << name;
      EXPECT_EQ(log->Verify(ctx_).status.seq, kept + 1) << name;
    }
  }
}

TEST_F(InterruptedAppendTest, ReaderAcceptsItWithoutWriting) {
  int n = 0;
  for (const auto& c : InterruptedStates()) {
    UseStore("case" + std::to_string(n++));
    WriteFiveRecordsOverTwoDays();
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
    WriteFiveRecordsOverTwoDays();
    c.make(*this);
    const std::string checkpoint = ReadText("checkpoint.json");
    const std::string day = ReadText(kSecondDay);
    auto log = NewLog();
    auto ready = log->Ready(ctx_);
    ASSERT_FALSE(ready.has_value()) << c.name;
    EXPECT_TRUE(IsStorageError(ready.error())) << c.name;
    EXPECT_EQ(ReadText("checkpoint.json"), checkpoint) << c.name;
    EXPECT_EQ(ReadText(kSecondDay), day) << c.name;
    auto reader = Log::NewReader(ctx_, files_.get(), &clock_);
    ASSERT_TRUE(reader.has_value()) << c.name;
    EXPECT_TRUE((*reader)->Verify(ctx_).error.has_value()) << c.name;
  }
}

// The day file replaced and the checkpoint not: the record of a refused
// admission ("trust_storage") is gone after a restart, one of anything else
// stays.
TEST_F(InterruptedAppendTest, AnAppendCutOffBeforeItsCheckpointIsSettledOnRestart) {
  int n = 0;
  for (const auto& a : EveryAction()) {
    const std::string name = a.event.action;
    UseStore("case" + std::to_string(n++));
    WriteFiveRecordsOverTwoDays();
    CheckpointWriteFails store(*files_);
    auto log = NewLog(&store);
    store.broken = true;
    clock_.Advance(std::chrono::seconds(1));
    Event cut = a.event;
    cut.device = "d_cut";
    ASSERT_TRUE(IsStorageError(log->Append(ctx_, cut).error())) << name;
    // The day file holds the record; the log that wrote it is failed for good.
    EXPECT_EQ(RecordAt(kSecondDay, 3).dev, "d_cut") << name;
    EXPECT_TRUE(IsStorageError(log->Ready(ctx_).error())) << name;

    auto restarted = NewLog();
    ASSERT_TRUE(restarted->Ready(ctx_).has_value()) << name;
    auto newest = restarted->List(ctx_, std::nullopt, 1);
    ASSERT_TRUE(newest.has_value()) << name;
    ASSERT_EQ(newest->size(), 1u) << name;
    EXPECT_EQ(newest->front().seq, a.taken_back ? 4 : 5) << name;
    EXPECT_EQ(newest->front().dev, a.taken_back ? "d_4" : "d_cut") << name;
    ASSERT_TRUE(restarted->Append(ctx_, Begin()).has_value()) << name;
    EXPECT_FALSE(restarted->Verify(ctx_).error.has_value()) << name;
  }
}

// A disk too full for the checkpoint while the replaced day file's blocks
// are still held by a descriptor on it.
class FullWhileReplacedVersionHeld : public testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  using ForwardingStore::WriteAtomic;
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name,
                           std::string_view data) override {
    if (name == kCheckpointName && held_ > 0) return base::Fail(trust::kTrustStorage);
    return inner_.WriteAtomic(ctx, name, data);
  }

 private:
  class Held final : public testing::ForwardingFile {
   public:
    Held(std::unique_ptr<StoredFile> file, int& held)
        : ForwardingFile(std::move(file)), held_(held) {
      ++held_;
    }
    ~Held() override { --held_; }

   private:
    int& held_;
  };
  std::unique_ptr<StoredFile> Opened(std::unique_ptr<StoredFile> file) override {
    return std::make_unique<Held>(std::move(file), held_);
  }
  int held_ = 0;
};

TEST_F(InterruptedAppendTest, TheReplacedDayFileIsLetGoBeforeTheCheckpointIsWritten) {
  FullWhileReplacedVersionHeld store(*files_);
  auto log = NewLog(&store);
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  // The second append replaces a day file that exists.
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  VerifyResult v = log->Verify(ctx_);
  EXPECT_FALSE(v.error.has_value());
  EXPECT_EQ(v.status.seq, 1);
}

}  // namespace
}  // namespace quorlet::node::audit
