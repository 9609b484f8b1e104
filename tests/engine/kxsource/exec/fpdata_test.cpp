// Front-panel data pointers, chart history and transfer word order.
#include "kxfpdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxobjslots.h"
#include "kxarrays.h"
#include "kxdataspace.h"
#include "kxfpexec.h"
#include "kxneighbours.h"
#include "kxrunctl.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "panelbuild.h"

namespace {

// The four subsystems come up in this order once before the tests run. Each ASSERT ends SetUp at
// the first step that returns non-zero, so no later step runs on a failed one.
class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(TMInit(), 0);
  }
};
// Registration happens during static initialisation, before the tests run. The framework takes
// ownership of the Env, so gEnv must never be deleted.
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

using paneltest::VI;

// A data space block attached to a VI's panel heap, so that offsets of the
// panel's objects resolve into it.
struct PanelDS {
  // Backing store of the data space, header included. It must outlive the attachment to the panel
  // heap, so users detach with a null heap before this struct is destroyed.
  std::vector<int32> block;
  // With the default of 64 words the zeroed payload is 256 bytes past the header. An offset used
  // in a test has to end below kDataSpaceHeaderSize + 256.
  explicit PanelDS(OHeap fp, int32 words = 64) : block(size_t(kDataSpaceHeaderSize / 4 + words), 0) {
    ds()->verifier = kDataSpaceTag;
    ExecAttachFPHeap(ds(), fp, 1);
  }
  DataSpace *ds() { return reinterpret_cast<DataSpace *>(block.data()); }
  // Offsets count from the start of the DataSpace, not from the end of its header, and are not
  // range checked.
  UPtr at(int32 offset) { return reinterpret_cast<UPtr>(ds()) + offset; }
};

// An array handle of int32 elements with the given sizes, elements 0, 1, 2...
UHandle IntArray(std::vector<int32> sizes) {
  // The block is one int32 per dimension followed by the elements, so {4, 5} gives 8 bytes of
  // sizes and 20 elements. An element's value equals its flat row-major index, which lets a test
  // tell from the value which cell was reached. The caller disposes of the handle.
  const int32 n = int32(sizes.size());
  int32 count = 1;
  for (int32 s : sizes) count *= s;
  UHandle h = DSNewHClr(4 * n + 4 * count);
  for (int32 i = 0; i < n; ++i) ArrDims(h)[i] = sizes[size_t(i)];
  for (int32 i = 0; i < count; ++i) reinterpret_cast<int32 *>(*h + 4 * n)[i] = i;
  return h;
}

// The hooks are global and outlast a test, so each test sets the state it needs first. With `on`,
// a backup succeeds without saving anything, which is enough for paths that ask for one before
// changing data.
void SetUndoHooks(bool on) {
  ObjDataNeighbours &h = ObjDataHooks();
  h.undoGetBackup = nullptr;
  h.undoGetLiveObj = nullptr;
  h.undoBackupData = nullptr;
  if (on) h.undoBackupData = [](OHeap, int32) -> MgErr { return mgNoErr; };
}

// ---- DSOfstToPtr ----

TEST(FPDataPtr, OffsetZeroIsNoDatumEvenWithADataSpace) {
  VI v;
  PanelDS d(v.fp);
  EXPECT_EQ(DSOfstToPtr(v.fp, 0), nullptr);
  EXPECT_EQ(DSOfstToPtr(v.fp, 600), d.at(600));
  // A diagram heap shows its panel's data space.
  EXPECT_EQ(DSOfstToPtr(v.bd, 600), d.at(600));
  // The heap must let go of the data space before `d` and its vector go out of scope.
  ExecAttachFPHeap(d.ds(), nullptr, 0);
}

// ---- Array controls ----

struct ArrayCtl {
  VI &v;
  PanelDS d;
  int32 ctl;
  UHandle indexes;
  // Sets up the datum at offset 600 as the index handle and the fill element at 612. The index
  // handle holds a count and then one current index per dimension. `first` and `second` are the
  // visible cell offsets added to those indexes.
  ArrayCtl(VI &vi, TypeID type, std::vector<int32> current, int16 first, int16 second, int32 fill)
      : v(vi), d(vi.fp) {
    ctl = VI::New(v.fp, "Array");
    kx::ObjRec<DataDisplayObjectRec>(v.fp, ctl)->typeDesc = type;
    kx::OHeapWord(v.fp, ctl + kArrayDsOffset) = 600;
    auto *orc = reinterpret_cast<int16 *>(*v.fp + ctl + kArrayORC);
    orc[0] = first;
    orc[1] = second;
    indexes = DSNewHClr(4 + 4 * int32(current.size()));
    reinterpret_cast<int32 *>(*indexes)[0] = int32(current.size());
    for (size_t i = 0; i < current.size(); ++i) reinterpret_cast<int32 *>(*indexes)[1 + i] = current[i];
    *reinterpret_cast<UHandle *>(d.at(600)) = indexes;
    *reinterpret_cast<int32 *>(d.at(612)) = fill;
  }
  // The body runs before the member `d` is destroyed, so the data space is still valid while it is
  // detached. That also leaves the same VI free for the next ArrayCtl.
  ~ArrayCtl() {
    DSDisposeHandle(indexes);
    ExecAttachFPHeap(d.ds(), nullptr, 0);
  }
  // A null pointer becomes -1, which cannot be confused with a cell because IntArray's elements
  // start at 0 and fills here are not negative.
  int32 Elt(UHandle a, int32 grow) {
    UPtr p = DDOArrayEltPtr(v.fp, ctl, a, grow);
    return p ? *reinterpret_cast<int32 *>(p) : -1;
  }
};

// The cell is the current index plus the visible offset in each dimension. For the vector, 3 + 2 =
// 5 is in range, 9 + 1 = 10 is one past the end and -3 + 2 = -1 is below it. For the 4 x 5 matrix,
// row 1 + 1 and column 2 + 1 give 2 * 5 + 3 = 13.
TEST(FPDataPtr, ArrayCellFromIndexAndVisibleOffsets) {
  VI v;
  SetUndoHooks(false);
  TypeID vec = v.Type("[1]i32"), mat = v.Type("[2]i32");
  UHandle a = IntArray({10});
  UHandle m = IntArray({4, 5});
  struct Case {
    TypeID type;
    std::vector<int32> current;
    int16 first, second;
    UHandle array;
    int32 want;  // element value, -1 none
  } cases[] = {
      {vec, {3}, 0, 2, a, 5},   // a vector takes the second offset when the first is 0
      {vec, {3}, 1, 2, a, 4},   // ... and the first otherwise
      {vec, {9}, 0, 1, a, -1},  // past the end
      {vec, {-3}, 0, 2, a, -1}, // negative index
      {mat, {1, 2}, 1, 1, m, 13},  // row 2, column 3 of 4 x 5
      {mat, {3, 0}, 1, 0, m, -1},  // row 4 of 4
  };
  for (const Case &c : cases) {
    ArrayCtl ctl(v, c.type, c.current, c.first, c.second, 0);
    EXPECT_EQ(ctl.Elt(c.array, 0), c.want) << c.current[0] << " " << c.first << " " << c.second;
  }
  DSDisposeHandle(a);
  DSDisposeHandle(m);
}

TEST(FPDataPtr, ArrayGrowsOnlyWithTheFlagAndAVariableDimension) {
  VI v;
  SetUndoHooks(true);
  // A fixed-size vector of 5 int32.
  uInt8 fixed5[] = {14, 0, kTDArray, 0, 1, 0, 5, 0, 0, 0, 4, 0, kTDI32, 0};
  // The descriptor is 14 bytes long, as its first word says, and its dimension field holds 5 where
  // a variable dimension would carry no fixed size.
  TypeID fixedType = TMAddTypeDesc(v.fp, fixed5);
  UHandle a = IntArray({5});
  {
    // Index 7 lies outside the 5 elements. Without the grow flag the lookup must leave both the
    // array and the data-changed flag alone; with it the array grows to 8, just enough to hold
    // index 7.
    ArrayCtl ctl(v, v.Type("[1]i32"), {7}, 0, 0, 77);
    EXPECT_EQ(ctl.Elt(a, 0), -1);
    EXPECT_EQ(ArrDims(a)[0], 5);
    EXPECT_EQ(kx::PartHdr(v.fp, ctl.ctl)->flags & kObjFlagDataChanged, 0);
    EXPECT_EQ(ctl.Elt(a, 1), 77);
    ASSERT_EQ(ArrDims(a)[0], 8);
    // Taken after the growth, because resizing a handle can move its block. Elements 0 to 4 must
    // survive, and 5 to 7 take the fill value from the datum.
    const int32 *e = reinterpret_cast<int32 *>(*a + 4);
    EXPECT_EQ(e[4], 4);
    for (int32 i = 5; i < 8; ++i) EXPECT_EQ(e[i], 77) << i;
    EXPECT_NE(kx::PartHdr(v.fp, ctl.ctl)->flags & kObjFlagDataChanged, 0);
  }
  {
    // The array has 8 elements by now, so index 20 is out of range and only growth could reach it;
    // the fixed dimension rules that out even with the flag set.
    ArrayCtl ctl(v, fixedType, {20}, 0, 0, 77);
    EXPECT_EQ(ctl.Elt(a, 1), -1);
  }
  // A backup that runs out of memory stops the growth.
  ObjDataHooks().undoBackupData = [](OHeap, int32) -> MgErr { return mFullErr; };
  {
    ArrayCtl ctl(v, v.Type("[1]i32"), {20}, 0, 0, 1);
    EXPECT_EQ(ctl.Elt(a, 1), -1);
    // The size is still 8, which shows that the backup is asked for before the array is touched.
    EXPECT_EQ(ArrDims(a)[0], 8);
  }
  SetUndoHooks(false);
  DSDisposeHandle(a);
}

// ---- Cluster controls ----

TEST(FPDataPtr, ClusterElementByItsPlaceInTheList) {
  VI v;
  SetUndoHooks(false);
  int32 cl = VI::New(v.fp, "Cluster");
  kx::ObjRec<DataDisplayObjectRec>(v.fp, cl)->typeDesc = v.Type("{i32,f64,i32}");
  int32 e[3];
  for (int32 &x : e) x = VI::New(v.fp, "Numeric");
  int32 list = NewOHeapObj(v.fp, 8, 7);
  kx::OHeapWord(v.fp, list) = 0;
  // ObjListInsert gets the address of `list` and may change it, so the cluster's list field is
  // written only after the last insert.
  for (int32 i = 0; i < 3; ++i) ASSERT_EQ(ObjListInsert(v.fp, &list, e[i], i), 0);
  kx::OHeapWord(v.fp, cl + kClusterDdoList) = list;
  alignas(8) uInt8 datum[24] = {};
  ConstTDPtr td = nullptr;
  UPtr p = ClusterElemDataPtr(v.fp, cl, e[2], datum, &td);
  ASSERT_NE(p, nullptr);
  // Elements are packed without padding: 4 bytes of i32 and 8 of f64 put the third at offset 12,
  // although the buffer itself is aligned to 8.
  EXPECT_EQ(p - datum, 12);
  EXPECT_EQ(TDCode(td), kTDI32);
  // A missing datum gives null even for a listed element, and an object that is not in the list,
  // here the cluster itself, gives null even with a datum.
  EXPECT_EQ(ClusterElemDataPtr(v.fp, cl, e[0], nullptr, nullptr), nullptr);
  EXPECT_EQ(ClusterElemDataPtr(v.fp, cl, cl, datum, nullptr), nullptr);
  // A backup copy stands for its live element.
  static int32 live;
  // The hook lambda captures nothing, so the id reaches it through a static. It is assigned
  // separately because a static's initialiser runs only once, even if the test is repeated.
  live = e[1];
  ObjDataHooks().undoGetLiveObj = [](OHeap, int32) { return live; };
  // 12345 is not in the list; the hook maps it to e[1], whose f64 starts right after the first
  // i32.
  EXPECT_EQ(ClusterElemDataPtr(v.fp, cl, 12345, datum, nullptr), datum + 4);
  SetUndoHooks(false);
}

// ---- Chart history ----

struct History {
  StripChartHistory h{};
  // A buffer for one plot has a header of just the capacity; with more plots a second word holds
  // the plot count. The counters start at zero.
  History(int32 capacity, int32 plots = 1) {
    const int32 header = plots > 1 ? 8 : 4;
    h.buffer = DSNewHClr(header + capacity * plots * 4);
    reinterpret_cast<int32 *>(*h.buffer)[0] = capacity;
    if (plots > 1) reinterpret_cast<int32 *>(*h.buffer)[1] = plots;
  }
  ~History() { DSDisposeHandle(h.buffer); }
  // Returns the raw slots in storage order, not in order of age. Capacity and plot count are read
  // from the buffer on each call, since an append may have changed its layout; pass 8 for a
  // multi-plot buffer.
  std::vector<int32> Slots(int32 header = 4) {
    int32 c = reinterpret_cast<int32 *>(*h.buffer)[0];
    int32 *p = reinterpret_cast<int32 *>(*h.buffer + header);
    return std::vector<int32>(p, p + c * (header == 8 ? reinterpret_cast<int32 *>(*h.buffer)[1] : 1));
  }
};

TEST(ChartHistory, RingOfFourFedOneByOneThenThree) {
  History r(4);
  for (int32 v : {1, 2, 3}) ASSERT_EQ(ChartHistoryAppend(4, 4, &v, 1, &r.h), 0);
  const int32 more[] = {4, 5, 6};
  ASSERT_EQ(ChartHistoryAppend(4, 4, more, 3, &r.h), 0);
  // 4 fills slot 3, then 5 and 6 wrap round and overwrite 1 and 2 in slots 0 and 1. `next` is
  // therefore slot 2, where the oldest point, 3, sits.
  EXPECT_EQ(r.Slots(), (std::vector<int32>{5, 6, 3, 4}));
  EXPECT_EQ(r.h.total, 6);
  EXPECT_EQ(r.h.held, 4);
  EXPECT_EQ(r.h.next, 2);
}

TEST(ChartHistory, MorePointsThanTheCapacityKeepTheNewest) {
  History r(4);
  int32 ten[10];
  for (int32 i = 0; i < 10; ++i) ten[i] = 100 + i;
  ASSERT_EQ(ChartHistoryAppend(4, 4, ten, 10, &r.h), 0);
  EXPECT_EQ(r.h.total, 10);
  EXPECT_EQ(r.h.held, 4);
  // Point i lands in slot i % 4 even when it is overwritten in the same call: 108 goes to slot 0,
  // 109 to slot 1, and `next` is 10 % 4 = 2. `total` counts the dropped points too, while `held`
  // stops at the capacity.
  EXPECT_EQ(r.h.next, 2);
  EXPECT_EQ(r.Slots(), (std::vector<int32>{108, 109, 106, 107}));
}

TEST(ChartHistory, CapacityZeroHoldsNoPoint) {
  History r(0);
  int32 v = 7;
  // An append to an empty ring succeeds and leaves even `total` at 0, and no slot index may be
  // reduced modulo the zero capacity.
  EXPECT_EQ(ChartHistoryAppend(4, 4, &v, 1, &r.h), 0);
  EXPECT_EQ(r.h.total, 0);
  EXPECT_EQ(r.h.held, 0);
  EXPECT_EQ(r.h.next, 0);
}

TEST(ChartHistory, TwoDimensionalRowsOrColumnsAsPoints) {
  // Input 2 rows x 3 columns: 1 2 3 / 4 5 6.
  UHandle in = IntArray({2, 3});
  for (int32 i = 0; i < 6; ++i) reinterpret_cast<int32 *>(*in + 8)[i] = i + 1;
  {
    // Every row a point of three plots; the plot count changes from 1.
    History r(2);
    ASSERT_EQ(ChartHistoryAppend2D(4, 8, nullptr, 0, in, &r.h, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<int32 *>(*r.h.buffer)[1], 3);
    EXPECT_EQ(r.Slots(8), (std::vector<int32>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.h.total, 2);
    // Two points exactly fill the ring of 2, so `next` has wrapped to 0.
    EXPECT_EQ(r.h.next, 0);
  }
  {
    // Every row a plot: three points of two plots in a ring of 2.
    History r(2, 2);
    uInt8 options[24] = {};
    // This option makes the columns the points: (1,4), (2,5), (3,6). The third wraps onto slot 0,
    // which leaves 3 6 2 5.
    options[20] = 1;
    ASSERT_EQ(ChartHistoryAppend2D(4, 8, nullptr, 0, in, &r.h, options), 0);
    EXPECT_EQ(r.Slots(8), (std::vector<int32>{3, 6, 2, 5}));
    EXPECT_EQ(r.h.total, 3);
    EXPECT_EQ(r.h.held, 2);
    EXPECT_EQ(r.h.next, 1);
  }
  DSDisposeHandle(in);
}

TEST(ChartHistory, ResetEmptiesTheRingAndResetsTheXScale) {
  VI v;
  SetUndoHooks(false);
  PanelDS d(v.fp);
  int32 chart = VI::New(v.fp, "Graph/Chart");
  int32 scale = VI::New(v.fp, "Scale");
  int32 plots = VI::New(v.fp, "Cosmetic");
  VI::AddPart(v.fp, chart, scale, kPartChartXScale);
  VI::AddPart(v.fp, chart, plots, kPartChartPlots);
  // The x scale's minimum and maximum at data offset 640.
  const float64 range[2] = {10.0, 2.5};
  std::memcpy(d.at(640), range, sizeof range);
  static float field;
  static std::vector<std::string> steps;
  // Starts non-zero so that the reset to 0 can be seen, and is set here because the static keeps
  // its value between runs.
  field = 3.0f;
  steps.clear();
  ObjDataNeighbours &h = ObjDataHooks();
  h.chartResetField = [](OHeap, int32) { return &field; };
  h.scaleDSOffset = [](OHeap, int32) { return int32(640); };
  h.scaleRecalcBounds = [](OHeap, int32) -> MgErr {
    steps.push_back("bounds");
    return mgNoErr;
  };
  h.scaleSetRange = [](OHeap, int32, float64 lo, float64 hi) -> MgErr {
    steps.push_back("range " + std::to_string(lo) + " " + std::to_string(hi));
    return mgNoErr;
  };
  static int32 invalidated;
  invalidated = 0;
  FPExecHooks().invalControl = [](OHeap, int32 part) { invalidated = part; };
  History r(4);
  const int32 pts[] = {1, 2, 3};
  ASSERT_EQ(ChartHistoryAppend(4, 4, pts, 3, &r.h), 0);
  // Two plots per slot now: the buffer takes a header of two words.
  ASSERT_EQ(ChartHistoryReset(v.fp, chart, &r.h, 4, 8, 2), 0);
  // The capacity of 4 is kept while the plot count rises to 2: 8 bytes of header plus 2 * 4 values
  // of 4 bytes, 40 in all.
  EXPECT_EQ(DSGetHandleSize(r.h.buffer), 8 + 2 * 4 * 4);
  EXPECT_EQ(reinterpret_cast<int32 *>(*r.h.buffer)[1], 2);
  EXPECT_EQ(r.h.total, 0);
  EXPECT_EQ(r.h.held, 0);
  EXPECT_EQ(r.h.next, 0);
  EXPECT_EQ(field, 0.0f);
  EXPECT_NE(kx::PartHdr(v.fp, chart)->flags & kChartFlagHistoryReset, 0);
  // The scale keeps its span but starts at 0: from 10.0 and 2.5 the span is 7.5. The recorded list
  // also fixes the order, bounds before range.
  EXPECT_EQ(steps, (std::vector<std::string>{"bounds", "range 0.000000 7.500000"}));
  // The part to redraw is the plot area, not the whole chart.
  EXPECT_EQ(invalidated, plots);
  // An error of a scale step is the result.
  h.scaleSetRange = [](OHeap, int32, float64, float64) -> MgErr { return mgArgErr; };
  EXPECT_EQ(ChartHistoryReset(v.fp, chart, &r.h, 4, 8, 2), mgArgErr);
  h.chartResetField = nullptr;
  h.scaleDSOffset = nullptr;
  h.scaleRecalcBounds = nullptr;
  h.scaleSetRange = nullptr;
  FPExecHooks().invalControl = nullptr;
  ExecAttachFPHeap(d.ds(), nullptr, 0);
}

// ---- Graphs ----

struct Chart {
  VI &v;
  PanelDS d;
  int32 graph;
  StripChartHistory *hist;
  // The history at 600: as the panel's data allocation lays a chart out
  // (its own datum elsewhere, the history at its histDSOffset), or, with
  // `apart` false, as a chart without a histDSOffset keeps it.
  Chart(VI &vi, const char *type, bool apart = true) : v(vi), d(vi.fp) {
    graph = VI::New(v.fp, "Graph/Chart");
    kx::ObjRec<DataDisplayObjectRec>(v.fp, graph)->typeDesc = v.Type(type);
    kx::OHeapWord(v.fp, graph + kGraphDsOffset) = apart ? 560 : 600;
    kx::ObjRec<GraphRec>(v.fp, graph)->histDSOffset = apart ? 600 : 0;
    // The pattern fills the 40 bytes from 560 up to the history at 600, so code that takes the
    // graph's own datum for the history reads garbage instead of zeros.
    if (apart) std::memset(d.at(560), 0x5A, 40);
    // The history lives inside the block of `d`, which starts zeroed, so it begins with no buffer
    // and no points.
    hist = reinterpret_cast<StripChartHistory *>(d.at(600));
    ObjEditHooks().graphKind = [](OHeap, int32) { return int32(101); };
  }
  ~Chart() {
    ObjEditHooks().graphKind = nullptr;
    // A test that never sets a buffer leaves it null. The buffer must be freed here, while `d`
    // still holds the history that points to it.
    if (hist->buffer) DSDisposeHandle(hist->buffer);
    ExecAttachFPHeap(d.ds(), nullptr, 0);
  }
};

TEST(GraphPartData, NewestPointOfTheHistory) {
  for (bool apart : {true, false}) {
  SCOPED_TRACE(apart ? "history at histDSOffset" : "history at dsOffset");
  VI v;
  SetUndoHooks(false);
  Chart c(v, "[1]i32", apart);
  c.hist->buffer = DSNewHClr(4 + 4 * 4);
  reinterpret_cast<int32 *>(*c.hist->buffer)[0] = 4;
  // No point yet: nothing to show.
  EXPECT_EQ(GraphPartDataPtr(v.fp, c.graph, nullptr, 0), nullptr);
  const int32 pts[] = {10, 20, 30, 40, 50};
  ASSERT_EQ(ChartHistoryAppend(4, 4, pts, 5, c.hist), 0);
  UPtr p = GraphPartDataPtr(v.fp, c.graph, nullptr, 0);
  ASSERT_NE(p, nullptr);
  // The fifth point wraps onto slot 0 of the ring of 4, so the newest is the slot just before
  // `next`, not the last one in the buffer.
  EXPECT_EQ(*reinterpret_cast<int32 *>(p), 50);
  // A capacity of 0 holds no point.
  reinterpret_cast<int32 *>(*c.hist->buffer)[0] = 0;
  // `total` is left non-zero so that the capacity alone must lead to the null result.
  c.hist->total = 3;
  EXPECT_EQ(GraphPartDataPtr(v.fp, c.graph, nullptr, 0), nullptr);
  }
}

TEST(GraphPartData, ClusterPartBeyondItsElementsIsClamped) {
  VI v;
  SetUndoHooks(false);
  kx::ClearRaisedFailures();
  kx::SetDebugging(true);
  Chart c(v, "{f64,f64,f64}");
  alignas(8) float64 datum[3] = {1.5, 2.5, 3.5};
  UPtr p = GraphPartDataPtr(v.fp, c.graph, reinterpret_cast<UPtr>(datum), 5);
  // Part 5 of a three-element cluster falls back to the last element, index 2, and a message is
  // raised along with it.
  EXPECT_EQ(p, reinterpret_cast<UPtr>(&datum[2]));
  bool printed = false;
  for (const auto &f : kx::RaisedFailures())
    printed |= f.text.find("Graph: digdisp partorder exceeds # of clust elements") != std::string::npos;
  EXPECT_TRUE(printed);
  kx::SetDebugging(false);
  // Kinds 104 to 106 are no graph kinds.
  ObjEditHooks().graphKind = [](OHeap, int32) { return int32(105); };
  // The assert count is cumulative, so the test compares against its value just before the call
  // and expects exactly one more.
  const int before = paneltest::Asserts();
  EXPECT_EQ(GraphPartDataPtr(v.fp, c.graph, reinterpret_cast<UPtr>(datum), 0), nullptr);
  EXPECT_EQ(paneltest::Asserts(), before + 1);
}

// ---- Transfer word order ----

TEST(TransferOrder, RoundTripsAndPutsTheHighHalfFirst) {
  std::vector<tdtest::Bytes> tds = {tdtest::TD("i32"), tdtest::TD("{i32,[1]f64,s,{b,u16}}"), tdtest::TD("[2]{p,x}")};
  // A fixed-size vector of 5 int32: the size field 5 travels as 0x0000 0x0005.
  tds.push_back({14, 0, kTDArray, 0, 1, 0, 5, 0, 0, 0, 4, 0, kTDI32, 0});
  for (const tdtest::Bytes &td : tds) {
    // The swap works in place, so each direction gets its own copy and `td` stays as the
    // reference.
    tdtest::Bytes b = td;
    TDSwapForTransfer(b.data(), 1);
    // The leading size word reads the same in transfer order, so a receiver can learn the total
    // length before converting anything.
    EXPECT_EQ(kx::TDGet16(b.data()), int32(td.size()));
    tdtest::Bytes back = b;
    TDSwapForTransfer(back.data(), 0);
    EXPECT_EQ(back, td);
    tdtest::Bytes checked = b;
    EXPECT_EQ(TDSwapForTransferChecked(checked.data(), int32(checked.size()), 0, 0), mgNoErr);
    EXPECT_EQ(checked, td);
  }
  tdtest::Bytes b = tds.back();
  TDSwapForTransfer(b.data(), 1);
  // Only the two halves of the 32-bit size change places: 5 0 0 0 becomes 0 0 5 0. The bytes
  // within each half keep their order.
  EXPECT_EQ(b, (tdtest::Bytes{14, 0, kTDArray, 0, 1, 0, 0, 0, 5, 0, 4, 0, kTDI32, 0}));
}

TEST(TransferOrder, ReceivedDescriptorsMustFitTheirBytes) {
  tdtest::Bytes good = tdtest::TD("{i32,[1]f64}");
  TDSwapForTransfer(good.data(), 1);
  struct Case {
    const char *what;
    tdtest::Bytes bytes;
    int32 available;
  };
  // `cut` keeps all its bytes; the cases that use it are short only through the `available` count
  // they pass.
  tdtest::Bytes longTotal = good, longNested = good, cut = good;
  kx::TDPut16(longTotal.data(), int32(good.size()) + 8);
  // The array's size word is at 10: 6 bytes of cluster size, code and element count, then 4 for
  // the i32. The outer total remains correct, so only a check of nested sizes finds this one.
  kx::TDPut16(longNested.data() + 10, 40);  // the array's size word, past its cluster
  std::vector<Case> cases = {
      {"total past the bytes", longTotal, int32(good.size())},
      {"nested size past its parent", longNested, int32(good.size())},
      {"fewer bytes than the total", cut, int32(good.size()) - 2},
      {"too short for a size word", cut, 2},
  };
  for (Case &c : cases) {
    tdtest::Bytes before = c.bytes;
    EXPECT_EQ(TDSwapForTransferChecked(c.bytes.data(), c.available, 0, 0), mgArgErr) << c.what;
    // Rejected input must come back unchanged, so the whole descriptor has to be checked before
    // the first word is swapped.
    EXPECT_EQ(c.bytes, before) << c.what;
  }
}

}  // namespace
