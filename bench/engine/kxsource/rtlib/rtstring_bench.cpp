// The string run-time routines against what a user would otherwise use, in
// one run:
//  - MatchPattern over 10 MB of text against POSIX regexec with the same
//    pattern, each finding the one match at the end of the text: a pattern
//    that begins with a literal ('q[0-9]+x'), one that begins with a set
//    ('[0-9]+x'), and one with a run of any bytes ('k.*!').
// Prints each ratio (the engine's time / the other's, the fastest of three
// runs each). Goal: within 2 for patterns.
#include <benchmark/benchmark.h>
#include <regex.h>

#include <cstdlib>
#include <string>

#include "kxrtstring.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kTextBytes = 10 << 20;

// Lower-case words and spaces, no digits, no 'k' and no '!', then the one
// place every pattern matches.
const std::string &Text() {
  static const std::string text = [] {
    std::string t;
    t.reserve(kTextBytes + 16);
    uint32_t x = 12345;
    while (int32(t.size()) < kTextBytes) {
      x = x * 1103515245u + 12345u;
      const uint32_t r = (x >> 16) % 27;
      t.push_back(r == 26 ? ' ' : r == 10 ? 'j' : char('a' + r));
    }
    t += "kq123x!";
    return t;
  }();
  return text;
}

struct Case {
  const char *pattern;  // the same text in both languages
};
constexpr Case kCases[] = {{"q[0-9]+x"}, {"[0-9]+x"}, {"k.*!"}};

void BM_MatchPattern(benchmark::State &state, int which) {
  static const bool zones = (InitMemoryZones(), true);
  (void)zones;
  const std::string &text = Text();
  const std::string pattern = kCases[which].pattern;
  LStrHandle compiled = nullptr, match = nullptr;
  MakePattern(int32(pattern.size()), reinterpret_cast<const uInt8 *>(pattern.data()), &compiled);
  int32 past = 0;
  for (auto _ : state) {
    MatchPattern(compiled, int32(text.size()), reinterpret_cast<const uInt8 *>(text.data()), 0, nullptr, &match,
                 nullptr, &past);
    benchmark::DoNotOptimize(past);
  }
  if (past != int32(text.size()) - (which == 2 ? 0 : 1)) state.SkipWithError("wrong match");
  DSDisposeHandle(reinterpret_cast<UHandle>(compiled));
  DSDisposeHandle(reinterpret_cast<UHandle>(match));
}

void BM_regexec(benchmark::State &state, int which) {
  const std::string &text = Text();
  regex_t re;
  if (regcomp(&re, kCases[which].pattern, REG_EXTENDED) != 0) {
    state.SkipWithError("regcomp");
    return;
  }
  regmatch_t m[1];
  int rc = 0;
  for (auto _ : state) {
    rc = regexec(&re, text.c_str(), 1, m, 0);
    benchmark::DoNotOptimize(m[0].rm_eo);
  }
  if (rc != 0 || m[0].rm_eo != regoff_t(text.size()) - (which == 2 ? 0 : 1)) state.SkipWithError("wrong match");
  regfree(&re);
}

BENCHMARK_CAPTURE(BM_MatchPattern, literal, 0)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_regexec, literal, 0)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_MatchPattern, set, 1)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_regexec, set, 1)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_MatchPattern, anyrun, 2)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_regexec, anyrun, 2)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu, kx::bench::RatioReporter::Keep::kFastest);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("MatchPattern/regexec 10 MB 'q[0-9]+x'", "BM_MatchPattern/literal", "BM_regexec/literal");
    r.PrintRatio("MatchPattern/regexec 10 MB '[0-9]+x'", "BM_MatchPattern/set", "BM_regexec/set");
    r.PrintRatio("MatchPattern/regexec 10 MB 'k.*!'", "BM_MatchPattern/anyrun", "BM_regexec/anyrun");
  });
}
