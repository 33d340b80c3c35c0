/*
 * Turns benchmark runs into a table of verdicts. The row methods only queue descriptions in rows_,
 * while ReportRuns, which the library calls as runs finish, keeps the fastest repetition of each
 * run in best_. PrintRows joins the two by run name at the end, so a row may name a run that has
 * not happened yet, but must be added before RunAndSummarize. A row whose run or counter was not
 * recorded prints as "missing run" and makes the exit status 1; a missed target only prints "no".
 */
#include "summary.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace quorlet::bench {
namespace {

// The format must hold exactly one conversion, and one that takes a double. Text beyond 63
// characters is cut.
std::string Printf(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// A factor of 1 is left out: the terms {2, "X25519"} and {1, "hash"} give "2 X25519 + hash".
std::string Sum(const std::vector<Term>& terms) {
  std::string out;
  for (const Term& t : terms) {
    if (!out.empty()) out += " + ";
    if (t.factor != 1) out += Printf("%g ", t.factor);
    out += t.what;
  }
  return out;
}

}  // namespace

std::string FormatSeconds(double seconds) {
  if (seconds >= 1) return Printf("%.2f s", seconds);
  if (seconds >= 1e-3) return Printf("%.2f ms", seconds * 1e3);
  if (seconds >= 1e-6) return Printf("%.2f us", seconds * 1e6);
  return Printf("%.1f ns", seconds * 1e9);
}

std::string FormatRate(double bytes_per_second) {
  return Printf("%.0f MB/s", bytes_per_second / 1e6);
}

// Binary units, unlike the decimal MB/s of FormatRate: 1536 gives "1.5 KiB" and 1023 gives "1023
// B".
std::string FormatBytes(double bytes) {
  if (bytes >= 1 << 20) return Printf("%.1f MiB", bytes / (1 << 20));
  if (bytes >= 1 << 10) return Printf("%.1f KiB", bytes / (1 << 10));
  return Printf("%.0f B", bytes);
}

void PrintRow(std::ostream& out, const std::string& label, const std::string& measured,
              const std::string& raw, const std::string& ratio, const std::string& target,
              const std::string& met) {
  // Fields are written as they are, so none may contain "|" or a line break, or the columns would
  // shift.
  out << "ROW|" << label << "|" << measured << "|" << raw << "|" << ratio << "|" << target << "|"
      << met << "\n";
}

Summary::Summary() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

void Summary::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Aggregates such as the mean over repetitions are not runs of their own, and a failed run has
    // no usable time. A run that only fails stays out of best_, so its rows report it missing.
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    // CPU time, which a loaded machine disturbs less, unless the benchmark
    // waits on purpose (files flushed to disk) and asked for real time.
    const bool real = !run.run_name.time_type.empty();
    // Both getters give the time per iteration in the run's own unit, and the multiplier is that
    // unit's count per second: 12.5 ms becomes 12.5 / 1000 = 0.0125 s. With manual timing, the
    // real time is the one the benchmark set itself.
    const double seconds = (real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) /
                           benchmark::GetTimeUnitMultiplier(run.time_unit);
    // Under a loaded machine the fastest repetition is the least disturbed.
    const auto& name = run.run_name;
    // The key is the name and arguments alone, as in "trust/replay/1000". Suffixes the library
    // prints, such as "/manual_time" or "/iterations:1", are left out, and rows must name their
    // runs without them.
    auto [it, fresh] =
        best_.try_emplace(name.args.empty() ? name.function_name : name.function_name + "/" + name.args);
    // A tie keeps the earlier repetition. Time and counters are replaced together, so they stem
    // from the same repetition; a counter is the fastest repetition's, not its own minimum.
    if (!fresh && it->second.seconds <= seconds) continue;
    it->second.seconds = seconds;
    it->second.counters.clear();
    for (const auto& [counter_name, counter] : run.counters) {
      it->second.counters[counter_name] = counter.value;
    }
  }
}

void Summary::TimeVsRaw(std::string label, std::string run, std::vector<Term> raw,
                        std::optional<double> max_ratio) {
  // The empty counter makes MeasuredSeconds take the time per iteration.
  rows_.push_back({Row::Kind::kTimeVsRaw, std::move(label), std::move(run), std::move(raw), "",
                   max_ratio});
}

void Summary::TimeVsOwnCounter(std::string label, std::string run, std::string counter,
                               std::string what, double max_ratio) {
  // This term only carries the text to show. Its run stays empty and is not looked up, since the
  // raw cost comes from the counter.
  rows_.push_back({Row::Kind::kTimeVsOwnCounter, std::move(label), std::move(run),
                   {Term{"", 1, std::move(what)}}, std::move(counter), max_ratio});
}

void Summary::RateVsOwnCounter(std::string label, std::string run, std::string counter,
                               std::string what, std::optional<double> min_share) {
  rows_.push_back({Row::Kind::kRateVsOwnCounter, std::move(label), std::move(run),
                   {Term{"", 1, std::move(what)}}, std::move(counter), min_share});
}

void Summary::Rate(std::string label, std::string run, double min_bytes_per_second) {
  rows_.push_back({Row::Kind::kRate, std::move(label), std::move(run), {}, "",
                   min_bytes_per_second});
}

void Summary::CounterVsRaw(std::string label, std::string run, std::string raw_run,
                           std::string counter, double max_ratio) {
  // Here the term's run matters: PrintRow looks it up and also shows it beside the raw value.
  rows_.push_back({Row::Kind::kCounterVsRaw, std::move(label), std::move(run),
                   {Term{std::move(raw_run), 1, ""}}, std::move(counter), max_ratio});
}

void Summary::Time(std::string label, std::string run, std::optional<double> max_seconds) {
  rows_.push_back({Row::Kind::kTime, std::move(label), std::move(run), {}, "", max_seconds});
}

void Summary::CounterTimeVsRaw(std::string label, std::string run, std::string counter,
                               std::vector<Term> raw, std::optional<double> max_ratio) {
  // The same kind as TimeVsRaw: the counter changes the measured side only, and the raw terms
  // still count by time per iteration.
  rows_.push_back({Row::Kind::kTimeVsRaw, std::move(label), std::move(run), std::move(raw),
                   std::move(counter), max_ratio});
}

void Summary::CounterTime(std::string label, std::string run, std::string counter,
                          std::optional<double> max_seconds) {
  rows_.push_back({Row::Kind::kTime, std::move(label), std::move(run), {}, std::move(counter),
                   max_seconds});
}

std::optional<double> Summary::MeasuredSeconds(const Best& best, const Row& row) {
  if (row.counter.empty()) return best.seconds;
  auto it = best.counters.find(row.counter);
  // No value rather than 0, so that a misspelt counter shows up as a missing run and not as a very
  // fast one.
  if (it == best.counters.end()) return std::nullopt;
  return it->second;
}

const Summary::Best* Summary::Find(const std::string& run) const {
  auto it = best_.find(run);
  return it == best_.end() ? nullptr : &it->second;
}

bool Summary::PrintRows(std::ostream& out) const {
  bool complete = true;
  for (const Row& row : rows_) {
    if (!PrintRow(out, row)) {
      // The qualifier is needed because the member PrintRow hides the free function. The loop goes
      // on, so one missing run does not cost the other rows.
      bench::PrintRow(out, row.label, "missing run", "", "", "", "no");
      complete = false;
    }
  }
  return complete;
}

// Each case checks its runs and counters before it writes, so false means nothing was printed and
// PrintRows can put its own line there.
bool Summary::PrintRow(std::ostream& out, const Row& row) const {
  const Best* measured = Find(row.run);
  if (measured == nullptr) return false;
  auto met = [&](bool ok) { return row.target ? std::string(ok ? "yes" : "no") : "-"; };
  switch (row.kind) {
    case Row::Kind::kTimeVsRaw: {
      const std::optional<double> seconds = MeasuredSeconds(*measured, row);
      if (!seconds) return false;
      double raw = 0;
      for (const Term& t : row.raw) {
        const Best* b = Find(t.run);
        if (b == nullptr) return false;
        raw += t.factor * b->seconds;
      }
      // With terms of 2 × 30 us and 1 × 10 us, raw is 70 us; a measured 84 us gives 1.2x, which
      // meets a target of 1.25.
      const double ratio = *seconds / raw;
      bench::PrintRow(out, row.label, FormatSeconds(*seconds),
                      FormatSeconds(raw) + " (" + Sum(row.raw) + ")", Printf("%.3gx", ratio),
                      row.target ? Printf("<= %.2fx", *row.target) : "-",
                      met(row.target && ratio <= *row.target));
      return true;
    }
    case Row::Kind::kTimeVsOwnCounter: {
      if (!measured->counters.contains(row.counter)) return false;
      const double raw = measured->counters.at(row.counter);
      // The target is read unchecked here, as in kRate and kCounterVsRaw, because the methods that
      // add these rows require one.
      const double ratio = measured->seconds / raw;
      bench::PrintRow(out, row.label, FormatSeconds(measured->seconds),
                      FormatSeconds(raw) + " (" + row.raw[0].what + ")", Printf("%.3gx", ratio),
                      Printf("<= %.2fx", *row.target), met(ratio <= *row.target));
      return true;
    }
    case Row::Kind::kRateVsOwnCounter: {
      if (!measured->counters.contains("bytes_per_second") ||
          !measured->counters.contains(row.counter)) {
        return false;
      }
      // The same bytes in both times, so the rates compare as the times do.
      const double share = measured->counters.at(row.counter) / measured->seconds;
      const double rate = measured->counters.at("bytes_per_second");
      // If the raw part takes 2 ms of a 2.5 ms iteration, share is 0.8, and a rate of 400 MB/s
      // implies a raw rate of 500 MB/s.
      const double raw_rate = rate / share;
      bench::PrintRow(out, row.label, FormatRate(rate),
                      FormatRate(raw_rate) + " (" + row.raw[0].what + ")",
                      Printf("%.0f%%", share * 100),
                      row.target ? Printf(">= %.0f%%", *row.target * 100) : "-",
                      met(row.target && share >= *row.target));
      return true;
    }
    case Row::Kind::kRate: {
      if (!measured->counters.contains("bytes_per_second")) return false;
      const double rate = measured->counters.at("bytes_per_second");
      bench::PrintRow(out, row.label, FormatRate(rate), "-", "-",
                      ">= " + FormatRate(*row.target), met(rate >= *row.target));
      return true;
    }
    case Row::Kind::kCounterVsRaw: {
      const Best* raw = Find(row.raw[0].run);
      if (raw == nullptr || !measured->counters.contains(row.counter) ||
          !raw->counters.contains(row.counter)) {
        return false;
      }
      const double value = measured->counters.at(row.counter);
      const double raw_value = raw->counters.at(row.counter);
      const double ratio = value / raw_value;
      bench::PrintRow(out, row.label, FormatBytes(value),
                      FormatBytes(raw_value) + " (" + row.raw[0].run + ")", Printf("%.2fx", ratio),
                      Printf("<= %.2fx", *row.target), met(ratio <= *row.target));
      return true;
    }
    case Row::Kind::kTime: {
      const std::optional<double> seconds = MeasuredSeconds(*measured, row);
      if (!seconds) return false;
      // This limit is strict: a time equal to the target does not meet it, whereas the ratio
      // targets accept equality.
      bench::PrintRow(out, row.label, FormatSeconds(*seconds), "-", "-",
                      row.target ? "< " + FormatSeconds(*row.target) : "-",
                      met(row.target && *seconds < *row.target));
      return true;
    }
  }
  return false;
}

// Only the difference between two readings on the same thread is meaningful; time spent sleeping
// or blocked is not counted.
double ThreadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int RunAndSummarize(int argc, char** argv, Summary& summary) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever remains is an error, reported as 2 to
  // stay distinct from the 1 for missing rows. A filter that leaves out a row's run also leads to
  // 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  std::cout.flush();
  return summary.PrintRows(std::cout) ? 0 : 1;
}

}  // namespace quorlet::bench
