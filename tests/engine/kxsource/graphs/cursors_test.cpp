// Graph cursors: the stored forms, the cursattr attributes (values out of
// range ignored field by field, snapped cursors' positions held), the
// whole list written and read back (shorter and longer), the active list,
// and snapped cursors kept on their data.
#include <gtest/gtest.h>

#include "cursorfixture.h"
#include "kxcursorpoint.h"
#include "kxpanelalloc.h"
#include "mgnumbers.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

using cursortest::CursorGraph;
using cursortest::F64;
using cursortest::H;
using cursortest::Handles;
using cursortest::I32;
using cursortest::operator+;
using datatest::Arr;
using datatest::Bytes;
using datatest::Clu;
using datatest::Num;

// A copy of a packed field (the records are not aligned).
template <class T>
T V(T v) {
  return v;
}

const Bytes kU32 = Num(kTDU32), kI32 = Num(kTDI32), kF64 = Num(kTDF64), kBool = Num(kTDBool);

TEST(GraphCursorTypes, MatchTheStoredForms) {
  EXPECT_EQ(DataSize(GraphCursorTD()), static_cast<int32>(sizeof(GraphCursorRec)));
  EXPECT_EQ(TDCount(GraphCursorTD()), 20);
  EXPECT_EQ(DataSize(GraphPrivDataTD()), static_cast<int32>(sizeof(GraphPrivData)));
  EXPECT_EQ(TDCount(GraphPrivDataTD()), 11);
  EXPECT_GT(TDSize(GraphPrivDataTD()), kGraphPrivOldTDSize);
  EXPECT_EQ(CheckTDSane(GraphPrivDataTD()), 0);
  // The compiler lays a graph's private data out the same way, the cursor
  // list with the same descriptor.
  ConstTDPtr compiled = PanelStaticDescriptor(kTDGraphAttrs);
  EXPECT_EQ(DataSize(compiled), DataSize(GraphPrivDataTD()));
  EXPECT_EQ(TDCompare(TDElem(compiled, 4), GraphCursorListTD()), 0);
}

TEST(GraphCursorTypes, StyleAndLockCodes) {
  const int32 bits[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  for (int32 s = 0; s <= 8; ++s) {
    EXPECT_EQ(CursorStyleToBits(s), bits[s]) << s;
    EXPECT_EQ(CursorStyleOf(static_cast<uInt32>(bits[s])), s) << s;
  }
  EXPECT_EQ(CursorStyleToBits(9), -1);
  EXPECT_EQ(CursorStyleToBits(-1), -1);
  EXPECT_EQ(CursorLockModeOf(0), 0);
  EXPECT_EQ(CursorLockModeOf(kCursorSnap), 1);
  EXPECT_EQ(CursorLockModeOf(kCursorSnap | kCursorLockPlot), 2);
  EXPECT_EQ(CursorLockModeOf(kCursorLockPlot), 0);
}

struct Attrs : testing::Test {
  CursorGraph g;
  Handles hs;
  void SetUp() override { g.MakeCursors(3); }
  void Set(int32 attr, const Bytes &td, double v, int32 index = 0) {
    Bytes d(8);
    ConvertNum(kNumF64, &v, TDCode(td.data()) & 0x0F, d.data());
    ASSERT_EQ(GraphCursorSetAttr(g.fp, g.graph, td.data(), d.data(), attr, index, 1, 0), 0);
  }
  double Get(int32 attr, const Bytes &td, int32 index = 0) {
    Bytes d(8);
    EXPECT_EQ(GraphCursorGetAttr(g.fp, g.graph, td.data(), d.data(), attr, index), 0);
    double v = 0;
    ConvertNum(TDCode(td.data()) & 0x0F, d.data(), kNumF64, &v);
    return v;
  }
};

TEST_F(Attrs, NumbersStoredOrIgnored) {
  struct Row {
    int32 attr;
    double before, written, read;
    uInt32 GraphCursorRec::*field;
    uInt32 stored;
  } rows[] = {
      {4, 0, 3, 3, &GraphCursorRec::flags, 4},              // style 3: horizontal tick
      {4, 3, 9, 3, nullptr, 0},                             // 9 does not map
      {4, 3, 8, 8, &GraphCursorRec::flags, 10},
      {5, 0, 0, 0, &GraphCursorRec::glyph, 0},
      {5, 0, 16, 16, &GraphCursorRec::glyph, 19},
      {5, 16, 17, 16, &GraphCursorRec::glyph, 19},          // 20 is no glyph
      {3, 0, 0x1000000, 0x1000000, &GraphCursorRec::color, 0x1000000},
      {3, 0x1000000, 0x1000001, 0x1000000, &GraphCursorRec::color, 0x1000000},
      {9, 0, 2, 2, &GraphCursorRec::plot, 2},
      {10, 0, 7, 7, &GraphCursorRec::index, 7},
  };
  for (const Row &r : rows) {
    Set(r.attr, kU32, r.written);
    EXPECT_EQ(Get(r.attr, kU32), r.read) << r.attr << " " << r.written;
    if (r.field) {
      uInt32 v;
      std::memcpy(&v, reinterpret_cast<uInt8 *>(&g.Cur(0)) + (reinterpret_cast<size_t>(&(static_cast<GraphCursorRec *>(nullptr)->*r.field))), 4);
      EXPECT_EQ(r.field == &GraphCursorRec::flags ? (v & 0xF) : v, r.stored) << r.attr << " " << r.written;
    }
  }
  // Any numeric type converts.
  Set(12, Num(kTDI16), 42);
  EXPECT_EQ(V(g.Cur(0).x), 42);
  EXPECT_EQ(Get(12, Num(kTDF32)), 42);
  // The active cursor: stored without a range check.
  Set(0, kI32, 7);
  EXPECT_EQ(g.Priv().activeCursor, 7);
  EXPECT_EQ(Get(0, kI32), 7);
}

TEST_F(Attrs, FlagsAndLockMode) {
  const uInt8 yes = 1, no = 0;
  ASSERT_EQ(GraphCursorSetAttr(g.fp, g.graph, kBool.data(), &yes, 6, 1, 1, 0), 0);
  EXPECT_TRUE(V(g.Cur(1).flags) & kCursorShowName);
  ASSERT_EQ(GraphCursorSetAttr(g.fp, g.graph, kBool.data(), &no, 7, 1, 1, 0), 0);
  EXPECT_TRUE(V(g.Cur(1).flags) & kCursorNoDrag);
  EXPECT_EQ(Get(7, kBool, 1) != 0, false);
  for (int32 mode : {2, 1, 0, 3, -1}) {
    Set(8, kI32, mode, 1);
    const int32 expect = mode < 0 || mode > 2 ? 0 : mode;
    EXPECT_EQ(Get(8, kI32, 1), expect) << mode;
    EXPECT_EQ(V(g.Cur(1).locked), expect != 0) << mode;
  }
  // Past the list nothing is written or changed.
  Set(3, kU32, 5, 3);
  Set(3, kU32, 5, -1);
  uInt32 v = 99;
  EXPECT_EQ(GraphCursorGetAttr(g.fp, g.graph, kU32.data(), &v, 3, 3), 0);
  EXPECT_EQ(v, 99u);
}

TEST_F(Attrs, SnappedCursorsKeepTheirPosition) {
  Set(12, kF64, 10);
  Set(8, kI32, 1);
  Set(12, kF64, 20);
  EXPECT_EQ(V(g.Cur(0).x), 10);
  // A negative index with no data to search keeps the index it had.
  Set(10, kI32, 3);
  Set(10, kI32, -1);
  EXPECT_EQ(V(g.Cur(0).index), 3u);
  // A free cursor's position moves its loc through the scales (y 0..100
  // over pixels 100..0) and the label with it.
  g.Cur(1).txV = 5, g.Cur(1).txH = 5;
  const Bytes pos = Clu({kF64, kF64});
  const Bytes d = F64(30) + F64(60);
  ASSERT_EQ(GraphCursorSetAttr(g.fp, g.graph, pos.data(), d.data(), 11, 1, 1, 0), 0);
  EXPECT_EQ(V(g.Cur(1).x), 30);
  EXPECT_EQ(V(g.Cur(1).y), 60);
  EXPECT_EQ(V(g.Cur(1).locH), 30);
  EXPECT_EQ(V(g.Cur(1).locV), 40);
  EXPECT_EQ(V(g.Cur(1).txH), 35);
  EXPECT_EQ(V(g.Cur(1).txV), 45);
}

// The list's element: name, colour, style, point style, show name,
// dragging allowed, lock mode, plot, index, {x, y}.
const Bytes kElem = Clu({datatest::Str(), kU32, kU32, kU32, kBool, kBool, kI32, kI32, kI32, Clu({kF64, kF64})});
const Bytes kList = Arr({-1}, kElem);

Bytes Elem(LStrHandle name, uInt32 colour, uInt32 style, uInt32 point, bool show, bool drag, int32 lock, int32 plot,
           int32 index, double x, double y) {
  const uInt8 s = show, dr = drag;
  return H(name) + cursortest::Field(&colour, 4) + cursortest::Field(&style, 4) + cursortest::Field(&point, 4) +
         cursortest::Field(&s, 1) + cursortest::Field(&dr, 1) + I32(lock) + I32(plot) + I32(index) + F64(x) + F64(y);
}

TEST_F(Attrs, AllAtOnceStoresNameAndDragging) {
  LStrHandle name = datatest::NewStr("Peak");
  hs.Keep(reinterpret_cast<UHandle>(name));
  const Bytes d = Elem(name, 0xFF0000, 2, 0, true, false, 0, 0, 0, 5, 6);
  ASSERT_EQ(GraphCursorSetAttr(g.fp, g.graph, kElem.data(), d.data(), 1, 2, 1, 0), 0);
  EXPECT_EQ(datatest::StrOf(reinterpret_cast<LStrHandle>(V(g.Cur(2).name))), "Peak");
  EXPECT_TRUE(V(g.Cur(2).flags) & kCursorNoDrag);
  EXPECT_EQ(V(g.Cur(2).color), 0xFF0000u);
  EXPECT_EQ(V(g.Cur(2).x), 5);
  // Read back whole, the name into a handle of its own.
  Bytes out(kElem.size() > 0 ? static_cast<size_t>(DataSize(kElem.data())) : 0);
  ASSERT_EQ(GraphCursorGetAttr(g.fp, g.graph, kElem.data(), out.data(), 1, 2), 0);
  UHandle got;
  std::memcpy(&got, out.data(), 4);
  hs.Keep(got);
  EXPECT_EQ(datatest::StrOf(reinterpret_cast<LStrHandle>(got)), "Peak");
  EXPECT_EQ(out.size(), d.size());
  EXPECT_EQ(std::memcmp(out.data() + 4, d.data() + 4, d.size() - 4), 0);
  // A wrong shape is refused without a change.
  const Bytes bad = Clu({kU32, kU32});
  ASSERT_EQ(GraphCursorSetAttr(g.fp, g.graph, bad.data(), d.data(), 1, 2, 1, 0), 0);
  EXPECT_EQ(V(g.Cur(2).color), 0xFF0000u);
}

TEST_F(Attrs, ListRoundTripShorterAndLonger) {
  LStrHandle a = datatest::NewStr("A"), b = datatest::NewStr("B");
  hs.Keep(reinterpret_cast<UHandle>(a)), hs.Keep(reinterpret_cast<UHandle>(b));
  for (int32 n : {4, 1, 0, 2}) {
    std::vector<Bytes> elems;
    for (int32 i = 0; i < n; ++i)
      elems.push_back(Elem(i % 2 ? b : a, 0x10 * i, 4, 5, i % 2, true, 0, 0, 0, 10 + i, 20 + i));
    UHandle src = hs.Clusters(elems);
    const int32 old = g.Count();
    ASSERT_EQ(GraphCursorSetAttr(g.fp, g.graph, kList.data(), &src, 14, -1, 1, 0), 0);
    ASSERT_EQ(g.Count(), n);
    // Without a cursor display new cursors are completed at once: loc
    // from their values, the label 20 pixels above.
    for (int32 i = old; i < n; ++i) {
      EXPECT_FALSE(g.Cur(i).flags & kCursorNew) << n << " " << i;
      EXPECT_EQ(V(g.Cur(i).locH), 10 + i) << n << " " << i;
      EXPECT_EQ(V(g.Cur(i).txV), V(g.Cur(i).locV) - 20) << n << " " << i;
      EXPECT_EQ(V(g.Cur(i).mode), 32u);
    }
    UHandle back = nullptr;
    ASSERT_EQ(ReadCursors(g.fp, g.graph, kList.data(), &back), 0);
    hs.Keep(back);
    int32 count;
    std::memcpy(&count, *back, 4);
    ASSERT_EQ(count, n);
    const int32 es = DataSize(kElem.data());
    for (int32 i = 0; i < n; ++i) {
      const uInt8 *e = *back + 4 + i * es;
      EXPECT_EQ(std::memcmp(e + 4, elems[i].data() + 4, elems[i].size() - 4), 0) << n << " " << i;
      UHandle nm;
      std::memcpy(&nm, e, 4);
      EXPECT_EQ(datatest::StrOf(reinterpret_cast<LStrHandle>(nm)), i % 2 ? "B" : "A");
    }
    // ReadCursors reused the names of the previous read: free the array's names.
    for (int32 i = 0; i < n; ++i) {
      UHandle nm;
      std::memcpy(&nm, *back + 4 + i * es, 4);
      if (nm) DSDisposeHandle(nm);
    }
  }
}

TEST_F(Attrs, ActiveCursorsSetExactly) {
  g.Cur(0).active = 1, g.Cur(2).active = 1;
  UHandle ids = hs.Ints({5, 1, 1, -2});
  const Bytes td = Arr({-1}, kI32);
  ASSERT_EQ(GraphCursorSetAttr(g.fp, g.graph, td.data(), &ids, 15, 0, 1, 0), 0);
  EXPECT_EQ(V(g.Cur(0).active), 0);
  EXPECT_EQ(V(g.Cur(1).active), 1);
  EXPECT_EQ(V(g.Cur(2).active), 0);
  UHandle back = nullptr;
  ASSERT_EQ(GraphCursorGetAttr(g.fp, g.graph, td.data(), &back, 15, 0), 0);
  hs.Keep(back);
  int32 n, first;
  std::memcpy(&n, *back, 4);
  std::memcpy(&first, *back + 4, 4);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(first, 1);
}

TEST_F(Attrs, EmptyListAndClearing) {
  UHandle back = nullptr;
  ASSERT_EQ(ClearGraphCursors(g.fp, g.graph), 0);
  EXPECT_EQ(g.Count(), 0);
  ASSERT_EQ(ReadCursors(g.fp, g.graph, kList.data(), &back), 0);
  hs.Keep(back);
  int32 n = -1;
  std::memcpy(&n, *back, 4);
  EXPECT_EQ(n, 0);
  // The active cursor and the list do not depend on the index.
  g.Priv().activeCursor = 4;
  EXPECT_EQ(Get(0, kI32, 4), 4);
}

TEST(GraphCursorsFollow, SnappedCursorsStayOnTheirData) {
  CursorGraph g;
  Handles hs;
  g.MakeCursors(2);
  UHandle ten = hs.Vector({0, 10, 20, 30, 40, 50, 60, 70, 80, 90});
  const Bytes td = Arr({-1}, Num(kTDF64));
  g.Cur(0).flags = kCursorSnap, g.Cur(0).index = 4;
  g.Cur(1).x = 50, g.Cur(1).y = 25;
  ASSERT_EQ(GraphCursorsResnap(g.fp, g.graph, td.data(), &ten, 0), 0);
  EXPECT_EQ(V(g.Cur(0).x), 4);
  EXPECT_EQ(V(g.Cur(0).y), 40);
  EXPECT_EQ(V(g.Cur(0).locH), 4);
  EXPECT_EQ(V(g.Cur(0).locV), 60);
  EXPECT_EQ(V(g.Cur(1).locH), 50);
  EXPECT_EQ(V(g.Cur(1).locV), 75);
  // Fewer points: the index past the end starts a search from the pixel.
  UHandle three = hs.Vector({5, 6, 7});
  ASSERT_EQ(GraphCursorsResnap(g.fp, g.graph, td.data(), &three, 0), 0);
  EXPECT_EQ(V(g.Cur(0).index), 2u);
  EXPECT_EQ(V(g.Cur(0).y), 7);
  // The scales move: free cursors follow their values.
  g.SetX(0, 198, 0, 99);
  ASSERT_EQ(GraphCursorsFollowMove(g.fp, g.graph), 0);
  EXPECT_EQ(V(g.Cur(1).locH), 25);
}

}  // namespace
