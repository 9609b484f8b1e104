// Front-panel update transfer: diagram and panel writes and reads through a
// controller's transfer record, the update queue and its user event, and
// the same calls single-threaded.
#include "kxfpexec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "exectest.h"
#include "failurelog.h"
#include "kxobjslots.h"
#include "kxdata.h"
#include "kxfpdata.h"
#include "kxrunctl.h"
#include "mgerrors.h"
#include "wevent.h"
#include "panelbuild.h"

namespace {

// Starts the managers in sequence. ASSERT_EQ leaves SetUp at the first non-zero result, so a later
// manager is not started after an earlier one has failed.
class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(TMInit(), 0);
    ASSERT_EQ(WEventQueueCreate(1), 0);
  }
};
// The pointer is kept so that the registration runs as a static initialiser, before the test
// runner starts. The framework owns the object and deletes it.
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

using exectest::EngineRun;

// What the recording DisplayCtrlValue saw.
struct Shown {
  int32 control;
  bool hadOld;
  // RecordDisplay fills either the numbers or the texts, as gStringValues says; the other pair
  // stays 0 and empty. With hadOld false the old member means nothing, so tests check hadOld
  // before they read it.
  float64 oldValue, newValue;
  std::string oldText, newText;
};
// The display and list hooks are plain functions or lambdas without captures, so what they record
// or answer has to live in these globals. Each new Panel resets them.
std::vector<Shown> gShown;
int32 gList;
bool gStringValues;
Bool32 gHeld;

// Takes the address of the slot that holds the handle, not the handle itself. A null handle counts
// as an empty string, and the length comes from cnt because the text has no terminator to rely on.
std::string Text(const void *p) {
  LStrHandle h = *static_cast<const LStrHandle *>(p);
  return h ? std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt)) : std::string();
}

// Copies the values during the call, so that later writes to the buffers behind the two pointers
// cannot change what a test finds in gShown. A null oldData is recorded as hadOld false.
MgErr RecordDisplay(OHeap, int32 control, const void *oldData, const void *newData) {
  Shown s{control, oldData != nullptr, 0, 0, {}, {}};
  if (gStringValues) {
    if (oldData) s.oldText = Text(oldData);
    s.newText = Text(newData);
  } else {
    if (oldData) std::memcpy(&s.oldValue, oldData, 8);
    std::memcpy(&s.newValue, newData, 8);
  }
  gShown.push_back(s);
  return mgNoErr;
}

// Both are byte offsets from the start of the data space: the entry table directly follows the
// header, and the transfer record begins 36 bytes after the table.
constexpr int32 kTable = kDataSpaceHeaderSize, kRec = kTable + 36;

// A VI with one panel controller of a float64 (flat) or a string, its data
// space laid out as compiled code would: the table, the transfer record and
// its five buffers.
struct Panel {
  paneltest::VI v;
  UHandle dsh = nullptr, tmap = nullptr;
  int32 dco = 0;
  // Bytes of one value in a buffer: 8 for the float64, 4 for a string, whose buffer holds just the
  // handle.
  int32 size;
  bool flat;
  // Has to run after the engine has started, because ExecMultiThreaded decides here whether the
  // data space gets an update queue. With recording false the heap is attached but the data space
  // is not the one the panel shows.
  explicit Panel(bool string = false, bool recording = true) : size(string ? 4 : 8), flat(!string) {
    gShown.clear();
    gStringValues = string;
    gHeld = 0;
    // Three i32 for the record's own words, then one field for each of the five buffers. The map
    // must match the layout that buf() walks, or DCOBuffer and DeflateData would work on the wrong
    // bytes.
    tdtest::Bytes map = tdtest::TD(string ? "{i32,i32,i32,s,s,s,s,s}" : "{i32,i32,i32,f64,f64,f64,f64,f64}");
    tmap = DSNewHandle(int32(map.size()));
    std::memcpy(*tmap, map.data(), map.size());
    // The record's three words take 12 bytes and five buffers of up to 8 bytes take 40; the rest
    // is spare room. The block is cleared, so a float64 buffer starts as 0.0 and a string buffer
    // as a null handle, which is why the first old value shown is 0.0.
    dsh = DSNewHClr(kRec + 12 + 8 + 5 * 8 + 16);
    DataSpace *d = ds();
    d->verifier = kDataSpaceTag;
    d->vi = v.vi;
    d->dsHandle = dsh;
    d->dsTMap = tmap;
    d->nDCOs = 1;
    d->fpdcoTableOfst = kTable;
    *entry() = DCOEntry{0, kRec, 0, size, flat ? 1 : 0, kRec, {}};
    auto *r = reinterpret_cast<InstrRec *>(*v.vi);
    r->ds = dsh;
    r->viType = kVITypeNormal;
    EXPECT_EQ(InitDisposeDCOOpDataFlags(rec(), 1), 0);
    // Single-threaded, updateTable stays null and writes go to the display directly. 16 is the
    // size asked of the queue.
    if (ExecMultiThreaded()) d->updateTable = NewUpdateQueue(16);
    dco = paneltest::VI::New(v.fp, "FrontPanelDataController");
    kx::ObjRec<FrontPanelDataControllerRec>(v.fp, dco)->dsOffset = kRec;
    kx::ObjRec<DataControllerRec>(v.fp, dco)->typeDesc = v.Type(string ? "s" : "f64");
    gList = NewOHeapObj(v.fp, 8, 7);
    kx::OHeapWord(v.fp, gList) = 0;
    EXPECT_EQ(ObjListInsert(v.fp, &gList, dco, 0), 0);
    // Emptied first, so that a hook not set below cannot be left over from an earlier test.
    FPExecHooks() = FPExecNeighbours{};
    FPExecHooks().controllerList = [](OHeap) { return gList; };
    FPExecHooks().displayCtrlValue = RecordDisplay;
    FPExecHooks().invalControl = [](OHeap, int32) {};
    FPExecHooks().boolTracking = [](OHeap, int32) { return gHeld; };
    // Comes after the hooks, the controller and its list, because attaching sets the record's
    // update flags from the state of the panel and its control.
    ExecAttachFPHeap(d, v.fp, recording);
    d->panelShown = 1;
  }
  // Undoes the constructor in an order that matters. Queued events still refer to this data space,
  // so they run first, while the heap is attached. The string buffers are emptied while their type
  // and the record can still be reached, and the handles that hold all of this go last.
  ~Panel() {
    ExecDispatchUserEvents();
    ExecAttachFPHeap(ds(), nullptr, 0);
    // A float64 owns no memory outside its buffer, but a string buffer may hold a handle that
    // would be lost with the data space.
    if (!flat)
      for (int32 n = 1; n <= 5; ++n) DeflateData(ValueType(), buf(n), buf(n) + size);
    InitDisposeDCOOpDataFlags(rec(), 0);
    DisposeUpdateQueue(static_cast<UpdateQueue *>(ds()->updateTable));
    DSDisposeHandle(dsh);
    DSDisposeHandle(tmap);
    // The list hook would otherwise go on returning gList, an object of a heap that is gone.
    FPExecHooks() = FPExecNeighbours{};
  }
  // The pointers from these accessors are worked out from the handle at each call. Fetch them
  // again after calls that might move the block instead of keeping them.
  DataSpace *ds() { return DSOf(dsh); }
  DCOEntry *entry() { return reinterpret_cast<DCOEntry *>(*dsh + kTable); }
  DCOTransferRec *rec() { return reinterpret_cast<DCOTransferRec *>(*dsh + kRec); }
  ConstTDPtr ValueType() { return DCOValueType(ds(), 0); }
  // n runs from 1 to 5. Number 1 is the operate data passed to the transfer calls; kDCOTransferBuf
  // and kDCOShownBuf are numbers of the same kind.
  UPtr buf(int32 n) { return DCOBuffer(ds(), kRec, ValueType(), size, n); }
  // For float64 panels only: it passes the address of an 8-byte value with the flat argument 1,
  // where the string test passes 0. kind names the writer and decides which new-data flag is set
  // and whether an event follows.
  MgErr Write(float64 value, int32 kind) {
    return WriteDCOTransferData(ds(), 0, rec(), buf(1), &value, size, 1, kind);
  }
  // Copied with memcpy because the buffer need not be aligned for a float64.
  float64 Value(int32 n) {
    float64 x;
    std::memcpy(&x, buf(n), 8);
    return x;
  }
};

// The caller owns the handle and must dispose of it. The terminator is neither counted nor copied.
LStrHandle Str(const char *s) {
  LStrHandle h = nullptr;
  EXPECT_EQ(LStrResize(&h, int32(std::strlen(s))), 0);
  std::memcpy((*h)->str, s, std::strlen(s));
  return h;
}

// Looks for the text inside raised debug lines and passes over failures of other kinds. Clear the
// list first, or an older line may match.
bool Logged(const char *text) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}

// ---- Multi-threaded ----

class Threaded : public testing::Test {
 protected:
  // Configuration keys and neighbour routines are process-wide, so each threaded test starts from
  // empty ones.
  void SetUp() override {
    ExecNeighboursOf() = ExecNeighbours{};
    exectest::Keys().clear();
  }
  void TearDown() override { ExecNeighboursOf() = ExecNeighbours{}; }
};

// Trace: 1.25 sets kDCONewFromDiagram and queues an event; 2.5 replaces it before the event has
// run, so no second event is needed. The dispatch shows 2.5 with old value 0.0, not 1.25, since
// the old value is the last one shown rather than the last one written.
TEST_F(Threaded, TwoEngineWritesQueueOneUpdateThatShowsTheSecond) {
  EngineRun run(-2);
  ASSERT_TRUE(ExecMultiThreaded());
  Panel p;
  std::thread engine([&] {
    EXPECT_EQ(p.Write(1.25, kDCODiagram), 0);
    EXPECT_EQ(p.Write(2.5, kDCODiagram), 0);
  });
  // The join comes before the checks, so gShown and the flags are read with no writer running.
  // Nothing has been shown yet because drawing waits for the dispatch on this thread.
  engine.join();
  EXPECT_TRUE(gShown.empty());
  EXPECT_EQ(ExecPendingUserEvents(), 1);
  EXPECT_EQ(p.rec()->flags & kDCONewFromDiagram, kDCONewFromDiagram);
  EXPECT_EQ(ExecDispatchUserEvents(), 1);
  ASSERT_EQ(gShown.size(), 1u);
  EXPECT_EQ(gShown[0].newValue, 2.5);
  EXPECT_TRUE(gShown[0].hadOld);
  EXPECT_EQ(gShown[0].oldValue, 0.0);
  EXPECT_EQ(p.Value(kDCOShownBuf), 2.5);
  EXPECT_EQ(p.rec()->flags & kDCONewFromDiagram, 0);
  // The same value again costs a compare: nothing copied, nothing queued.
  EXPECT_EQ(p.Write(2.5, kDCODiagram), 0);
  EXPECT_EQ(ExecPendingUserEvents(), 0);
  EXPECT_EQ(p.rec()->flags & kDCONewFromDiagram, 0);
}

TEST_F(Threaded, WritesToADataSpaceThePanelDoesNotShow) {
  EngineRun run(-2);
  Panel p(false, /*recording=*/false);
  EXPECT_EQ(p.Write(3.0, kDCODiagram), 0);
  EXPECT_EQ(ExecPendingUserEvents(), 0);
  EXPECT_EQ(p.Value(kDCOTransferBuf), 0.0);
  EXPECT_EQ(p.Write(4.0, kDCOForced), 0);
  EXPECT_EQ(p.Value(kDCOTransferBuf), 4.0);
  EXPECT_EQ(p.rec()->flags, kDCONewFromDiagram);
  EXPECT_EQ(ExecDispatchUserEvents(), 1);
  ASSERT_EQ(gShown.size(), 1u);
  EXPECT_EQ(gShown[0].newValue, 4.0);
}

TEST_F(Threaded, PanelWritesAndDiagramReads) {
  EngineRun run(-2);
  Panel p;
  // The panel writes; the diagram reads it once.
  EXPECT_EQ(p.Write(7.0, kDCOPanel), 0);
  EXPECT_EQ(p.rec()->flags, kDCONewFromPanel);
  EXPECT_EQ(ExecPendingUserEvents(), 0);
  float64 got = 0;
  EXPECT_EQ(ReadDCOTransferData(p.ds(), 0, p.rec(), p.buf(1), &got, 8, 1, kDCODiagram), 0);
  EXPECT_EQ(got, 7.0);
  // Cleared so that a read which copies nothing can be told from one that copies 7.0 again. The
  // first read took the kDCONewFromPanel flag with it.
  got = 0;
  EXPECT_EQ(ReadDCOTransferData(p.ds(), 0, p.rec(), p.buf(1), &got, 8, 1, kDCODiagram), 0);
  EXPECT_EQ(got, 0.0);
  // A diagram write is read by the panel when it refreshes.
  EXPECT_EQ(p.Write(9.0, kDCODiagram), 0);
  // The panel fetches the value itself, ahead of the queued event. The result is an offset from
  // the start of the data space and leads to the shown buffer, where 9.0 now is.
  const int32 at = FPReadDCOTransfer(p.v.fp, p.dco, nullptr);
  EXPECT_EQ(reinterpret_cast<UPtr>(p.ds()) + at, p.buf(kDCOShownBuf));
  EXPECT_EQ(p.Value(kDCOShownBuf), 9.0);
  EXPECT_EQ(p.rec()->flags & kDCONewFromDiagram, 0);
  // An unconditional write that changes nothing still tells the diagram.
  p.rec()->flags = 0;
  // The buffer already holds 9.0, so an ordinary write would end at the compare. This kind sets
  // the panel flag regardless.
  EXPECT_EQ(p.Write(9.0, kDCOUnconditional), 0);
  EXPECT_EQ(p.rec()->flags, kDCONewFromPanel);
}

// A number gets its old value whenever useOldData is set. A string needs useOldDataOnArrays as
// well, so {1, 0} gives an old value for the float64 but none for the string.
TEST_F(Threaded, UseOldDataDecidesTheOldValueShown) {
  struct Case {
    int32 useOldData, onArrays;
    bool string;
    bool wantOld;
  } cases[] = {
      {1, 1, false, true}, {0, 1, false, false}, {1, 0, false, true},
      {1, 1, true, true},  {1, 0, true, false},  {0, 0, true, false},
  };
  for (const Case &c : cases) {
    exectest::Keys().clear();
    // The keys have to be in place before InitExec, which reads them when the engine starts.
    exectest::Keys()["useOldData"] = c.useOldData;
    exectest::Keys()["useOldDataOnArrays"] = c.onArrays;
    exectest::InstallConfigHooks();
    ASSERT_EQ(InitExec(), 0);
    {
      // The inner block ends the panel before FinishExec, since its destructor still dispatches
      // events and disposes of the queue.
      Panel p(c.string);
      if (c.string) {
        LStrHandle first = Str("first"), second = Str("second");
        UPtr b1 = p.buf(1);
        EXPECT_EQ(WriteDCOTransferData(p.ds(), 0, p.rec(), b1, &first, 4, 0, kDCODiagram), 0);
        // Showing "first" now makes it the old value of the next update. Without this dispatch the
        // two writes would share one event, and gShown would get one entry instead of two.
        ExecDispatchUserEvents();
        EXPECT_EQ(WriteDCOTransferData(p.ds(), 0, p.rec(), p.buf(1), &second, 4, 0, kDCODiagram), 0);
        ExecDispatchUserEvents();
        // The writes left both handles with the test; the panel's buffers are emptied separately
        // in ~Panel.
        DSDisposeHandle(reinterpret_cast<UHandle>(first));
        DSDisposeHandle(reinterpret_cast<UHandle>(second));
        ASSERT_EQ(gShown.size(), 2u);
        EXPECT_EQ(gShown[1].newText, "second");
        EXPECT_EQ(gShown[1].hadOld, c.wantOld);
        if (c.wantOld) {
          EXPECT_EQ(gShown[1].oldText, "first");
        }
      } else {
        p.Write(1.0, kDCODiagram);
        ExecDispatchUserEvents();
        ASSERT_EQ(gShown.size(), 1u);
        EXPECT_EQ(gShown[0].hadOld, c.wantOld) << c.useOldData << c.onArrays;
      }
    }
    FinishExec();
  }
}

TEST_F(Threaded, LatchedBooleanHeldIsReportedAgain) {
  EngineRun run(-2);
  Panel p;
  // A held Boolean: the diagram will read it again; the panel is left alone.
  gHeld = 1;
  // The low two bits of 0b10 are the new and the previous value, and they differ here. While the
  // control is held, the flag for the diagram is set but no redraw is queued.
  EXPECT_EQ(LatchedBoolTxDataHasBeenRead(p.ds(), 0, p.rec(), p.buf(1), 8, p.dco, 0b10, 1), 0);
  EXPECT_EQ(p.rec()->flags, kDCONewFromPanel);
  EXPECT_EQ(ExecPendingUserEvents(), 0);
  // Released: the new value goes to the panel and the diagram.
  gHeld = 0;
  // Cleared by hand, so the next check sees just the flags which that call sets.
  p.rec()->flags = 0;
  EXPECT_EQ(LatchedBoolTxDataHasBeenRead(p.ds(), 0, p.rec(), p.buf(1), 8, p.dco, 0b10, 1), 0);
  EXPECT_EQ(p.rec()->flags, kDCONewFromPanel | kDCONewFromDiagram);
  EXPECT_EQ(ExecPendingUserEvents(), 1);
  // Equal new and previous values: nothing.
  p.rec()->flags = 0;
  EXPECT_EQ(LatchedBoolTxDataHasBeenRead(p.ds(), 0, p.rec(), p.buf(1), 8, p.dco, 0b11, 1), 0);
  EXPECT_EQ(p.rec()->flags, 0);
}

TEST_F(Threaded, UpdateQueueEntriesByKind) {
  EngineRun run(-2);
  Panel p;
  // Removes lines raised by earlier tests, so that Logged can only find one from the queue drained
  // below.
  kx::ClearRaisedFailures();
  kx::SetDebugging(true);
  EXPECT_EQ(QueueUpdate(p.ds(), 0, 0, kUQNoop), 0);
  EXPECT_EQ(QueueUpdate(p.ds(), 0, 0, kUQNoop), 0);
  // One event drains both.
  EXPECT_EQ(ExecPendingUserEvents(), 1);
  ExecDispatchUserEvents();
  EXPECT_TRUE(Logged("kUQNoop!!!"));
  EXPECT_TRUE(gShown.empty());
  kx::SetDebugging(false);
  // A queue without its list refuses.
  auto *q = static_cast<UpdateQueue *>(p.ds()->updateTable);
  GList list = q->list;
  // Taken away just for this call. It has to be put back before ~Panel disposes of the queue, or
  // the list would be lost.
  q->list = nullptr;
  EXPECT_EQ(QueueUpdate(p.ds(), 0, 0, kUQUpdate), mFullErr);
  q->list = list;
}

// Hiding the control alone gives kDCONoUpdateWhenShown. With 0x1000000 in the panel's flags, the
// same hidden control gets kDCOUpdateAlways instead, and not both.
TEST_F(Threaded, TransferFlagsFollowThePanel) {
  EngineRun run(-2);
  Panel p;
  // Static because the hook is a lambda without captures and could not reach a local.
  static uInt32 panelFlags;
  FPExecHooks().panelFlags = [](OHeap) { return panelFlags; };
  int32 ddo = paneltest::VI::New(p.v.fp, "Numeric");
  kx::ObjRec<FrontPanelDataControllerRec>(p.v.fp, p.dco)->ddo = ddo;
  struct Case {
    uInt32 panel;
    int32 ddoFlags;
    int32 want;
  } cases[] = {
      {0, 0, 0},
      {0, kObjFlagHidden, kDCONoUpdateWhenShown},
      {0x1000000, kObjFlagHidden, kDCOUpdateAlways},
  };
  for (const Case &c : cases) {
    panelFlags = c.panel;
    kx::PartHdr(p.v.fp, ddo)->flags = c.ddoFlags;
    // Both flags are set beforehand, so the attach has to clear the one that no longer applies as
    // well as set the one that does.
    p.rec()->flags = kDCONoUpdateWhenShown | kDCOUpdateAlways;
    ExecAttachFPHeap(p.ds(), p.v.fp, 1);
    EXPECT_EQ(p.rec()->flags, c.want) << c.panel << " " << c.ddoFlags;
  }
  // A hidden control of a shown panel is not redrawn; an always-updating
  // one is redrawn even with the panel closed.
  panelFlags = 0;
  kx::PartHdr(p.v.fp, ddo)->flags = kObjFlagHidden;
  ExecAttachFPHeap(p.ds(), p.v.fp, 1);
  p.Write(5.0, kDCODiagram);
  EXPECT_EQ(ExecPendingUserEvents(), 0);
  // Attaching a null heap takes the panel away, and the update flags drawn from it go too.
  ExecAttachFPHeap(p.ds(), nullptr, 1);
  EXPECT_EQ(p.rec()->flags & (kDCOUpdateAlways | kDCONoUpdateWhenShown), 0);
}

// ---- Single-threaded ----

TEST(SingleThreaded, CallsUpdateThePanelDirectly) {
  // There is no fixture here, so the test does the resets that Threaded::SetUp does for the
  // others.
  ExecNeighboursOf() = ExecNeighbours{};
  exectest::Keys().clear();
  EngineRun run(0);
  ASSERT_FALSE(ExecMultiThreaded());
  Panel p;
  // The display routine runs inside the write. On return the value is already in the shown buffer,
  // with no flag left set and no event to dispatch.
  EXPECT_EQ(p.Write(1.5, kDCODiagram), 0);
  ASSERT_EQ(gShown.size(), 1u);
  EXPECT_EQ(gShown[0].newValue, 1.5);
  EXPECT_TRUE(gShown[0].hadOld);
  EXPECT_EQ(p.Value(kDCOShownBuf), 1.5);
  EXPECT_EQ(p.rec()->flags, 0);
  EXPECT_EQ(ExecPendingUserEvents(), 0);
  // The same value is shown without an old value and copies nothing.
  EXPECT_EQ(p.Write(1.5, kDCODiagram), 0);
  // Unlike the threaded case, an equal write still reaches the display routine. It adds a second
  // entry, with a null old pointer.
  EXPECT_FALSE(gShown[1].hadOld);
  // A panel write flags the diagram, which reads it once.
  EXPECT_EQ(p.Write(2.5, kDCOPanel), 0);
  EXPECT_EQ(p.rec()->flags, kDCONewFromPanel);
  float64 got = 0;
  EXPECT_EQ(ReadDCOTransferData(p.ds(), 0, p.rec(), p.buf(1), &got, 8, 1, kDCODiagram), 0);
  EXPECT_EQ(got, 2.5);
  EXPECT_EQ(p.rec()->flags, 0);
  got = 0;
  EXPECT_EQ(ReadDCOTransferData(p.ds(), 0, p.rec(), p.buf(1), &got, 8, 1, kDCODiagram), 0);
  EXPECT_EQ(got, 0.0);
  // No lock, no queue.
  EXPECT_EQ(p.rec()->lock, nullptr);
  EXPECT_EQ(p.ds()->updateTable, nullptr);
}

}  // namespace

// ---- Strip charts ----

namespace {

// A chart of int32 points with a history of capacity 4 at data offset 600,
// its histDSOffset, and its own datum at 560 (as the panel's data
// allocation lays a chart out).
struct StripChart {
  paneltest::VI v;
  std::vector<int32> block;
  int32 graph;
  StripChartHistory *hist;
  // The zeroed int32 block serves as the data space. FlushStripChartHistory receives just a heap
  // and a graph, so the attach and the two offsets stored in the graph must lead it back to this
  // history.
  StripChart() : block(size_t(kDataSpaceHeaderSize / 4 + 64), 0) {
    ds()->verifier = kDataSpaceTag;
    ExecAttachFPHeap(ds(), v.fp, 1);
    graph = paneltest::VI::New(v.fp, "Graph/Chart");
    kx::OHeapWord(v.fp, graph + kGraphDsOffset) = 560;
    kx::ObjRec<GraphRec>(v.fp, graph)->histDSOffset = 600;
    hist = reinterpret_cast<StripChartHistory *>(reinterpret_cast<UPtr>(ds()) + 600);
    // One count word followed by room for four int32 points. The count written next is the ring's
    // capacity.
    hist->buffer = DSNewHClr(4 + 4 * 4);
    reinterpret_cast<int32 *>(*hist->buffer)[0] = 4;
    // The last argument chooses the direction: 1 sets the protected record up, 0 in the destructor
    // takes it down again.
    EXPECT_EQ(InitDisposeProtectedStripChartRec(600, ds(), 4, 4, 1), 0);
  }
  ~StripChart() {
    EXPECT_EQ(InitDisposeProtectedStripChartRec(600, ds(), 4, 4, 0), 0);
    DSDisposeHandle(hist->buffer);
    ExecAttachFPHeap(ds(), nullptr, 0);
  }
  DataSpace *ds() { return reinterpret_cast<DataSpace *>(block.data()); }
  // Skips the count word and returns a copy in storage order, which is oldest first only while
  // next is 0.
  std::vector<int32> Slots() {
    int32 *p = reinterpret_cast<int32 *>(*hist->buffer + 4);
    return std::vector<int32>(p, p + 4);
  }
};

}  // namespace

// Eight points go to a ring of four. total counts all eight, held stops at 4, and points 1 to 4
// are dropped while still moving the ring on. 5 therefore lands in slot 4 mod 4 = 0, and after 8
// next is back at 0.
TEST_F(Threaded, StripChartPointsWaitForTheFlush) {
  EngineRun run(-2);
  StripChart c;
  const int32 first[] = {1, 2, 3}, more[] = {4, 5, 6, 7, 8};
  std::thread engine([&] {
    EXPECT_EQ(WriteVectStripChartHistoryData(c.hist, first, 3, 4), 0);
    EXPECT_EQ(WriteVectStripChartHistoryData(c.hist, more, 5, 4), 0);
  });
  engine.join();
  // Nothing reached the chart yet.
  EXPECT_EQ(c.hist->total, 0);
  EXPECT_EQ(c.Slots(), (std::vector<int32>{0, 0, 0, 0}));
  FlushStripChartHistory(c.v.fp, c.graph);
  EXPECT_EQ(c.hist->total, 8);
  EXPECT_EQ(c.hist->held, 4);
  // The newest four in ring order: 5 at slot 0 after the ring moved on by
  // the four that were never held.
  EXPECT_EQ(c.Slots(), (std::vector<int32>{5, 6, 7, 8}));
  EXPECT_EQ(c.hist->next, 0);
  // A second flush has nothing to move.
  FlushStripChartHistory(c.v.fp, c.graph);
  EXPECT_EQ(c.hist->total, 8);
}

TEST(SingleThreaded, StripChartPointsGoStraightIntoTheHistory) {
  ExecNeighboursOf() = ExecNeighbours{};
  exectest::Keys().clear();
  EngineRun run(0);
  StripChart c;
  // The protected record lies at a fixed distance behind the history. Single-threaded it gets no
  // lock, and the points skip the holding step, so total is 2 without any flush.
  auto *p = reinterpret_cast<ProtectedStripChartRec *>(reinterpret_cast<UPtr>(c.hist) + kProtectedChartOffset);
  EXPECT_EQ(p->lock, nullptr);
  const int32 pts[] = {9, 10};
  EXPECT_EQ(WriteVectStripChartHistoryData(c.hist, pts, 2, 4), 0);
  EXPECT_EQ(c.hist->total, 2);
  EXPECT_EQ(c.Slots(), (std::vector<int32>{9, 10, 0, 0}));
}
