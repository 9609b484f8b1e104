// Type interning, measured in one run: 100,000 distinct type descriptors
// (arrays of int32 of fixed sizes, met in a shuffled order) interned into a
// new type heap with TMInternTD, and then each one interned again (found
// already shared); against a std::set of the descriptors' bytes ordered the
// same way (by size, then bytes), filled and searched with the same keys.
// Prints the ratio (type manager time / std::set time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kxclassmethods.h"
#include "kxdatatype.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int kTypes = 100000;

// An array of int32 with one dimension of fixed size n: 14 bytes.
std::string ArrayOfInt32(int32 n) {
  std::string td(14, '\0');
  auto *b = reinterpret_cast<uInt8 *>(td.data());
  kx::TDPut16(b, 14);
  b[2] = kTDArray;
  kx::TDPut16(b + 4, 1);
  kx::TDPut32(b + 6, static_cast<int32>(0x80000000u | uInt32(n)));
  kx::TDPut16(b + 10, 4);
  b[12] = kTDI32;
  return td;
}

const std::vector<std::string> &Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> v;
    v.reserve(kTypes);
    for (int32 i = 0; i < kTypes; ++i) v.push_back(ArrayOfInt32(i));
    std::shuffle(v.begin(), v.end(), std::mt19937(5));
    return v;
  }();
  return keys;
}

void BM_Intern_TypeManager(benchmark::State &state) {
  const auto &keys = Keys();
  std::string scratch;
  for (auto _ : state) {
    if (TMInit()) std::abort();
    for (int pass = 0; pass < 2; ++pass)
      for (const std::string &k : keys) {
        scratch = k;  // interning canonicalizes its argument in place
        if (!TMInternTDPtr(reinterpret_cast<TDPtr>(scratch.data()))) std::abort();
      }
    TMExit();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kTypes);
}
BENCHMARK(BM_Intern_TypeManager)->Unit(benchmark::kMillisecond);

struct BySizeThenBytes {
  bool operator()(const std::string &a, const std::string &b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
  }
};

void BM_Intern_StdSet(benchmark::State &state) {
  const auto &keys = Keys();
  for (auto _ : state) {
    std::set<std::string, BySizeThenBytes> shared;
    for (int pass = 0; pass < 2; ++pass)
      for (const std::string &k : keys) benchmark::DoNotOptimize(shared.insert(k).first);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kTypes);
}
BENCHMARK(BM_Intern_StdSet)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  if (InitMemoryZones()) return 1;
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("interning 100,000 descriptors / std::set", "BM_Intern_TypeManager", "BM_Intern_StdSet");
  });
}
