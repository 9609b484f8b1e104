// The benchmarks' console reporter writes colour codes only where they are
// asked for or where its output is a terminal: a program's output redirected
// to a file or a pipe (as under CTest) holds no escape code, whether or not
// the program read its command line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ratioreporter.h"

namespace {

void BM_Tiny(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Tiny)->Iterations(10);

using kx::bench::RatioReporter;

// What a run through the reporter writes.
std::string RunThrough(RatioReporter &reporter) {
  std::ostringstream out, err;
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&err);
  benchmark::RunSpecifiedBenchmarks(&reporter, "BM_Tiny");
  return out.str();
}

TEST(RatioReporter, WritesColourOnlyWhenAskedOrOnATerminal) {
  ASSERT_FALSE(isatty(STDOUT_FILENO)) << "the test's output is redirected";
  struct Case {
    std::vector<std::string> args;  // none: the program never read its options
    bool colour;
  } cases[] = {
      {{}, false},
      {{"bench"}, false},
      {{"bench", "--benchmark_color=auto"}, false},
      {{"bench", "--benchmark_color=false"}, false},
      {{"bench", "--benchmark_color=true"}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "options not read" : c.args.back());
    RatioReporter reporter;
    if (!c.args.empty()) {
      std::vector<char *> argv;
      for (const std::string &a : c.args) argv.push_back(const_cast<char *>(a.c_str()));
      reporter.UseOptionsOf(int(argv.size()), argv.data());
    }
    const std::string out = RunThrough(reporter);
    EXPECT_NE(out.find("BM_Tiny"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b') != std::string::npos, c.colour) << out;
  }
}

}  // namespace
