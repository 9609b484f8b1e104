// A 1,000-item list menu (a font list): sizing it, opening it as a pop-up,
// and scrolling through all of it with the wheel; drawing one screen of
// rows at the first and at the last screen, whose ratio must stay near 1
// (finding a row's item must not walk from the first item), and the same
// screen drawn as plain text boxes, what a caller would draw without menus.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "colortables.h"
#include "devpump.h"
#include "drawport.h"
#include "headlesswindows.h"
#include "listdraw.h"
#include "loopstate.h"
#include "menu.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgtextedit.h"
#include "mgthread.h"
#include "ratioreporter.h"
#include "windrec.h"
#include "winmain.h"
#include "winneighbours.h"
#include "winput.h"
#include "winserver.h"
#include "wport.h"
#include "wtimer.h"

namespace {

// Built once in main and shared by all benchmarks. Those that open it close it again, so the next
// one starts with a closed menu.
Menu gMenu = nullptr;
constexpr int32 kItems = 1000;

Menu FontList() {
  Menu m = nullptr;
  // The literal is in two pieces because F is a hexadecimal digit: written as one, the escape
  // would swallow it and the length byte 5 would be lost.
  MNewListMenu(&m, reinterpret_cast<ConstPStr>("\x05" "Fonts"), 1);
  for (int32 i = 1; i <= kItems; ++i) {
    char name[64];
    const int n = std::snprintf(name, sizeof name, "Font family number %d", i);
    uInt8 text[64];
    // A Pascal string: the length byte comes first and the terminating zero is not copied. The
    // longest name, for item 1000, has 23 characters and fits easily.
    text[0] = static_cast<uInt8>(n);
    std::memcpy(text + 1, name, n);
    MInsertItem(m, text, nullptr, i % 7 == 0, nullptr, 0, -1, i);
  }
  return m;
}

// An empty rectangle, so the menu is placed against a single point.
Rect Anchor() { return Rect{10, 10, 10, 10}; }

// Placing comes first because it fills in the screen rectangle that the window is opened with.
// BM_OpenAndClose times all of this, including WUpdate.
void Open(Menu m) {
  Rect work;
  WGetWorkAreaRect(Point{10, 10}, &work);
  Rect screen;
  const Rect anchor = Anchor();
  MPlaceMenu(m, &anchor, 5, &work, 0, &screen);
  if (Wind w = MOpenMenuWindow(m, &screen)) WUpdate(w);
}

void BM_CalcMenuSize(benchmark::State &state) {
  for (auto _ : state) {
    // Without the reset, a size kept from the previous pass could be reused instead of being
    // worked out again.
    MResetMenuSize(gMenu);
    MCalcMenuSize(gMenu);
  }
}
BENCHMARK(BM_CalcMenuSize)->Unit(benchmark::kMicrosecond);

void BM_OpenAndClose(benchmark::State &state) {
  for (auto _ : state) {
    Open(gMenu);
    MCloseMenuWindows(gMenu, nullptr);
  }
}
BENCHMARK(BM_OpenAndClose)->Unit(benchmark::kMicrosecond);

void BM_WheelThroughAll(benchmark::State &state) {
  Open(gMenu);
  int64_t steps = 0;
  for (auto _ : state) {
    (**gMenu).firstVisible = 1;
    // Ends when the last item is the bottom row: with 20 rows, at firstVisible = 981, as 981 + 20
    // - 1 = 1000. Every message must move the list forward, or the loop would not end.
    while ((**gMenu).firstVisible + (**gMenu).rows - 1 < kItems) {
      WEvent e{};
      e.kind = weWheel;
      e.window = (**gMenu).window;
      const float notch = -1.0f;
      // Copies the bits of the float; a plain assignment to an integer field would convert the
      // value instead.
      std::memcpy(&e.data[3], &notch, 4);
      MSendMessage(gMenu, &e);
      ++steps;
    }
  }
  state.counters["rows per step"] = 1;
  state.SetItemsProcessed(steps);
  MCloseMenuWindows(gMenu, nullptr);
}
BENCHMARK(BM_WheelThroughAll)->Unit(benchmark::kMillisecond);

void DrawScreen(benchmark::State &state, bool last) {
  Open(gMenu);
  // Read after opening the menu. With 20 rows the last screen starts at item 981, and both screens
  // draw the same number of rows.
  const int32 rows = (**gMenu).rows;
  Wind saved = nullptr;
  WSetup((**gMenu).window, &saved);
  for (auto _ : state) {
    (**gMenu).firstVisible = last ? kItems - rows + 1 : 1;
    MDrawListItems(gMenu, 0, 0, 0, 1);
  }
  // The earlier drawing target is restored before the menu's window is closed.
  WRestore(saved);
  state.SetItemsProcessed(state.iterations() * rows);
  MCloseMenuWindows(gMenu, nullptr);
}
void BM_DrawFirstScreen(benchmark::State &state) { DrawScreen(state, false); }
void BM_DrawLastScreen(benchmark::State &state) { DrawScreen(state, true); }
BENCHMARK(BM_DrawFirstScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawLastScreen)->Unit(benchmark::kMicrosecond);

// The same rows as plain text boxes on the menu colour.
void BM_DrawPlainBoxes(benchmark::State &state) {
  Open(gMenu);
  const int32 rows = (**gMenu).rows, h = (**gMenu).itemHeight + 2;
  Wind saved = nullptr;
  WSetup((**gMenu).window, &saved);
  for (auto _ : state) {
    const Rect all = (**gMenu).rect;
    // Repainting the background clears the text of the previous pass, as a real redraw would.
    DSelectNormPen(0xC0C0C0, 0xFFFFFF);
    DPaintRect(&all);
    for (int32 r = 0; r < rows; ++r) {
      char name[64];
      // The same names as the last screen of the menu; formatting them counts towards the
      // baseline's time.
      const int n = std::snprintf(name, sizeof name, "Font family number %d", kItems - rows + 1 + r);
      // Rows are stacked from 2 pixels below the top: with h = 18, row 3 spans 56 to 74.
      const Rect box{static_cast<int16>(2 + r * h), 14, static_cast<int16>(2 + (r + 1) * h), all.right};
      TBox(&box, 0, reinterpret_cast<const uInt8 *>(name), n, (**gMenu).font, 0, kDColorTransparent, 0,
           kDColorTransparent);
    }
  }
  WRestore(saved);
  state.SetItemsProcessed(state.iterations() * rows);
  MCloseMenuWindows(gMenu, nullptr);
}
BENCHMARK(BM_DrawPlainBoxes)->Unit(benchmark::kMicrosecond);

bool StartWindows() {
  if (!kx::bench::StartHeadlessWindows()) return false;
  MInitMenus();
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // The calls run from left to right and the first failure ends the program before any window
  // work.
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0) return 1;
  if (!StartWindows()) {
    std::fprintf(stderr, "the window layer did not start\n");
    return 1;
  }
  // The menu can be built only now, after StartWindows has run MInitMenus.
  gMenu = FontList();
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  // The result is kept so that the menu can be disposed of after the last benchmark and before
  // returning.
  const int result = kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(60, "one screen of rows, last screen / first screen (goal ~1)", "BM_DrawLastScreen",
               "BM_DrawFirstScreen");
    r.PrintRow(60, "one screen, menu rows / plain text boxes", "BM_DrawLastScreen", "BM_DrawPlainBoxes");
  });
  MDisposeMenu(gMenu);
  return result;
}
