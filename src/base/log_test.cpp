/*
 * Compares whole log lines byte by byte, which also fixes the order of the keys. A fake clock
 * makes the time a constant, and sinks that collect lines or write to a file stand in for standard
 * error. The journal test joins IsJournalStream to the logger's flag, so it covers the path from
 * the stream's name to the prefix.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/fd.h"
#include "base/journal.h"
#include "base/testing/fake_clock.h"
#include "base/testing/journal_stream.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"

namespace quorlet::base {
namespace {

// Has a LogValue() and no other conversion, so it reaches Attr through the HasLogValue
// constructor.
struct Hidden {
  std::string LogValue() const { return "[REDACTED]"; }
};

TEST(Logger, WritesOneJSONObjectPerLine) {
  // The last three digits are the milliseconds, seen as .999 in the expected line.
  testing::FakeClock clock(FromUnixMillis(1797259406999));
  std::vector<std::string> lines;
  Logger log([&](std::string_view l) { lines.emplace_back(l); }, Level::kInfo, &clock);
  // The attributes given to With come before those of the call in the line.
  log.With({{"component", "relay"}})
      .Warn("session rejected", {{"kind", "session_limit"}, {"n", 3}, {"key", Hidden{}}});
  log.Debug("not shown");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "{\"time\":\"2026-12-14T14:43:26.999Z\",\"level\":\"WARN\",\"msg\":\"session "
            "rejected\",\"component\":\"relay\",\"kind\":\"session_limit\",\"n\":3,\"key\":\"["
            "REDACTED]\"}\n");
}

// Standard error as a file that JOURNAL_STREAM names, or another file, or
// no JOURNAL_STREAM at all: only on the journal's stream does a line start
// with its priority, and its JSON object is the same in all three.
TEST(Logger, JournalStreamLinesStartWithTheirPriority) {
  testing::TempDir dir;
  const std::string err_path = dir.Join("stderr");
  // O_APPEND matters because the file is truncated between cases: ftruncate leaves the
  // descriptor's position alone, and a plain write there would put zero bytes before the next
  // line.
  UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  UniqueFd other(::open(dir.Join("other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(err.Valid() && other.Valid());
  struct Stream {
    std::string name, journal_stream;
    bool prefixed;
  } streams[] = {
      {"matching", testing::JournalStreamOf(err.Get()), true},
      {"another file", testing::JournalStreamOf(other.Get()), false},
      {"absent", "", false},
  };
  struct LevelCase {
    Level level;
    std::string name, prefix;
  } levels[] = {
      {Level::kError, "ERROR", "<3>"},
      {Level::kWarn, "WARN", "<4>"},
      {Level::kInfo, "INFO", "<6>"},
      {Level::kDebug, "DEBUG", "<7>"},
  };
  // The threshold below is kDebug, so all four levels are written for every stream.
  testing::FakeClock clock(FromUnixMillis(1797259406999));
  for (const Stream& stream : streams) {
    for (const LevelCase& l : levels) {
      SCOPED_TRACE(stream.name + " " + l.name);
      ASSERT_EQ(::ftruncate(err.Get(), 0), 0);
      Logger log(
          [&](std::string_view line) {
            ASSERT_EQ(::write(err.Get(), line.data(), line.size()),
                      static_cast<ssize_t>(line.size()));
          },
          Level::kDebug, &clock, IsJournalStream(stream.journal_stream, err.Get()));
      log.With({{"component", "relay"}}).Log(l.level, "relay closed", {{"n", 2}});
      std::stringstream written;
      // Read back by path, since err is open for writing only.
      written << std::ifstream(err_path).rdbuf();
      EXPECT_EQ(written.str(), (stream.prefixed ? l.prefix : "") +
                                   "{\"time\":\"2026-12-14T14:43:26.999Z\",\"level\":\"" +
                                   l.name +
                                   "\",\"msg\":\"relay closed\",\"component\":\"relay\","
                                   "\"n\":2}\n");
    }
  }
}

TEST(Logger, DefaultDropsEverything) {
  Logger log;
  EXPECT_FALSE(log.Enabled(Level::kError));
  // With no Output behind the logger, this passes if the call simply returns.
  log.Error("nothing");
}

}  // namespace
}  // namespace quorlet::base
