/*
 * Covers reading stored lines from a file and replaying them on a chain. The reading tests use
 * real files in a temporary directory. The replay tests share a fixture in which a builder makes
 * the entries and a separate chain for the same workspace receives them; the chain's snapshot then
 * shows how far the replay got.
 */
#include "cmd/quorlet/device/trust_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "trust/code.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::cmd {
namespace {

using trust::testing::ByDevice;
using trust::testing::ChainBuilder;
using trust::testing::TestKey;

TEST(ReadTrustLinesTest, NonEmptyTrimmedLinesInFileOrder) {
  base::testing::TempDir dir;
  const std::string path = dir.Join("trust.jsonl");
  // The first line ends in CR LF and the last has no newline; the empty and the blank line between
  // yield nothing.
  std::ofstream(path, std::ios::binary) << "  {\"a\":1}\r\n\n \t\n{\"b\":2}\n{\"c\":3}";
  auto lines = ReadTrustLines(path);
  ASSERT_TRUE(lines.has_value()) << lines.error().Text();
  EXPECT_EQ(*lines, (std::vector<std::string>{R"({"a":1})", R"({"b":2})", R"({"c":3})"}));
}

TEST(ReadTrustLinesTest, AMissingFileIsEmptyAndAnUnreadableOneFails) {
  base::testing::TempDir dir;
  auto missing = ReadTrustLines(dir.Join("none.jsonl"));
  ASSERT_TRUE(missing.has_value()) << missing.error().Text();
  EXPECT_TRUE(missing->empty());

  // A directory exists but cannot be read as a file, so the error is not the missing-file one.
  ASSERT_EQ(::mkdir(dir.Join("dir.jsonl").c_str(), 0700), 0);
  auto unreadable = ReadTrustLines(dir.Join("dir.jsonl"));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().Text().starts_with("read trust copy: "))
      << unreadable.error().Text();
}

// The builder starts with two entries, the genesis at sequence 0 and a node at 1. The chain is
// declared after the clock it points to, so it is destroyed first.
class ApplyTrustEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.Genesis(root_, TestKey::FromLabel("recovery"));
    b_.AddNode(ByDevice(root_), TestKey::FromLabel("node"));
    auto chain = trust::Chain::New(b_.workspace(), &clock_);
    ASSERT_TRUE(chain.has_value());
    chain_ = std::move(*chain);
  }

  base::testing::FakeClock clock_;
  TestKey root_ = TestKey::FromLabel("root");
  ChainBuilder b_{"ws_copy"};
  std::unique_ptr<trust::Chain> chain_;
};

TEST_F(ApplyTrustEntriesTest, AppliesEveryLine) {
  ASSERT_TRUE(ApplyTrustEntries(*chain_, b_.Lines()).has_value());
  EXPECT_EQ(chain_->Snapshot().seq, 1);
  EXPECT_FALSE(chain_->Snapshot().forked);
}

TEST_F(ApplyTrustEntriesTest, LinesAheadOfAClockThatWentBackStillApply) {
  // Puts the chain's clock an hour behind the builder's time.
  clock_.SetWall(b_.Now() - std::chrono::hours(1));
  ASSERT_TRUE(ApplyTrustEntries(*chain_, b_.Lines()).has_value());
  EXPECT_EQ(chain_->Snapshot().seq, 1);
}

TEST_F(ApplyTrustEntriesTest, AForkIsKeptAndTheReplayGoesOn) {
  // A second valid entry at sequence 1, then the real chain's next entry.
  std::vector<std::string> lines = b_.Lines();
  // Made after the copy above, so `lines` still ends at sequence 1.
  b_.AddNode(ByDevice(root_), TestKey::FromLabel("node2"));
  ChainBuilder fork{"ws_copy"};
  // Sharing only the genesis, the fork builder makes its next entry at sequence 1 too.
  fork.Accept(lines[0]);
  const std::string conflicting = fork.AddNode(ByDevice(root_), TestKey::FromLabel("other"));
  lines.push_back(conflicting);
  // The replay sees sequences 0, 1, 1 and 2; ending at 2 proves it went past the fork.
  lines.push_back(b_.Lines()[2]);

  ASSERT_TRUE(ApplyTrustEntries(*chain_, lines).has_value());
  const trust::State state = chain_->Snapshot();
  EXPECT_TRUE(state.forked);
  EXPECT_EQ(state.seq, 2);
}

TEST_F(ApplyTrustEntriesTest, AnyOtherRefusalStops) {
  std::vector<std::string> lines = b_.Lines();
  // Sits between the two valid entries, so sequence 0 at the end shows the second was not applied.
  lines.insert(lines.begin() + 1, "{not json");
  auto applied = ApplyTrustEntries(*chain_, lines);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().Text(), "verify trust entry: trust_json");
  EXPECT_TRUE(trust::kTrustJson.Matches(applied.error()));
  EXPECT_EQ(chain_->Snapshot().seq, 0);
}

}  // namespace
}  // namespace quorlet::cmd
