// A console reporter that keeps each benchmark's time, so that a benchmark
// program can print the ratio of the engine's routine to the C library's
// after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kx::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Which of a run's times is kept.
  enum class Clock { kCpu, kReal };
  // Which runs are kept, and under which name:
  //  kLast: every run under its full name, a later run replacing an earlier;
  //  kMedian: only the median of repetitions, under the function's name;
  //  kFastest: the fastest single run, under the function's name.
  enum class Keep { kLast, kMedian, kFastest };

  // The library's console reporter starts with colour on whatever the
  // output is; this one starts as its "auto" does, so that a program that
  // never reads its options still writes no escape codes into a file or a
  // pipe.
  explicit RatioReporter(Clock clock = Clock::kCpu, Keep keep = Keep::kLast)
      : ConsoleReporter(OptionsFor("auto", false)), clock_(clock), keep_(keep) {}

  // Takes the console options from the command line as the library's own
  // console reporter does: --benchmark_color (true, false or auto, the
  // default: colour when the output is a terminal) and
  // --benchmark_counters_tabular. The library takes its options out of the
  // command line, so this reads it first.
  void UseOptionsOf(int argc, char **argv) {
    std::string color = "auto";
    bool tabular = false;
    for (int i = 1; i < argc; ++i) {
      const char *a = argv[i];
      if (std::strncmp(a, "--benchmark_color=", 18) == 0) color = a + 18;
      if (std::strncmp(a, "--benchmark_counters_tabular=", 29) == 0) tabular = IsTrue(a + 29);
    }
    output_options_ = OptionsFor(color, tabular);
  }
  OutputOptions Options() const { return output_options_; }

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto &r : runs) {
      const double t = clock_ == Clock::kCpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
      switch (keep_) {
        case Keep::kLast:
          times_[r.benchmark_name()] = t;
          break;
        case Keep::kMedian:
          if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
            times_[r.run_name.function_name] = t;
          break;
        case Keep::kFastest:
          if (r.run_type == Run::RT_Iteration) {
            auto it = times_.find(r.run_name.function_name);
            if (it == times_.end() || t < it->second) times_[r.run_name.function_name] = t;
          }
          break;
      }
    }
  }

  // The kept time of `name`, or null when it did not run.
  const double *Time(const std::string &name) const {
    auto it = times_.find(name);
    return it == times_.end() ? nullptr : &it->second;
  }

  // Time of a / time of b into *ratio; false when either did not run.
  bool Ratio(const std::string &a, const std::string &b, double *ratio) const {
    const double *x = Time(a), *y = Time(b);
    if (!x || !y || *y <= 0) return false;
    *ratio = *x / *y;
    return true;
  }

  // Prints "ratio WHAT: time of a / time of b" when both ran.
  void PrintRatio(const std::string &what, const std::string &a, const std::string &b) const {
    double r;
    if (Ratio(a, b, &r)) std::printf("ratio %s: %.2f\n", what.c_str(), r);
  }

  // Prints one row of a ratio table, WHAT padded to `width`, when both ran.
  void PrintRow(int width, const std::string &what, const std::string &a, const std::string &b) const {
    double r;
    if (Ratio(a, b, &r)) std::printf("  %-*s %6.2f\n", width, what.c_str(), r);
  }

 private:
  Clock clock_;
  Keep keep_;
  std::map<std::string, double> times_;

  static bool IsTrue(const std::string &v) {
    return v == "true" || v == "yes" || v == "1" || v == "on" || v == "t" || v == "y";
  }
  static OutputOptions OptionsFor(const std::string &color, bool tabular) {
    const bool useColor = color == "auto" ? isatty(STDOUT_FILENO) != 0 : IsTrue(color);
    return static_cast<OutputOptions>((useColor ? OO_Color : OO_None) | (tabular ? OO_Tabular : OO_None));
  }
};

// The main of a ratio-reporting benchmark program: runs the benchmarks
// through `reporter`, then `report(reporter)` prints what follows from them.
template <class Reporter, class Report>
int RunWithRatios(int argc, char **argv, Reporter &reporter, Report report) {
  reporter.UseOptionsOf(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report(reporter);
  benchmark::Shutdown();
  return 0;
}

// The same with the rounds of every benchmark interleaved in a random
// order, so that a busy spell of the shared machine falls on both sides of a
// ratio alike. The interleaving comes first among the options: one given on
// the command line comes later and wins.
template <class Reporter, class Report>
int RunInterleavedWithRatios(int argc, char **argv, Reporter &reporter, Report report) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char *> args(argv, argv + argc);
  args.insert(args.begin() + 1, interleave);
  const int count = int(args.size());
  args.push_back(nullptr);
  return RunWithRatios(count, args.data(), reporter, report);
}

}  // namespace kx::bench
