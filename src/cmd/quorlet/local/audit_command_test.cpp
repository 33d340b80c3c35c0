/*
 * Runs the audit command on logs written by hand, on empty and refused directories, and beside a
 * live writer. WriteChain builds a chain the store accepts, with day files, hashes and a
 * checkpoint, and the tests then list it, filter it or damage one record. The sequence number
 * starts each printed line, so the larger tests check completeness by counting down to 0 instead
 * of comparing whole texts.
 */
#include "cmd/quorlet/local/audit_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "cmd/quorlet/testing/command_harness.h"
#include "node/audit/checkpoint.h"
#include "node/audit/files.h"
#include "node/audit/log.h"
#include "node/audit/names.h"
#include "node/audit/record.h"

namespace quorlet::cmd {
namespace {

namespace fs = std::filesystem;

base::WallTime At(std::string_view text) { return *base::ParseRFC3339(text); }

node::audit::Event Event(std::string action, std::string code = "") {
  node::audit::Event e;
  e.action = std::move(action);
  e.device = "d_dev";
  e.sid = secret::Secret("sid");
  e.target = "root";
  e.code = trust::Code(std::move(code));
  return e;
}

class AuditTest : public ::testing::Test {
 protected:
  // March lies after the January times of the chains written by hand.
  void SetUp() override { cli_.Clock().SetWall(At("2026-03-01T00:00:00Z")); }

  // Writes a valid chain of records with the given times and events
  // straight into the audit directory, as the execution daemon leaves it.
  void WriteChain(const std::vector<std::pair<std::string, node::audit::Event>>& entries) {
    fs::create_directories(Audit());
    fs::permissions(Audit(), fs::perms::owner_all);
    std::map<std::string, std::string> days;
    std::optional<std::string> prev;
    int64_t seq = 0;
    for (const auto& [ts, event] : entries) {
      // seq++ numbers the records from 0; prev is empty for the first and afterwards the hash of
      // the record before.
      node::audit::Record r = node::audit::NewRecord(event, seq++, ts, prev);
      // Sealing comes before r.hash is read for the next record. Records are gathered by the day
      // of their time, so one chain can run over several files: in WriteThree the first goes to
      // 2026-01-01 and the other two to 2026-01-02.
      days[node::audit::DayFileName(At(ts))] += *node::audit::SealRecord(r) + "\n";
      prev = r.hash;
    }
    for (const auto& [name, content] : days) WriteFile(name, content);
    // seq has moved one past the last record, so the checkpoint for three records names number 2
    // and its hash. entries must not be empty, or it would name -1.
    WriteFile("checkpoint.json", node::audit::MarshalCheckpoint({seq - 1, prev}));
  }
  void WriteFile(const std::string& name, const std::string& content) {
    const std::string path = Audit() + "/" + name;
    cli_.WriteFile(path, content);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string ReadFile(const std::string& name) { return cli_.ReadFile(Audit() + "/" + name); }
  void WriteThree() {
    WriteChain({{"2026-01-01T23:59:59Z", Event("session.begin")},
                {"2026-01-02T00:00:00Z", Event("trust.reject", "trust_signature")},
                {"2026-01-02T08:30:00Z", Event("session.end")}});
  }
  const std::string& Audit() { return cli_.Env().paths.audit; }

  testing::CommandHarness cli_;
};

TEST_F(AuditTest, ListsNewestFirst) {
  WriteThree();
  HandlerResult result = cli_.Run({"audit"});
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_FALSE(result.err.has_value());
  EXPECT_EQ(cli_.Out(),
            "2 2026-01-02T08:30:00Z session.end ok\n"
            "1 2026-01-02T00:00:00Z trust.reject rejected\n"
            "0 2026-01-01T23:59:59Z session.begin ok\n");
}

TEST_F(AuditTest, SinceKeepsRecordsFromThatTimeOn) {
  WriteThree();
  // 09:30 at +01:00 is 08:30 UTC, the exact time of record 2, which is kept because the bound is
  // inclusive; one millisecond later nothing is left.
  struct Case {
    const char* since;
    const char* want;
  } cases[] = {
      {"2026-01-02",
       "2 2026-01-02T08:30:00Z session.end ok\n1 2026-01-02T00:00:00Z trust.reject rejected\n"},
      {"2026-01-02T09:30:00+01:00", "2 2026-01-02T08:30:00Z session.end ok\n"},
      {"2026-01-02T08:30:00.001Z", "No audit records found.\n"},
      {"2025-12-31", nullptr},  // everything
  };
  for (const auto& c : cases) {
    HandlerResult result = cli_.Run({"audit", "--since", c.since});
    EXPECT_EQ(result.code, kExitOK) << c.since;
    if (c.want == nullptr) {
      EXPECT_EQ(std::count(cli_.Out().begin(), cli_.Out().end(), '\n'), 3) << c.since;
    } else {
      EXPECT_EQ(cli_.Out(), c.want) << c.since;
    }
  }
}

TEST_F(AuditTest, ParseAuditSince) {
  // 2024 is a leap year and 2026 is not, so only the first has a February 29. 03:04:05 at -07:00
  // is 10:04:05 UTC. "-026-01-02" has the right length and its dashes in the right places, so only
  // the digit check turns it away.
  struct Case {
    const char* text;
    const char* want;  // null: refused
  } cases[] = {
      {"2026-01-02", "2026-01-02T00:00:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2026-01-02T03:04:05-07:00", "2026-01-02T10:04:05Z"},
      {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"},
      {"2026-02-29", nullptr},
      {"2026-13-01", nullptr},
      {"2026-1-02", nullptr},
      {"-026-01-02", nullptr},
      {"+026-01-02", nullptr},
      {"2026-01-02 ", nullptr},
      {"2026/01/02", nullptr},
      {"", nullptr},
      {"yesterday", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ParseAuditSince(c.text);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().Text(), "invalid since time");
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(base::FormatRFC3339Seconds(*got), c.want) << c.text;
    }
  }
}

TEST_F(AuditTest, UsageErrors) {
  // The first row is well formed and fails on the date, as February 2026 has 28 days.
  for (std::vector<std::string> args : {std::vector<std::string>{"audit", "--since", "2026-02-30"},
                                        {"audit", "--since"},
                                        {"audit", "x"},
                                        {"audit", "--verify=yes"},
                                        {"audit", "--since", "a", "--since", "b"}}) {
    HandlerResult result = cli_.Run(args);
    EXPECT_EQ(result.code, kExitUsage) << args.back();
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(),
              "Usage: quorlet audit [--since RFC3339-or-YYYY-MM-DD] [--verify]\n");
  }
  // The directory is not created for a usage error.
  EXPECT_FALSE(fs::exists(Audit()));
}

TEST_F(AuditTest, VerifyThenList) {
  WriteThree();
  HandlerResult result = cli_.Run({"audit", "--verify"});
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_EQ(cli_.Out(),
            "Audit chain verified.\n"
            "2 2026-01-02T08:30:00Z session.end ok\n"
            "1 2026-01-02T00:00:00Z trust.reject rejected\n"
            "0 2026-01-01T23:59:59Z session.begin ok\n");
}

TEST_F(AuditTest, DamagedChain) {
  WriteThree();
  std::string day = ReadFile("2026-01-02.jsonl");
  // Both words have 11 bytes, so the line keeps its length and form and only its stored hash no
  // longer fits.
  day.replace(day.find("session.end"), 11, "session.beg");
  WriteFile("2026-01-02.jsonl", day);

  HandlerResult verify = cli_.Run({"audit", "--verify"});
  EXPECT_EQ(verify.code, kExitVerifyFailed);
  EXPECT_FALSE(verify.err.has_value());
  EXPECT_EQ(cli_.Out(), "");
  EXPECT_EQ(cli_.Err(),
            "Warning: audit chain verification failed; records may have been changed or "
            "deleted.\n\n");

  // Without --verify the log is already marked failed when opened.
  HandlerResult list = cli_.Run({"audit"});
  EXPECT_EQ(list.code, kExitFailure);
  ASSERT_TRUE(list.err.has_value());
  // The log still opens; the failure comes from listing it, hence the text about reading.
  EXPECT_EQ(list.err->Text(), "Could not read the audit records.\n");
  EXPECT_EQ(cli_.Out(), "");
}

// The execution daemon appends on its own, sharing no lock with the
// command: every run reads one whole log and lists exactly the records it
// verified, newest first without a gap.
TEST_F(AuditTest, ListsAndVerifiesWhileTheDaemonAppends) {
  WriteThree();
  auto files = node::audit::OpenFiles(Audit());
  ASSERT_TRUE(files.has_value());
  // The writer has its own clock, which its thread alone advances, so the harness's clock is not
  // shared between threads.
  base::testing::FakeClock clock(At("2026-03-01T00:00:00Z"));
  auto daemon = node::audit::Log::New(base::Context(), files->get(), &clock);
  ASSERT_TRUE(daemon.has_value());
  std::atomic<bool> done{false};
  std::atomic<int> appended{0};
  // Declared after what it uses, so the thread is joined before those objects are destroyed, even
  // when an ASSERT leaves the test early. In that case done is never set, and the cap of 300 ends
  // the loop.
  std::jthread appender([&] {
    while (!done && appended < 300) {
      clock.Advance(std::chrono::seconds(1));
      if (!(*daemon)->Append(base::Context(), Event("session.begin"))) break;
      ++appended;
    }
  });
  for (int run = 0; run < 20; ++run) {
    const bool verify = run % 2 == 0;
    HandlerResult result = cli_.Run(verify ? std::vector<std::string>{"audit", "--verify"}
                                           : std::vector<std::string>{"audit"});
    ASSERT_EQ(result.code, kExitOK)
        << run << ": " << (result.err ? result.err->Text() : "") << cli_.Err() << cli_.Out();
    std::istringstream out(cli_.Out());
    std::string line;
    if (verify) {
      ASSERT_TRUE(std::getline(out, line));
      ASSERT_EQ(line, "Audit chain verified.");
    }
    ASSERT_TRUE(std::getline(out, line));
    // stoll stops at the blank after the number, so the newest record gives the start of the
    // countdown. Its value can differ between runs, as the writer goes on.
    int64_t want = std::stoll(line);
    for (--want; std::getline(out, line); --want) {
      ASSERT_TRUE(line.starts_with(std::to_string(want) + " ")) << run << ": " << line;
    }
    EXPECT_EQ(want, -1) << run;
  }
  done = true;
  appender.join();
  // Guards against a run in which the writer never appended and the test proved nothing about
  // concurrency.
  EXPECT_GT(appended, 0);
  EXPECT_FALSE((*daemon)->Verify(base::Context()).error.has_value());
}

TEST_F(AuditTest, EmptyHostGetsDirectoryAndCheckpoint) {
  HandlerResult result = cli_.Run({"audit"});
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_EQ(cli_.Out(), "No audit records found.\n");
  struct stat st;
  // lstat does not follow a link, so the directory itself is what is checked.
  ASSERT_EQ(::lstat(Audit().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(Audit() + "/checkpoint.json"));

  HandlerResult verify = cli_.Run({"audit", "--verify"});
  EXPECT_EQ(verify.code, kExitOK);
  EXPECT_EQ(cli_.Out(), "Audit chain verified.\nNo audit records found.\n");
}

TEST_F(AuditTest, StoreRefused) {
  fs::create_directories(Audit());
  // Mode 0750: the group bits alone cause the refusal, as the hand-written chains use 0700.
  fs::permissions(Audit(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  HandlerResult result = cli_.Run({"audit"});
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err.has_value());
  EXPECT_EQ(result.err->Text(), "Could not open the audit records.\n");
}

TEST_F(AuditTest, PagesOfTwoHundred) {
  // 200 fills one page exactly, so an empty second page ends the listing; 201 leaves one record
  // for a second page; 450 makes two full pages and one of 50.
  for (int total : {200, 201, 450}) {
    fs::remove_all(Audit());
    std::vector<std::pair<std::string, node::audit::Event>> entries;
    for (int i = 0; i < total; ++i) {
      entries.push_back(
          {base::FormatRFC3339Seconds(At("2026-01-05T00:00:00Z") + std::chrono::seconds(i)),
           Event("session.begin")});
    }
    WriteChain(entries);
    HandlerResult result = cli_.Run({"audit"});
    ASSERT_EQ(result.code, kExitOK) << total;
    std::istringstream in(cli_.Out());
    int want = total - 1;
    for (std::string line; std::getline(in, line); --want) {
      ASSERT_TRUE(line.starts_with(std::to_string(want) + " ")) << line;
    }
    EXPECT_EQ(want, -1) << total;
  }
}

TEST_F(AuditTest, WriteFailure) {
  WriteThree();
  testing::FailingWriter broken;
  cli_.Env().out = &broken;
  HandlerResult result = cli_.Run({"audit"});
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err.has_value());
}

}  // namespace
}  // namespace quorlet::cmd
