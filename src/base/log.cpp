/*
 * Turns a log call into one line of JSON and hands it to a sink. Copies of a logger share one
 * Output, and with it the sink, the level threshold and the lock, while the attributes added by
 * With belong to the copy. A call is filtered by level first, then formatted, given a priority if
 * the stream is the journal's, and written under the lock.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/journal.h"
#include "base/time.h"

namespace quorlet::base {

struct Logger::Output {
  Sink sink;
  Level min_level = Level::kInfo;
  const Clock* clock = nullptr;
  bool journal = false;
  std::mutex mu;  // one line at a time
};

// Leaves out_ null, which Enabled reports as off for every level, so Log returns before touching
// it.
Logger::Logger() = default;

Logger::Logger(Sink sink, Level min_level, const Clock* clock, bool journal)
    : out_(std::make_shared<Output>()) {
  out_->sink = std::move(sink);
  out_->min_level = min_level;
  out_->clock = clock;
  out_->journal = journal;
}

Logger Logger::Stderr(Level min_level, bool journal) {
  return Logger(
      [](std::string_view line) {
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
          ssize_t n = write(STDERR_FILENO, p, left);
          if (n < 0 && errno == EINTR) continue;
          // A failed write drops the rest of the line, as there is nowhere left to report it.
          if (n <= 0) return;
          p += n;
          left -= static_cast<size_t>(n);
        }
      },
      min_level, &SystemClock(), journal);
}

Logger Logger::With(std::vector<Attr> attrs) const {
  Logger copy = *this;
  for (auto& a : attrs) copy.attrs_.push_back(std::move(a));
  return copy;
}

bool Logger::Enabled(Level level) const {
  return out_ && static_cast<int>(level) >= static_cast<int>(out_->min_level);
}

namespace {

nlohmann::ordered_json ToJSON(const AttrValue& value) {
  return std::visit([](const auto& v) { return nlohmann::ordered_json(v); }, value);
}

}  // namespace

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) const {
  if (!Enabled(level)) return;
  nlohmann::ordered_json line;
  line["time"] = FormatRFC3339Millis(out_->clock->Now());
  Priority priority = Priority::kInfo;
  switch (level) {
    case Level::kDebug: line["level"] = "DEBUG"; priority = Priority::kDebug; break;
    case Level::kInfo: line["level"] = "INFO"; priority = Priority::kInfo; break;
    case Level::kWarn: line["level"] = "WARN"; priority = Priority::kWarning; break;
    case Level::kError: line["level"] = "ERROR"; priority = Priority::kError; break;
  }
  line["msg"] = std::string(msg);
  for (const auto& a : attrs_) line[a.key] = ToJSON(a.value);
  // Assigned last, so a key already in the line keeps its place but takes the call's value.
  for (const auto& a : attrs) line[a.key] = ToJSON(a.value);
  // Invalid UTF-8 is replaced, where the default handler would throw; line ends inside strings are
  // escaped, so the object stays on one line.
  std::string text =
      line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  if (out_->journal) text = WithPriority(priority, text);
  // Formatting is done before the lock is taken. The sink runs under it and must not log through
  // the same Output.
  std::lock_guard lock(out_->mu);
  out_->sink(text);
}

}  // namespace quorlet::base
