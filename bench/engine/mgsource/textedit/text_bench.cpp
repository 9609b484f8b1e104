// Text measuring and typing. TTextSize of 20-byte strings in a font with a
// width table against asking the TrueType back end for every string; and
// typing in the middle of a wrapped text: 1,000 characters and 1,000
// backspaces per iteration, at 10 KB and 1 MB of text. The time per key
// must not grow with the text (goal: 1 MB within 2x of 10 KB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "font.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgtextedit.h"
#include "winput.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

const char *const kSamples[] = {"The quick brown fox ", "jumps over the lazy ", "dog 0123456789 ABCDE",
                                "Kestrix text editing"};

FontID Font() {
  static const FontID f = TNewFont(reinterpret_cast<ConstPStr>("\x05" "Arial"), 13, 0, 0);
  return f;
}

void BM_TextSize_WidthTable(benchmark::State &state) {
  const FontID f = Font();
  int i = 0;
  for (auto _ : state) {
    Point p;
    TTextSize(reinterpret_cast<const uInt8 *>(kSamples[i++ & 3]), 20, f, &p);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_TextSize_WidthTable);

void BM_TextSize_Native(benchmark::State &state) {
  const FontID f = Font();
  gUseNativeFontSizing = 1;
  int i = 0;
  for (auto _ : state) {
    Point p;
    TTextSize(reinterpret_cast<const uInt8 *>(kSamples[i++ & 3]), 20, f, &p);
    benchmark::DoNotOptimize(p);
  }
  gUseNativeFontSizing = 0;
}
BENCHMARK(BM_TextSize_Native);

std::string Words(size_t bytes) {
  std::string s;
  const char *words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta\r"};
  for (size_t i = 0; s.size() < bytes; ++i) s += words[(i * 7 + i / 3) % 7];
  s.resize(bytes);
  return s;
}

void Typing(benchmark::State &state, size_t bytes) {
  const std::string text = Words(bytes);
  const Rect r{0, 0, 400, 500};
  TRec te = TNew(&r, kTEKindWrapWord | 0x0400, reinterpret_cast<const uInt8 *>(text.data()),
                 static_cast<int32>(text.size()), Font(), 0, 0xFFFFFF);
  TNLines(te);
  const int32 middle = static_cast<int32>(bytes / 2);
  for (auto _ : state) {
    TSelectText(te, middle, middle);
    for (int i = 0; i < 1000; ++i) TKey(te, vkAscii, 'a' + i % 26, 0, 0);
    for (int i = 0; i < 1000; ++i) TKey(te, vkAscii, 8, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  TDispose(te);
}
void BM_Type_10KB(benchmark::State &state) { Typing(state, 10 * 1024); }
void BM_Type_1MB(benchmark::State &state) { Typing(state, 1024 * 1024); }
BENCHMARK(BM_Type_10KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Type_1MB)->Unit(benchmark::kMillisecond);

// The one cost of a key that must grow with the text: a record keeps its
// text in one block, so each insertion or deletion in the middle moves the
// half behind it. Under an emulator (as when 32-bit programs run on a
// 64-bit-only kernel) that move costs fifty times what it does natively,
// so it is measured alone: 2,000 moves of half of 1 MB, as typing does.
void BM_MoveHalf_1MB(benchmark::State &state) {
  const size_t bytes = 1024 * 1024;
  std::string text(bytes + 1000, 'x');
  for (auto _ : state) {
    for (size_t i = 0; i < 1000; ++i)
      std::memmove(&text[bytes / 2 + i + 1], &text[bytes / 2 + i], bytes / 2);
    for (size_t i = 1000; i > 0; --i)
      std::memmove(&text[bytes / 2 + i - 1], &text[bytes / 2 + i], bytes / 2);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_MoveHalf_1MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0 || InitThreads() != 0) return 1;
  TXInitFonts();
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  const int result = kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(60, "TTextSize 20 bytes, native back end / width table", "BM_TextSize_Native",
               "BM_TextSize_WidthTable");
    r.PrintRow(60, "time per key at 1 MB / at 10 KB (goal <= 2)", "BM_Type_1MB", "BM_Type_10KB");
    // The same with the move of the text behind the insertion point taken
    // out: what the record's own work per key does as the text grows.
    const double *big = r.Time("BM_Type_1MB"), *small = r.Time("BM_Type_10KB"), *move = r.Time("BM_MoveHalf_1MB");
    if (big && small && move && *small > 0)
      std::printf("  %-60s %6.2f\n", "the same without moving the text's second half", (*big - *move) / *small);
    r.PrintRow(60, "moving half of 1 MB per key / a key at 10 KB", "BM_MoveHalf_1MB", "BM_Type_10KB");
  });
  TXFinishFonts();
  return result;
}
