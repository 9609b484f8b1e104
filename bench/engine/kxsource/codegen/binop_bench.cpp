// The binary operators' generated code against C++ loops built -O2 with
// the x87 unit, in one run: element-wise addition of two arrays of 10^6
// float64, the integer quotient and remainder of 10^6 int32 pairs (floored,
// with the zero and -1 divisors guarded on both sides), and the comparison
// (less or equal, whole values) of two equal arrays of 10^5 clusters
// {int32, float64, string}, which walks every element. Prints the ratios
// (generated time / C++ time); the goals are at most 3, and 5 for the
// clusters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kxgenbinop.h"
#include "primbench.h"
#include "primpeers.h"
#include "ratioreporter.h"

namespace {

using namespace primbench;

constexpr int32 kN = 1000000, kRecords = 100000;
// Byte offsets of the operands' and results' slots in the data-space image. They lie 4 bytes apart
// because each holds one 32-bit handle; the cluster comparison keeps its one-byte result in kR0
// instead.
constexpr int32 kX = 600, kY = 604, kR0 = 608, kR1 = 612;

const TD &F64s() {
  static const TD t = Array(Num(kTDF64));
  return t;
}
const TD &I32s() {
  static const TD t = Array(Num(kTDI32));
  return t;
}
const TD &RecordTD() {
  static const TD t = Cluster({Num(kTDI32), Num(kTDF64), Str()});
  return t;
}

// Steps of 0.25 are exact in binary, so sums can be tested with plain equality. Element 999 is
// 249.75 + salt.
UHandle Doubles(int32 salt) {
  return NewArray(Num(kTDF64), kN, [&](uint8_t *p, int32 i) {
    const double v = (i % 1000) * 0.25 + salt;
    std::memcpy(p, &v, 8);
  });
}
UHandle Ints(int32 salt) {
  return NewArray(Num(kTDI32), kN, [&](uint8_t *p, int32 i) {
    // Every sign pair, divisors 0 and -1 among them.
    const int32_t v = salt ? (i % 17) - 8 : (i * 7919) % 100003 - 50000;
    std::memcpy(p, &v, 4);
  });
}

// The elements start FirstOf(elem) bytes into the block, not at its beginning. The pointer holds
// only as long as the block isn't moved or resized.
template <class T>
T *Elems(UHandle h, const TD &elem) {
  return reinterpret_cast<T *>(*h + FirstOf(elem));
}

void BM_GenAdd(benchmark::State &state) {
  TypeMap map({F64s()});
  Generated g(map, [&] {
    // Operands come first and results after them; the counts 2 and 1 passed to GenWalkData split
    // the list in that order.
    const TypedLocation locs[3] = {map.At(kX, 0), map.At(kY, 0), map.At(kR0, 0)};
    GenWalkData(GenBinopElement, kBopAdd, nullptr, 0, 2, 1, locs, 3);
  });
  if (!g.ok()) state.SkipWithError("the generation failed");
  std::vector<uint32_t> image = Image();
  UHandle x = Doubles(1), y = Doubles(2);
  Put(image, kX, x), Put(image, kY, y);
  for (auto _ : state) g.Run(image);
  // Element 999 is 249.75 + 1 in x and 249.75 + 2 in y, so the sum must be 502.5 exactly.
  if (Elems<double>(Get<UHandle>(image, kR0), Num(kTDF64))[999] != 249.75 * 2 + 3) state.SkipWithError("wrong sum");
  // The generated code stores the handle of the sum array at kR0, so it is fetched from the image
  // to be disposed of along with the two operands.
  DSDisposeHandle(x), DSDisposeHandle(y), DSDisposeHandle(Get<UHandle>(image, kR0));
}

void BM_CxxAdd(benchmark::State &state) {
  Engine();
  UHandle x = Doubles(1), y = Doubles(2);
  std::vector<double> r(kN);
  const TD f64 = Num(kTDF64);
  for (auto _ : state) {
    primpeers::AddF64(Elems<double>(x, f64), Elems<double>(y, f64), r.data(), kN);
    // Without this the compiler could see that the sums are never read and drop the work being
    // timed.
    benchmark::DoNotOptimize(r.data());
  }
  DSDisposeHandle(x), DSDisposeHandle(y);
}

void BM_GenQuotRem(benchmark::State &state) {
  TypeMap map({I32s()});
  Generated g(map, [&] {
    // The remainder first, then the quotient, as the node hands them.
    const TypedLocation locs[4] = {map.At(kX, 0), map.At(kY, 0), map.At(kR0, 0), map.At(kR1, 0)};
    GenWalkData(GenBinopElement, kBopQuotRem, nullptr, 0, 2, 2, locs, 1);
  });
  if (!g.ok()) state.SkipWithError("the generation failed");
  std::vector<uint32_t> image = Image();
  UHandle x = Ints(0), y = Ints(1);
  Put(image, kX, x), Put(image, kY, y);
  for (auto _ : state) g.Run(image);
  // After the timing, the C++ peer works on the same operands and every element is compared. Both
  // sides floor: -7 by 2 gives quotient -4 and remainder 1, where C++'s own operators give -3 and
  // -1.
  std::vector<int32_t> q(kN), r(kN);
  const TD i32 = Num(kTDI32);
  primpeers::QuotRemI32(Elems<int32_t>(x, i32), Elems<int32_t>(y, i32), q.data(), r.data(), kN);
  // The order follows the locations above: kR1 holds the quotients and kR0 the remainders.
  if (std::memcmp(Elems<int32_t>(Get<UHandle>(image, kR1), i32), q.data(), 4 * kN) ||
      std::memcmp(Elems<int32_t>(Get<UHandle>(image, kR0), i32), r.data(), 4 * kN))
    state.SkipWithError("the generated quotients differ from C++'s");
  for (int32 at : {kX, kY, kR0, kR1}) DSDisposeHandle(Get<UHandle>(image, at));
}

void BM_CxxQuotRem(benchmark::State &state) {
  Engine();
  UHandle x = Ints(0), y = Ints(1);
  std::vector<int32_t> q(kN), r(kN);
  const TD i32 = Num(kTDI32);
  for (auto _ : state) {
    primpeers::QuotRemI32(Elems<int32_t>(x, i32), Elems<int32_t>(y, i32), q.data(), r.data(), kN);
    benchmark::DoNotOptimize(q.data());
  }
  DSDisposeHandle(x), DSDisposeHandle(y);
}

// There are 97 different texts, of 8 or 9 characters; record 100 gets "record 3".
std::string RecordText(int32 i) { return "record " + std::to_string(i % 97); }

// The field offsets are computed with AlignDatum because they depend on the engine's alignment:
// packed fields would lie at 4 and 12, 8-byte aligned doubles would put them at 8 and 16. Each
// record gets a string block of its own, a 4-byte count followed by the text without a terminator.
UHandle Records() {
  const TD &rec = RecordTD();
  const int32 fOff = AlignDatum(Num(kTDF64).data(), 4), sOff = AlignDatum(Str().data(), fOff + 8);
  return NewArray(rec, kRecords, [&](uint8_t *p, int32 i) {
    const int32_t n = i % 13;
    const double f = i * 0.5;
    const std::string t = RecordText(i);
    auto s = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + t.size())));
    (*s)->cnt = int32(t.size());
    std::memcpy((*s)->str, t.data(), t.size());
    std::memcpy(p, &n, 4);
    std::memcpy(p + fOff, &f, 8);
    std::memcpy(p + sOff, &s, 4);
  });
}
// The strings go first, since their handles can be found only through the array. The offset of the
// string must be computed just as in Records.
void DisposeRecords(UHandle h) {
  const int32 size = DataSize(RecordTD().data()), first = FirstOf(RecordTD());
  const int32 sOff = AlignDatum(Str().data(), AlignDatum(Num(kTDF64).data(), 4) + 8);
  for (int32 i = 0; i < kRecords; ++i) {
    UHandle s;
    std::memcpy(&s, *h + first + size * i + sOff, 4);
    DSDisposeHandle(s);
  }
  DSDisposeHandle(h);
}

void BM_GenCompareClusters(benchmark::State &state) {
  const TD records = Array(RecordTD());
  TypeMap map({records});
  Generated g(map, [&] {
    // The comparison leaves its answer in EAX, and the store after it puts that into kR0, where it
    // can be read once the code has run.
    GenAggregateCompare(nullptr, 0, kBopLE, map.At(kX, 0), map.At(kY, 0));
    GenStoreReg(kEAX, 0, 1, kOpDS, kR0);
  });
  if (!g.ok()) state.SkipWithError("the generation failed");
  std::vector<uint32_t> image = Image();
  // Two separate builds give equal values under different handles, strings included, so the
  // comparison can't end early on identical handles.
  UHandle x = Records(), y = Records();
  Put(image, kX, x), Put(image, kY, y);
  for (auto _ : state) {
    // Clearing the result before each run keeps a 1 left by an earlier run from passing the check
    // below.
    Put<uint8_t>(image, kR0, 0);
    g.Run(image);
  }
  if (Get<uint8_t>(image, kR0) != 1) state.SkipWithError("equal arrays compared other than <=");
  DisposeRecords(x), DisposeRecords(y);
}

void BM_CxxCompareClusters(benchmark::State &state) {
  std::vector<primpeers::Record> a, b;
  // The same formulas as in Records, so both sides compare equal data and have to walk it to the
  // end.
  for (int32 i = 0; i < kRecords; ++i) {
    a.push_back({i % 13, i * 0.5, RecordText(i)});
    b.push_back({i % 13, i * 0.5, RecordText(i)});
  }
  for (auto _ : state) benchmark::DoNotOptimize(primpeers::LessEqual(a, b));
}

BENCHMARK(BM_GenAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenQuotRem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxQuotRem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenCompareClusters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxCompareClusters)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goals: addition and quotient at most 3, clusters at most 5\n");
    // The names must match the registered functions, and the first one's time is divided by the
    // second's.
    r.PrintRatio("generated/C++ float64 addition, 10^6", "BM_GenAdd", "BM_CxxAdd");
    r.PrintRatio("generated/C++ int32 quotient and remainder, 10^6", "BM_GenQuotRem", "BM_CxxQuotRem");
    r.PrintRatio("generated/C++ comparison of 10^5 clusters", "BM_GenCompareClusters", "BM_CxxCompareClusters");
  });
}
