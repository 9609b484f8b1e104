// Copy Data and Paste Data of a 1,000 x 100 block of a 2,000 x 200 table of
// int32 (the copy of the table cropped to the block, then pasted over the
// same selection), against copying the whole value once and its block rows
// back in place with the C library, in one run. Goal: within 2 times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kxclipboard.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kRows = 2000, kCols = 200, kBlockRows = 1000, kBlockCols = 100;
constexpr int32 kTop = 500, kLeft = 50;

DataBlock Table() {
  DataBlock b{{kRows, kCols}, 4, std::vector<uInt8>(size_t{kRows} * kCols * 4)};
  for (size_t i = 0; i < b.bytes.size(); ++i) b.bytes[i] = static_cast<uInt8>(i * 7);
  return b;
}

void BM_CopyPasteData(benchmark::State &s) {
  DataBlock table = Table();
  for (auto _ : s) {
    DataBlock copy = table;
    BlockSel crop{{kTop, kLeft}, {kTop + kBlockRows, kLeft + kBlockCols}};
    if (!BlockCrop(&copy, &crop)) s.SkipWithError("crop");
    BlockSel paste{{kTop, kLeft}, {kTop + kBlockRows, kLeft + kBlockCols}};
    if (!BlockPaste(&table, &paste, copy)) s.SkipWithError("paste");
    benchmark::DoNotOptimize(table.bytes.data());
  }
}

void BM_PlainCopy(benchmark::State &s) {
  DataBlock table = Table();
  for (auto _ : s) {
    std::vector<uInt8> copy = table.bytes;
    const size_t row = size_t{kCols} * 4, run = size_t{kBlockCols} * 4;
    for (int32 r = kTop; r < kTop + kBlockRows; ++r)
      std::memcpy(table.bytes.data() + r * row + kLeft * 4, copy.data() + r * row + kLeft * 4, run);
    benchmark::DoNotOptimize(table.bytes.data());
  }
}

BENCHMARK(BM_CopyPasteData)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(52, "copy and paste data of 1,000 x 100 / copy (goal 2)", "BM_CopyPasteData", "BM_PlainCopy");
  });
}
