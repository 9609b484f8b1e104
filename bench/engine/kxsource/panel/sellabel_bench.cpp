// The selection label's completion per keystroke over 10,000 names (the
// Doit of a Tag's label: the names read through the owner's accessor, the
// best match, the completed text set and selected) against a plain
// case-insensitive prefix scan of the same strings for the longest match.
// Goal: within 2 times the scan, and under 1 ms per key.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "failurelog.h"
#include "font.h"
#include "kxclassmethods.h"
#include "kxpanel.h"
#include "kxsellabel.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgtextedit.h"
#include "panelheap.h"
#include "ratioreporter.h"
#include "winput.h"

namespace {

constexpr int32 kNames = 10000;
std::vector<std::string> gNames;

int32 Accessor(OHeap, int32, int32, const uInt8 **text, int32 *extra, int32 index) {
  if (index < 0) return static_cast<int32>(gNames.size());
  if (text) *text = reinterpret_cast<const uInt8 *>(gNames[size_t(index)].data());
  if (extra) *extra = 0;
  return static_cast<int32>(gNames[size_t(index)].size());
}

// What is typed: a prefix that only the last name matches in full, so that
// both sides read every name.
const std::string kTyped = "Name_09999";

void BM_Completion(benchmark::State &s) {
  panelheap::Panel p(Rect{0, 0, 300, 400}, 0xC0C0C0, 8000);
  const int32 tag = p.Control(kClassTag, Rect{20, 10, 40, 110});
  panelheap::W(p.heap, tag, kTagOptions) = kSLComplete;
  panelheap::W(p.heap, tag, kTagItemProc) = static_cast<int32>(reinterpret_cast<uintptr_t>(&Accessor));
  const int32 label = p.Label(Rect{22, 12, 38, 108}, "", kClassSelLabel);
  p.Part(tag, label, kPartText);
  panelheap::Hdr(p.heap, label).flags |= kSLFlagCompleting;
  TRec te = reinterpret_cast<TRec>(panelheap::W(p.heap, label, kLabelText));
  if (!te) {
    s.SkipWithError("no text record");
    return;
  }
  WEvent e{};
  e.kind = weKey;
  e.data[kEvWordKey] = vkAscii;
  e.data[kEvWordChar] = '9';
  for (auto _ : s) {
    TSetTextBytes(te, reinterpret_cast<const uInt8 *>(kTyped.data()), static_cast<int32>(kTyped.size()));
    HitReply r{};
    r.event = &e;
    r.selEnd = 0x7FFFFFFF;
    benchmark::DoNotOptimize(SelLabelODoitMethod(p.heap, label, nullptr, 15, &r));
  }
}

void BM_PlainScan(benchmark::State &s) {
  for (auto _ : s) {
    size_t best = 0, bestLength = 0;
    for (size_t i = 0; i < gNames.size(); ++i) {
      const std::string &n = gNames[i];
      size_t k = 0;
      while (k < n.size() && k < kTyped.size() &&
             std::tolower(static_cast<unsigned char>(n[k])) == std::tolower(static_cast<unsigned char>(kTyped[k])))
        ++k;
      if (k > bestLength || i == 0) {
        best = i;
        bestLength = k;
      }
    }
    benchmark::DoNotOptimize(best);
    benchmark::DoNotOptimize(bestLength);
  }
}

BENCHMARK(BM_Completion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  if (InitMemoryZones() != 0) return 1;
  kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
  // The text manager's own start needs the drawing manager; the label's
  // text record needs only the fonts.
  InstallClassMethods();
  RegisterPanelMethods();
  char name[16];
  for (int i = 0; i < kNames; ++i) {
    std::snprintf(name, sizeof name, "name_%05d", i);
    gNames.push_back(name);
  }
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(52, "completion of 10,000 names / plain scan (goal 2)", "BM_Completion", "BM_PlainScan");
    if (const double *t = r.Time("BM_Completion")) std::printf("completion per key: %.1f us (goal 1000)\n", *t);
  });
}
