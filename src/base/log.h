// A small structured logger: one JSON object per line, {"time","level","msg",
// attributes...}, after the level's priority on the journal's stream.
// Values with a LogValue() member (secrets) log through it.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace quorlet::base {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

template <class T>
concept HasLogValue = requires(const T& t) {
  { t.LogValue() } -> std::convertible_to<std::string>;
};

// An attribute's value: text, a flag, a signed or unsigned integer, a number
// or a list of texts.
using AttrValue =
    std::variant<std::string, bool, int64_t, uint64_t, double, std::vector<std::string>>;

struct Attr {
  std::string key;
  AttrValue value;

  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, const std::string& v) : key(std::move(k)), value(v) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  Attr(std::string k, T v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  Attr(std::string k, T v) : key(std::move(k)), value(static_cast<uint64_t>(v)) {}
  Attr(std::string k, double v) : key(std::move(k)), value(v) {}
  Attr(std::string k, std::vector<std::string> v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, const Error& e) : key(std::move(k)), value(e.Text()) {}
  // Durations log as whole nanoseconds.
  Attr(std::string k, Duration d) : key(std::move(k)), value(static_cast<int64_t>(d.count())) {}
  template <HasLogValue T>
  Attr(std::string k, const T& v) : key(std::move(k)), value(std::string(v.LogValue())) {}
};

class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // A logger that drops everything.
  Logger();
  // For the journal's stream (`journal`), each line starts with the
  // priority of its level: error 3, warning 4, information 6, debug 7.
  Logger(Sink sink, Level min_level, const Clock* clock = &SystemClock(), bool journal = false);
  // Writes to standard error, one write per line, from `min_level` up;
  // `journal` when standard error is the journal's stream.
  static Logger Stderr(Level min_level = Level::kInfo, bool journal = false);

  Logger With(std::vector<Attr> attrs) const;
  bool Enabled(Level level) const;

  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kDebug, msg, attrs);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kInfo, msg, attrs);
  }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kWarn, msg, attrs);
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kError, msg, attrs);
  }

 private:
  struct Output;
  std::shared_ptr<Output> out_;
  std::vector<Attr> attrs_;
};

}  // namespace quorlet::base
