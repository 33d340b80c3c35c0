// The rows every benchmark binary prints after its runs: what was measured,
// the cost of the raw primitive it stands on (measured in the same run),
// their ratio, the target and whether it was met. Each row is one line
// "ROW|benchmark|measured|raw primitive|ratio|target|met", which bench/run
// gathers into one table.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorlet::bench {

// factor × the time per iteration of the run named `run`.
struct Term {
  std::string run;
  double factor = 1;
  std::string what;  // how the raw cost is made up, e.g. "X25519"
};

// Time as "12.3 us"; rates as "456 MB/s"; byte counts as "789 B".
std::string FormatSeconds(double seconds);
std::string FormatRate(double bytes_per_second);
std::string FormatBytes(double bytes);

void PrintRow(std::ostream& out, const std::string& label, const std::string& measured,
              const std::string& raw, const std::string& ratio, const std::string& target,
              const std::string& met);

// Keeps the console output of Google Benchmark and remembers the best
// repetition of every run for the rows.
class Summary : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: bench/run reads the rows from a file.
  Summary();

  void ReportRuns(const std::vector<Run>& runs) override;

  // Time per iteration against the sum of the raw terms: met when the
  // ratio is at most `max_ratio` (no target when absent).
  void TimeVsRaw(std::string label, std::string run, std::vector<Term> raw,
                 std::optional<double> max_ratio);
  // Time per iteration against the raw time per iteration that the run
  // measured itself, next to what it timed, in `counter` (seconds): met
  // when the ratio is at most `max_ratio`.
  void TimeVsOwnCounter(std::string label, std::string run, std::string counter, std::string what,
                        double max_ratio);
  // Bytes per second against the raw rate over the same bytes, which the
  // run timed itself in `counter` (seconds per iteration): met when the
  // share is at least `min_share` (no target when absent).
  void RateVsOwnCounter(std::string label, std::string run, std::string counter,
                        std::string what, std::optional<double> min_share);
  // Bytes per second on its own: met when at least `min_bytes_per_second`.
  void Rate(std::string label, std::string run, double min_bytes_per_second);
  // A counter of one run against the same counter of another: met when the
  // ratio is at most `max_ratio`.
  void CounterVsRaw(std::string label, std::string run, std::string raw_run, std::string counter,
                    double max_ratio);
  // Time per iteration on its own, with an optional ceiling.
  void Time(std::string label, std::string run, std::optional<double> max_seconds);
  // The same two with a time the run measured itself in `counter`
  // (seconds) in place of its time per iteration, e.g. a percentile.
  void CounterTimeVsRaw(std::string label, std::string run, std::string counter,
                        std::vector<Term> raw, std::optional<double> max_ratio);
  void CounterTime(std::string label, std::string run, std::string counter,
                   std::optional<double> max_seconds);

  // Prints every row; false when a row's runs are missing.
  bool PrintRows(std::ostream& out) const;

 private:
  struct Best {
    double seconds = 0;  // time per iteration
    std::map<std::string, double> counters;
  };
  struct Row {
    enum class Kind {
      kTimeVsRaw, kTimeVsOwnCounter, kRateVsOwnCounter, kRate, kCounterVsRaw, kTime
    } kind;
    std::string label;
    std::string run;
    std::vector<Term> raw;
    std::string counter;  // of kTimeVsRaw and kTime: the measured time, when set
    std::optional<double> target;
  };

  const Best* Find(const std::string& run) const;
  // The measured time of a kTimeVsRaw or kTime row; none when missing.
  static std::optional<double> MeasuredSeconds(const Best& best, const Row& row);
  bool PrintRow(std::ostream& out, const Row& row) const;

  std::map<std::string, Best> best_;
  std::vector<Row> rows_;
};

// The calling thread's CPU clock, which the benchmark library also times
// by: a run that times two things in turns reads it around each.
double ThreadCPUSeconds();

// Runs the benchmarks selected on the command line, then prints the rows.
int RunAndSummarize(int argc, char** argv, Summary& summary);

}  // namespace quorlet::bench
