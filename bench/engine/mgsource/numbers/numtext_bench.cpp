// Number texts against the C library, measured in one run on two sets of
// 100,000 finite doubles: random bit patterns (every exponent equally
// likely) and typical magnitudes (1e-6 to 1e9, spread evenly over the
// exponents, either sign):
//  - NumToText with 17 significant digits against snprintf("%.17g") and
//    against std::to_chars in its shortest round-trip form;
//  - TextToNum into float64 against strtod and std::from_chars, all reading
//    the texts that snprintf made.
// Prints each ratio (engine time / baseline time); the goal is 1.5 against
// the better peers (to_chars and from_chars).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mgnumbers.h"
#include "ratioreporter.h"

namespace {

constexpr int kCount = 100000;

// Used as an index into the tables of Values and Texts, so the order must match their
// initializers.
enum Set { kRandomBits, kTypical };

const std::vector<float64> &Values(Set set) {
  // Both sets are built on the first call and then kept. The fixed seeds make the random engines
  // repeat the same sequence in every run.
  static const std::vector<float64> sets[2] = {
      [] {
        std::mt19937_64 rng(17);
        std::vector<float64> v;
        v.reserve(kCount);
        while (static_cast<int>(v.size()) < kCount) {
          const uint64 bits = rng();
          // An exponent field of all ones is skipped and another pattern drawn, so the set still
          // reaches kCount. Zeros and subnormals are allowed.
          if (((bits >> 52) & 0x7FF) == 0x7FF) continue;  // no NaN or infinity
          float64 d;
          std::memcpy(&d, &bits, sizeof d);
          v.push_back(d);
        }
        return v;
      }(),
      [] {
        std::mt19937_64 rng(23);
        std::uniform_real_distribution<float64> exponent(-6.0, 9.0);
        std::vector<float64> v;
        v.reserve(kCount);
        // The exponent is what is drawn evenly, not the value: 2.5 gives about 316, and as many
        // values fall between 1 and 10 as between 1e8 and 1e9, on average. One random bit picks
        // the sign.
        for (int i = 0; i < kCount; ++i) v.push_back((rng() & 1 ? -1.0 : 1.0) * std::pow(10.0, exponent(rng)));
        return v;
      }(),
  };
  return sets[set];
}

// 17 significant digits identify a float64 exactly, so the parsers work on texts that stand for
// the very numbers in Values.
const std::vector<std::string> &Texts(Set set) {
  static const std::vector<std::string> sets[2] = {
      [] {
        std::vector<std::string> t;
        char buf[64];
        for (float64 d : Values(kRandomBits)) {
          // The longest such text has 24 characters (sign, 17 digits, point, and an exponent like
          // e-308), well within buf.
          std::snprintf(buf, sizeof buf, "%.17g", d);
          t.emplace_back(buf);
        }
        return t;
      }(),
      [] {
        std::vector<std::string> t;
        char buf[64];
        for (float64 d : Values(kTypical)) {
          std::snprintf(buf, sizeof buf, "%.17g", d);
          t.emplace_back(buf);
        }
        return t;
      }(),
  };
  return sets[set];
}

enum Way { kEngine, kCLibrary, kCharConv };

void BM_ToText(benchmark::State &state, Set set, Way way) {
  const std::vector<float64> &values = Values(set);
  char buf[64];
  for (auto _ : state) {
    for (const float64 &d : values) {
      // The choice is made inside the loop for all three ways, so its small cost falls on each of
      // them alike.
      switch (way) {
        case kEngine: NumToTextEngine(&d, kNumF64, 17, buf, sizeof buf, '.'); break;
        case kCLibrary: std::snprintf(buf, sizeof buf, "%.17g", d); break;
        // to_chars writes no terminator, so one is stored at the end it returns; the - 1 keeps a
        // byte free for it. Its text can be much shorter than the others': 0.1 stays 0.1, where
        // %.17g gives 0.10000000000000001.
        case kCharConv: *std::to_chars(buf, buf + sizeof buf - 1, d).ptr = 0; break;
      }
      benchmark::DoNotOptimize(buf);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_FromText(benchmark::State &state, Set set, Way way) {
  const std::vector<std::string> &texts = Texts(set);
  for (auto _ : state) {
    for (const std::string &t : texts) {
      float64 d = 0;
      switch (way) {
        case kEngine:
          // The engine and from_chars are given the length of the text, while strtod relies on the
          // terminator that c_str provides.
          TextToNumEngine(reinterpret_cast<const uint8 *>(t.data()), static_cast<int32>(t.size()), kNumF64, &d, 0,
                          0, nullptr, '.');
          break;
        case kCLibrary: d = std::strtod(t.c_str(), nullptr); break;
        case kCharConv: std::from_chars(t.data(), t.data() + t.size(), d); break;
      }
      benchmark::DoNotOptimize(d);
    }
  }
  // Counts numbers, not passes over the set, so the reported rate is conversions per second.
  state.SetItemsProcessed(state.iterations() * kCount);
}

// The second argument becomes part of the run's name, here BM_ToText/random_engine. main puts the
// same names together from pieces, so a renamed run must be changed there too.
BENCHMARK_CAPTURE(BM_ToText, random_engine, kRandomBits, kEngine)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToText, random_snprintf, kRandomBits, kCLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToText, random_to_chars, kRandomBits, kCharConv)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToText, typical_engine, kTypical, kEngine)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToText, typical_snprintf, kTypical, kCLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToText, typical_to_chars, kTypical, kCharConv)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FromText, random_engine, kRandomBits, kEngine)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FromText, random_strtod, kRandomBits, kCLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FromText, random_from_chars, kRandomBits, kCharConv)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FromText, typical_engine, kTypical, kEngine)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FromText, typical_strtod, kTypical, kCLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FromText, typical_from_chars, kTypical, kCharConv)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // Builds the tables before any benchmark starts. Texts draws on Values, so this fills both.
  for (Set set : {kRandomBits, kTypical}) Texts(set);
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    // These words are the name prefixes of the captures above, not the names of the Set values.
    for (const char *set : {"random", "typical"}) {
      const std::string s = set;
      // The engine's run is named first and the baseline second, so a figure above 1 means the
      // engine is slower.
      r.PrintRatio("NumToText(17)/snprintf(%.17g), " + s, "BM_ToText/" + s + "_engine", "BM_ToText/" + s + "_snprintf");
      r.PrintRatio("NumToText(17)/to_chars shortest (goal 1.5), " + s, "BM_ToText/" + s + "_engine",
                   "BM_ToText/" + s + "_to_chars");
      r.PrintRatio("TextToNum/strtod, " + s, "BM_FromText/" + s + "_engine", "BM_FromText/" + s + "_strtod");
      r.PrintRatio("TextToNum/from_chars (goal 1.5), " + s, "BM_FromText/" + s + "_engine", "BM_FromText/" + s + "_from_chars");
    }
  });
}
