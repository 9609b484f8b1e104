// The array and text primitives' generated code against the C++ a user
// would write, in one run: the sort of 10^6 int32 through the generated
// comparison (std::sort), the search of 10^6 int32 for a value that is not
// there (std::find), the sum of 10^6 float64 (std::accumulate), and String
// Subset and Split String over 10^5 texts of 40 bytes (std::string substr
// and find), the text nodes generated inside a loop over the texts as an
// indexing loop runs them. Prints the ratios (generated time / C++ time);
// the goals are at most 3, and 4 for the sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kxgenmisc.h"
#include "mgsort.h"
#include "primbench.h"
#include "primpeers.h"
#include "ratioreporter.h"

namespace {

using namespace primbench;

constexpr int32 kN = 1000000, kTexts = 100000;
// Byte offsets into the image, kept below 3000 where Generated's temporaries start. A float64 at
// kR fills 608 to 615 and so runs over kR2.
constexpr int32 kA = 600, kB = 604, kR = 608, kR2 = 612, kR3 = 616, kOff = 620, kLen = 624;
// The loop's element pointers and count.
constexpr int32 kIn = 640, kOut = 644, kOut2 = 648, kAt = 652, kCount = 656;

// A linear congruential sequence modulo 2^32 from a fixed seed, so each sort benchmark gets the
// same input. The step has full period, so the 10^6 values are distinct, and they spread over
// negative and positive int32.
std::vector<int32_t> Shuffled() {
  std::vector<int32_t> v(kN);
  uint32_t x = 12345;
  for (int32_t &e : v) {
    x = x * 1664525u + 1013904223u;
    e = int32_t(x);
  }
  return v;
}

void BM_GenSort(benchmark::State &state) {
  // The map has to outlive `g`, which keeps a reference to it and puts its handle into the image
  // at each run.
  TypeMap map({Array(Num(kTDI32))});
  Generated g(map, [&] { GenSortCode(nullptr, map.At(kA, 0)); });
  if (!g.ok()) state.SkipWithError("the generation failed");
  const std::vector<int32_t> v = Shuffled();
  UHandle h = NewArray(Num(kTDI32), kN, [&](uint8_t *p, int32 i) { std::memcpy(p, &v[size_t(i)], 4); });
  std::vector<uint32_t> image = Image();
  Put(image, kA, h);
  // The sort works in place, so this address serves both to refill the array and to check it.
  int32_t *first = reinterpret_cast<int32_t *>(*h + FirstOf(Num(kTDI32)));
  for (auto _ : state) {
    // Each pass has to start from the unsorted values, as the one before left the array sorted;
    // the refill is kept out of the time.
    state.PauseTiming();
    std::memcpy(first, v.data(), 4 * v.size());
    state.ResumeTiming();
    g.Run(image);
  }
  if (!std::is_sorted(first, first + kN)) state.SkipWithError("not sorted");
  DSDisposeHandle(h);
}

void BM_CxxSort(benchmark::State &state) {
  const std::vector<int32_t> v = Shuffled();
  std::vector<int32_t> w(v.size());
  for (auto _ : state) {
    state.PauseTiming();
    // The sizes are equal, so this copies into the existing storage, again outside the timing.
    w = v;
    state.ResumeTiming();
    primpeers::SortI32(w.data(), kN);
  }
}

// The run-time sort with a C++ comparison: what the sort costs before the
// generated comparison.
int CompareInts(const void *a, const void *b) {
  const int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
  // Compares instead of subtracting, because x - y can overflow over the full int32 range, as for
  // 2147483647 and -1. Equal values give 0 through x > y.
  return x < y ? -1 : x > y;
}
void BM_RunTimeSort(benchmark::State &state) {
  const std::vector<int32_t> v = Shuffled();
  std::vector<int32_t> w(v.size());
  for (auto _ : state) {
    state.PauseTiming();
    w = v;
    state.ResumeTiming();
    QSort(w.data(), kN, 4, CompareInts);
  }
}

// Holds 0 to 999999 in order, so a search for -5 has to pass over every element.
UHandle Counting() {
  return NewArray(Num(kTDI32), kN, [](uint8_t *p, int32 i) { std::memcpy(p, &i, 4); });
}

void BM_GenSearch(benchmark::State &state) {
  TypeMap map({Array(Num(kTDI32)), Num(kTDI32)});
  // Descriptor 1, a plain int32, serves both the result at kR and the value sought at kB.
  Generated g(map, [&] { GenSearchCode(nullptr, 0, map.At(kR, 1), map.At(kA, 0), 0, map.At(kB, 1), nullptr); });
  if (!g.ok()) state.SkipWithError("the generation failed");
  UHandle h = Counting();
  std::vector<uint32_t> image = Image();
  Put(image, kA, h);
  Put<int32_t>(image, kB, -5);
  for (auto _ : state) g.Run(image);
  // The generated search reports a missing value as -1.
  if (Get<int32_t>(image, kR) != -1) state.SkipWithError("found what is not there");
  DSDisposeHandle(h);
}

void BM_CxxSearch(benchmark::State &state) {
  // Needed here because no TypeMap is made, whose constructor would start the engine, and the
  // array's handle comes from the engine's memory.
  Engine();
  UHandle h = Counting();
  const int32_t *a = reinterpret_cast<int32_t *>(*h + FirstOf(Num(kTDI32)));
  for (auto _ : state) benchmark::DoNotOptimize(primpeers::FindI32(a, kN, -5));
  DSDisposeHandle(h);
}

// Multiples of 0.5 from 0 to 499.5, repeated 1000 times. They and all their partial sums are exact
// in a float64, so the order of adding cannot change the total.
UHandle Halves() {
  return NewArray(Num(kTDF64), kN, [](uint8_t *p, int32 i) {
    const double d = (i % 1000) * 0.5;
    std::memcpy(p, &d, 8);
  });
}

void BM_GenSum(benchmark::State &state) {
  TypeMap map({Array(Num(kTDF64)), Num(kTDF64)});
  Generated g(map, [&] { GenReduceCode(kReduceSum, map.At(kR, 1), map.At(kA, 0)); });
  if (!g.ok()) state.SkipWithError("the generation failed");
  UHandle h = Halves();
  std::vector<uint32_t> image = Image();
  Put(image, kA, h);
  for (auto _ : state) g.Run(image);
  // One round of 1000 elements sums to 0.5 * 499500 = 249750, and there are 1000 rounds. The exact
  // comparison is sound because no addition rounds.
  if (Get<double>(image, kR) != 1000.0 * 249750) state.SkipWithError("wrong sum");
  DSDisposeHandle(h);
}

void BM_CxxSum(benchmark::State &state) {
  Engine();
  UHandle h = Halves();
  const double *a = reinterpret_cast<double *>(*h + FirstOf(Num(kTDF64)));
  for (auto _ : state) benchmark::DoNotOptimize(primpeers::SumF64(a, kN));
  DSDisposeHandle(h);
}

// The longest prefix, "record 99999,", has 13 characters, so the resize pads and never cuts. Each
// text holds one comma, which Split String looks for.
std::string Text(int32 i) {
  std::string s = "record " + std::to_string(i) + ",";
  s.resize(40, 'x');
  return s;
}

// 10^5 text handles, and as many (empty) output slots.
UHandle Texts(bool empty) {
  return NewArray(Str(), kTexts, [&](uint8_t *p, int32 i) {
    LStrHandle s = nullptr;
    if (!empty) {
      const std::string t = Text(i);
      // A 4-byte count followed by the characters with no terminator: 44 bytes for a text of 40.
      s = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + t.size())));
      (*s)->cnt = int32(t.size());
      std::memcpy((*s)->str, t.data(), t.size());
    }
    std::memcpy(p, &s, 4);
  });
}
// The elements own their texts, so these go before the array that holds their handles. Slots that
// are still null are skipped.
void DisposeTexts(UHandle h) {
  for (int32 i = 0; i < kTexts; ++i) {
    UHandle s;
    std::memcpy(&s, *h + FirstOf(Str()) + 4 * i, 4);
    if (s) DSDisposeHandle(s);
  }
  DSDisposeHandle(h);
}
std::string TextAt(UHandle h, int32 i) {
  LStrHandle s;
  std::memcpy(&s, *h + FirstOf(Str()) + 4 * i, 4);
  // A null handle reads as the empty text.
  return s ? std::string(reinterpret_cast<char *>((*s)->str), size_t((*s)->cnt)) : std::string();
}

// The body once per text: the element pointers at kIn, kOut (and kOut2,
// kAt) step by 4 until kCount runs out.
void TextLoop(const std::function<void()> &body, std::initializer_list<int32> steps) {
  const int32 loop = GenNewLabel();
  GenDefineLabel(loop);
  // Called once, while generating; it is the code it emits that runs for each text.
  body();
  // The pointers and the count live in the image, so the body's code need not preserve any
  // register for the loop.
  for (int32 at : steps) EncAlu(kAluAdd, 3, kOpImm, 4, kOpDS, at);
  EncAlu(kAluSub, 3, kOpImm, 1, kOpDS, kCount);
  EncJcc(kCcNE, 4, loop);
}
// Has to be called before each run, because a run leaves the pointers past the last element and
// the count at 0. The addresses are raw, so the arrays must not be resized or moved until the run
// ends.
void StartLoop(std::vector<uint32_t> &image, UHandle in, UHandle out, UHandle out2 = nullptr) {
  Put<uint8_t *>(image, kIn, *in + FirstOf(Str()));
  Put<uint8_t *>(image, kOut, *out + FirstOf(Str()));
  if (out2) Put<uint8_t *>(image, kOut2, *out2 + FirstOf(Str()));
  Put<int32_t>(image, kCount, kTexts);
}

void BM_GenSubset(benchmark::State &state) {
  TypeMap map({Str(), Num(kTDI32)});
  Generated g(map, [&] {
    // kOpPtrInd makes the word at kIn or kOut the address of the element, so stepping that word
    // moves the same code on to the next text. The offset and length are read in place and stay
    // the same for every text.
    const TypedLocation text{kOpPtrInd, kIn, 0, map.At(0, 0).td}, out{kOpPtrInd, kOut, 0, map.At(0, 0).td};
    const TypedLocation off = map.At(kOff, 1), len = map.At(kLen, 1);
    TextLoop([&] { GenStrSubsetCode(0, out, &text, &off, &len); }, {kIn, kOut});
  });
  if (!g.ok()) state.SkipWithError("the generation failed");
  UHandle in = Texts(false), out = Texts(true);
  std::vector<uint32_t> image = Image();
  // Set once, since the loop doesn't step them.
  Put<int32_t>(image, kOff, 7), Put<int32_t>(image, kLen, 12);
  for (auto _ : state) {
    StartLoop(image, in, out);
    g.Run(image);
  }
  // Offset 7 skips "record ", so text 77 gives "77," and nine x's.
  if (TextAt(out, 77) != Text(77).substr(7, 12)) state.SkipWithError("wrong subset");
  DisposeTexts(in), DisposeTexts(out);
}

void BM_CxxSubset(benchmark::State &state) {
  // `out` is kept across iterations, as the generated version's output slots are.
  std::vector<std::string> in, out;
  for (int32 i = 0; i < kTexts; ++i) in.push_back(Text(i));
  for (auto _ : state) {
    primpeers::Subsets(in, 7, 12, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_GenSplit(benchmark::State &state) {
  TypeMap map({Str(), Num(kTDI32)});
  Generated g(map, [&] {
    const ConstTDPtr s = map.At(0, 0).td;
    const TypedLocation text{kOpPtrInd, kIn, 0, s}, before{kOpPtrInd, kOut, 0, s}, rest{kOpPtrInd, kOut2, 0, s};
    const TypedLocation search = map.At(kB, 0), at = map.At(kAt, 1);
    // kAt is not among the steps: it is a plain int32 in the image that every text writes again,
    // while the two parts go to stepped slots.
    TextLoop([&] { GenStrSplitCode(0, &before, &rest, &at, &text, &search, nullptr); }, {kIn, kOut, kOut2});
  });
  if (!g.ok()) state.SkipWithError("the generation failed");
  UHandle in = Texts(false), before = Texts(true), rest = Texts(true);
  // Four bytes of count and one character.
  LStrHandle comma = reinterpret_cast<LStrHandle>(DSNewHandle(5));
  (*comma)->cnt = 1, (*comma)->str[0] = ',';
  std::vector<uint32_t> image = Image();
  Put(image, kB, comma);
  for (auto _ : state) {
    StartLoop(image, in, before, rest);
    g.Run(image);
  }
  const std::string t = Text(99);
  // The separator stays with the second part: text 99 splits into "record 99", 9 characters, and
  // the comma with 30 x's, 31 characters.
  if (TextAt(before, 99) != t.substr(0, t.find(',')) || TextAt(rest, 99) != t.substr(t.find(',')))
    state.SkipWithError("wrong split");
  DisposeTexts(in), DisposeTexts(before), DisposeTexts(rest);
  DSDisposeHandle(reinterpret_cast<UHandle>(comma));
}

void BM_CxxSplit(benchmark::State &state) {
  std::vector<std::string> in, before, rest;
  std::vector<int32_t> at;
  for (int32 i = 0; i < kTexts; ++i) in.push_back(Text(i));
  for (auto _ : state) {
    primpeers::Splits(in, ',', before, rest, at);
    benchmark::DoNotOptimize(at.data());
  }
}

BENCHMARK(BM_GenSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunTimeSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenSubset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxSubset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxSplit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goals: sort at most 4, the others at most 3\n");
    r.PrintRatio("generated/C++ sort of 10^6 int32", "BM_GenSort", "BM_CxxSort");
    // Divides by the same C++ sort as the line above, so the two ratios can be compared directly.
    r.PrintRatio("(the run-time sort with a C++ comparison)/C++ sort", "BM_RunTimeSort", "BM_CxxSort");
    r.PrintRatio("generated/C++ search of 10^6 int32", "BM_GenSearch", "BM_CxxSearch");
    r.PrintRatio("generated/C++ sum of 10^6 float64", "BM_GenSum", "BM_CxxSum");
    r.PrintRatio("generated/C++ String Subset of 10^5 texts", "BM_GenSubset", "BM_CxxSubset");
    r.PrintRatio("generated/C++ Split String of 10^5 texts", "BM_GenSplit", "BM_CxxSplit");
  });
}
