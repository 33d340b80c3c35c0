// A reader's log beside the writer: appends that land between the reader's
// checkpoint read and its reading of the records neither fail it nor make
// its listing disagree with its verification, while changed records and a
// checkpoint that never catches up still fail.
#include <gtest/gtest.h>

#include <functional>

#include "node/audit/checkpoint.h"
#include "node/audit/testing/forwarding_store.h"
#include "node/audit/testing/log_fixture.h"

namespace quorlet::node::audit {
namespace {

using testing::Begin;

// Runs `after_checkpoint` each time the checkpoint has been read, before
// the content read is handed back: the writer appends while the reader is
// between its checkpoint and the day files.
class AppendsBehindTheReader : public testing::ForwardingStore {
 public:
  AppendsBehindTheReader(Storage& inner, std::function<void()> after_checkpoint)
      : ForwardingStore(inner), after_checkpoint_(std::move(after_checkpoint)) {}
  base::Result<std::optional<std::string>> Read(const base::Context& ctx,
                                                std::string_view name) override {
    auto read = inner_.Read(ctx, name);
    if (name == "checkpoint.json") after_checkpoint_();
    return read;
  }

 private:
  std::function<void()> after_checkpoint_;
};

class ReaderTest : public testing::LogFixture {
 public:
  void SetUp() override {
    LogFixture::SetUp();
    writer_ = FiveRecordsOverTwoDays();
  }
  void AppendRecords(int n) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(std::chrono::seconds(1));
      ASSERT_TRUE(writer_->Append(ctx_, Begin()).has_value());
    }
  }

  std::unique_ptr<Log> writer_;
};

TEST_F(ReaderTest, AppendsDuringTheReadingAreAllowedFor) {
  struct Case {
    std::string name;
    int appends;   // by the writer after each checkpoint read ...
    int readings;  // ... of the first so many
  };
  const Case cases[] = {
      {"one append under way", 1, 1},
      {"several appends, once", 4, 1},
      {"several appends on each of several readings", 3, 5},
  };
  for (const auto& c : cases) {
    // Only once the reader is open.
    int readings = c.readings;
    AppendsBehindTheReader store(*files_, [&] {
      if (readings++ < c.readings) AppendRecords(c.appends);
    });
    auto reader = Log::NewReader(ctx_, &store, &clock_);
    ASSERT_TRUE(reader.has_value()) << c.name;
    readings = 0;
    VerifyResult v = (*reader)->Verify(ctx_);
    ASSERT_FALSE(v.error.has_value()) << c.name;
    const VerifyResult now = writer_->Verify(ctx_);
    ASSERT_FALSE(now.error.has_value());
    // Whatever appends the last reading saw, at most the one under way
    // lacks its checkpoint.
    EXPECT_GE(v.status.seq, now.status.seq - 1) << c.name;

    // Appends after the reading are not listed: the listing shows what
    // was verified.
    AppendRecords(2);
    auto listed = (*reader)->List(ctx_, std::nullopt, 200);
    ASSERT_TRUE(listed.has_value()) << c.name;
    ASSERT_EQ(static_cast<int64_t>(listed->size()), v.status.seq + 1) << c.name;
    EXPECT_EQ(listed->front().seq, v.status.seq) << c.name;
    EXPECT_EQ(listed->front().hash, v.status.hash) << c.name;
  }
}

TEST_F(ReaderTest, ACheckpointThatNeverCatchesUpFails) {
  AppendsBehindTheReader store(*files_, [&] { AppendRecords(2); });
  auto reader = Log::NewReader(ctx_, &store, &clock_);
  ASSERT_TRUE(reader.has_value());
  VerifyResult v = (*reader)->Verify(ctx_);
  ASSERT_TRUE(v.error.has_value());
  EXPECT_TRUE(testing::IsStateError(*v.error));
  EXPECT_TRUE(testing::IsStorageError((*reader)->List(ctx_, std::nullopt, 10).error()));
}

TEST_F(ReaderTest, ChangesStillFail) {
  struct Case {
    std::string name;
    std::function<void(ReaderTest&)> change;
  };
  const Case cases[] = {
      {"changed record",
       [](ReaderTest& t) {
         std::string c = t.ReadText("2026-01-02.jsonl");
         c.replace(c.find("d_1"), 3, "d_X");
         t.WriteText("2026-01-02.jsonl", c);
       }},
      {"removed record",
       [](ReaderTest& t) {
         auto l = testing::Lines(t.ReadText("2026-01-03.jsonl"));
         t.WriteText("2026-01-03.jsonl", l[0] + "\n" + l[2] + "\n");
       }},
      {"reordered records",
       [](ReaderTest& t) {
         auto l = testing::Lines(t.ReadText("2026-01-02.jsonl"));
         t.WriteText("2026-01-02.jsonl", l[1] + "\n" + l[0] + "\n");
       }},
      {"checkpoint ahead",
       [](ReaderTest& t) {
         auto l = testing::Lines(t.ReadText("2026-01-03.jsonl"));
         t.WriteText("2026-01-03.jsonl", l[0] + "\n" + l[1] + "\n");
       }},
      {"checkpoint behind, naming no record",
       [](ReaderTest& t) { t.WriteText("checkpoint.json", R"({"v":1,"seq":1,"hash":"x"})"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    UseStore("case" + std::to_string(n++));
    writer_ = FiveRecordsOverTwoDays();
    c.change(*this);
    auto reader = Log::NewReader(ctx_, files_.get(), &clock_);
    ASSERT_TRUE(reader.has_value()) << c.name;
    EXPECT_TRUE((*reader)->LastVerification().error.has_value()) << c.name;
    EXPECT_TRUE((*reader)->Verify(ctx_).error.has_value()) << c.name;
    EXPECT_TRUE(testing::IsStorageError((*reader)->List(ctx_, std::nullopt, 10).error()))
        << c.name;
  }
}

// The command line verifies once, as it opens the log, and lists from
// that walk.
TEST_F(ReaderTest, TheOpeningWalkIsTheLastVerification) {
  auto reader = Log::NewReader(ctx_, files_.get(), &clock_);
  ASSERT_TRUE(reader.has_value());
  VerifyResult opened = (*reader)->LastVerification();
  ASSERT_FALSE(opened.error.has_value());
  EXPECT_EQ(opened.status, writer_->Verify(ctx_).status);
  AppendRecords(1);
  EXPECT_EQ((*reader)->LastVerification().status.seq, 4);
  EXPECT_EQ((*reader)->Verify(ctx_).status.seq, 5);
  EXPECT_EQ((*reader)->LastVerification().status.seq, 5);
}

TEST_F(ReaderTest, NeverAppends) {
  auto reader = Log::NewReader(ctx_, files_.get(), &clock_);
  ASSERT_TRUE(reader.has_value());
  const std::string day = ReadText("2026-01-03.jsonl");
  EXPECT_TRUE(testing::IsStateError((*reader)->Append(ctx_, Begin()).error()));
  EXPECT_EQ(ReadText("2026-01-03.jsonl"), day);
}

}  // namespace
}  // namespace quorlet::node::audit
