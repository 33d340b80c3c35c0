/*
 * Drives the audit log against a real directory and compares what its methods answer with the raw
 * text of the day files and the checkpoint. Records go in through Append or are written straight
 * to disk as a sound chain; the tests then damage files, move the clock, cancel contexts or wrap
 * the store, and look at Verify, Ready, Append and List. Two error codes carry the meaning:
 * trust_state for input that is refused while the log stays usable, trust_storage once the log has
 * failed or a call could not finish. Hashes in the files are recomputed by a path that does not go
 * through the log. The fixture's store, clock and context are shared within a test, so loops over
 * cases switch to another store before they start.
 */
#include "node/audit/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/fs.h"
#include "base/time.h"
#include "crypto/hash.h"
#include "node/audit/checkpoint.h"
#include "node/audit/day_lines.h"
#include "node/audit/files.h"
#include "node/audit/names.h"
#include "node/audit/testing/checkpoint_write_fails.h"
#include "node/audit/testing/forwarding_store.h"
#include "node/audit/testing/log_fixture.h"
#include "sig/jcs/jcs.h"
#include "sig/sig.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

namespace fs = std::filesystem;

using testing::At;
using testing::Begin;
using testing::IsStateError;
using testing::IsStorageError;
using testing::Lines;

// A term.close that passes validation as it stands. The refusal cases start from it and change
// what they are about, so any field left out here would make them fail for the wrong reason.
Event TermClose() {
  Event e;
  e.action = std::string(kActionTermClose);
  e.device = "d_dev";
  e.sid = secret::Secret("sid");
  e.target = "alice";
  e.reason = std::string(kReasonShellExit);
  e.duration_ms = 1234;
  return e;
}

// The hash as a reader outside the log computes it: SHA-256 of the
// canonical form of the record without "hash".
std::string IndependentHash(const std::string& line) {
  // nlohmann::json sorts members by key and so loses the file's order. That does no harm here,
  // because the canonical form fixes its own order.
  auto object = nlohmann::json::parse(line);
  object.erase("hash");
  auto canonical = sig::jcs::Canonicalize(object.dump());
  EXPECT_TRUE(canonical.has_value());
  auto digest = crypto::Sha256(base::AsBytes(*canonical));
  return base::EncodeBase64URL(digest);
}

using LogTest = testing::LogFixture;

// Open tests both pointers before it touches the store, so a null one comes back as trust_state
// and nothing is read or written.
TEST_F(LogTest, NeedsStoreAndClock) {
  EXPECT_TRUE(IsStateError(Log::New(ctx_, nullptr, &clock_).error()));
  EXPECT_TRUE(IsStateError(Log::New(ctx_, files_.get(), nullptr).error()));
}

// An empty log stands at seq -1 with a null hash. Append takes last.seq + 1 and last.hash, so the
// first record gets seq 0 and a null "prev" without a special case.
TEST_F(LogTest, EmptyStoreGetsEmptyCheckpoint) {
  auto log = NewLog();
  EXPECT_EQ(ReadText("checkpoint.json"), R"({"v":1,"seq":-1,"hash":null})");
  struct stat st;
  ASSERT_EQ(::stat(Path("checkpoint.json").c_str(), &st), 0);
  // The mask 07777 also covers the set-id and sticky bits, so the test fails on those as well as
  // on access for group or others.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  VerifyResult v = log->Verify(ctx_);
  EXPECT_FALSE(v.error.has_value());
  EXPECT_EQ(v.status, (Status{-1, std::nullopt, std::nullopt}));
  EXPECT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_TRUE(log->List(ctx_, std::nullopt, 10)->empty());
}

// With no checkpoint present, Open writes the empty one only when all the names are temporary
// ones. If this name counted as an entry, the log would open without a checkpoint. The
// half-written JSON inside must not matter.
TEST_F(LogTest, LeftoverTemporaryFileIsNoEntry) {
  std::ofstream(Path(".00112233445566778899aabbccddeeff.tmp")) << "{\"v\":1";
  auto log = NewLog();
  EXPECT_EQ(ReadText("checkpoint.json"), R"({"v":1,"seq":-1,"hash":null})");
  EXPECT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_TRUE(log->Append(ctx_, Begin()).has_value());
  EXPECT_EQ(log->List(ctx_, std::nullopt, 10)->size(), 1u);
}

// The five records are one second apart from 23:59:58, so two fall on the first day and three on
// the next, the last at 00:00:02. Numbering and hash links must run on across the change of file.
TEST_F(LogTest, AppendsAcrossMidnight) {
  auto log = FiveRecordsOverTwoDays();
  EXPECT_EQ(fs::exists(Path("2026-01-02.jsonl")), true);
  auto day1 = Lines(ReadText("2026-01-02.jsonl"));
  auto day2 = Lines(ReadText("2026-01-03.jsonl"));
  ASSERT_EQ(day1.size(), 2u);  // 23:59:58 and 23:59:59
  ASSERT_EQ(day2.size(), 3u);
  std::vector<std::string> lines = day1;
  lines.insert(lines.end(), day2.begin(), day2.end());

  // A record holds the session id only as a hash. The id's characters are hashed as they stand,
  // with no base64 decoding first.
  const std::string sid_hash = base::EncodeBase64URL(
      crypto::Sha256(base::AsBytes(std::string_view("c2Vzc2lvbi1pZC0xNmJ5dGU"))));
  nlohmann::json prev = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    // ordered_json keeps the members in file order, which the comparison of names below depends
    // on; plain json would sort them.
    auto r = nlohmann::ordered_json::parse(lines[i]);
    std::vector<std::string> members;
    for (auto& [k, v] : r.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"seq", "ts", "prev", "dev", "sid", "action",
                                                 "target", "result", "detail", "hash"}));
    EXPECT_EQ(r["seq"], static_cast<int>(i));
    // Compared as text because the two sides are different JSON types. For record 0 both give
    // "null"; after that `prev` is the hash of the line before.
    EXPECT_EQ(r["prev"].dump(), prev.dump());
    EXPECT_EQ(r["dev"], "d_" + std::to_string(i));
    EXPECT_EQ(r["sid"], sid_hash);
    EXPECT_EQ(r["result"], "ok");
    EXPECT_EQ(r["detail"], nlohmann::ordered_json::object());
    EXPECT_EQ(r["hash"], IndependentHash(lines[i]));
    prev = r["hash"];
  }
  EXPECT_EQ(nlohmann::json::parse(lines[1])["ts"], "2026-01-02T23:59:59Z");
  EXPECT_EQ(nlohmann::json::parse(lines[2])["ts"], "2026-01-03T00:00:00Z");
  // After the loop `prev` holds the hash of record 4, the one the checkpoint has to name.
  EXPECT_EQ(ReadText("checkpoint.json"),
            R"({"v":1,"seq":4,"hash":")" + prev.get<std::string>() + R"("})");

  VerifyResult v = log->Verify(ctx_);
  ASSERT_FALSE(v.error.has_value());
  EXPECT_EQ(v.status.seq, 4);
  EXPECT_EQ(v.status.hash, prev.get<std::string>());
  EXPECT_EQ(v.status.time, At("2026-01-03T00:00:02Z"));
  // A new log over the same directory sees the same chain.
  EXPECT_TRUE(NewLog()->Ready(ctx_).has_value());
}

// Pins the exact bytes of two records: one with no device, session or target, where those members
// are written as null and not left out, and one with all three set.
TEST_F(LogTest, RecordLines) {
  // The fraction is cut, not rounded: 05:06:07.890 has to appear as 05:06:07Z in both records.
  clock_.SetWall(At("2026-03-04T05:06:07.890Z"));
  auto log = NewLog();
  Event reject;
  reject.action = std::string(kActionTrustReject);
  reject.code = trust::Code("trust_signature");
  reject.count = 3;
  ASSERT_TRUE(log->Append(ctx_, reject).has_value());
  ASSERT_TRUE(log->Append(ctx_, TermClose()).has_value());

  auto lines = Lines(ReadText("2026-03-04.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  auto first = nlohmann::json::parse(lines[0]);
  // The hash is copied from the line so that the rest can be compared as literal text. It serves
  // again below as the "prev" expected of the second record.
  const std::string h0 = first["hash"];
  EXPECT_EQ(lines[0], R"({"seq":0,"ts":"2026-03-04T05:06:07Z","prev":null,"dev":null,"sid":null,)"
                      R"("action":"trust.reject","target":null,"result":"reject",)"
                      R"("detail":{"code":"trust_signature","count":3},"hash":")" +
                          h0 + R"("})");
  const std::string sid = base::EncodeBase64URL(crypto::Sha256(base::AsBytes(std::string_view("sid"))));
  auto second = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(lines[1], R"({"seq":1,"ts":"2026-03-04T05:06:07Z","prev":")" + h0 +
                          R"(","dev":"d_dev","sid":")" + sid +
                          R"(","action":"term.close","target":"alice","result":"ok",)"
                          R"("detail":{"duration_ms":1234,"reason":"shell_exit"},"hash":")" +
                          second["hash"].get<std::string>() + R"("})");
  // The literal comparison took this hash from the line itself, so only this check shows that it
  // is the right one.
  EXPECT_EQ(second["hash"], IndependentHash(lines[1]));
}

// A refused event is the caller's mistake, not damage to the log. Append returns trust_state
// before its first write and does not set the failed mark, so later appends still go through.
TEST_F(LogTest, RefusesInvalidEventsWithoutFailing) {
  // The event comes in by value, so a case changes its own copy and cannot affect another.
  auto with = [](Event e, auto change) {
    change(e);
    return e;
  };
  const std::pair<std::string, Event> cases[] = {
      {"unknown action", with(Begin(), [](Event& e) { e.action = "session.start"; })},
      {"negative count", with(Begin(), [](Event& e) { e.count = -1; })},
      {"count beyond 2^53-1", with(Begin(), [](Event& e) { e.count = kMaxSafeInteger + 1; })},
      {"reason on session.begin",
       with(Begin(), [](Event& e) { e.reason = std::string(kReasonShellExit); })},
      {"duration on session.begin", with(Begin(), [](Event& e) { e.duration_ms = 5; })},
      {"term.close reason timeout", with(TermClose(), [](Event& e) { e.reason = "timeout"; })},
      {"term.close negative duration", with(TermClose(), [](Event& e) { e.duration_ms = -1; })},
      {"term.close duration beyond 2^53-1",
       with(TermClose(), [](Event& e) { e.duration_ms = kMaxSafeInteger + 1; })},
      {"term.close without device", with(TermClose(), [](Event& e) { e.device.clear(); })},
      {"term.close without sid", with(TermClose(), [](Event& e) { e.sid = secret::Secret(); })},
      {"record longer than a day file's longest line",
       with(Begin(), [](Event& e) { e.target = std::string(kMaxRecordLine, 'a'); })},
      {"term.close with code",
       with(TermClose(), [](Event& e) { e.code = trust::Code("trust_state"); })},
      {"term.open with reason", with(TermClose(), [](Event& e) {
         e.action = std::string(kActionTermOpen);
       })},
      {"term.open with count", with(TermClose(), [](Event& e) {
         // Reason and duration are cleared first; otherwise the refusal could come from them and
         // say nothing about the count.
         e.action = std::string(kActionTermOpen);
         e.reason.clear();
         e.duration_ms = 0;
         e.count = 1;
       })},
  };
  auto log = NewLog();
  for (const auto& [name, event] : cases) {
    auto appended = log->Append(ctx_, event);
    ASSERT_FALSE(appended.has_value()) << name;
    EXPECT_TRUE(IsStateError(appended.error())) << name;
  }
  EXPECT_TRUE(log->Ready(ctx_).has_value());
  // The day file is created by the first record written, so its absence shows that no refused
  // event reached the disk.
  EXPECT_FALSE(fs::exists(Path("2026-01-02.jsonl")));
  // The same term.open as in the last case but without the count is accepted, which pins that
  // refusal on the count. The unchanged term.close after it does the same for the cases built on
  // it.
  EXPECT_TRUE(log->Append(ctx_, with(TermClose(), [](Event& e) {
                           e.action = std::string(kActionTermOpen);
                           e.reason.clear();
                           e.duration_ms = 0;
                         })).has_value());
  EXPECT_TRUE(log->Append(ctx_, TermClose()).has_value());
  EXPECT_FALSE(log->Verify(ctx_).error.has_value());
}

// The log's time never goes back and no append is refused for the clock:
// while the clock reads earlier than the last record, a record takes that
// record's time, and so its date and day file. One warning says when this
// starts and one when it ends.
TEST_F(LogTest, AClockBehindTheLogNeitherTurnsItBackNorRefusesAnAppend) {
  using std::chrono::seconds;
  // Midnight is chosen on purpose: a clock behind it by any amount already shows the previous
  // date, so a day file named after the clock instead of the record's time would be noticed.
  const base::WallTime last = At("2026-01-03T00:00:00Z");
  struct Gap {
    std::string name;
    base::Duration behind;  // the last record's time less now
    // The gap is rounded up to whole seconds: 400 ms is told as 1 s, and 1096 days as 1096 * 86400
    // = 94694400 s. Equal times count as not behind, so the 0 s case expects no warning.
    std::string warning;    // when the clock is behind
  } gaps[] = {
      {"ahead by 1 s", -seconds(1), ""},
      {"on the last record", seconds(0), ""},
      {"behind by 0.4 s", std::chrono::milliseconds(400), "the clock is 1 s behind the audit log"},
      {"behind by 1 h", std::chrono::hours(1), "the clock is 3600 s behind the audit log"},
      {"behind by 3 years", std::chrono::hours(24 * 1096),
       "the clock is 94694400 s behind the audit log"},
  };
  int n = 0;
  for (const auto& gap : gaps) {
    UseStore("case" + std::to_string(n++));
    std::vector<std::string> logged;
    // The lambda holds `logged` by reference, so the vector is declared before the logger and the
    // log that call it.
    base::Logger logger([&logged](std::string_view line) { logged.emplace_back(line); },
                        base::Level::kInfo, &clock_);
    // The first record is written at `last`, and only then is the clock moved. The log compares
    // the clock with its last record, so there has to be one.
    clock_.SetWall(last);
    auto log = Log::New(ctx_, files_.get(), &clock_, logger);
    ASSERT_TRUE(log.has_value()) << gap.name;
    ASSERT_TRUE((*log)->Append(ctx_, Begin()).has_value()) << gap.name;

    // One record of each action while the clock stays where it is.
    clock_.SetWall(last - gap.behind);
    // The rule under test in one line: 1 s ahead gives 00:00:01, while all the other gaps give the
    // last record's 00:00:00.
    const base::WallTime at = std::max(last, clock_.Now());
    const auto events = testing::OneEventOfEachAction();
    for (const Event& event : events) {
      ASSERT_TRUE((*log)->Append(ctx_, event).has_value()) << gap.name << ", " << event.action;
    }
    const auto day = Lines(ReadText(DayFileName(at)));
    ASSERT_EQ(day.size(), 1 + events.size()) << gap.name;
    for (size_t i = 1; i < day.size(); ++i) {
      EXPECT_EQ(DecodeRecordLine(day[i])->ts, base::FormatRFC3339Seconds(at)) << gap.name;
    }
    // The last record opened its day: now's date is the one before.
    if (gap.behind > base::Duration::zero()) {
      EXPECT_FALSE(fs::exists(Path(DayFileName(clock_.Now())))) << gap.name;
    }
    VerifyResult v = (*log)->Verify(ctx_);
    ASSERT_FALSE(v.error.has_value()) << gap.name;
    // Numbering starts at 0 with the record before the loop, so the last of n further records has
    // seq n.
    EXPECT_EQ(v.status.seq, static_cast<int64_t>(events.size())) << gap.name;
    EXPECT_EQ(v.status.time, base::ParseRFC3339(base::FormatRFC3339Seconds(at))) << gap.name;

    // The clock catches up.
    clock_.SetWall(last + seconds(5));
    // The clock is compared only when a record is appended, so it takes this append, and not the
    // clock's move alone, to bring out the closing warning.
    ASSERT_TRUE((*log)->Append(ctx_, Begin()).has_value()) << gap.name;
    EXPECT_FALSE((*log)->Verify(ctx_).error.has_value()) << gap.name;
    if (gap.warning.empty()) {
      EXPECT_TRUE(logged.empty()) << gap.name;
      continue;
    }
    // Once as it starts, once as it ends.
    ASSERT_EQ(logged.size(), 2u) << gap.name;
    EXPECT_NE(logged[0].find(R"("level":"WARN")"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("audit: " + gap.warning), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find("audit: the clock is no longer behind the audit log"),
              std::string::npos)
        << logged[1];
  }
}

// Damages a sound log of five records in one way per case, then checks how far Verify got, that
// the other calls are refused, that one warning names the cause, and that reopening does not help.
TEST_F(LogTest, TamperingFailsTheLogForGood) {
  struct Case {
    std::string name;
    std::function<void(LogTest&)> tamper;
    // A changed record 1 leaves 0, and a missing record 3 leaves 2. The value is -1 when the
    // damage is met before any record has been accepted.
    int64_t verified_seq;  // last record verified before the failure
    std::string why;       // what the one warning of the failure names
  };
  const Case cases[] = {
      {"changed byte in an old record",
       [](LogTest& t) {
         // The replacement has the same length and leaves valid JSON, so nothing but the hash
         // gives the change away.
         std::string c = t.ReadText("2026-01-02.jsonl");
         c.replace(c.find("d_1"), 3, "d_X");
         t.WriteText("2026-01-02.jsonl", c);
       },
       0, "2026-01-02.jsonl: record 1: trust_state: its hash does not match it"},
      {"deleted middle line",
       [](LogTest& t) {
         // The file holds records 2, 3 and 4, and record 3 is dropped. The error names record 3
         // because that is the number due at this place, although the line found there is record
         // 4.
         auto l = Lines(t.ReadText("2026-01-03.jsonl"));
         t.WriteText("2026-01-03.jsonl", l[0] + "\n" + l[2] + "\n");
       },
       2, "2026-01-03.jsonl: record 3: trust_state: it does not follow the record before"},
      {"swapped lines",
       [](LogTest& t) {
         auto l = Lines(t.ReadText("2026-01-02.jsonl"));
         t.WriteText("2026-01-02.jsonl", l[1] + "\n" + l[0] + "\n");
       },
       -1, "2026-01-02.jsonl: record 0: trust_state: it does not follow the record before"},
      {"missing checkpoint", [](LogTest& t) { fs::remove(t.Path("checkpoint.json")); }, -1,
       "trust_state: checkpoint.json is missing"},
      // One record behind is an append cut off, which opening completes.
      {"checkpoint two records behind",
       [](LogTest& t) {
         // The first line of the second day is record 2, and its true hash is used, so the
         // checkpoint does name a record of the chain. All five records verify, and only the
         // distance to record 4 is wrong.
         auto l = Lines(t.ReadText("2026-01-03.jsonl"));
         t.WriteText("checkpoint.json", R"({"v":1,"seq":2,"hash":")" +
                                            nlohmann::json::parse(l[0])["hash"].get<std::string>() +
                                            R"("})");
       },
       4, "trust_state: checkpoint.json names record 2, the last record is 4"},
      {"checkpoint with an extra member",
       [](LogTest& t) {
         // Inserted just before the closing brace: still valid JSON with the right seq and hash,
         // so the refusal rests on the unknown member alone. No record has been checked by then,
         // hence -1.
         std::string c = t.ReadText("checkpoint.json");
         c.insert(c.size() - 1, R"(,"sig":"x")");
         t.WriteText("checkpoint.json", c);
       },
       -1, "checkpoint.json: trust_state"},
      {"stray file", [](LogTest& t) { t.WriteText("notes.txt", "x"); }, -1,
       "trust_state: notes.txt is no day file"},
      {"day file of no real date", [](LogTest& t) { t.WriteText("2026-02-30.jsonl", "x\n"); }, -1,
       "trust_state: 2026-02-30.jsonl is no day file"},
      {"missing final line end",
       [](LogTest& t) {
         // Without its final line feed the file is refused as a whole: not even its intact record
         // 2 counts, so the last verified one is record 1.
         std::string c = t.ReadText("2026-01-03.jsonl");
         c.pop_back();
         t.WriteText("2026-01-03.jsonl", c);
       },
       1, "2026-01-03.jsonl: trust_state: does not end in a line feed"},
      {"empty line",
       [](LogTest& t) {
         std::string c = t.ReadText("2026-01-03.jsonl");
         t.WriteText("2026-01-03.jsonl", "\n" + c);
       },
       1, "2026-01-03.jsonl: record 2: trust_state: an empty line"},
      {"record moved to the wrong day",
       [](LogTest& t) {
         // Renaming leaves bytes, hashes and links intact; only the date in the name disagrees
         // with the times of the records.
         fs::rename(t.Path("2026-01-03.jsonl"), t.Path("2026-01-04.jsonl"));
       },
       1, "2026-01-04.jsonl: record 2: trust_state: its time is not of the file's day"},
      {"record time no clock can hold",
       [](LogTest& t) {
         // The record is properly sealed and lies in the file of its own date, so only the time
         // itself can be refused. Its file comes before the others, so it is met as record 0 and
         // nothing has been verified.
         Record r = NewRecord(Begin(), 0, "1400-01-02T00:00:00Z", std::nullopt);
         t.WriteText("1400-01-02.jsonl", *SealRecord(r) + "\n");
       },
       -1, "1400-01-02.jsonl: record 0: trust_state: its time is not a time of the log"},
      {"unowned day file", [](LogTest& t) { ::chmod(t.Path("2026-01-02.jsonl").c_str(), 0644); },
       -1, "2026-01-02.jsonl: trust_storage"},
      {"sealed record longer than a day file's longest line",
       [](LogTest& t) {
         auto l = Lines(t.ReadText("2026-01-03.jsonl"));
         Event e = Begin();
         // The target alone has as many characters as a whole line may have, so the JSON around it
         // takes the line over the limit.
         e.target = std::string(kMaxRecordLine, 'a');
         Record r = NewRecord(e, 5, "2026-01-03T00:00:03Z",
                              nlohmann::json::parse(l[2])["hash"].get<std::string>());
         t.WriteText("2026-01-03.jsonl", t.ReadText("2026-01-03.jsonl") + *SealRecord(r) + "\n");
         // The new record links to record 4 and the checkpoint names it, which leaves its length
         // as the only thing to refuse.
         t.WriteText("checkpoint.json", R"({"v":1,"seq":5,"hash":")" + r.hash + R"("})");
       },
       4, "2026-01-03.jsonl: record 5: trust_state: a line longer than 65536 bytes"},
  };
  int n = 0;
  for (const auto& c : cases) {
    UseStore("case" + std::to_string(n++));
    // The warnings are counted per case further down, so those of the case before have to go.
    logged_.clear();
    auto log = FiveRecordsOverTwoDays();
    ASSERT_TRUE(log->Ready(ctx_).has_value()) << c.name;
    const std::string good_day1 = ReadText("2026-01-02.jsonl");
    c.tamper(*this);

    // This is the call that finds the damage and marks the log failed. Verify hands back the
    // actual error, while Ready, Append and List afterwards give only trust_storage.
    VerifyResult v = log->Verify(ctx_);
    ASSERT_TRUE(v.error.has_value()) << c.name;
    // The file with mode 0644 is the one case that expects trust_storage from Verify; the others
    // are wrong in what the directory or its files contain and give trust_state.
    EXPECT_TRUE(c.name == "unowned day file" ? IsStorageError(*v.error) : IsStateError(*v.error))
        << c.name << ": " << v.error->Text();
    EXPECT_EQ(v.status.seq, c.verified_seq) << c.name;
    EXPECT_TRUE(IsStorageError(log->Ready(ctx_).error())) << c.name;
    EXPECT_TRUE(IsStorageError(log->Append(ctx_, Begin()).error())) << c.name;
    EXPECT_TRUE(IsStorageError(log->List(ctx_, std::nullopt, 10).error())) << c.name;
    // Said once, with what did not verify.
    const auto warned = Warnings();
    ASSERT_EQ(warned.size(), 1u) << c.name;
    EXPECT_NE(warned[0].find("audit: the audit log has failed: admissions are refused until the "
                             "execution daemon is restarted"),
              std::string::npos)
        << warned[0];
    EXPECT_NE(warned[0].find("\"err\":\"" + c.why + "\""), std::string::npos) << warned[0];
    // A fresh log over the damaged directory starts failed too.
    auto again = NewLog();
    auto ready = again->Ready(ctx_);
    ASSERT_FALSE(ready.has_value()) << c.name;
    EXPECT_TRUE(IsStorageError(ready.error())) << c.name;
  }
}

// Ready verifies too, so it is enough to fail the log. Verify works on a failed log and may report
// success again, but that does not clear the mark; only a new Log starts without it.
TEST_F(LogTest, FailureIsStickyAfterRepair) {
  auto log = FiveRecordsOverTwoDays();
  const std::string checkpoint = ReadText("checkpoint.json");
  fs::remove(Path("checkpoint.json"));
  EXPECT_TRUE(IsStorageError(log->Ready(ctx_).error()));
  WriteText("checkpoint.json", checkpoint);
  // The files are whole again, but only a new log may use them.
  EXPECT_FALSE(log->Verify(ctx_).error.has_value());
  EXPECT_TRUE(IsStorageError(log->Ready(ctx_).error()));
  EXPECT_TRUE(IsStorageError(log->Append(ctx_, Begin()).error()));
  EXPECT_TRUE(NewLog()->Ready(ctx_).has_value());
}

TEST_F(LogTest, AFailedWriteIsToldOnceWithWhatFailed) {
  testing::CheckpointWriteFails store(*files_);
  auto log = FiveRecordsOverTwoDays(&store);
  // Switched on only after the fixture's five appends, which need their checkpoints. The next
  // append writes its day file and then fails on the checkpoint; the one after is turned away by
  // the mark alone.
  store.broken = true;
  EXPECT_TRUE(IsStorageError(log->Append(ctx_, Begin()).error()));
  EXPECT_TRUE(IsStorageError(log->Append(ctx_, Begin()).error()));
  EXPECT_TRUE(IsStorageError(log->Ready(ctx_).error()));
  const auto warned = Warnings();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("\"msg\":\"audit: the audit log has failed: admissions are refused "
                           "until the execution daemon is restarted\",\"err\":\"writing "
                           "checkpoint.json: trust_storage\""),
            std::string::npos)
      << warned[0];
}

// A walk that stops because its context ended shows nothing about the files. The caller gets the
// same trust_storage as from a failed log, but the mark stays clear, so the same calls succeed
// with a live context.
TEST_F(LogTest, EndedContextDoesNotFailTheLog) {
  auto log = FiveRecordsOverTwoDays();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  EXPECT_TRUE(IsStorageError(log->Ready(ctx).error()));
  EXPECT_TRUE(IsStorageError(log->Append(ctx, Begin()).error()));
  EXPECT_TRUE(log->Verify(ctx).error.has_value());
  EXPECT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_TRUE(log->Append(ctx_, Begin()).has_value());
}

// Ends the caller's context once the day file has been replaced.
class CancelAfterDayFile : public testing::ForwardingStore {
 public:
  CancelAfterDayFile(Storage& inner, std::function<void()> cancel)
      : ForwardingStore(inner), cancel_(std::move(cancel)) {}
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name,
                           std::string_view data) override {
    // Forwarded first and cancelled after, so the new day file is in place when the context ends.
    // The checkpoint passes through without cancelling, which puts the cancellation exactly
    // between the two writes.
    auto written = inner_.WriteAtomic(ctx, name, data);
    if (name.ends_with(".jsonl")) cancel_();
    return written;
  }
  // Append uses this form when the day file already exists: `head` is its current content and
  // `tail` the new line. The form above serves the first record of a day.
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name, StoredFile& head,
                           std::string_view tail) override {
    auto written = inner_.WriteAtomic(ctx, name, head, tail);
    if (name.ends_with(".jsonl")) cancel_();
    return written;
  }

 private:
  std::function<void()> cancel_;
};

TEST_F(LogTest, CancellationNeverSplitsDayFileAndCheckpoint) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  CancelAfterDayFile store(*files_, cancel);
  // The log is opened with the fixture's context, so the cancellable one is used for the append
  // and nothing else.
  auto log = Log::New(ctx_, &store, &clock_);
  ASSERT_TRUE(log.has_value());
  EXPECT_TRUE((*log)->Append(ctx, Begin()).has_value());
  // Shows that the cancellation really took place during the append; without this the test could
  // pass with nothing cancelled.
  EXPECT_TRUE(ctx.Done());
  // A writer that is already open does not accept a checkpoint one record behind, so a clean
  // result means that both files were written.
  VerifyResult v = (*log)->Verify(ctx_);
  EXPECT_FALSE(v.error.has_value());
  EXPECT_EQ(v.status.seq, 0);
}

// n records, half on 2026-01-02 and half on 2026-01-03, written directly as
// a sound log; the size of the day files.
int64_t WriteRecordsOverTwoDays(LogTest& t, int n) {
  std::string day1, day2;
  std::optional<std::string> prev;
  for (int i = 0; i < n; ++i) {
    // With n = 500, records 0 to 249 go to the first day and 250 to 499 to the second. Records of
    // one day share one time, which the log accepts, since time may stand still but not go back.
    const bool first = i < n / 2;
    Record r = NewRecord(Begin(), i, first ? "2026-01-02T10:00:00Z" : "2026-01-03T10:00:00Z", prev);
    (first ? day1 : day2) += *SealRecord(r) + "\n";
    // Sealing fills in r.hash, so the link for the next record can be taken only after the line
    // has been made.
    prev = r.hash;
  }
  t.WriteText("2026-01-02.jsonl", day1);
  t.WriteText("2026-01-03.jsonl", day2);
  // Names the last record with its hash; otherwise the log would open as failed and List would
  // refuse.
  t.WriteText("checkpoint.json", MarshalCheckpoint(Checkpoint{n - 1, prev}));
  return static_cast<int64_t>(day1.size() + day2.size());
}

TEST_F(LogTest, ListPages) {
  // Written directly: List checks no chain, so the records need not be
  // appended one by one.
  WriteRecordsOverTwoDays(*this, 500);
  WriteText(".00000000000000000000000000000000.tmp", "garbage");
  auto log = NewLog();
  ASSERT_TRUE(log->Ready(ctx_).has_value());

  auto seqs = [&](std::optional<int64_t> before, int limit) {
    std::vector<int64_t> out;
    auto records = log->List(ctx_, before, limit);
    EXPECT_TRUE(records.has_value());
    for (const auto& r : *records) out.push_back(r.seq);
    return out;
  };
  // Counts down with both ends included, as List gives the newest first: range(499, 300) is 200
  // records.
  auto range = [](int64_t from, int64_t down_to) {
    std::vector<int64_t> out;
    for (int64_t s = from; s >= down_to; --s) out.push_back(s);
    return out;
  };
  EXPECT_EQ(seqs(std::nullopt, 200), range(499, 300));
  // Asks below the oldest record just listed, so it goes on from the kept position. The page also
  // crosses from the second day to the first, between records 250 and 249.
  EXPECT_EQ(seqs(300, 200), range(299, 100));
  EXPECT_EQ(seqs(100, 200), range(99, 0));
  // 260 is not where the last page stopped, so List starts again at the newest record and passes
  // over those from 260 up.
  EXPECT_EQ(seqs(260, 20), range(259, 240));
  // Zero is a valid bound with nothing below it, so the answer is an empty page and not an error;
  // -1 is refused further down.
  EXPECT_EQ(seqs(0, 10), std::vector<int64_t>{});
  EXPECT_EQ(seqs(std::nullopt, 1), std::vector<int64_t>{499});

  auto listed = log->List(ctx_, 1, 1);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  // Compared as a whole with a record built and sealed afresh, so decoding must bring back the
  // fields as well as the number.
  EXPECT_EQ((*listed)[0], [] {
    Record r = NewRecord(Begin(), 0, "2026-01-02T10:00:00Z", std::nullopt);
    EXPECT_TRUE(SealRecord(r).has_value());
    return r;
  }());

  for (auto [before, limit] : std::initializer_list<std::pair<std::optional<int64_t>, int>>{
           {std::nullopt, 0}, {std::nullopt, 201}, {-1, 10}}) {
    EXPECT_TRUE(IsStateError(log->List(ctx_, before, limit).error()));
  }
}

// Counts the bytes read from the store's day files.
class BytesRead : public testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  int64_t bytes = 0;

 private:
  // Wraps the files the store opens, so that reads are counted on the file itself, wherever in the
  // log they are made.
  std::unique_ptr<StoredFile> Opened(std::unique_ptr<StoredFile> file) override {
    return std::make_unique<Counted>(std::move(file), bytes);
  }
  struct Counted final : testing::ForwardingFile {
    Counted(std::unique_ptr<StoredFile> file, int64_t& count)
        : ForwardingFile(std::move(file)), bytes(count) {}
    base::Result<size_t> ReadAt(int64_t offset, std::span<char> buffer) override {
      auto got = inner_->ReadAt(offset, buffer);
      // Adds what was really read, not the size of the buffer; a failed read adds nothing.
      if (got) bytes += static_cast<int64_t>(*got);
      return got;
    }
    // Refers to the store's own total, which goes on counting after this file is closed. The store
    // must therefore outlive the files it opened.
    int64_t& bytes;
  };
};

// Paging through the whole log, as the command line does, reads each page
// where the one before stopped: the log once, not once per page.
TEST_F(LogTest, PagingThroughTheLogReadsItOnce) {
  const int64_t size = WriteRecordsOverTwoDays(*this, 800);
  BytesRead store(*files_);
  // The two roles choose their files differently: a writer lists the directory and reads to the
  // end of each file, a reader keeps to the lengths it last verified. Both must resume where they
  // stopped.
  for (bool reader : {false, true}) {
    auto log = reader ? Log::NewReader(ctx_, &store, &clock_) : Log::New(ctx_, &store, &clock_);
    ASSERT_TRUE(log.has_value());
    // Reset after opening, since the first verification has already read the whole log through
    // this store.
    store.bytes = 0;
    int64_t want = 799;
    std::optional<int64_t> before;
    for (;;) {
      auto page = (*log)->List(ctx_, before, 200);
      ASSERT_TRUE(page.has_value());
      // 800 records make four full pages, 799 to 600 down to 199 to 0, so the end shows only as a
      // fifth, empty page. Its kept position is the start of the first day's file, which leaves
      // nothing to read.
      if (page->empty()) break;
      // Counting down one by one catches a record that is skipped or given twice where two pages
      // meet.
      for (const Record& r : *page) ASSERT_EQ(r.seq, want--) << reader;
      before = page->back().seq;
    }
    EXPECT_EQ(want, -1) << reader;
    // Each page's last piece of the file is read again by the next one.
    EXPECT_LT(store.bytes, 2 * size) << reader;
  }
}

// List checks no chain, but it has to decode what it returns. The added line is the newest, so it
// is met first, and its trust_state fails the whole call instead of being skipped.
TEST_F(LogTest, ListRefusesUndecodableRecord) {
  auto log = NewLog();
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  std::string c = ReadText("2026-01-02.jsonl");
  WriteText("2026-01-02.jsonl", c + R"({"seq":1,"extra":true})" + "\n");
  EXPECT_TRUE(IsStateError(log->List(ctx_, std::nullopt, 10).error()));
}

// Append holds the lock from reading the last position to writing the checkpoint. If two threads
// could see the same last record, both would write the same number and the chain would break.
TEST_F(LogTest, ConcurrentAppendsFormOneChain) {
  auto log = NewLog();
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  {
    // The jthreads join as the vector goes out of scope, so all appends have ended before Verify
    // runs.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE(log->Append(ctx_, Begin()).has_value());
      });
    }
  }
  VerifyResult v = log->Verify(ctx_);
  ASSERT_FALSE(v.error.has_value());
  // 4 threads with 10 records each make 40, numbered 0 to 39.
  EXPECT_EQ(v.status.seq, kThreads * kEach - 1);
}

}  // namespace
}  // namespace quorlet::node::audit
