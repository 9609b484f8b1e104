// The edit transaction driver: actions sent to the heap's top object inside
// an undo transaction, undone and redone exactly; failures rolled back;
// nested actions; the path stack; the busy cursor; the action codes.
#include <algorithm>
#include <random>

#include "kxobjparts.h"
#include "kxobjquery.h"
#include "undofixture.h"
#include "undoitemtable.h"

using namespace undotest;

namespace {

// The test actions, by kind: 100 changes word 1 of the object named by the
// parameter, 17 makes an object (stored back into the parameter), 19
// disposes it, 44 inserts it in a list, 27 changes it and then fails.
struct Act {
  int32 obj = 0;
  int32 value = 0;
  int32 list = 0;
  int32 nested = 0;  // kind of an action issued from inside this one, 0 none
};

// Installed as the kMsgDoit method of the front panel and diagram classes, it runs when the driver
// sends an action to a heap's top object. It takes its Act from the last argument and answers 0 or
// kActFailed; the driver turns a failure into a rollback.
int32 TestDoit(OHeap h, int32 top, ObjArg kindArg, ObjArg pathArg, ObjArg paramArg) {
  Act *a = paramArg.Ptr<Act>();
  const int32 kind = kindArg.Int();
  auto *path = pathArg.Ptr<ObjPathStep>();
  // The driver must supply a path that starts at the top object. Since anything else fails the
  // action, each action that succeeds also confirms the path.
  if (!path || path[0].obj != top) return kActFailed;
  switch (kind) {
    case 100:
      // The backup has to come before the write, or undo would bring back the new value.
      if (UndoBackupObj(h, a->obj)) return kActFailed;
      W(h, a->obj, 1) = a->value;
      if (a->nested) {
        InstrHandle vi = reinterpret_cast<InstrHandle>(Root(h, 1));
        // While the flag is set, the inner driver call joins the transaction already open. The
        // result says whether this call set it, and only then is it cleared below, so a caller
        // further out doesn't lose its own setting.
        const Bool32 set = SetVISuppressXaction(vi);
        // The inner value is one higher, so the final word shows that the inner action ran last: 5
        // outside leaves 6. Its nested field stays 0, which ends the nesting after one level.
        Act inner{a->obj, a->value + 1};
        const int32 r = HeapDoTransaction(h, nullptr, a->nested, &inner);
        if (set) ClearVISuppressXaction(vi);
        // The inner result becomes the outer one, which is how an inner failure reaches the driver
        // call that owns the transaction.
        return r;
      }
      return 0;
    case 17:
      a->obj = UndoNewObj(h, 16, kClassGenericObject);
      return a->obj ? 0 : kActFailed;
    case 19: return UndoDisposeObj(h, a->obj) ? kActFailed : 0;
    case 44: return UndoListInsert(h, &W(h, a->list, 0), a->obj, -1) ? kActFailed : 0;
    case 27:
      if (UndoBackupObj(h, a->obj)) return kActFailed;
      // The word is already changed when the failure is returned, so the old value can come back
      // only through the driver's rollback.
      W(h, a->obj, 1) = a->value;
      return kActFailed;
    // This write has no backup, so undo couldn't reverse it. The kind maps to code 2, which leaves
    // no entry.
    case 0: W(h, a->obj, 1) = a->value; return 0;
    default: return 0;
  }
}

class Transact : public UndoVI {
 protected:
  void SetUp() override {
    UndoVI::SetUp();
    // The methods are set after the base SetUp, and for both classes, because the tests send
    // actions to the panel heap and to the diagram heap.
    ObjSetMethod<kMsgDoit>(kClassFrontPanel, TestDoit);
    ObjSetMethod<kMsgDoit>(kClassDiagram, TestDoit);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    // Some tests install hooks that write through static pointers to their own locals. Resetting
    // the hooks here keeps a later test from calling into variables that no longer exist.
    TransactHooks() = TransactNeighbours{};
    UndoVI::TearDown();
  }
  int32 Plain(OHeap h) { return NewOHeapObj(h, 16, kClassGenericObject); }
  bool Asserted() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) return true;
    return false;
  }
};

struct State {
  std::map<int32, std::vector<uInt8>> fp, bd;
  std::vector<uInt8> vi;
  int32 handles;
  bool operator==(const State &) const = default;
};

TEST_F(Transact, EditsUndoAndRedoToTheSameBytes) {
  const int32 a = Plain(fp_), b = Plain(bd_), list = NewOHeapObj(bd_, 16, kClassList);
  W(bd_, list, 0) = 0;
  const int32 listField = Plain(bd_);
  W(bd_, listField, 0) = list;
  auto snap = [&] { return State{Snapshot(fp_), Snapshot(bd_), VIBytes(), LiveHandles()}; };
  // Each row: one action through the driver.
  struct Row {
    OHeap heap;
    int32 kind;
    Act act;
  };
  Act made{};
  // The rows build on each other: each ends redone, so the next starts from the changed heaps.
  // Disposing b therefore comes last, after the row that edits it.
  const Row rows[] = {{fp_, 100, {a, 7}}, {bd_, 100, {b, 9}}, {fp_, 17, {}}, {bd_, 19, {b}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.kind);
    const State before = snap();
    // The action gets a copy because kind 17 writes the number of the new object back into its
    // parameter, and the rows are const.
    Act act = r.act;
    EXPECT_EQ(HeapDoTransaction(r.heap, nullptr, r.kind, &act), 0);
    if (r.kind == 17) made = act;
    ASSERT_EQ(UndoCloseTransaction(vi_), 0);
    const State after = snap();
    EXPECT_NE(after.fp == before.fp && after.bd == before.bd, true) << "the action changed something";
    ASSERT_EQ(UndoStep(vi_, 0), 0);
    EXPECT_EQ(Snapshot(fp_), before.fp);
    EXPECT_EQ(Snapshot(bd_), before.bd);
    ASSERT_EQ(UndoStep(vi_, 1), 0);
    EXPECT_EQ(Snapshot(fp_), after.fp);
    EXPECT_EQ(Snapshot(bd_), after.bd);
    EXPECT_EQ(UndoCheckVI(vi_), 0);
  }
  EXPECT_NE(made.obj, 0);
  EXPECT_FALSE(Asserted());
}

TEST_F(Transact, RandomScriptsUndoAllAndRedoAll) {
  std::mt19937 rng(130);
  std::vector<int32> objs;
  for (int i = 0; i < 6; ++i) objs.push_back(Plain(i % 2 ? bd_ : fp_));
  // The depth must exceed the 20 steps below; otherwise old entries would be trimmed and the undo
  // loop couldn't get back to the first state.
  UndoSetDepth(40);
  const auto fp0 = Snapshot(fp_), bd0 = Snapshot(bd_);
  const auto vi0 = VIBytes();
  std::vector<std::pair<std::map<int32, std::vector<uInt8>>, std::map<int32, std::vector<uInt8>>>> states;
  int32 n = 0;
  for (int step = 0; step < 20; ++step) {
    const int32 i = static_cast<int32>(rng() % objs.size());
    // Objects were made alternately, even indexes in the panel heap and odd ones in the diagram
    // heap. The same parity test has to pick the heap here.
    OHeap h = i % 2 ? bd_ : fp_;
    Act act{objs[i], static_cast<int32>(rng() % 1000)};
    const int32 kind = rng() % 4 == 0 ? 17 : 100;
    ASSERT_EQ(HeapDoTransaction(h, nullptr, kind, &act), 0);
    UndoCloseTransaction(vi_);
    states.emplace_back(Snapshot(fp_), Snapshot(bd_));
    ++n;
  }
  // states[k] is taken after step k, so undoing step k must give states[k - 1]: undoing step 19
  // gives states[18]. Undoing step 0 has no such predecessor and is checked against the snapshots
  // from before the loop.
  for (int32 k = n - 1; k >= 0; --k) {
    ASSERT_EQ(UndoStep(vi_, 0), 0);
    if (k) {
      EXPECT_EQ(Snapshot(fp_), states[k - 1].first) << k;
      EXPECT_EQ(Snapshot(bd_), states[k - 1].second) << k;
    }
  }
  EXPECT_EQ(Snapshot(fp_), fp0);
  EXPECT_EQ(Snapshot(bd_), bd0);
  for (int32 k = 0; k < n; ++k) ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(Snapshot(fp_), states.back().first);
  EXPECT_EQ(Snapshot(bd_), states.back().second);
  (void)vi0;
}

TEST_F(Transact, AFailedActionIsRolledBackAndLeavesNoEntry) {
  const int32 a = Plain(fp_);
  Act first{a, 1};
  ASSERT_EQ(HeapDoTransaction(fp_, nullptr, 100, &first), 0);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  ASSERT_EQ(Counts().first, 1) << "one redo entry";
  const auto fp0 = Snapshot(fp_), bd0 = Snapshot(bd_);
  Act bad{a, 99};
  // The result is masked because it is read as bits, of which only kActFailed matters here.
  EXPECT_EQ(HeapDoTransaction(fp_, nullptr, 27, &bad) & kActFailed, kActFailed);
  EXPECT_EQ(Snapshot(fp_), fp0);
  EXPECT_EQ(Snapshot(bd_), bd0);
  EXPECT_EQ(Counts(), std::make_pair(0, 0)) << "no entry for the failure, the redo entry went when it opened";
  EXPECT_FALSE(Rec()->flags & kVIFlagInTransaction);
}

TEST_F(Transact, NestedActionsBelongToTheOuterTransaction) {
  const int32 a = Plain(fp_);
  const auto fp0 = Snapshot(fp_);
  Act act{a, 5, 0, 100};
  EXPECT_EQ(HeapDoTransaction(fp_, nullptr, 100, &act), 0);
  EXPECT_EQ(W(fp_, a, 1), 6) << "the inner action ran";
  EXPECT_FALSE(Rec()->flags2 & kVI2SuppressXaction) << "cleared by the caller that set it";
  UndoCloseTransaction(vi_);
  EXPECT_EQ(Counts(), std::make_pair(0, 1)) << "one entry for both";
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(Snapshot(fp_), fp0);
  // An inner failure aborts the outer transaction.
  Act failing{a, 5, 0, 27};
  // The inner action writes 6 over the outer 5 before it fails. Both writes have to go, which
  // returns the heap to the snapshot from before either.
  EXPECT_TRUE(HeapDoTransaction(fp_, nullptr, 100, &failing) & kActFailed);
  EXPECT_EQ(Snapshot(fp_), fp0);
  EXPECT_FALSE(Asserted());
}

TEST_F(Transact, CodeTwoAndKindFiftyAndTheVIActions) {
  const int32 a = Plain(fp_);
  Act act{a, 3};
  EXPECT_EQ(HeapDoTransaction(fp_, nullptr, 0, &act), 0);
  EXPECT_EQ(W(fp_, a, 1), 3);
  UndoCloseTransaction(vi_);
  EXPECT_EQ(Counts(), std::make_pair(0, 0)) << "code 2 leaves no entry";
  // Kind 50 reaches the default case of TestDoit and changes nothing, yet its transaction stays
  // open under its own action until it is closed.
  EXPECT_EQ(HeapDoTransaction(fp_, nullptr, kActKindNothing, &act), 0);
  EXPECT_EQ(UndoGetOpenAction(vi_), kUndoLoad) << "kind 50 keeps its transaction open";
  UndoCloseTransaction(vi_);
  EXPECT_EQ(UndoCountEntries(Bkup(), 0), 0) << "dropped: it changed nothing";
  // The parameter is null here: the kind alone sets both the open action, 52, and the
  // kTrCtrlModeChg flag.
  EXPECT_EQ(VIDoTransaction(vi_, kActKindCtrlModeChg, nullptr), 0);
  int32 flags = 0;
  ASSERT_TRUE(UndoGetOpenFlags(Bkup(), &flags));
  EXPECT_TRUE(flags & kTrCtrlModeChg);
  EXPECT_EQ(UndoGetOpenAction(vi_), 52);
  UndoCloseTransaction(vi_);
  // A VI kind without history gets code 2.
  Rec()->viType = 1;
  EXPECT_EQ(UndoItem(vi_, nullptr, 100, nullptr, fp_), kUndoNone);
  Rec()->viType = 5;
  // On a normal VI the same kind gives 6, as the code table test shows, so the VI type takes
  // precedence over the kind.
  EXPECT_EQ(UndoItem(vi_, nullptr, 16, nullptr, fp_), kUndoNone);
}

TEST_F(Transact, StateBitsAndRedrawFlagsAreHandled) {
  int32 propagated = 0, redrawn = 0;
  // The hooks are lambdas without captures, so they reach the two local counters through static
  // pointers that are set again on each run.
  static int32 *gp, *gr;
  gp = &propagated;
  gr = &redrawn;
  TransactHooks().propagateVITypes = [](InstrHandle) { ++*gp; };
  TransactHooks().redrawHeapWindow = [](OHeap) { ++*gr; };
  const int32 a = Plain(fp_);
  Act act{a, 1};
  Rec()->state |= 0x1000 | kVIStateXactionStaleCode;
  // The flag is set on the diagram heap while the action goes to the panel heap, so the driver has
  // to look at both heaps once the action is done.
  reinterpret_cast<OHeapHdr *>(*bd_)->flags |= kOHeapRedrawAfterXaction;
  EXPECT_EQ(HeapDoTransaction(fp_, nullptr, 100, &act), 0);
  EXPECT_EQ(propagated, 1);
  EXPECT_EQ(redrawn, 1);
  EXPECT_FALSE(reinterpret_cast<OHeapHdr *>(*bd_)->flags & kOHeapRedrawAfterXaction);
  EXPECT_FALSE(Rec()->state & kVIStateXactionStaleCode);
  int32 flags = 0;
  // The transaction is still open after the driver returns, so its flags can be read before a
  // close makes it an ordinary entry.
  ASSERT_TRUE(UndoGetOpenFlags(Bkup(), &flags));
  EXPECT_TRUE(flags & kTrCompile);
}

TEST_F(Transact, ThePathStackNestsAndRefusesWhenFull) {
  ASSERT_EQ(CurrentObjPath(), nullptr);
  // PushObjPath returns the former position, and RestoreObjPath takes it back. The restores must
  // therefore run in the reverse order of the pushes, as below.
  ObjPathStep *p0 = PushObjPath();
  ObjPathStep *first = CurrentObjPath();
  ASSERT_NE(first, nullptr);
  first[0] = ObjPathStep{8, 1, 2, 0};
  first[1] = ObjPathStep{};
  ObjPathStep *p1 = PushObjPath();
  EXPECT_EQ(CurrentObjPath(), first + 2) << "after the end step";
  // Room is counted in steps: 248 are left two steps past the start, which makes 250 at the start
  // itself.
  EXPECT_EQ(ObjPathRoom(CurrentObjPath()), 248);
  CurrentObjPath()[0] = ObjPathStep{};
  ObjPathStep *p2 = PushObjPath();
  // The second path holds only its end step and so takes one place, moving the third from first +
  // 2 to first + 3.
  EXPECT_EQ(CurrentObjPath(), first + 3);
  RestoreObjPath(p2);
  RestoreObjPath(p1);
  RestoreObjPath(p0);
  EXPECT_EQ(CurrentObjPath(), nullptr);
  // A path that fills the stack: the next push is refused, and an action
  // needing a path then fails with 16 instead of writing past the buffer.
  ObjPathStep *q0 = PushObjPath();
  ObjPathStep *big = CurrentObjPath();
  for (int32 i = 0; i < 239; ++i) big[i] = ObjPathStep{8, 1, 2, i};
  // With the end step the path takes 240 of the 250 places. The 10 that remain are too few for
  // another push.
  big[239] = ObjPathStep{};
  const int32 a = Plain(fp_);
  Act act{a, 4};
  EXPECT_EQ(HeapDoTransaction(fp_, nullptr, 100, &act), kActFailed);
  // Word 1 still has its initial 0, so no trace of the action's value 4 is left.
  EXPECT_EQ(W(fp_, a, 1), 0);
  EXPECT_EQ(CurrentObjPath(), big) << "the stack is left as it was";
  RestoreObjPath(q0);
  // Failures raised on purpose in this test are dropped, so they aren't taken for unexpected ones
  // later.
  kx::ClearRaisedFailures();
}

TEST_F(Transact, FixObjPathAfterLabelLowersTheFollowingIndex) {
  UHandle focus = AZNewHClr(4 * sizeof(ObjPathStep));
  ASSERT_NE(focus, nullptr);
  // The root keeps the handle in an int32 word, so the cast works only where pointers have 32
  // bits.
  Root(fp_, kRootPathWord) = reinterpret_cast<int32>(focus);
  auto *f = reinterpret_cast<ObjPathStep *>(*focus);
  const int32 tag = kx::FourCC("FPSC");
  // The focus path runs from the panel through object 40 at index 3 to a COSM step. The current
  // path shares the panel step and goes on to object 60 at index 5. As 5 lies after 3, it drops to
  // 4, while an index of 2 lies before and stays.
  f[0] = {panel_, tag, 2, 0};
  f[1] = {40, 1, 1, 3};
  f[2] = {44, kx::FourCC("COSM"), 2, 0};
  f[3] = {};
  ObjPathStep *prev = PushObjPath();
  ObjPathStep *c = CurrentObjPath();
  c[0] = {panel_, tag, 2, 0};
  c[1] = {60, 1, 1, 5};
  c[2] = {};
  FixObjPathAfterLabel(fp_);
  EXPECT_EQ(c[1].index, 4);
  c[1].index = 2;
  FixObjPathAfterLabel(fp_);
  EXPECT_EQ(c[1].index, 2) << "an earlier index stays";
  // The focus not on a label: nothing changes.
  f[2].kind = kx::FourCC("SGNL");
  c[1].index = 5;
  FixObjPathAfterLabel(fp_);
  EXPECT_EQ(c[1].index, 5);
  RestoreObjPath(prev);
  // The root word is cleared before the handle is disposed, so the heap never refers to a freed
  // handle.
  Root(fp_, kRootPathWord) = 0;
  AZDisposeHandle(focus);
}

// The clock and the cursor record sit at namespace scope because the hook lambdas have no
// captures.
uInt32 gNow = 0;
std::vector<int32> gCursors;

TEST_F(Transact, TheBusyCursorShowsOnlyAfterItsDelayAcrossTheClockWrap) {
  TransactHooks().milliseconds = [] { return gNow; };
  TransactHooks().setCursor = [](int32 c) { gCursors.push_back(c); };
  // The second start makes the clock wrap: 0xFFFFFFF0 + 99 is 83 in 32 bits. Unsigned subtraction
  // still gives 99 elapsed, whereas comparing the two times directly would take the clock for
  // having run backwards.
  for (uInt32 start : {1000u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(start);
    gCursors.clear();
    gNow = start;
    EXPECT_EQ(SetBusyCursor(1), 0);
    gNow = start + 99;
    EXPECT_EQ(SetBusyCursor(1), 0) << "no watch within 100 ms";
    EXPECT_EQ(SetBusyCursor(0), 0);
    EXPECT_TRUE(gCursors.empty());
    // The earlier SetBusyCursor(0) ended the first wait, so a new one starts at start + 200 and
    // that call returns 0. At start + 300 the 100 ms are over. The two calls that return 1 record
    // cursor 34 each, and the final SetBusyCursor(0) records -1.
    gNow = start + 200;
    const Bool32 busy = SetBusyCursor(1);
    EXPECT_EQ(busy, 0);
    gNow = start + 300;
    EXPECT_EQ(SetBusyCursor(1), 1);
    EXPECT_EQ(SetBusyCursor(1), 1) << "an inner caller";
    EXPECT_EQ(SetBusyCursor(0), 1);
    EXPECT_EQ(gCursors, (std::vector<int32>{34, 34, -1}));
  }
}

TEST_F(Transact, ActionCodesFollowTheTables) {
  const int32 text = Plain(fp_);
  struct Row {
    int32 kind;
    int32 word0;
    bool textObj;
    int32 code;
  };
  const Row rows[] = {
      {45, 5, false, 2},  {45, 6, true, 7},  {45, 6, false, 5}, {45, 4, false, 6}, {45, 9, false, 3},
      {50, 0, false, 61}, {3, 0, false, 5},  {16, 0, false, 6}, {23, 0, false, 16}, {99, 0, false, 3},
      {10, 1, false, 8},  {10, 0, false, 2}, {21, 0, true, 11}, {21, 0, false, 2},  {22, 8, false, 12},
      {22, 1, false, 15}, {51, 4, false, 47}, {57, 0, false, 50}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.kind << "/" << r.word0);
    // The focus word decides some codes: kind 21 gives 11 with a text object in focus and 2
    // without, and kind 45 with word 6 gives 7 or 5.
    Root(fp_, kRootFocusWord) = r.textObj ? text : 0;
    int32 p[16] = {r.word0};
    EXPECT_EQ(UndoItem(vi_, nullptr, r.kind, p, fp_), r.code);
  }
  Root(fp_, kRootFocusWord) = 0;
  for (int32 item = 321; item <= 325; ++item) EXPECT_EQ(UndoItemFromPopupRootMenu(item), 3);
  EXPECT_EQ(UndoItemFromPopupRootMenu(326), 59);
  EXPECT_EQ(UndoItemFromPopupRootMenu(999), 59);
  for (int32 item = 64; item <= 67; ++item) EXPECT_EQ(UndoItemFromPopupRootMenu(item), 61);
  // Codes 23 and 41 are never produced, every code lies in 2..62.
  for (int32 item = 0; item < 400; ++item) {
    const int32 c = UndoItemFromPopupRootMenu(item);
    EXPECT_TRUE(c >= 2 && c <= 62 && c != 23 && c != 41) << item;
  }
  for (int32 kind = 0; kind < 120; ++kind) {
    int32 p[16] = {1};
    // Kind 12 isn't called with this plain word array; the 2 put in its place simply passes the
    // range check.
    const int32 c = kind == 12 ? 2 : UndoItem(vi_, nullptr, kind, p, fp_);
    EXPECT_TRUE(c >= 2 && c <= 62 && c != 23 && c != 41) << kind;
  }
  // Part 8010 on a table with no further step is part 28: 11.
  const int32 table = NewOHeapObj(fp_, 16, kClassTable);
  // The path names the table after the panel step and ends with a zero step. The track, key and
  // popup cases below all use it.
  ObjPathStep path[] = {{panel_, kx::FourCC("FPSC"), 2, 0}, {table, 1, 1, 0}, {}};
  UndoTrackParam track{8010, table, 0};
  EXPECT_EQ(UndoItem(vi_, path, 14, &track, fp_), 11);
  UndoTrackParam plain{17, table, 0};
  EXPECT_EQ(UndoItem(vi_, path, 14, &plain, fp_), 8);
  UndoKeyParam key{};
  key.target = -1;
  key.event.data[kEvWordKey] = 4;
  EXPECT_EQ(UndoItem(vi_, path, 15, &key, fp_), 8);
  // The key record is reused, so fields not assigned keep their values: the character 127 set here
  // is still there when the target becomes the table and the key word 32.
  key.event.data[kEvWordKey] = 27;
  key.event.data[kEvWordChar] = 127;
  EXPECT_EQ(UndoItem(vi_, path, 15, &key, fp_), 6);
  key.target = table;
  key.event.data[kEvWordKey] = 32;
  EXPECT_EQ(UndoItem(vi_, path, 15, &key, fp_), 5);
  UndoPopupParam pop{82, 0, 0, 0, 0};
  EXPECT_EQ(UndoItem(vi_, path, 4, &pop, fp_), 13);
  pop = UndoPopupParam{64, 179, 0, 0, 0};
  EXPECT_EQ(UndoItem(vi_, path, 4, &pop, fp_), 7);
  pop = UndoPopupParam{0, 0, kx::FourCC("SGNL"), 1, 4};
  EXPECT_EQ(UndoItem(vi_, path, 4, &pop, fp_), 5);
  EXPECT_EQ(UndoItemFromVI(kActKindImportStrings, nullptr), 55);
  EXPECT_EQ(UndoItemFromVI(kActKindRunTimeMenu, nullptr), 58);
}

// UndoCodeStaleAt needs only a header and an entry array, so this runs without a VI or any heap.
TEST(UndoCodeValid, StaleOrValidByCurrentCodeAfterAndCompileMarks) {
  // Four entries; entry 2 is marked compile.
  TransEntry e[4] = {};
  e[2].flags = kTrCompile;
  struct Row {
    int32 current, previous, codeAfter;
    Bool32 stale;
  };
  // Staleness depends on the compile entries between codeAfter and the position. With the code
  // made after entry 2 and the position at 1, entry 2 has been undone, so the code is stale. With
  // current 3, previous 1 and the code after 1, entry 2 merely waits for redo and was never
  // applied on this path, so its mark doesn't count.
  const Row rows[] = {
      {1, 0, 1, 0},    // the code matches the current entry
      {1, 0, -2, 1},   // no entry matches the code
      {1, 0, 4, 1},    // the entry is gone
      {0, -1, 1, 0},   // undone past an entry without compile
      {1, 0, 2, 1},    // undone past the compile entry
      {2, 1, 1, 1},    // redone over the compile entry (b < a, a has compile)
      {3, 2, 1, 1},    // the compile entry lies between
      {3, 1, 2, 1},    // the code is after a waiting entry
      {3, 1, 1, 0},    // only the waiting compile entry lies between
      {-1, -2, -1, 0}, // before the first entry, as loaded
      {1, 0, -1, 0},   // entries 0 and 1 have no compile
      {3, 2, -1, 1}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.current << "," << r.previous << "," << r.codeAfter);
    TransTableHdr t{4, r.current, r.previous, r.codeAfter, 0, 0, 0};
    EXPECT_EQ(UndoCodeStaleAt(&t, e), r.stale);
  }
}

TEST_F(Transact, UndoPastACompiledEntryMakesTheCodeStale) {
  const int32 a = Plain(fp_);
  Act act{a, 1};
  ASSERT_EQ(HeapDoTransaction(fp_, nullptr, 100, &act), 0);
  // The mark goes on while the transaction is open, and the code is declared current only after
  // the close. The code then counts as made after this entry, so undoing it crosses a compile mark
  // and redoing it returns to the matching position.
  UndoMarkCompile(vi_);
  UndoCloseTransaction(vi_);
  UndoMarkCodeCurrent(vi_);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_TRUE(Rec()->state & kVIStateCodeStale);
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_FALSE(Rec()->state & kVIStateCodeStale) << "back where the code was made";
}

}  // namespace
