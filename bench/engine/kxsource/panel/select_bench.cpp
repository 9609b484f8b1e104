// The selection's costs against what a program would otherwise do: drawing
// the marquee of 1,000 selected decorations (recorded into a picture, as a
// window draws it) against framing the same 1,000 rectangles directly;
// align and distribute of 100 and 1,000 selected objects and a drop that
// moves 100 and 1,000 selected controls, against a std::sort of as many
// rectangles. Goals: the marquee within 2 times the direct frames; align
// and drop growing no worse than n log n.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture.h"
#include "failurelog.h"
#include "kxclassmethods.h"
#include "kxpanel.h"
#include "kxselect.h"
#include "mgdraw.h"
#include "mgmemory.h"
#include "panelheap.h"
#include "ratioreporter.h"

namespace {

using panelheap::Panel;

// n objects in a grid, all selected: decorations, or controls under their
// controllers.
std::unique_ptr<Panel> Selected(int32 n, bool controls) {
  auto p = std::make_unique<Panel>(Rect{0, 0, 32000, 2000}, 0xC0C0C0, 200 * n + 4000);
  std::mt19937 rng(7);
  for (int32 i = 0; i < n; ++i) {
    const int16 v = static_cast<int16>((i / 50) * 30 + rng() % 8), h = static_cast<int16>((i % 50) * 40 + rng() % 8);
    const Rect r{v, h, static_cast<int16>(v + 10 + rng() % 12), static_cast<int16>(h + 20 + rng() % 12)};
    int32 o = 0;
    if (controls) {
      o = p->Control(kClassNumeric, r);
    } else {
      o = p->Cosm(kClassCosmetic, r);
      p->Place(o);
    }
    HeapSelectObj(p->heap, o);
  }
  return p;
}

std::vector<Rect> Rects(int32 n) {
  std::mt19937 rng(7);
  std::vector<Rect> out;
  for (int32 i = 0; i < n; ++i) {
    const int16 v = static_cast<int16>(rng() % 30000), h = static_cast<int16>(rng() % 2000);
    out.push_back(Rect{v, h, static_cast<int16>(v + 10), static_cast<int16>(h + 20)});
  }
  return out;
}

template <class Fn>
void Recorded(benchmark::State &s, Fn &&fn) {
  kx::draw::KXPicture pict;
  if (kx::draw::PictNew(Rect{0, 0, 32000, 2000}, 32, &pict)) {
    s.SkipWithError("no picture");
    return;
  }
  for (auto _ : s) {
    kx::draw::PictOpen(&pict);
    fn();
    kx::draw::PictClose(&pict);
  }
  kx::draw::PictDispose(&pict);
}

void BM_Marquee_Selection(benchmark::State &s) {
  auto p = Selected(1000, false);
  Recorded(s, [&] { HeapDrawSelection(p->heap); });
}

void BM_Marquee_Direct(benchmark::State &s) {
  auto p = Selected(1000, false);
  std::vector<Rect> rects;
  for (int32 i = 0; i < HeapSelCount(p->heap); ++i) {
    Rect r = kx::PartHdr(p->heap, HeapSelEntry(p->heap, i))->bounds;
    r.top -= 1, r.left -= 1, r.bottom += 1, r.right += 1;
    rects.push_back(r);
  }
  Recorded(s, [&] {
    for (const Rect &r : rects) DFrameRect(&r);
  });
}

// Distribute with equal gaps, then align back: the objects end where they
// began every other pass.
void Align(benchmark::State &s) {
  auto p = Selected(static_cast<int32>(s.range(0)), false);
  int32 item = 0;
  for (auto _ : s) benchmark::DoNotOptimize(DoAlignDistribute(p->heap, 0, 4 + (item++ & 1) * 5));
  s.SetComplexityN(s.range(0));
}

void Drop(benchmark::State &s) {
  auto p = Selected(static_cast<int32>(s.range(0)), true);
  int16 step = 1;
  for (auto _ : s) {
    benchmark::DoNotOptimize(HeapDropSelection(p->heap, nullptr, 0, Point{step, 0}, 0, 0));
    step = static_cast<int16>(-step);
  }
  s.SetComplexityN(s.range(0));
}

void Sort(benchmark::State &s) {
  const std::vector<Rect> rects = Rects(static_cast<int32>(s.range(0)));
  for (auto _ : s) {
    std::vector<Rect> v = rects;
    std::sort(v.begin(), v.end(), [](const Rect &a, const Rect &b) { return a.top < b.top; });
    benchmark::DoNotOptimize(v.data());
  }
  s.SetComplexityN(s.range(0));
}

BENCHMARK(BM_Marquee_Selection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Marquee_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(Align)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Drop)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sort)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  if (InitMemoryZones() != 0) return 1;
  InstallClassMethods();
  RegisterPanelMethods();
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(52, "marquee of 1,000 / direct frames (goal 2)", "BM_Marquee_Selection", "BM_Marquee_Direct");
    for (const char *n : {"100", "1000"}) {
      r.PrintRow(52, std::string("align, ") + n + " / sort", std::string("Align/") + n, std::string("Sort/") + n);
      r.PrintRow(52, std::string("drop, ") + n + " / sort", std::string("Drop/") + n, std::string("Sort/") + n);
    }
    const double *a1 = r.Time("Align/100"), *a2 = r.Time("Align/1000");
    const double *d1 = r.Time("Drop/100"), *d2 = r.Time("Drop/1000");
    if (a1 && a2) std::printf("align 1,000 / 100: %.1f (n log n: 15)\n", *a2 / *a1);
    if (d1 && d2) std::printf("drop 1,000 / 100: %.1f (n log n: 15)\n", *d2 / *d1);
  });
}
