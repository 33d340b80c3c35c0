// Day files that some open file may write: a check that finds one so reads
// it in full, and so does the check after it, whether the watch follows
// the file or not; each such file is told once, and a kernel that cannot
// tell who may write is told once and taken to mean someone may.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fd.h"
#include "node/audit/testing/counting_store.h"
#include "node/audit/testing/log_fixture.h"
#include "node/audit/testing/test_names.h"

namespace quorlet::node::audit {
namespace {

using testing::Begin;
using testing::CountingStore;
using testing::Stamps;
using testing::Watch;

// How the log's watch stands to the store's files.
enum class Watched {
  kFollowed,    // the kernel's watch, following every file
  kUnfollowed,  // a watch that can follow none of them
  kNone,        // no watch
};

std::string WatchedName(Watched watched) {
  switch (watched) {
    case Watched::kFollowed:
      return "followed";
    case Watched::kUnfollowed:
      return "unfollowed";
    case Watched::kNone:
      return "none";
  }
  return "";
}

// A store whose watch is on another, empty directory, so that each Follow
// of one of its files fails, as at the kernel's limit of watches. No entry
// of the store's directory is reported either: the log over it must find
// every day file at its first listing.
class UnfollowedStore : public CountingStore {
 public:
  UnfollowedStore(Storage& inner, Storage& elsewhere, Stamps stamps)
      : CountingStore(inner, stamps), elsewhere_(elsewhere) {}
  base::Result<std::unique_ptr<DirWatch>> WatchFiles() override { return elsewhere_.WatchFiles(); }

 private:
  Storage& elsewhere_;
};

class HeldDays : public testing::LogFixture {
 public:
  void SetUp() override {
    LogFixture::SetUp();
    auto elsewhere = OpenFiles(tmp_.Join("elsewhere"));
    ASSERT_TRUE(elsewhere.has_value());
    elsewhere_ = std::move(*elsewhere);
  }

  // Five records over two days, and a log over them through the store.
  std::unique_ptr<Log> LogOverFiveRecords(Storage* store) {
    WriteFiveRecordsOverTwoDays();
    return NewLog(store);
  }

  std::unique_ptr<CountingStore> Store(Watched watched, Stamps stamps) {
    switch (watched) {
      case Watched::kFollowed:
        return std::make_unique<CountingStore>(*files_, stamps);
      case Watched::kUnfollowed:
        return std::make_unique<UnfollowedStore>(*files_, *elsewhere_, stamps);
      case Watched::kNone:
        return std::make_unique<CountingStore>(*files_, stamps, Watch::kNone);
    }
    return nullptr;
  }

  // One digit of the first record changed in place, the size kept.
  void ChangeInPlace(std::string_view name) {
    base::UniqueFd fd(::open(Path(std::string(name)).c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(::pwrite(fd.Get(), "9", 1, 7), 1);
  }

  std::vector<std::string> WarningsWith(std::string_view text) const {
    std::vector<std::string> found;
    for (const std::string& line : Warnings()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  std::unique_ptr<Files> elsewhere_;
};

TEST_F(HeldDays, AChangeMadeWhileSomeoneMayWriteIsFoundAtTheNextCheck) {
  struct Case {
    Watched watched;
    bool holder_gone;  // no open file may write it by the next check
  };
  const Case cases[] = {
      {Watched::kUnfollowed, false},
      {Watched::kUnfollowed, true},
      {Watched::kNone, false},
      {Watched::kNone, true},
  };
  for (const Case& c : cases) {
    const std::string name = WatchedName(c.watched) + (c.holder_gone ? ", holder gone" : "");
    SCOPED_TRACE(name);
    UseStore(testing::TestNameOf(name));
    auto store = Store(c.watched, Stamps::kSettled);
    auto log = LogOverFiveRecords(store.get());
    // The change moves no stamp, as a write into a page already dirty.
    store->KeepStamp(testing::kFirstDay);
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    store->SetWriting(testing::kFirstDay, true);
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    ChangeInPlace(testing::kFirstDay);
    if (c.holder_gone) store->SetWriting(testing::kFirstDay, false);
    auto appended = log->Append(ctx_, Begin());
    ASSERT_FALSE(appended.has_value());
    EXPECT_TRUE(testing::IsStorageError(appended.error()));
  }
}

// Where the watch follows the file, a holder's open and last close are
// reported (WatchedLog.AFileOpenForWritingElsewhereIsReadAtEveryCheckUntil-
// ItsLastClose); here only the kernel's answer tells.
TEST_F(HeldDays, AFileIsReadAtEachCheckThatFindsItHeldAndTheNextThenTrustedAgain) {
  for (Watched watched : {Watched::kUnfollowed, Watched::kNone}) {
    SCOPED_TRACE(WatchedName(watched));
    UseStore(WatchedName(watched));
    auto store = Store(watched, Stamps::kSettled);
    auto log = LogOverFiveRecords(store.get());
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    store->ResetCounts();
    store->SetWriting(testing::kFirstDay, true);
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    EXPECT_EQ(store->Reads(testing::kFirstDay), 2);
    store->SetWriting(testing::kFirstDay, false);
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    EXPECT_EQ(store->Reads(testing::kFirstDay), 3);
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
    EXPECT_EQ(store->Reads(testing::kFirstDay), 3);
  }
}

TEST_F(HeldDays, AFileThatSomeOpenFileMayWriteIsToldOnce) {
  for (Watched watched : {Watched::kFollowed, Watched::kNone}) {
    SCOPED_TRACE(WatchedName(watched));
    UseStore(WatchedName(watched));
    logged_.clear();
    auto store = Store(watched, Stamps::kSettled);
    auto log = LogOverFiveRecords(store.get());
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    base::UniqueFd past(::open(Path(std::string(testing::kFirstDay)).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(past.Valid());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(log->Ready(ctx_).has_value());
    base::UniqueFd current(
        ::open(Path(std::string(testing::kSecondDay)).c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(current.Valid());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(log->Ready(ctx_).has_value());
    const auto warned = Warnings();
    ASSERT_EQ(warned.size(), 2u);
    for (size_t i = 0; i < warned.size(); ++i) {
      EXPECT_NE(
          warned[i].find("\"msg\":\"audit: a day file is open for writing: every check "
                         "reads it in full until it is released\",\"file\":\"" +
                         std::string(i == 0 ? testing::kFirstDay : testing::kSecondDay) + "\""),
          std::string::npos)
          << warned[i];
    }
  }
}

TEST_F(HeldDays, AKernelThatCannotTellWhoMayWriteIsToldOnceAndEveryCheckReads) {
  for (Watched watched : {Watched::kFollowed, Watched::kNone}) {
    SCOPED_TRACE(WatchedName(watched));
    UseStore(WatchedName(watched));
    logged_.clear();
    auto store = Store(watched, Stamps::kSettled);
    store->SetWriting(testing::kFirstDay, base::Fail(base::Error("read lease: invalid argument")));
    auto log = LogOverFiveRecords(store.get());
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    store->ResetCounts();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(log->Ready(ctx_).has_value());
    EXPECT_EQ(store->Reads(testing::kFirstDay), 3);
    const auto warned = Warnings();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("\"msg\":\"audit: the kernel cannot tell who may write a day file: "
                             "every check reads it in full\",\"err\":\"cannot tell who may write " +
                             std::string(testing::kFirstDay) + ": read lease: invalid argument\""),
              std::string::npos)
        << warned[0];
  }
}

}  // namespace
}  // namespace quorlet::node::audit
