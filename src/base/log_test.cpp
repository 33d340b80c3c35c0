#include "base/log.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/time.h"

namespace quorlet::base {
namespace {

struct Hidden {
  std::string LogValue() const { return "[REDACTED]"; }
};

TEST(Logger, WritesOneJSONObjectPerLine) {
  testing::FakeClock clock(FromUnixMillis(1797259406999));
  std::vector<std::string> lines;
  Logger log([&](std::string_view l) { lines.emplace_back(l); }, Level::kInfo, &clock);
  log.With({{"component", "relay"}})
      .Warn("session rejected", {{"kind", "session_limit"}, {"n", 3}, {"key", Hidden{}}});
  log.Debug("not shown");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "{\"time\":\"2026-12-14T14:43:26.999Z\",\"level\":\"WARN\",\"msg\":\"session "
            "rejected\",\"component\":\"relay\",\"kind\":\"session_limit\",\"n\":3,\"key\":\"["
            "REDACTED]\"}\n");
}

TEST(Logger, DefaultDropsEverything) {
  Logger log;
  EXPECT_FALSE(log.Enabled(Level::kError));
  log.Error("nothing");
}

}  // namespace
}  // namespace quorlet::base
