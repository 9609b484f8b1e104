// A console reporter that keeps each benchmark's time, so that a benchmark
// program can print the ratio of the engine's routine to the C library's
// after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kx::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto &r : runs) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
  }
  // Prints "ratio WHAT: time of a / time of b" when both ran.
  void PrintRatio(const std::string &what, const std::string &a, const std::string &b) const {
    auto x = times_.find(a), y = times_.find(b);
    if (x != times_.end() && y != times_.end() && y->second > 0)
      std::printf("ratio %s: %.2f\n", what.c_str(), x->second / y->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace kx::bench
