// Links of diagram nodes, the tracking pair, cursor and image tables, drag
// timing under the test clock, reordering selected list entries, resize
// minimums, array element display and the geometry helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bigendian.h"
#include "clock.h"
#include "failurelog.h"
#include "font.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxvirecord.h"
#include "mgdate.h"
#include "mgfont.h"
#include "wevent.h"
#include "mgthread.h"

#include <atomic>
#include <thread>
#include "panelbuild.h"
#include "partfakes.h"

using paneltest::VI;

namespace {

// Builds small object heaps by hand, calls the query, tracking, layout or path routine under test,
// and reads the outcome back from heap words, part headers, hook logs and the count of raised
// assertions. Hooks and the logs they write to are shared by the whole process, so the fixture
// installs fakes before a test and takes them out afterwards; a second fixture lays a selectable
// list over the first. Hook lambdas capture nothing, so those that must report something do it
// through static variables. Assertion counts add up over a whole test, so a check also covers the
// calls before it. The environment is registered by this initialiser because gtest must know it
// before the tests run.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

class ObjQuery : public testing::Test {
 protected:
  void SetUp() override {
    kx::ClearRaisedFailures();
    partfake::Install();
  }
  // The members are destroyed only after this returns, so vi_ goes away with the fakes already
  // removed.
  void TearDown() override {
    partfake::Remove();
    // Assigning an empty struct resets all the query hooks together, so a test may set any of them
    // without undoing it.
    ObjQueryHooks() = ObjQueryNeighbours{};
  }
  // Constructed anew for each test, before SetUp runs.
  VI vi_;
};

// A link and an unresolved reference exclude each other: setting one must make the other's getter
// answer null and must flip the class's flag bit in the object's first word. The type definition
// uses a different bit from the other three classes. The two handles are plain numbers that only
// have to differ.
TEST_F(ObjQuery, LinkWordsAndTheirUnresolvedFlags) {
  OHeap h = vi_.bd;
  UHandle vi = reinterpret_cast<UHandle>(0x1234), ref = reinterpret_cast<UHandle>(0x5678);
  struct Row {
    int32 cls, flag;
  } rows[] = {{kClassSubVI, 0x8000000},
              {kClassGlobalVariable, 0x8000000},
              {kClassConfigurationNode, 0x8000000},
              {kClassTypeDefinition, 0x100000}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.cls);
    int32 n = VI::NewOf(h, r.cls);
    ObjSetUnresolvedRef(h, n, ref);
    EXPECT_EQ(kx::OHeapWord(h, n) & r.flag, r.flag);
    EXPECT_EQ(ObjGetLinkedVI(h, n), nullptr);
    EXPECT_EQ(ObjGetUnresolvedRef(h, n), ref);
    // Offsets are in bytes, so 48 / 4 = 12 words lie before this one.
    EXPECT_EQ(kx::OHeapWord(h, n + 48), 0x5678);  // the thirteenth word
    ObjSetLinkedVI(h, n, vi);
    EXPECT_EQ(kx::OHeapWord(h, n) & r.flag, 0);
    EXPECT_EQ(ObjGetLinkedVI(h, n), vi);
    EXPECT_EQ(ObjGetUnresolvedRef(h, n), nullptr);
  }
  // The hierarchy node keeps its link at byte 8 instead of 48, which is why it stands outside the
  // table.
  int32 hier = VI::NewOf(h, kClassHierarchyNode);
  ObjSetLinkedVI(h, hier, vi);
  EXPECT_EQ(kx::OHeapWord(h, hier + 8), 0x1234);
  EXPECT_EQ(ObjGetLinkedVI(h, hier), vi);

  int32 cin = VI::NewOf(h, kClassCodeInterfaceNode);
  // Here the unresolved reference is a plain number and 0 stands for none, where the other classes
  // use a null handle.
  CINSetUnresolvedRef(h, cin, 77);
  EXPECT_EQ(CINGetCodeRef(h, cin), nullptr);
  EXPECT_EQ(CINGetUnresolvedRef(h, cin), 77);
  CINSetCodeRef(h, cin, ref);
  EXPECT_EQ(CINGetCodeRef(h, cin), ref);
  EXPECT_EQ(CINGetUnresolvedRef(h, cin), 0);
  EXPECT_EQ(paneltest::Asserts(), 0);
  // Other classes are refused with an assertion.
  int32 fn = VI::NewOf(h, kClassFunction);
  EXPECT_EQ(ObjGetLinkedVI(h, fn), nullptr);
  EXPECT_EQ(ObjGetUnresolvedRef(h, fn), nullptr);
  EXPECT_EQ(CINGetCodeRef(h, fn), nullptr);
  // One assertion for each of the three refused getters; the zero checked above shows that none
  // came from the classes that are accepted.
  EXPECT_EQ(paneltest::Asserts(), 3);
}

// Two pairs are kept: the object tracked last and the Boolean tracked last. The out parameters
// receive the pair as it was before the call, may be null, and the last argument says whether the
// new pair is stored.
TEST_F(ObjQuery, TrackingPairs) {
  // The mutex has to exist before the asking threads start.
  ASSERT_EQ(TrackingMutexSetup(1, 1), 0);
  OHeap h = vi_.fp;
  int32 b = VI::NewOf(h, kClassBoolean), n = VI::NewOf(h, kClassNumeric);
  SetTrackingObj(h, b, nullptr, nullptr, 1);
  EXPECT_TRUE(IsBoolTracking(h, b));
  OHeap ph = nullptr;
  int32 po = 0;
  SetTrackingObj(h, n, &ph, &po, 1);  // a non-Boolean leaves the Boolean pair
  EXPECT_EQ(ph, h);
  EXPECT_EQ(po, b);
  EXPECT_TRUE(IsBoolTracking(h, b));
  SetTrackingObj(nullptr, 0, &ph, &po, 0);  // only reads
  EXPECT_EQ(po, n);
  // Execution threads ask for the Boolean pair under the mutex.
  std::vector<std::thread> askers;
  // Four threads add to this, 200 times each, so 800 is reached only if every call answers exactly
  // 1.
  std::atomic<int> yes{0};
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      for (int k = 0; k < 200; ++k) yes += IsBoolTracking(h, b);
    });
  // The threads use locals by reference and expect the Boolean pair to stay set, so they must end
  // before the pair is cleared below.
  for (auto &t : askers) t.join();
  EXPECT_EQ(yes.load(), 800);
  // Object 0 clears the Boolean pair too, unlike the numeric stored earlier, which left it alone.
  SetTrackingObj(h, 0, nullptr, nullptr, 1);
  EXPECT_FALSE(IsBoolTracking(h, b));
  int32 prev = -1;
  SwapTrackingValue(9, &prev, 1);
  // With 0 as the last argument the value is only read, so prev becomes the 9 stored one line
  // above and the 0 passed here is ignored.
  SwapTrackingValue(0, &prev, 0);
  EXPECT_EQ(prev, 9);
  EXPECT_EQ(TrackingMutexSetup(0, 0), 0);
  SetTrackingObj(h, b, nullptr, nullptr, 1);  // without the mutex
  EXPECT_TRUE(IsBoolTracking(h, b));
  // The pair outlives the test, so it is cleared before the heap it names is destroyed.
  SetTrackingObj(nullptr, 0, nullptr, nullptr, 1);
}

// A kind without a cursor answers -1 and raises one assertion, so 0 and 40 make two. Kinds 74 and
// 150 share cursor 62.
TEST_F(ObjQuery, GrabHandleKindsHaveTheirCursors) {
  struct Row {
    int32 kind, cursor;
  } grab[] = {{32, 60}, {33, 61}, {41, 58}, {44, 59}, {74, 62}, {150, 62}};
  for (const Row &r : grab) EXPECT_EQ(CursorForGrabKindOf(r.kind), r.cursor) << r.kind;
  EXPECT_EQ(paneltest::Asserts(), 0);
  EXPECT_EQ(CursorForGrabKindOf(0), -1);
  EXPECT_EQ(CursorForGrabKindOf(40), -1);
  EXPECT_EQ(paneltest::Asserts(), 2);
}

TEST_F(ObjQuery, GlyphTablesByIndex) {
  // Each hook adds its own base to the index it is given, so a reference shows both which hook
  // made it and with what index.
  ObjQueryHooks().glyphImage = [](int32 index) { return 0x10000 + index; };
  ObjQueryHooks().glyph9000 = [](int32 index) { return 0x20000 + index; };
  ObjQueryHooks().primImage = [](int32 i) { return 0x30000 + i; };
  ASSERT_EQ(GlyphTablesSetup(1), 0);
  // The rows probe the ends of the index ranges. 9 to 383, 2000 to 2093 and 7000 to 7028 go to
  // glyphImage and 9000 to 9011 to glyph9000, with the index unchanged. From 8000 on primImage
  // gets the index less 8000: 8027 gives 27, hence 0x3001B. Index 0 has no image and gives 0.
  struct Row {
    int32 index, ref;
  } rows[] = {{0, 0},         {9, 0x10009},  {383, 0x1017F}, {2000, 0x107D0}, {2093, 0x1082D}, {7000, 0x11B58},
              {7028, 0x11B74}, {9000, 0x22328}, {9011, 0x22333}, {8000, 0x30000}, {8027, 0x3001B}};
  for (const Row &r : rows) {
    EXPECT_EQ(GlyphByIndex(r.index), r.ref) << r.index;
    if (r.index) {
      EXPECT_EQ(GlyphIndexOf(r.ref), r.index) << r.index;
    }
  }
  EXPECT_EQ(GlyphIndexOf9000(0x22329), 9001);
  EXPECT_EQ(GlyphIndexOf(0), 0);
  // GetGlyphRef normalises 1..8 and 1000..1999.
  EXPECT_EQ(GetGlyphRef(5), GlyphByIndex(2004));
  // 1 to 8 are raised by 1999 and 1000 to 1999 by 7000, so 5 becomes 2004 and 1500 becomes 8500.
  EXPECT_EQ(GetGlyphRef(1500), GlyphByIndex(8500));
  EXPECT_EQ(GlyphNormalIndex(1), 2000);
  EXPECT_EQ(GlyphNormalIndex(1999), 8999);
  EXPECT_EQ(paneltest::Asserts(), 0);
  // Each of these lies one step outside a range. 8 and 1999 are refused here although GetGlyphRef
  // takes them, because GlyphByIndex does not normalise.
  for (int32 bad : {8, 384, 1999, 2094, 7029, 9012}) GlyphByIndex(bad);
  GlyphIndexOf(0x7777);
  // Six bad indexes and one reference that no table holds.
  EXPECT_EQ(paneltest::Asserts(), 7);
  // The group runs from 8004 to 8008, both included; the rows test each end and its outer
  // neighbour.
  struct G {
    int32 id, in;
  } group[] = {{8003, 0}, {8004, 1}, {8008, 1}, {8009, 0}};
  for (const G &g : group) EXPECT_EQ(IsPartIdInGroup(g.id), g.in);
  EXPECT_EQ(GlyphTablesSetup(0), 0);
}

TEST_F(ObjQuery, DragRepeatAndIntervalsRunOnTheTestClock) {
  // The fake clock counts microseconds. The start is 16 ms before the 32-bit millisecond counter
  // wraps, so 99 ms later it reads 83, and elapsed time comes out right only by unsigned
  // subtraction.
  kxplat::SetFakeClock(int64_t{0xFFFFFFF0} * 1000, 0);  // just before the millisecond counter wraps
  int32 code = -1;
  // The first call starts the timer and answers 0. Later calls answer 1, and the code stays 0
  // until 100 ms have passed, when it becomes 34.
  EXPECT_EQ(DragRepeat(1, &code), 0);
  EXPECT_EQ(code, 0);
  kxplat::AdvanceFakeClock(99'000);
  EXPECT_EQ(DragRepeat(1, &code), 1);
  EXPECT_EQ(code, 0);
  kxplat::AdvanceFakeClock(1'000);
  EXPECT_EQ(DragRepeat(1, &code), 1);
  EXPECT_EQ(code, 34);
  EXPECT_EQ(DragRepeat(1, &code), 1);
  EXPECT_EQ(code, 34);
  EXPECT_EQ(DragRepeat(0, &code), 1);  // reset: the delay had passed
  EXPECT_EQ(code, 0);
  EXPECT_EQ(DragRepeat(1, &code), 0);  // armed again
  // A reset tells whether the delay had run out: 0 here, where no time passed since the timer was
  // started, against 1 for the reset above.
  EXPECT_EQ(DragRepeat(0, &code), 0);

  // A time as first argument is stored as the start, while 0 asks about the stored one. The
  // counter has wrapped and reads 84 here, so this call cannot be taken for a question.
  EXPECT_EQ(IntervalElapsed(MilliSecs(), 50), 0);
  kxplat::AdvanceFakeClock(50'000);
  EXPECT_EQ(IntervalElapsed(0, 50), 0);  // more than the interval is needed
  kxplat::AdvanceFakeClock(1'000);
  EXPECT_EQ(IntervalElapsed(0, 50), 1);
  EXPECT_EQ(IntervalElapsed(0, 50), 0);  // the time was stored
  // The clock is shared by the process, so it must not stay faked for later tests.
  kxplat::ClearFakeClock();
}

// A panel list whose entries are selected through the stand-in selection.
class Reorder : public ObjQuery {
 protected:
  // The base set-up runs first, so the selection hook is laid over whatever the fakes install.
  void SetUp() override {
    ObjQuery::SetUp();
    // The set is static so that the hook can reach it without a capture; it therefore keeps its
    // contents from one test to the next unless cleared.
    selected_.clear();
    ObjEditHooks().heapIsObjSelected = [](OHeap, int32 obj) -> Bool32 { return selected_.count(obj) != 0; };
  }
  // Starts a new list in the given heap and points list_ at it. The returned objects stay in
  // creation order, so a test can name entries by their original position after the list has been
  // reordered.
  std::vector<int32> Make(OHeap h, int32 n) {
    list_ = NewOHeapObj(h, 4, kClassList);
    std::vector<int32> e;
    for (int32 i = 0; i < n; ++i) {
      e.push_back(VI::NewOf(h, kClassBoolean));
      ObjListInsert(h, &list_, e.back(), i);
    }
    return e;
  }
  std::vector<int32> Order(OHeap h) {
    std::vector<int32> out;
    for (int32 i = 0; i < ObjListCount(h, list_); ++i) out.push_back(ObjListEntry(h, list_, i));
    return out;
  }
  static inline std::set<int32> selected_;
  int32 list_ = 0;
};

// Mode 9 moves the selected entries to the front and 10 to the end, keeping their order; 7 moves
// each one place forward and 8 one place back. Entries already at the edge stay put: with 0, 1 and
// 3 selected, mode 7 moves only 3, past 2. A call that changes nothing answers 0.
TEST_F(Reorder, EachModeMovesTheSelection) {
  OHeap h = vi_.fp;
  struct Row {
    int32 mode;
    std::vector<int> sel, expected;  // positions in the original order
    int32 moved;
  } rows[] = {
      {9, {2, 4}, {2, 4, 0, 1, 3}, 1},  {10, {0, 2}, {1, 3, 4, 0, 2}, 1}, {7, {2, 4}, {0, 2, 1, 4, 3}, 1},
      {8, {0, 2}, {1, 0, 3, 2, 4}, 1},  {7, {0, 1, 3}, {0, 1, 3, 2, 4}, 1}, {8, {3, 4}, {0, 1, 2, 3, 4}, 0},
      {9, {0, 1}, {0, 1, 2, 3, 4}, 0},  {10, {}, {0, 1, 2, 3, 4}, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.mode);
    std::vector<int32> e = Make(h, 5);
    selected_.clear();
    for (int s : r.sel) selected_.insert(e[s]);
    // The log is emptied for each row, so the checks below see only what this one call recorded.
    partfake::TheLog() = partfake::Log{};
    EXPECT_EQ(ObjListReorderSelected(h, &list_, r.mode), r.moved);
    std::vector<int32> want;
    for (int p : r.expected) want.push_back(e[p]);
    EXPECT_EQ(Order(h), want);
    // A move reports exactly one document change, and a call that moves nothing reports none.
    EXPECT_EQ(partfake::TheLog().docMods, r.moved ? std::vector<uInt32>{0x80000008u} : std::vector<uInt32>{});
    for (int32 o : partfake::TheLog().inval) {
      // Unselected entries that are merely pushed aside must not be invalidated.
      EXPECT_TRUE(selected_.count(o));
      EXPECT_TRUE(kx::OHeapWord(h, o) & kObjFlagChanged);
    }
  }
  EXPECT_EQ(ObjListReorderSelected(h, &list_, 6), 0);
  // Mode 6 is refused with an assertion; a total of one also shows that none of the rows raised
  // any.
  EXPECT_EQ(paneltest::Asserts(), 1);
}

TEST_F(Reorder, SelectionThroughControllersAndOwners) {
  OHeap fp = vi_.fp, bd = vi_.bd;
  // A front-panel controller counts when its control is selected.
  int32 dco = 0;
  int32 ctl = vi_.Control("Boolean", vi_.Type("b"), &dco);
  std::vector<int32> e = Make(fp, 2);
  ObjListInsert(fp, &list_, dco, 2);
  // The list holds the controller dco while the selection holds only its control, so the match has
  // to go through the controller.
  selected_ = {ctl};
  EXPECT_EQ(ObjListReorderSelected(fp, &list_, 9), 1);
  EXPECT_EQ(ObjListEntry(fp, list_, 0), dco);
  // A diagram terminal counts when an owner up its chain is selected; a
  // grouper flagged 0x10000 never counts.
  int32 outer = VI::NewOf(bd, kClassForLoop), inner = VI::NewOf(bd, kClassForLoop);
  int32 term = VI::NewOf(bd, kClassTerminal), grouper = VI::NewOf(bd, kClassGrouperObject);
  // Byte 4 is the owner link. The chain is term, inner, outer, and only outer is selected, so the
  // search must climb two levels.
  kx::OHeapWord(bd, inner + 4) = outer;
  kx::OHeapWord(bd, term + 4) = inner;
  kx::OHeapWord(bd, grouper) = 0x10000;
  // Offsets belong to one heap, so a new list is made in the diagram heap in place of the panel
  // one.
  Make(bd, 2);
  ObjListInsert(bd, &list_, term, 2);
  ObjListInsert(bd, &list_, grouper, 3);
  selected_ = {outer, grouper};
  EXPECT_EQ(ObjListReorderSelected(bd, &list_, 9), 1);
  EXPECT_EQ(ObjListEntry(bd, list_, 0), term);
  // The grouper is selected itself and still keeps place 3, while the terminal goes from place 2
  // to the front.
  EXPECT_EQ(ObjListEntry(bd, list_, 3), grouper);
}

TEST_F(ObjQuery, MinimumResizeSizeFromAttachedParts) {
  OHeap h = vi_.fp;
  int32 owner = VI::NewOf(h, kClassNumeric);
  int32 target = VI::NewOf(h, kClassCosmetic);
  VI::AddPart(h, owner, target, 9);
  Rect rect{0, 0, 100, 200};
  // Adds a part with id 10 whose master is part 9, the target, unless told otherwise. The anchor
  // bits say which edges it is attached to in each mode.
  auto part = [&](int32 cls, Rect b, int32 anchor, int32 master = 9) {
    int32 p = VI::NewOf(h, cls);
    VI::AddPart(h, owner, p, 10, 0, master);
    kx::PartHdr(h, p)->bounds = b;
    kx::PartHdr(h, p)->howGrow = static_cast<int16>(anchor);
    return p;
  };
  // The answer packs the minimum height in the low 16 bits and the width in the high 16. Each is
  // the rectangle's extent less the slack, noted as X or Y in the checks below, and not under the
  // floor of 5: with X = 20 the width is 200 - 20 = 180.
  auto size = [&](int32 mode) {
    int32 r = ObjMinResizeSize(h, owner, target, &rect, mode);
    return std::make_pair(static_cast<int16>(r & 0xFFFF), static_cast<int16>(r >> 16));
  };
  using P = std::pair<int16, int16>;
  EXPECT_EQ(size(0), P(5, 5));  // nothing attached: the floor
  // A control stuck to the right edge (hs 1 in mode 0) keeps its right gap
  // slack; a stretching control keeps its own width.
  int32 a = part(kClassBoolean, Rect{10, 150, 30, 180}, 1);
  EXPECT_EQ(size(0), P(5, 180));    // X = 200 - 180 = 20
  EXPECT_EQ(size(1), P(5, 5));      // mode 1 drags the left side: bit 1 does not limit it
  kx::PartHdr(h, a)->howGrow = 3;   // attached to both sides: keeps its width
  EXPECT_EQ(size(1), P(5, 30));     // X = 200 - 30
  kx::PartHdr(h, a)->howGrow = 0x110;
  EXPECT_EQ(size(0), P(5, 200));    // X = 30 - 30 = 0: the whole width
  kx::PartHdr(h, a)->howGrow = 0x440 | 8;  // stretches vertically in modes 0 and 1
  EXPECT_EQ(size(0), P(100, 5));    // Y = 20 - 20
  EXPECT_EQ(size(2), P(90, 5));     // bit 8 in mode 2: Y = 10 - 0
  // A decoration may shrink to the floor; hidden parts, parts attached to
  // another part and parts outside the rectangle do not count.
  kx::PartHdr(h, a)->flags |= kObjFlagHidden;
  int32 d = part(kClassCosmetic, Rect{0, 0, 40, 60}, 0x110);
  EXPECT_EQ(size(0), P(5, 145));    // X = 60 - 5
  // Its master is no longer the target's part 9, so this decoration stops counting.
  kx::PartHdr(h, d)->masterPart = 10;
  // 150 high in a rectangle of 100, so this part reaches outside and is ignored.
  part(kClassBoolean, Rect{0, 0, 150, 60}, 0x110);
  EXPECT_EQ(size(0), P(5, 5));
  // A label's minimum is a letter of its font plus 2 each way: a label
  // without a record of its own measures in the application font, here 11
  // high (ascent 9, descent 2) and 6 wide.
  kxplat::FakeFontScript script;
  script.ascent = 9;
  script.descent = 2;
  script.defaultAdvance = 6;
  kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(script));
  TXInitFonts();
  // Stretches both ways, so both letter measures count: 6 + 2 = 8 across and 11 + 2 = 13 down. The
  // slack of 42 and 27 leaves 158 and 73.
  part(kClassLabel, Rect{0, 0, 40, 50}, 0x110 | 0x440);
  EXPECT_EQ(size(0), P(73, 158));   // X = 50 - 8, Y = 40 - 13
  // VIs of type 6 have a floor of 1.
  reinterpret_cast<InstrRec *>(*vi_.vi)->viType = 6;
  rect = Rect{0, 0, 0, 0};
  EXPECT_EQ(size(0), P(1, 1));
  // Undone in the reverse order of the set-up: the fonts are finished before their back end is
  // dropped.
  TXFinishFonts();
  kxplat::SetFontBackend(nullptr);
}

TEST_F(ObjQuery, ArrayShowElementMovesTheElement) {
  OHeap h = vi_.fp;
  int32 arr = VI::NewOf(h, kClassArray), elem = VI::NewOf(h, kClassNumeric);
  kx::OHeapWord(h, arr + kArrayDdo) = elem;
  kx::PartHdr(h, elem)->bounds = Rect{0, 0, 10, 20};
  // This points straight into the heap block, which may move when it grows, so create any further
  // heap objects before this line.
  int16 *nrc = reinterpret_cast<int16 *>(*h + arr + kArrayNRC);
  nrc[0] = 3;  // four rows visible, one column
  nrc[1] = 0;
  static int32 first[2];
  static int32 dims;
  // The hook hands out the test's own array, so a changed first index is written there and can be
  // read back.
  ObjQueryHooks().arrayFirstShown = [](OHeap, int32, int32 **out) {
    *out = first;
    return dims;
  };
  dims = 1;
  first[0] = 10;
  // The rows run in order and each starts from the state the last one left. With four rows shown
  // from 10, elements 12 and 13 only move the element; 14 lies outside, so it becomes the first
  // shown itself. The element is 10 high, so its top is its position times 10.
  struct Row {
    int32 want, first, pos, changed, top;
  } rows[] = {{12, 10, 2, 0, 20}, {13, 10, 3, 0, 30}, {14, 14, 0, 1, 0}, {9, 9, 0, 1, 0}, {10, 9, 1, 0, 10}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.want);
    int32 idx[1] = {r.want};
    EXPECT_EQ(ArrayShowElement(h, arr, idx), r.changed);
    EXPECT_EQ(first[0], r.first);
    EXPECT_EQ(reinterpret_cast<int16 *>(*h + arr + kArrayORC)[0], r.pos);
    EXPECT_EQ(kx::PartHdr(h, elem)->bounds.top, r.top);
  }
  // Two dimensions: both shown indexes shift just enough.
  dims = 2;
  first[0] = 0;
  first[1] = 0;
  nrc[1] = 1;
  int32 idx[2] = {5, 3};
  EXPECT_EQ(ArrayShowElement(h, arr, idx), 1);
  // Row 5 must be the last of four visible, 5 - 3 = 2, and column 3 the last of two, 3 - 1 = 2.
  // The element then sits at row 3, column 1, which is 30 down and 20 across.
  EXPECT_EQ(first[0], 2);
  EXPECT_EQ(first[1], 2);
  EXPECT_EQ(kx::PartHdr(h, elem)->bounds.top, 30);
  EXPECT_EQ(kx::PartHdr(h, elem)->bounds.left, 20);
}

TEST_F(ObjQuery, DiagramsWiresAndOtherView) {
  OHeap bd = vi_.bd;
  int32 diagram = VI::NewOf(bd, kClassDiagram), loop = VI::NewOf(bd, kClassWhileLoop);
  int32 node = VI::NewOf(bd, kClassFunction);
  kx::OHeapWord(bd, loop + 4) = diagram;
  int32 inner = VI::NewOf(bd, kClassDiagram);
  kx::OHeapWord(bd, inner + 4) = loop;
  kx::OHeapWord(bd, node + 4) = inner;
  EXPECT_EQ(ObjEnclosingDiagram(bd, node), inner);
  EXPECT_EQ(ObjEnclosingDiagram(bd, loop), diagram);
  kx::OHeapWord(bd, diagram + 4) = node;  // a cycle without a diagram
  kx::OHeapWord(bd, loop + 4) = node;
  kx::OHeapWord(bd, inner + 4) = 0;
  int32 lonely = VI::NewOf(bd, kClassFunction);
  // An object without an owner ends the walk with 0.
  EXPECT_EQ(ObjEnclosingDiagram(bd, lonely), 0);

  // Wire ends follow a terminal to a new point.
  static Point stretched;
  static int calls;
  calls = 0;
  // Bit 0x10000 of the terminal is set only while its wires are stretched, and checked to be clear
  // again afterwards. The hook receives the distance, not the new point: 13 - 10 = 3 and 15 - 20 =
  // -5.
  ObjQueryHooks().stretchTermWires = [](OHeap h, int32 t, Point d) {
    EXPECT_TRUE(kx::OHeapWord(h, t) & 0x10000);
    stretched = d;
    ++calls;
  };
  ObjSetMethod<kMsgGetTermSpot>(kClassTerminal, [](OHeap, int32, ObjArg p, ObjArg) {
    *p.Ptr<Point>() = Point{10, 20};
    return 0;
  });
  int32 term = VI::NewOf(bd, kClassTerminal);
  TermMoveWireEnds(bd, term, Point{10, 20});
  // The terminal is already at this point, so no wire is touched.
  EXPECT_EQ(calls, 0);
  TermMoveWireEnds(bd, term, Point{13, 15});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stretched.v, 3);
  EXPECT_EQ(stretched.h, -5);
  EXPECT_EQ(kx::OHeapWord(bd, term) & 0x10000, 0);
  // Methods are set for the whole class and outlast the test, so the fake spot is removed.
  ObjSetMethodAny(kClassTerminal, kMsgGetTermSpot, nullptr);

  // The centre shifts by the difference of the views and is pinned into
  // this view inset by 8.
  auto view = [](OHeap h, Rect r) { std::memcpy(*h + OHeapRoot(h) + 4 * kRootViewWord, &r, sizeof r); };
  view(vi_.fp, Rect{0, 0, 300, 400});
  view(bd, Rect{100, 50, 400, 450});
  Rect placed;
  Point c;
  Rect r{20, 40, 40, 80};  // centre (30, 60)
  PlaceInOtherView(bd, &r, &placed, &c);
  // 30 + 100 and 60 + 50, the distance between the two views' corners. The placed rectangle is 16
  // by 32 round this centre, not the 20 by 40 of r.
  EXPECT_EQ(c.v, 130);
  EXPECT_EQ(c.h, 110);
  EXPECT_EQ((std::vector<int>{placed.top, placed.left, placed.bottom, placed.right}),
            (std::vector<int>{122, 94, 138, 126}));
  Rect far{900, 900, 910, 910};
  PlaceInOtherView(bd, &far, nullptr, &c);
  // The shifted centre lies far outside, so it is pinned to the last point of the inset view: 400
  // - 8 - 1 = 391 and 450 - 8 - 1 = 441.
  EXPECT_EQ(c.v, 391);
  EXPECT_EQ(c.h, 441);
}

TEST_F(ObjQuery, LabelEditPaths) {
  OHeap fp = vi_.fp, bd = vi_.bd;
  reinterpret_cast<InstrRec *>(*vi_.vi)->viType = 1;
  constexpr int32 kEditable = 0x100000;
  // The array of five takes exactly four characters and the terminator, so shorter kinds are
  // padded with a space, as in "DCO ".
  auto kind = [](const char(&k)[5]) { return kx::FourCC(k); };
  // A control on the front panel: the path runs through its controller.
  int32 panel = VI::NewOf(fp, kClassFrontPanel);
  int32 dco = 0;
  int32 ctl = vi_.Control("Numeric", vi_.Type("i32"), &dco);
  int32 list = NewOHeapObj(fp, 4, kClassList);
  int32 other = VI::NewOf(fp, kClassFPDataController);
  // An unrelated controller comes first, so the path must report index 1 and not simply 0.
  ObjListInsert(fp, &list, other, 0);
  ObjListInsert(fp, &list, dco, 1);
  kx::OHeapWord(fp, panel + 44) = list;
  int32 frame = VI::NewOf(fp, kClassCosmetic), hidden = VI::NewOf(fp, kClassLabel), label = VI::NewOf(fp, kClassLabel);
  VI::AddPart(fp, ctl, frame, 9);
  // The hidden label has the same part id and comes before the visible one, so the search has to
  // pass over it. That makes the wanted label the third part, index 2 in the path.
  VI::AddPart(fp, ctl, hidden, 16, 0, 9);
  VI::AddPart(fp, ctl, label, 16, 1, 9);
  kx::PartHdr(fp, hidden)->flags = kEditable | kObjFlagHidden;
  kx::PartHdr(fp, label)->flags = kEditable;
  ObjPathStep path[8] = {};
  path[0] = ObjPathStep{panel, kind("FPSC"), 0, 0};
  WEvent ev{};
  // The caller supplies the first step; the call fills in that step's link and index, then appends
  // the further steps and a zero step as the end mark.
  ASSERT_EQ(ObjLabelEditPath(fp, panel, ctl, &path[0], &ev), 0x81);
  EXPECT_EQ(path[0].link, 1);
  EXPECT_EQ(path[0].index, 1);
  struct Step {
    int32 obj, kind, link, index;
  } want[] = {{dco, kind("DCO "), 0, 0}, {ctl, kind("DDO "), 0, 2}, {label, kind("COSM"), 2, 0}, {0, 0, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(path[1 + i].obj, want[i].obj) << i;
    EXPECT_EQ(path[1 + i].kind, want[i].kind) << i;
    EXPECT_EQ(path[1 + i].link, want[i].link) << i;
    EXPECT_EQ(path[1 + i].index, want[i].index) << i;
  }
  EXPECT_EQ(ev.kind, 1);
  EXPECT_EQ(ev.data[kEvWordTextStart], 0);
  // From 0 to the largest int32, so the whole text is covered whatever its length.
  EXPECT_EQ(ev.data[kEvWordTextEnd], 0x7fffffff);
  // Without an editable label, or in a VI of type 0, nothing is written.
  kx::PartHdr(fp, label)->flags = 0;
  // The other label is still editable but hidden, so it does not count.
  EXPECT_EQ(ObjLabelEditPath(fp, panel, ctl, &path[0], &ev), 0);
  kx::PartHdr(fp, label)->flags = kEditable;
  reinterpret_cast<InstrRec *>(*vi_.vi)->viType = 0;
  EXPECT_EQ(ObjLabelEditPath(fp, panel, ctl, &path[0], &ev), 0);
  reinterpret_cast<InstrRec *>(*vi_.vi)->viType = 1;

  // A Cast Unit in a diagram: the node, then its label.
  int32 diagram = VI::NewOf(bd, kClassDiagram), cast = VI::NewOf(bd, kClassCastUnit), castLabel = VI::NewOf(bd, kClassLabel);
  int32 nodes = NewOHeapObj(bd, 4, kClassList);
  ObjListInsert(bd, &nodes, cast, 0);
  kx::OHeapWord(bd, diagram + 8) = nodes;
  kx::OHeapWord(bd, cast + 36) = castLabel;
  ASSERT_EQ(ObjLabelEditPath(bd, diagram, cast, &path[0], &ev), 0x81);
  EXPECT_EQ(path[0].index, 0);
  EXPECT_EQ(path[1].kind, kind("NODE"));
  EXPECT_EQ(path[1].index, 1);
  EXPECT_EQ(path[2].obj, castLabel);
  EXPECT_EQ(path[3].kind, 0);
  // A free decoration is edited only when it is editable.
  ObjListInsert(bd, &nodes, castLabel, 1);
  // Only the label's own editable bit differs between the two calls that follow.
  kx::ObjRec<GrouperObjectRec>(bd, diagram)->hdr.flags = 0;
  EXPECT_EQ(ObjLabelEditPath(bd, diagram, castLabel, &path[0], &ev), 0);
  kx::OHeapWord(bd, castLabel) |= kEditable;
  EXPECT_EQ(ObjLabelEditPath(bd, diagram, castLabel, &path[0], &ev), 0x81);
  EXPECT_EQ(path[0].index, 1);
  EXPECT_EQ(path[1].obj, castLabel);
  // One for each of the two successful paths to this label; the refused call adds none.
  EXPECT_EQ(std::count(partfake::TheLog().inval.begin(), partfake::TheLog().inval.end(), castLabel), 2);
}

// The element moves by whole cells until it covers the point, and the answer packs the rows moved
// in the low half and the columns in the high half; 0 means the point was already inside.
TEST_F(ObjQuery, ArrayElementFollowsThePoint) {
  OHeap h = vi_.fp;
  int32 arr = VI::NewOf(h, kClassArray), elem = VI::NewOf(h, kClassNumeric);
  kx::OHeapWord(h, arr + kArrayDdo) = elem;
  kx::PartHdr(h, elem)->bounds = Rect{10, 20, 20, 50};  // 10 high, 30 wide
  static int kills;
  kills = 0;
  ObjEditHooks().heapKillKbdFocus = [](OHeap) { ++kills; };
  WEvent ev{};
  auto at = [&](int16 v, int16 hh) { *reinterpret_cast<Point *>(&ev.data[kEvWordPoint]) = Point{v, hh}; };
  at(15, 30);
  EXPECT_EQ(ArrayElementFollow(h, arr, &ev, nullptr), 0);
  at(35, 0);  // two rows down, one column left
  int32 r = ArrayElementFollow(h, arr, &ev, nullptr);
  EXPECT_EQ(static_cast<int16>(r & 0xFFFF), 2);
  // The division rounds down: (0 - 20) / 30 must give -1, where truncation would give 0 and leave
  // the point outside. For the rows, (35 - 10) / 10 gives 2.
  EXPECT_EQ(static_cast<int16>(r >> 16), -1);
  const int16 *orc = reinterpret_cast<int16 *>(*h + arr + kArrayORC);
  EXPECT_EQ(orc[0], 2);
  EXPECT_EQ(orc[1], -1);
  EXPECT_EQ(kx::PartHdr(h, elem)->bounds.top, 30);
  EXPECT_EQ(kx::PartHdr(h, elem)->bounds.left, -10);
  // One call for the single real move; the first point lay inside the element and left the focus
  // alone.
  EXPECT_EQ(kills, 1);
  // Keeping the focus; and a drag of the array's own objects moves only the point.
  ev.data[kEvWordObjFlags] = kEvFlagKeepFocus;
  at(45, -10);
  EXPECT_NE(ArrayElementFollow(h, arr, &ev, nullptr), 0);
  EXPECT_EQ(kills, 1);
  ObjQueryHooks().dragHasOwnedObjs = [](OHeap, int32, UHandle) -> Bool32 { return 1; };
  ev.kind = kEvKindDragObjs;
  at(100, -10);
  EXPECT_EQ(ArrayElementFollow(h, arr, &ev, nullptr), 6);  // the cell now starts at row 40
  const Point *p = reinterpret_cast<Point *>(&ev.data[kEvWordPoint]);
  // The point is brought back by the six rows of 10, 100 - 60 = 40, and the element stays where it
  // was.
  EXPECT_EQ(p->v, 40);
  EXPECT_EQ(p->h, -10);
  EXPECT_EQ(kx::PartHdr(h, elem)->bounds.top, 40);
}

TEST_F(ObjQuery, VisibleFramesOfStructures) {
  OHeap bd = vi_.bd;
  // A Sequence with two frames showing frame 1; a node in each frame.
  int32 seq = VI::NewOf(bd, kClassSequence), f0 = VI::NewOf(bd, kClassDiagram), f1 = VI::NewOf(bd, kClassDiagram);
  int32 frames = NewOHeapObj(bd, 4, kClassList);
  ObjListInsert(bd, &frames, f0, 0);
  ObjListInsert(bd, &frames, f1, 1);
  kx::OHeapWord(bd, seq + 52) = frames;
  // Holds the index of the frame shown; the list of frames is at byte 52. Changing this word alone
  // is enough to turn the answer for both nodes.
  kx::OHeapWord(bd, seq + 48) = 1;
  int32 a = VI::NewOf(bd, kClassFunction), b = VI::NewOf(bd, kClassFunction);
  for (int32 f : {f0, f1}) kx::OHeapWord(bd, f + 4) = seq;
  kx::OHeapWord(bd, a + 4) = f0;
  kx::OHeapWord(bd, b + 4) = f1;
  EXPECT_EQ(ObjInVisibleFrames(bd, a), 0);
  EXPECT_EQ(ObjInVisibleFrames(bd, b), 1);
  kx::OHeapWord(bd, seq + 48) = 0;
  EXPECT_EQ(ObjInVisibleFrames(bd, a), 1);
  // On the panel: hidden when a display-object owner is hidden.
  int32 ctl = VI::NewOf(vi_.fp, kClassCluster), inner = VI::NewOf(vi_.fp, kClassNumeric);
  kx::PartHdr(vi_.fp, inner)->owner = ctl;
  EXPECT_EQ(ObjInVisibleFrames(vi_.fp, inner), 1);
  // Only the owner is hidden; the inner object's own flags stay as they were.
  kx::PartHdr(vi_.fp, ctl)->flags |= kObjFlagHidden;
  EXPECT_EQ(ObjInVisibleFrames(vi_.fp, inner), 0);
}

TEST_F(ObjQuery, RedrawInTheDefaultWindow) {
  OHeap fp = vi_.fp;
  static std::vector<std::string> seen;
  seen.clear();
  int32 panel = VI::NewOf(fp, kClassFrontPanel);
  kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) = panel;
  kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootWindowWord) = 0x55;
  ObjEditHooks().defaultWindow = [] { return int32{0x66}; };
  ObjEditHooks().compileVI = [](UHandle) { seen.push_back("compile"); };
  ObjEditHooks().suppressBackup = [](UHandle, Bool32 on) -> Bool32 {
    seen.push_back(on ? "suppress" : "allow");
    return 1;
  };
  ObjSetMethod<kMsgDraw>(kClassGrouperObject, [](OHeap h, int32, ObjArg, ObjArg, ObjArg) {
    // Records the window word as it stands during the draw, in decimal, so the default window 0x66
    // shows as 102.
    seen.push_back("draw in " + std::to_string(kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootWindowWord)));
    return 0;
  });
  reinterpret_cast<InstrRec *>(*vi_.vi)->flags |= 0x200000;
  RedrawHeapInDefaultWindow(fp);
  ObjSetMethodAny(kClassGrouperObject, kMsgDraw, nullptr);
  // The order matters: backups are held off only around the draw, and the window word is put back
  // to 0x55 afterwards.
  EXPECT_EQ(seen, (std::vector<std::string>{"compile", "suppress", "draw in 102", "allow"}));
  EXPECT_EQ(kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootWindowWord), 0x55);
}

// A subVI node's terminals lead to the controls on the callee's connector
// terminals; everything else, and a damaged panel, leads nowhere.
TEST_F(ObjQuery, TerminalPanelObjectOfSubVITerminals) {
  VI callee;
  OHeap fp = callee.fp, bd = vi_.bd;
  int32 panel = VI::NewOf(fp, kClassFrontPanel), list = NewOHeapObj(fp, 8, 7);
  kx::OHeapWord(fp, list) = 0;
  kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) = panel;
  TypeID dbl = callee.Type("f64");
  int32 controls[3], dcos[3];
  // Control 0 sits on connector terminal 2, control 2 on terminal 0, and control 1 on none.
  const int16 conNums[3] = {2, -1, 0};
  for (int k = 0; k < 3; ++k) {
    controls[k] = callee.Control("Numeric", dbl, &dcos[k]);
    kx::ObjRec<FrontPanelDataControllerRec>(fp, dcos[k])->conNum = conNums[k];
    ASSERT_EQ(ObjListInsert(fp, &list, dcos[k], k), 0);
  }
  kx::OHeapWord(fp, panel + kClusterDdoList) = list;

  int32 node = VI::NewOf(bd, kClassSubVI);
  ObjSetLinkedVI(bd, node, callee.vi);
  // Builds the chain the lookup follows: the terminal leads by byte 12 to its data object, whose
  // byte 36 holds the connector index, and by the owner link to the node, which is linked to the
  // callee.
  auto terminal = [&](int32 cls, int32 paramIdx) {
    int32 dco = VI::NewOf(bd, cls), term = VI::NewOf(bd, kClassTerminal);
    kx::OHeapWord(bd, dco + 4) = node;
    kx::OHeapWord(bd, dco + 36) = paramIdx;
    kx::OHeapWord(bd, term + 4) = node;
    kx::OHeapWord(bd, term + 12) = dco;
    return term;
  };
  struct Row {
    int32 cls, paramIdx, control;  // index into controls, -1 none
  } rows[] = {{kClassIUseDCO, 0, 2}, {kClassIUseDCO, 2, 0}, {kClassIUseDCO, 1, -1},
              {kClassIUseDCO, -1, -1}, {kClassIUseDCO, 5, -1}, {kClassParameter, 0, -1}};
  std::vector<int32> terms;
  for (const Row &r : rows) {
    terms.push_back(terminal(r.cls, r.paramIdx));
    EXPECT_EQ(TerminalPanelObject(bd, terms.back()), r.control < 0 ? 0 : controls[r.control])
        << r.cls << " " << r.paramIdx;
  }
  EXPECT_EQ(TerminalPanelObject(bd, node), 0) << "not a terminal";
  EXPECT_EQ(TerminalPanelObject(bd, 0), 0);

  // A panel whose list offset is damaged is not walked.
  kx::OHeapWord(fp, panel + kClusterDdoList) = 0x7FFFFFF0;
  EXPECT_EQ(TerminalPanelObject(bd, terms[0]), 0);
  kx::OHeapWord(fp, panel + kClusterDdoList) = list;
  // A callee without a loaded panel, and an unresolved link.
  reinterpret_cast<InstrRec *>(*callee.vi)->fpHeap = nullptr;
  EXPECT_EQ(TerminalPanelObject(bd, terms[0]), 0);
  reinterpret_cast<InstrRec *>(*callee.vi)->fpHeap = reinterpret_cast<UHandle>(fp);
  // Shows that the lookup works again, so the 0 below can come only from the unresolved link.
  EXPECT_EQ(TerminalPanelObject(bd, terms[0]), controls[2]);
  ObjSetUnresolvedRef(bd, node, reinterpret_cast<UHandle>(0x5678));
  EXPECT_EQ(TerminalPanelObject(bd, terms[0]), 0);
  // Finding nothing is an ordinary answer here, unlike asking the link getters about a class they
  // refuse.
  EXPECT_EQ(paneltest::Asserts(), 0);
}

}  // namespace
