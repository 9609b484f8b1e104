// Panel hit tests and overlap marks against what a program would otherwise
// do: a hover over a panel of 1,000 controls and over a 5-level nesting of
// clusters against a flat scan of the same part rectangles in a vector, and
// the Front Panel's MarkOverlap walk of 100, 1,000 and 5,000 objects
// against the union of the same rectangles in the platform's regions.
// Goals: a hover under 1 ms and within 10 times the flat scan; MarkOverlap
// within 3 times the union, growing linearly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "failurelog.h"
#include "kxclassmethods.h"
#include "kxpanel.h"
#include "mgdraw.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "panelheap.h"
#include "ratioreporter.h"

namespace {

using panelheap::Panel;

// A grid of controls, each a Numeric under its controller with three parts
// (content, digital display, label), 20 by 40 pixels in a 24 by 44 pitch.
struct Grid {
  std::unique_ptr<Panel> p;
  std::vector<Rect> rects;  // every part rectangle, front to back
  Point last{};
  explicit Grid(int32 controls) {
    const int32 cols = 40;
    const int16 rows = static_cast<int16>((controls + cols - 1) / cols);
    p = std::make_unique<Panel>(Rect{0, 0, static_cast<int16>(rows * 24 + 10), cols * 44 + 10}, 0xC0C0C0, 64000);
    for (int32 i = 0; i < controls; ++i) {
      const int16 v = static_cast<int16>((i / cols) * 24), h = static_cast<int16>((i % cols) * 44);
      const Rect r{v, h, static_cast<int16>(v + 20), static_cast<int16>(h + 40)};
      int32 num = p->Control(kClassNumeric, r);
      const Rect label{v, h, static_cast<int16>(v + 6), static_cast<int16>(h + 20)};
      const Rect digital{static_cast<int16>(v + 6), static_cast<int16>(h + 2), static_cast<int16>(v + 18),
                         static_cast<int16>(h + 38)};
      p->RectPart(num, kPartLabel, label);
      p->RectPart(num, kPartDigital, digital);
      p->RectPart(num, kPartContent, r);
      rects.insert(rects.end(), {label, digital, r});
      last = Point{static_cast<int16>(v + 10), static_cast<int16>(h + 30)};
    }
  }
};

// Five clusters, each inside the one before, the innermost holding a
// Numeric.
struct Nest {
  Panel p{Rect{0, 0, 300, 300}};
  std::vector<Rect> rects;
  Nest() {
    int32 outer = p.Control(kClassCluster, Rect{0, 0, 250, 250});
    for (int16 level = 0; level < 5; ++level) {
      const int16 in = static_cast<int16>(level * 20);
      const Rect r{in, in, static_cast<int16>(250 - in), static_cast<int16>(250 - in)};
      p.RectPart(outer, kPartContent, r);
      rects.push_back(r);
      const Rect next{static_cast<int16>(in + 20), static_cast<int16>(in + 20), static_cast<int16>(230 - in),
                      static_cast<int16>(230 - in)};
      outer = p.Element(outer, level == 4 ? kClassNumeric : kClassCluster, next);
    }
    p.RectPart(outer, kPartDigital, Rect{120, 120, 130, 130});
    rects.push_back(Rect{120, 120, 130, 130});
  }
};

void Hover(benchmark::State &s, Panel &p, Point at) {
  ObjPathStep path[kObjPathSteps];
  HitReply r;
  HitTestMsg m{kHitOperate + 1, at, 0};
  for (auto _ : s) {
    HitReplyInit(&r, at);
    benchmark::DoNotOptimize(HeapHitTest(p.heap, &m, path, &r));
  }
}

void Scan(benchmark::State &s, const std::vector<Rect> &rects, Point at) {
  for (auto _ : s) {
    int32 found = -1;
    for (size_t i = 0; i < rects.size(); ++i) {
      const Rect &r = rects[i];
      if (at.v >= r.top && at.v < r.bottom && at.h >= r.left && at.h < r.right) {
        found = static_cast<int32>(i);
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}

Grid *gGrid = nullptr;
Nest *gNest = nullptr;

void BM_Hover1000_Panel(benchmark::State &s) { Hover(s, *gGrid->p, gGrid->last); }
void BM_Hover1000_Scan(benchmark::State &s) { Scan(s, gGrid->rects, gGrid->last); }
void BM_HoverNest5_Panel(benchmark::State &s) { Hover(s, gNest->p, Point{125, 125}); }
void BM_HoverNest5_Scan(benchmark::State &s) {
  // The scan of a nesting looks for the innermost rectangle: all of them.
  for (auto _ : s) {
    int32 found = -1;
    for (size_t i = 0; i < gNest->rects.size(); ++i) {
      const Rect &r = gNest->rects[i];
      if (125 >= r.top && 125 < r.bottom && 125 >= r.left && 125 < r.right) found = static_cast<int32>(i);
    }
    benchmark::DoNotOptimize(found);
  }
}

// Decorations in a staggered grid that overlap their neighbours.
struct Field {
  std::unique_ptr<Panel> p;
  std::vector<Rect> rects;
  explicit Field(int32 n) {
    p = std::make_unique<Panel>(Rect{0, 0, 30000, 2000}, 0xC0C0C0, 32 * n + 4000);
    for (int32 i = 0; i < n; ++i) {
      const int16 v = static_cast<int16>((i / 50) * 12), h = static_cast<int16>((i % 50) * 30);
      const Rect r{v, h, static_cast<int16>(v + 16), static_cast<int16>(h + 36)};
      p->Place(p->Cosm(kClassCosmetic, r, 0, 0xFFFFFF, 0, kPFlagOpaque));
      rects.push_back(r);
    }
  }
};

void MarkOverlap(benchmark::State &s) {
  Field f(static_cast<int32>(s.range(0)));
  for (auto _ : s) HeapMarkOverlap(f.p->heap);
  s.SetComplexityN(s.range(0));
}

void Union(benchmark::State &s) {
  Field f(static_cast<int32>(s.range(0)));
  const Rect none{0, 0, 0, 0};
  for (auto _ : s) {
    DRgnHandle all = DRectRgn(&none);
    int32 met = 0;
    for (const Rect &r : f.rects) {
      met += DRectInRgn(&r, all);
      DRgnHandle one = DRectRgn(&r);
      DCombineRgn(all, all, one, 3);
      DDestroyRgn(one);
    }
    benchmark::DoNotOptimize(met);
    DDestroyRgn(all);
  }
  s.SetComplexityN(s.range(0));
}

BENCHMARK(BM_Hover1000_Panel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hover1000_Scan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoverNest5_Panel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoverNest5_Scan)->Unit(benchmark::kMicrosecond);
BENCHMARK(MarkOverlap)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(Union)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  if (InitMemoryZones() != 0) return 1;
  InstallClassMethods();
  RegisterPanelMethods();
  Grid grid(1000);
  Nest nest;
  gGrid = &grid;
  gNest = &nest;
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (panel time / plain time):\n");
    r.PrintRow(52, "hover, 1,000 controls (goal 10; under 1 ms)", "BM_Hover1000_Panel", "BM_Hover1000_Scan");
    r.PrintRow(52, "hover, 5-level nesting (goal 10; under 1 ms)", "BM_HoverNest5_Panel", "BM_HoverNest5_Scan");
    for (const char *n : {"100", "1000", "5000"})
      r.PrintRow(52, std::string("MarkOverlap, ") + n + " objects (goal 3)", std::string("MarkOverlap/") + n,
                 std::string("Union/") + n);
    if (const double *t = r.Time("BM_Hover1000_Panel")) std::printf("hover over 1,000 controls: %.1f us (goal under 1000)\n", *t);
  });
}
