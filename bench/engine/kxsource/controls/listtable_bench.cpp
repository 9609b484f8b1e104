// The table and the listbox under load, on a headless window, in one run:
//  - a 10,000 x 10 string table shown 40 rows x 10 columns with 200
//    attribute entries, taking new data with 1% of its cells changed
//    (DisplayVal's cell drawing with the old data), against a full redraw
//    of the visible cells for each update;
//  - a 5,000- and a 50,000-item listbox set to a tenth of its items as
//    selected indices, typed ahead and paged.
// Prints the update / full redraw ratio (goal at most 0.1) and the
// listbox's time per item at both sizes (goal: linear, the two alike).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "failurelog.h"
#include "headlesswindows.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxdataspace.h"
#include "kxlistbox.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxrunctl.h"
#include "kxtable.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "panelheap.h"
#include "ratioreporter.h"

namespace {

using panelheap::Panel;
// A table value has 100,000 cells, of which 40 x 10 = 400 are shown.
constexpr int32 kRows = 10000, kCols = 10, kShownRows = 40;
Wind gWindow = nullptr;

// Makes a string as a 4-byte length followed by the bytes, with no terminator; an empty string is
// a length of 0 alone.
UHandle Str(const std::string &s) {
  UHandle h = DSNewHandle(4 + int32(s.size()));
  *reinterpret_cast<int32 *>(*h) = int32(s.size());
  std::memcpy(*h + 4, s.data(), s.size());
  return h;
}

struct TableSetup {
  std::unique_ptr<Panel> p = std::make_unique<Panel>(Rect{0, 0, 760, 400}, 0xFFFFFF, 20000);
  // 4096 zeroed bytes that stand in for the data space; doubles keep them aligned to 8, and the
  // private data set below starts at byte 1024.
  std::vector<double> block = std::vector<double>(4096 / 8);
  int32 t = 0;
  UHandle a = nullptr, b = nullptr;
  TableSetup() {
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), p->heap, 0);
    // Top, left, bottom, right: 17 pixels a row and 31 a column plus one closing pixel, so 5 + 40
    // * 17 + 1 = 686 and 5 + 10 * 31 + 1 = 316.
    const Rect area{5, 5, int16(5 + kShownRows * 17 + 1), int16(5 + kCols * 31 + 1)};
    t = p->Control(kClassTable, area, nullptr, kTableSelShown);
    p->RectPart(t, kTableCellArea, area, 0xB3B3B3);
    TableRec *r = TableRecOf(p->heap, t);
    r->privOffset = 1024;
    r->privTDOffset = 1;
    TablePrivData *priv = TablePriv(p->heap, t);
    priv->selRow1 = 3, priv->selCol1 = 3;
    // 200 entries: rows, columns and cells with colours.
    for (int32 k = 0; TableAttrCount(priv->attrList) < 200 && k < 1000; ++k) {
      TableCellAttr c{};
      c.row = k % 3 == 1 ? -2 : (k * 37) % kShownRows;
      c.col = k % 3 == 2 ? -2 : (k * 11) % kCols;
      if (c.row == -2 && c.col == -2) c.row = k % kShownRows;
      // The product wraps as unsigned and the remainder stays under 0x7F7F7F, so the sum is at
      // most 0xFFFFFE and fits in 24 bits.
      c.bgColor = 0x808080u + uInt32(k * 2654435761u % 0x7F7F7F);
      c.textColor = uInt32(k);
      TableSetCellAttrs(p->heap, t, &c, kCellBack | kCellText, 0);
      // Fetched again so that the loop's test counts the list as the call left it, not through an
      // older pointer.
      priv = TablePriv(p->heap, t);
    }
    // Two dimension sizes, then a 4-byte handle per cell in row order: cell (r, c) is element r *
    // 10 + c.
    a = DSNewHClr(8 + 4 * kRows * kCols);
    reinterpret_cast<int32 *>(*a)[0] = kRows;
    reinterpret_cast<int32 *>(*a)[1] = kCols;
    char text[24];
    for (int32 i = 0; i < kRows * kCols; ++i) {
      std::snprintf(text, sizeof text, "c%d", int(i));
      reinterpret_cast<UHandle *>(*a + 8)[i] = Str(text);
    }
    // The second value shares the cells of the first but for 1% of them.
    b = DSNewHandle(DSGetHandleSize(a));
    // Copies the handles, not the strings, so an unchanged cell holds the same handle in both
    // values; disposing of both values' strings would free the shared ones twice.
    std::memcpy(*b, *a, size_t(DSGetHandleSize(a)));
    std::mt19937 rng(7);
    // 1,000 draws with a fixed seed, so each run changes the same cells. A position drawn twice
    // keeps the later text, and about 4 of the 400 shown cells are expected to change.
    for (int32 k = 0; k < kRows * kCols / 100; ++k) {
      std::snprintf(text, sizeof text, "n%d", int(k));
      reinterpret_cast<UHandle *>(*b + 8)[rng() % (kRows * kCols)] = Str(text);
    }
    Wind saved = nullptr;
    WSetup(gWindow, &saved);
    // Puts the first value on the window, so that the first timed update really starts from the
    // data it names as old.
    TableDrawCells(p->heap, t, nullptr, a, 1);
    WRestore(saved);
  }
  // Detaches the block while the heap still exists; the members are destroyed after this body, the
  // block before the panel.
  ~TableSetup() { ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0); }
  int32 Attrs() { return TableAttrCount(TablePriv(p->heap, t)->attrList); }
};
TableSetup *gTable = nullptr;

// Goes from a to b and back, so every iteration starts with a displayed and both halves find the
// same differing cells.
void BM_Table_Update(benchmark::State &s) {
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  int32 drawn = 0;
  for (auto _ : s) {
    drawn += TableDrawCells(gTable->p->heap, gTable->t, gTable->a, gTable->b, 2);
    drawn += TableDrawCells(gTable->p->heap, gTable->t, gTable->b, gTable->a, 2);
  }
  WRestore(saved);
  // Each iteration draws twice, hence the 2: this is the mean number of cells per update.
  s.counters["cells"] = double(drawn) / double(2 * s.iterations());
}

// The null old data leaves nothing to compare with; the order of the values matches the update
// benchmark, so this too ends with a displayed.
void BM_Table_FullRedraw(benchmark::State &s) {
  Wind saved = nullptr;
  WSetup(gWindow, &saved);
  int32 drawn = 0;
  for (auto _ : s) {
    drawn += TableDrawCells(gTable->p->heap, gTable->t, nullptr, gTable->b, 2);
    drawn += TableDrawCells(gTable->p->heap, gTable->t, nullptr, gTable->a, 2);
  }
  WRestore(saved);
  s.counters["cells"] = double(drawn) / double(2 * s.iterations());
}

struct ListSetup {
  std::unique_ptr<Panel> p = std::make_unique<Panel>(Rect{0, 0, 400, 300}, 0xFFFFFF, 20000);
  std::vector<double> block = std::vector<double>(4096 / 8);
  int32 lb = 0;
  UHandle value = nullptr;
  explicit ListSetup(int32 n) {
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), p->heap, 0);
    // Exactly 20 rows of 16 pixels, matching the row height and row count set below.
    const Rect content{10, 10, 10 + 20 * 16, 200};
    lb = p->Control(kClassListbox, content);
    p->RectPart(lb, kListboxContentID, content);
    ListboxObjRec *r = ListboxRecOf(p->heap, lb);
    r->dsOffset = 1024;
    r->tdOffset = 1;
    r->rowHeight = 16;
    r->numRows = 20;
    r->listFlags = kListArrayValue | kListMultiple;
    ListboxResizeItems(p->heap, lb, n);
    // Taken after the resize, so that the pointer refers to the data with all n items in place.
    LBD *d = ListboxData(p->heap, lb);
    char name[32];
    for (int32 i = 0; i < n; ++i) {
      std::snprintf(name, sizeof name, "item%06d", i);
      ListboxItemAt(d, i)->name = Str(name);
    }
    // A count, then the indices 3, 13, 23 and so on; for 5,000 items that is 500 indices, the last
    // 4993.
    value = DSNewHClr(4 + 4 * (n / 10));
    *reinterpret_cast<int32 *>(*value) = n / 10;
    for (int32 i = 0; i < n / 10; ++i) reinterpret_cast<int32 *>(*value + 4)[i] = i * 10 + 3;
  }
  ~ListSetup() { ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0); }
};

void BM_Listbox(benchmark::State &s) {
  const int32 n = int32(s.range(0));
  ListSetup l(n);
  // Cleared, so its count is 0: an array that selects no items.
  UHandle none = DSNewHClr(4);
  char typed[16];
  int32 step = 0;
  for (auto _ : s) {
    ListboxSetSelection(l.p->heap, l.lb, &l.value, 0);
    // Type ahead: a fresh search for an item near the end, then page.
    std::snprintf(typed, sizeof typed, "item%06d", n - 1 - (step++ % 100));
    benchmark::DoNotOptimize(ListboxTypeAheadFind(ListboxData(l.p->heap, l.lb), 0, typed, 10));
    for (int32 k = 0; k < 10; ++k) ListboxKey(l.p->heap, l.lb, &none, 13, 0);
    ListboxKey(l.p->heap, l.lb, &none, 10, 0);
    ListboxSetSelection(l.p->heap, l.lb, &none, 0);
  }
  s.SetItemsProcessed(s.iterations() * n);
}

}  // namespace

BENCHMARK(BM_Table_Update)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Table_FullRedraw)->Unit(benchmark::kMicrosecond);
// The arguments become part of the names, as in BM_Listbox/5000, by which main looks up the times.
BENCHMARK(BM_Listbox)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  kx::SetContinueAfterFailure(true);
  // Stops at the first start-up step that fails; the memory zones come first because the later
  // setup allocates from them.
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0 || TMInit() != 0) return 1;
  InstallClassMethods();
  RegisterPanelMethods();
  RegisterListboxMethods();
  RegisterTableMethods();
  if (!kx::bench::StartHeadlessWindows()) return 1;
  const Rect bounds{20, 20, 20 + 720, 20 + 360};
  // The title is a length byte, 5, followed by its letters. The window must exist before the table
  // setup, whose constructor draws into it.
  gWindow = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x05" "table"), WNullEventProc, &bounds, 0, true, 0);
  if (!gWindow) return 1;
  // Lives on main's stack until the run returns, so the global pointer stays valid for the
  // benchmarks.
  TableSetup table;
  gTable = &table;
  // Shows the count actually reached, since the filling loop can also end at its limit on tries.
  std::printf("table: %d attribute entries\n", table.Attrs());
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios:\n");
    r.PrintRow(60, "1% new cells: DisplayVal / full redraw (goal 0.1)", "BM_Table_Update", "BM_Table_FullRedraw");
    const double *small = r.Time("BM_Listbox/5000"), *big = r.Time("BM_Listbox/50000");
    // Printed only when both times exist. If 5,000 items take 200 and 50,000 take 2,000, both give
    // 0.04 an item and the ratio is 1; quadratic growth would give 10.
    if (small && big)
      std::printf("  %-60s %6.2f\n", "listbox time per item: 50,000 / 5,000 items (goal 1, linear)",
                  (*big / 50000) / (*small / 5000));
  });
}
