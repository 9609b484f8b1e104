// The unary operators' generated code against C++ loops built -O2 with the
// x87 unit, in one run: the square root and the sine of 10^6 float64
// (sqrtl, sinl), the upper case of 10^5 strings of 100 bytes (toupper into
// std::string) and the fractional text of 10^5 numbers (snprintf "%.6f"
// into std::string). Prints the ratios (generated time / C++ time); the
// goals are at most 2 for the functions and 3 for the texts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kxgenunary.h"
#include "primbench.h"
#include "primpeers.h"
#include "ratioreporter.h"

namespace {

using namespace primbench;

// Times generated code for unary operators over whole arrays against the loops of primpeers. A
// generated benchmark describes its input and output types in a TypeMap, lets Walk emit the
// operation, puts the input handle into a memory image at kX and runs the code. The result handle
// is then read from kR, one element is compared with the C++ answer, and both arrays are freed.
// The operator constants are indexes into UnaryOpCode.
constexpr int32 kN = 1000000, kTexts = 100000;
constexpr int32 kX = 600, kR = 608;
constexpr int32 kSqrt = 6, kSin = 10, kUpper = 70, kFixed = 76;

UHandle Doubles(int32 n) {
  return NewArray(Num(kTDF64), n, [&](uint8_t *p, int32 i) {
    // The values run from 0.5 to 500.375 in steps of an eighth and then repeat. All are positive,
    // so the square root is defined, and all are exact in binary.
    const double v = (i % 4000) * 0.125 + 0.5;
    std::memcpy(p, &v, 8);
  });
}
std::string Text(int32 i) {
  std::string s(100, 'a');
  // A pattern of seven characters, shifted by i, mixes lower case with characters that
  // upper-casing leaves alone. Texts repeat after every seven.
  for (int32 k = 0; k < 100; ++k) s[size_t(k)] = char(" aZ9q-x"[size_t((i + k) % 7)]);
  return s;
}
UHandle Texts() {
  return NewArray(Str(), kTexts, [&](uint8_t *p, int32 i) {
    const std::string t = Text(i);
    // Each element of the array is a 4-byte handle to a string block of its own, so freeing the
    // array alone would leak the strings.
    auto s = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + t.size())));
    (*s)->cnt = int32(t.size());
    std::memcpy((*s)->str, t.data(), t.size());
    std::memcpy(p, &s, 4);
  });
}
void DisposeTexts(UHandle h) {
  if (!h) return;
  const int32 n = *reinterpret_cast<int32 *>(*h), first = FirstOf(Str());
  // The strings go first, since their handles are stored in the array that is freed last.
  for (int32 i = 0; i < n; ++i) {
    UHandle s;
    std::memcpy(&s, *h + first + 4 * i, 4);
    if (s) DSDisposeHandle(s);
  }
  DSDisposeHandle(h);
}
std::string TextAt(UHandle h, int32 i) {
  LStrHandle s;
  std::memcpy(&s, *h + FirstOf(Str()) + 4 * i, 4);
  // A null handle reads as the empty string.
  return s ? std::string(reinterpret_cast<char *>((*s)->str), size_t((*s)->cnt)) : std::string();
}

// The operation over the array at kX into the array at kR.
void Walk(const TypeMap &map, int32 opByte) {
  // Inputs come first and the output last, which is why the input count passed below is the list's
  // size less one: 1 for most operators, 4 for kFixed with its three constants.
  std::vector<TypedLocation> locs = {map.At(kX, 0)};
  if (opByte == kFixed) {
    // Width 1, precision 6, a point for the decimal point.
    for (int32 v : {1, 6, 0}) locs.push_back({kOpImm, v, 0, TDTable[kTDI32]});
  }
  locs.push_back(map.At(kR, 1));
  const bool callsRoutines = opByte == kFixed;
  GenWalkData(GenUnaryOpElement, UnaryOpCode[opByte], nullptr, 0, int32(locs.size()) - 1, 1, locs.data(),
              callsRoutines ? 0 : 3);
}

void Numbers(benchmark::State &state, int32 opByte) {
  TypeMap map({Array(Num(kTDF64)), Array(Num(kTDF64))});
  Generated g(map, [&] { Walk(map, opByte); });
  if (!g.ok()) state.SkipWithError("the generation failed");
  std::vector<uint32_t> image = Image();
  UHandle x = Doubles(kN);
  Put(image, kX, x);
  for (auto _ : state) g.Run(image);
  const double got = reinterpret_cast<double *>(*Get<UHandle>(image, kR) + FirstOf(Num(kTDF64)))[77];
  const double in = reinterpret_cast<double *>(*x + FirstOf(Num(kTDF64)))[77];
  // Element 77 is 77 * 0.125 + 0.5 = 10.125. The tolerance leaves room for a difference of a last
  // bit or two in the result. The check stands outside the timed loop.
  if (std::fabs(got - double(opByte == kSqrt ? sqrtl(in) : sinl(in))) > 1e-15) state.SkipWithError("wrong value");
  DSDisposeHandle(x), DSDisposeHandle(Get<UHandle>(image, kR));
}
void BM_GenSqrt(benchmark::State &state) { Numbers(state, kSqrt); }
void BM_GenSin(benchmark::State &state) { Numbers(state, kSin); }

void CxxNumbers(benchmark::State &state, bool sqrt) {
  Engine();
  UHandle x = Doubles(kN);
  // The result vector is allocated once before timing, so the passes measure the computation
  // alone.
  std::vector<double> r(kN);
  const double *a = reinterpret_cast<double *>(*x + FirstOf(Num(kTDF64)));
  for (auto _ : state) {
    if (sqrt)
      primpeers::Sqrt(a, r.data(), kN);
    else
      primpeers::Sin(a, r.data(), kN);
    benchmark::DoNotOptimize(r.data());
  }
  DSDisposeHandle(x);
}
void BM_CxxSqrt(benchmark::State &state) { CxxNumbers(state, true); }
void BM_CxxSin(benchmark::State &state) { CxxNumbers(state, false); }

void BM_GenUpper(benchmark::State &state) {
  TypeMap map({Array(Str()), Array(Str())});
  Generated g(map, [&] { Walk(map, kUpper); });
  if (!g.ok()) state.SkipWithError("the generation failed");
  std::vector<uint32_t> image = Image();
  UHandle x = Texts();
  Put(image, kX, x);
  for (auto _ : state) g.Run(image);
  std::vector<std::string> want;
  // Only text 5 is converted here, to be compared with element 5 of the generated result.
  primpeers::Upper({Text(5)}, want);
  if (TextAt(Get<UHandle>(image, kR), 5) != want[0]) state.SkipWithError("wrong text");
  DisposeTexts(x), DisposeTexts(Get<UHandle>(image, kR));
}
void BM_CxxUpper(benchmark::State &state) {
  std::vector<std::string> in, out;
  // The inputs are std::string objects, not handles, so this benchmark does not need Engine.
  for (int32 i = 0; i < kTexts; ++i) in.push_back(Text(i));
  for (auto _ : state) {
    primpeers::Upper(in, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_GenFixed(benchmark::State &state) {
  TypeMap map({Array(Num(kTDF64)), Array(Str())});
  Generated g(map, [&] { Walk(map, kFixed); });
  if (!g.ok()) state.SkipWithError("the generation failed");
  std::vector<uint32_t> image = Image();
  UHandle x = Doubles(kTexts);
  Put(image, kX, x);
  for (auto _ : state) g.Run(image);
  std::vector<std::string> want;
  primpeers::Fixed(reinterpret_cast<double *>(*x + FirstOf(Num(kTDF64))), 10, want);
  // Element 9 is 9 * 0.125 + 0.5, so the expected text is "1.625000"; ten texts are enough to
  // reach it.
  if (TextAt(Get<UHandle>(image, kR), 9) != want[9]) state.SkipWithError("wrong text");
  // The input holds plain numbers and is freed as one block, while the result holds string handles
  // that must be freed one by one.
  DSDisposeHandle(x), DisposeTexts(Get<UHandle>(image, kR));
}
void BM_CxxFixed(benchmark::State &state) {
  Engine();
  UHandle x = Doubles(kTexts);
  std::vector<std::string> out;
  for (auto _ : state) {
    // out is kept between passes, so later ones write into strings that already exist. The longest
    // text, "500.375000", has 10 characters.
    primpeers::Fixed(reinterpret_cast<double *>(*x + FirstOf(Num(kTDF64))), kTexts, out);
    benchmark::DoNotOptimize(out.data());
  }
  DSDisposeHandle(x);
}

BENCHMARK(BM_GenSqrt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxSqrt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenSin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxSin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenUpper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxUpper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenFixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxFixed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  // The names given to PrintRatio must match the functions registered above, with the generated
  // one first.
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goals: square root and sine at most 2, texts at most 3\n");
    r.PrintRatio("generated/C++ square root of 10^6 float64", "BM_GenSqrt", "BM_CxxSqrt");
    r.PrintRatio("generated/C++ sine of 10^6 float64", "BM_GenSin", "BM_CxxSin");
    r.PrintRatio("generated/C++ upper case of 10^5 texts of 100 bytes", "BM_GenUpper", "BM_CxxUpper");
    r.PrintRatio("generated/C++ fractional text of 10^5 numbers", "BM_GenFixed", "BM_CxxFixed");
  });
}
