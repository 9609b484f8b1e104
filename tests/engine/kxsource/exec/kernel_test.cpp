/*
 * Drives the routines that let a caller into a subVI and out again, on data spaces built by hand.
 * A KDS can play either side: its entry record is what callers enter, and its go element is a
 * caller on a context. Entering makes the caller curElem or puts it in waitQ, exit or reset lets
 * it go, and Drain shows what reached the context's run queue. SubVIStartUp and SubVIFinish turn
 * call flags and options into data space fields and leave panel work to a user event that the
 * tests dispatch themselves. The engine must be started before a KDS is built, because the entry
 * record's locks depend on the threading mode.
 */
#include "kxkernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exectest.h"
#include "kxbreakpts.h"
#include "kxcode.h"
#include "kxfpexec.h"
#include "kxvidatalog.h"
#include "kxresetlist.h"
#include "kxrunctl.h"
#include "mgmemory.h"

namespace {

using exectest::EngineRun;

const auto *gEnv = testing::AddGlobalTestEnvironment(new exectest::ManagersEnv);

// Matches a part of the line, and only among debug lines. Clear the raised failures first when an
// older line could match.
bool RaisedLine(const std::string &text) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}

// A data space with an initialised entry record and a caller parameter
// table in its data.
struct KDS {
  // The header plus 256 bytes of data, counted in int32 and zeroed, so fields the constructor does
  // not set read as 0 or null.
  std::vector<int32> block;
  // priority, viPriority and the execution system index must agree, because queueing and the
  // choice between callers go by them. The default is an ordinary VI at priority 1; subroutine
  // gives the entry record a busy word in place of a wait queue.
  explicit KDS(int16 priority = 1, EClass eClass = -1, bool subroutine = false) {
    block.assign(size_t(kDataSpaceHeaderSize + 256) / 4, 0);
    DataSpace *d = ds();
    EXPECT_EQ(InitVIEntryRec(&d->entry, 0, subroutine), 0);
    d->verifier = kDataSpaceTag;
    d->priority = priority;
    d->viPriority = priority;
    d->dsPrefEClass = eClass;
    d->dsExecSystemIndex = ExecSlotIndex(priority, eClass);
    // An address that is compared and never run: VIExit copies it to the top element when the
    // subVI is queued again.
    d->entryPc = reinterpret_cast<CodeAddr>(0x1234);
    d->goElement.verifier = kQElementTag;
    d->goElement.dsPtr = d;
    d->goElement.priority = priority;
    // Points at this data space's own data, so the flags written through callFlags() are the ones
    // a subVI finds when it follows its current caller.
    d->goElement.parmPtr = DSData(d);  // the call's parameter table
  }
  ~KDS() { DisposeVIEntryRec(&ds()->entry); }
  DataSpace *ds() { return reinterpret_cast<DataSpace *>(block.data()); }
  VIEntryRec *entry() { return &ds()->entry; }
  QElement *top() { return &ds()->entry.topElement; }
  QElement *go() { return &ds()->goElement; }
  // Returns a reference into the parameter table, so tests can set the flags before a call and see
  // which bits the engine cleared.
  uInt32 &callFlags() { return *reinterpret_cast<uInt32 *>(DSData(ds()) + kVIParamCallFlags); }
  // The caller element as it runs on a context.
  QElement *Caller(ExecContext *c) {
    // next is cleared because the element may still carry a link from a queue it was in before.
    go()->ec = c;
    go()->next = nullptr;
    return go();
  }
};

// Takes everything out of a context's run queue, in order.
std::vector<QElement *> Drain(PrEQ *q) {
  // Besides reporting the order, this leaves the queue empty, so each check sees just what has
  // been queued since the last one.
  std::vector<QElement *> out;
  while (QElement *qe = ExeQRemoveHead(q->runQ)) out.push_back(qe);
  return out;
}

class Kernel : public testing::Test {
 protected:
  void SetUp() override {
    ExecNeighboursOf() = ExecNeighbours{};
    kx::SetDebugging(true);
  }
  void TearDown() override {
    kx::SetDebugging(false);
    while (ExecPendingUserEvents()) ExecDispatchUserEvents();
    // Comes after the pending events, whose steps may still call the neighbours a test installed.
    ExecNeighboursOf() = ExecNeighbours{};
  }
};

// Fixes each routine to its index; if a row moves in the table, the failure message names the
// index.
TEST_F(Kernel, EntryPointsAreInTheRoutineTable) {
  const std::pair<int32, void *> rows[] = {
      {768, reinterpret_cast<void *>(&VIEntrance)},      {770, reinterpret_cast<void *>(&CondSchedClmp)},
      {771, reinterpret_cast<void *>(&VIExit)},          {783, reinterpret_cast<void *>(&SubVIStartUp)},
      {784, reinterpret_cast<void *>(&SubVIFinish)},     {1596, reinterpret_cast<void *>(&RemQEVIEntry)},
      {1649, reinterpret_cast<void *>(&GetSetKXInfo)},   {1668, reinterpret_cast<void *>(&SubrVIEntrance)},
      {1669, reinterpret_cast<void *>(&SubrVIExit)},
  };
  for (auto [index, routine] : rows) EXPECT_EQ(KXRTRoutine(index), routine) << index;
}

// Locks exist only with engine threads, so asking for a message lock in single-threaded mode gives
// none. The kind decides the rest: an ordinary VI gets a wait queue, a subroutine VI a busy word
// that starts at 0.
TEST_F(Kernel, EntryRecordsHoldWhatTheirKindNeeds) {
  struct Row {
    int32 master;  // 0 single-threaded, -2 the default threads
    bool messageLock, subroutine;
  };
  for (const Row &row : {Row{0, true, false}, Row{0, false, true}, Row{-2, false, false}, Row{-2, true, true}}) {
    SCOPED_TRACE(testing::Message() << row.master << " " << row.messageLock << " " << row.subroutine);
    EngineRun run(row.master);
    ASSERT_EQ(run.err, 0);
    VIEntryRec e;
    // Filled with a pattern so that a field InitVIEntryRec forgets does not pass for null.
    std::memset(&e, 0xA5, sizeof e);
    ASSERT_EQ(InitVIEntryRec(&e, row.messageLock, row.subroutine), 0);
    const bool threads = row.master != 0;
    EXPECT_EQ(e.entryLock != nullptr, threads);
    EXPECT_EQ(e.messageLock != nullptr, threads && row.messageLock);
    EXPECT_EQ(e.waitQ != nullptr, !row.subroutine);
    if (e.waitQ) {
      EXPECT_EQ(e.waitQ->nLevels, 5);
    }
    ASSERT_EQ(e.busyWord != nullptr, row.subroutine);
    if (e.busyWord) {
      EXPECT_EQ(*e.busyWord, 0);
    }
    EXPECT_EQ(e.curElem, nullptr);
    EXPECT_EQ(e.verifier, kVIEntryTag);
    EXPECT_EQ(e.topElement.verifier, kQElementTag);
    EXPECT_EQ(e.topElement.pc, nullptr);
    EXPECT_EQ(e.topElement.next, nullptr);
    DisposeVIEntryRec(&e);
    EXPECT_EQ(e.entryLock, nullptr);
    EXPECT_EQ(e.waitQ, nullptr);
    EXPECT_EQ(e.busyWord, nullptr);
    // With its tag gone, a disposed record no longer looks like a live one.
    EXPECT_EQ(e.topElement.verifier, 0u);
  }
}

// VIEntrance answers 1 when the caller got the VI and 0 when it has to wait. At equal priority,
// VIExit returns the first caller to go on with, hands curElem to the waiter and queues the
// subVI's top element, so the subVI runs for the second caller later.
TEST_F(Kernel, SecondCallerWaitsAndTakesTheVIAtExit) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  ExecContext *ui = ExecContextAt(0);
  KDS sub, a, b;
  QElement *ca = a.Caller(ui), *cb = b.Caller(ui);
  a.callFlags() = kCallStep | kCallSubrBusy;
  ASSERT_EQ(VIEntrance(ca, sub.entry()), 1);
  EXPECT_EQ(sub.entry()->curElem, ca);
  EXPECT_EQ(sub.ds()->runningFlag, 1);
  EXPECT_EQ(ca->homeEc, ui);
  EXPECT_EQ(sub.top()->ec, ui);
  // From here the context runs the subVI's top element in place of the caller; VIExit puts the
  // caller back.
  EXPECT_EQ(ui->current, sub.top());
  EXPECT_EQ(a.callFlags(), kCallStep);  // the busy bit is cleared on entry
  EXPECT_EQ(VIEntrance(cb, sub.entry()), 0);
  EXPECT_EQ(ExeQHead(sub.entry()->waitQ), cb);
  // Equal priorities: the first caller goes on, the subVI is queued for b.
  EXPECT_EQ(VIExit(sub.entry()), ca);
  EXPECT_EQ(a.callFlags(), 0u);  // stepping ends with the call
  EXPECT_EQ(sub.entry()->curElem, cb);
  EXPECT_EQ(sub.top()->state, kQEStateRequeued);
  EXPECT_EQ(ui->current, ca);
  EXPECT_EQ(sub.ds()->runCount, 1);
  std::vector<QElement *> queued = Drain(ui->prEQ);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], sub.top());
  EXPECT_EQ(sub.top()->pc, sub.ds()->entryPc);
  // The test does the scheduler's part: the queued top element becomes current, as it would when
  // the context picked it up.
  ui->current = sub.top();
  EXPECT_EQ(VIExit(sub.entry()), cb);
  EXPECT_EQ(sub.entry()->curElem, nullptr);
  EXPECT_EQ(sub.ds()->runningFlag, 0);
  EXPECT_EQ(sub.top()->state, kQEStateNormal);
  EXPECT_TRUE(Drain(ui->prEQ).empty());
  // The elements are locals of this test, so the context must not keep a pointer to one.
  ui->current = nullptr;
}

// Priority 3 beats 1, so the choice at exit is reversed. The low caller goes to the run queue,
// VIExit returns null, and the top element stays current so that the subVI runs at once for the
// high caller.
TEST_F(Kernel, HigherPriorityWaiterSendsTheFirstCallerHome) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  ExecContext *ui = ExecContextAt(0);
  KDS sub(1), low(1), high(3);
  QElement *cl = low.Caller(ui), *ch = high.Caller(ui);
  ASSERT_EQ(VIEntrance(cl, sub.entry()), 1);
  ASSERT_EQ(VIEntrance(ch, sub.entry()), 0);
  low.callFlags() = kCallStep;
  EXPECT_EQ(VIExit(sub.entry()), nullptr);  // run the subVI again at once
  EXPECT_EQ(sub.entry()->curElem, ch);
  EXPECT_EQ(low.callFlags(), 0u);
  std::vector<QElement *> queued = Drain(ui->prEQ);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], cl);
  EXPECT_EQ(ui->current, sub.top());
  ui->current = nullptr;
}

// A caller with resetState set must still get back to its own context, or its reset would never
// finish. It is therefore queued there with the normal state, whether it met a free VI, a held one
// or was already waiting.
TEST_F(Kernel, CallersBeingResetNeverEnter) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  ExecContext *ui = ExecContextAt(0);
  KDS sub, a, b, c;
  // Free VI: the caller is sent home with state 0.
  QElement *ca = a.Caller(ui);
  ca->resetState = 1;
  ca->state = kQEStateOutside;
  EXPECT_EQ(VIEntrance(ca, sub.entry()), 0);
  EXPECT_EQ(sub.entry()->curElem, nullptr);
  EXPECT_EQ(ca->state, kQEStateNormal);
  // This checks where the caller went and also takes it out again, so the next part starts with an
  // empty queue.
  EXPECT_EQ(Drain(ui->prEQ), std::vector<QElement *>{ca});
  // Held VI: a resetting caller is not queued.
  QElement *cb = b.Caller(ui), *cc = c.Caller(ui);
  ASSERT_EQ(VIEntrance(cb, sub.entry()), 1);
  cc->resetState = 1;
  EXPECT_EQ(VIEntrance(cc, sub.entry()), 0);
  EXPECT_EQ(ExeQHead(sub.entry()->waitQ), nullptr);
  EXPECT_EQ(Drain(ui->prEQ), std::vector<QElement *>{cc});
  // A waiter that is reset while waiting is sent home at the exit.
  cc->resetState = 0;
  // With the mark cleared, the caller is accepted as a waiter. The mark set on the next line then
  // plays a reset that arrives during the wait.
  ASSERT_EQ(VIEntrance(cc, sub.entry()), 0);
  cc->resetState = 1;
  cc->state = kQEStateOutside;
  // The single waiter was not eligible, so the exit ends as if nobody had waited and leaves the VI
  // free.
  EXPECT_EQ(VIExit(sub.entry()), cb);
  EXPECT_EQ(sub.entry()->curElem, nullptr);
  EXPECT_EQ(cc->state, kQEStateNormal);
  EXPECT_EQ(Drain(ui->prEQ), std::vector<QElement *>{cc});
  ui->current = nullptr;
}

// The result is 1 when the call that holds the VI was reset and 0 otherwise, even if a waiter was
// taken out of the queue. The cases build on one another: the later ones need the reset left by
// the earlier ones.
TEST_F(Kernel, RemQEVIEntryCases) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  ExecContext *ui = ExecContextAt(0);
  KDS sub, a, b;
  // The data space blinks in step mode until a reset stops its stepping.
  UHandle subVI = AZNewHClr(sizeof(InstrRec));
  sub.ds()->vi = subVI;
  sub.ds()->debugFlags = kDSDebugBlink;
  QElement clump{};
  clump.verifier = kQElementTag;
  clump.dsPtr = sub.ds();
  // Links a second element of the same data space behind the top one, to show that a reset marks
  // the whole chain and not just its head.
  sub.top()->nxtDSQE = &clump;
  QElement *ca = a.Caller(ui), *cb = b.Caller(ui);
  ASSERT_EQ(VIEntrance(ca, sub.entry()), 1);
  ASSERT_EQ(VIEntrance(cb, sub.entry()), 0);
  // A waiting element goes home with state 0.
  cb->state = kQEStateOutside;
  cb->resetState = 1;
  b.callFlags() = kCallStep;
  // Removing a waiter also ends its stepping, but the call in progress is left alone: no reset is
  // listed and the subVI goes on blinking.
  EXPECT_EQ(RemQEVIEntry(cb, sub.entry()), 0);
  EXPECT_EQ(ExeQHead(sub.entry()->waitQ), nullptr);
  EXPECT_EQ(cb->state, kQEStateNormal);
  EXPECT_EQ(b.callFlags(), 0u);
  EXPECT_EQ(Drain(ui->prEQ), std::vector<QElement *>{cb});
  // A stranger: nothing happens.
  KDS other;
  EXPECT_EQ(RemQEVIEntry(other.go(), sub.entry()), 0);
  EXPECT_EQ(ExecResetListCount(), 0);
  EXPECT_EQ(sub.ds()->debugFlags, kDSDebugBlink) << "still stepping";
  // The current caller: the call is reset.
  sub.ds()->suspendSeen = 1;
  EXPECT_EQ(RemQEVIEntry(ca, sub.entry()), 1);
  EXPECT_EQ(sub.ds()->runCount, 1);
  EXPECT_EQ(sub.ds()->resetWithoutCaller, 0);
  EXPECT_EQ(sub.top()->state, kQEStateOutside);
  EXPECT_EQ(sub.top()->resetState, 1);
  EXPECT_EQ(clump.resetState, 1);
  EXPECT_EQ(ExecResetListCount(), 1);
  EXPECT_EQ(sub.ds()->debugFlags & kDSDebugBlink, 0) << "the reset stopped the stepping";
  // No element: the call is reset without a caller.
  EXPECT_EQ(RemQEVIEntry(nullptr, sub.entry()), 1);
  // The call was already being reset, so the run is not counted twice and the data space is not
  // listed twice. Only resetWithoutCaller changes.
  EXPECT_EQ(sub.ds()->runCount, 1);
  EXPECT_EQ(sub.ds()->resetWithoutCaller, 1);
  EXPECT_EQ(ExecResetListCount(), 1);
  // The go element, not holding the VI, is only marked.
  EXPECT_EQ(RemQEVIEntry(sub.go(), sub.entry()), 0);
  EXPECT_EQ(sub.go()->resetState, 1);
  // The reset settles once the exit clears the chain.
  EXPECT_FALSE(ExecResetListSettled());
  // Cleared by hand, because the reset cannot settle while an element of the data space is still
  // marked. VIExit clears the top element and the clump.
  sub.go()->resetState = 0;
  EXPECT_EQ(VIExit(sub.entry()), ca);
  EXPECT_EQ(clump.resetState, 0);
  EXPECT_TRUE(ExecResetListSettled());
  Drain(ui->prEQ);  // the settled reset re-queued the top element
  ui->current = nullptr;
  // Detached before the handle is disposed of, since the KDS outlives it until the end of the
  // test.
  sub.ds()->vi = nullptr;
  AZDisposeHandle(subVI);
}

// A subroutine VI has no wait queue. A second caller gets 0 and kCallSubrBusy in its own flags,
// and the VI and its holder are untouched, so the caller can skip the call and try later.
TEST_F(Kernel, SubroutineVIsSkipWhenBusy) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  ExecContext *ui = ExecContextAt(0);
  KDS sub(kExecPriSubroutine, -1, true), a, b;
  QElement *ca = a.Caller(ui), *cb = b.Caller(ui);
  ASSERT_EQ(SubrVIEntrance(ca, sub.entry()), 1);
  EXPECT_EQ(*sub.entry()->busyWord, 1);
  // The context remembers the caller, not the subroutine's element; the exit has to clear this
  // again.
  EXPECT_EQ(ui->subrOwner, ca);
  EXPECT_EQ(ui->current, sub.top());
  EXPECT_EQ(SubrVIEntrance(cb, sub.entry()), 0);
  EXPECT_EQ(b.callFlags(), kCallSubrBusy);
  EXPECT_EQ(sub.entry()->curElem, ca);
  EXPECT_EQ(SubrVIExit(sub.entry()), ca);
  EXPECT_EQ(*sub.entry()->busyWord, 0);
  EXPECT_EQ(ui->subrOwner, nullptr);
  EXPECT_EQ(ui->current, ca);
  // The skipped caller's next call clears the bit; a caller waiting as a
  // subroutine caller is given up at the exit.
  ASSERT_EQ(SubrVIEntrance(cb, sub.entry()), 1);
  EXPECT_EQ(b.callFlags(), 0u);
  // Set by hand to put the caller in the waiting state. The exit then returns null instead of a
  // caller to continue and moves it to the outside state, yet the busy word is still released.
  cb->state = kQEStateSubrCaller;
  EXPECT_EQ(SubrVIExit(sub.entry()), nullptr);
  EXPECT_EQ(cb->state, kQEStateOutside);
  EXPECT_EQ(*sub.entry()->busyWord, 0);
  ui->current = nullptr;
}

// shortCount is the number of inputs still missing. From 2, the first call leaves 1 and queues
// nothing; the second reaches 0 and queues the clump once.
TEST_F(Kernel, CondSchedClmpCountsInputs) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  ExecContext *ui = ExecContextAt(0);
  KDS d;
  QElement clump{};
  clump.verifier = kQElementTag;
  clump.dsPtr = d.ds();
  clump.pc = reinterpret_cast<CodeAddr>(0x10);
  clump.shortCount = 2;
  CondSchedClmp(&clump, -1);
  EXPECT_EQ(clump.shortCount, 1);
  EXPECT_TRUE(Drain(ui->prEQ).empty());
  CondSchedClmp(&clump, kEClassNormal);
  EXPECT_EQ(clump.shortCount, 0);
  EXPECT_EQ(Drain(ui->prEQ), std::vector<QElement *>{&clump});
  // Cleared first so that the line found must come from the next call. At zero the call complains
  // and does not queue the clump a second time.
  kx::ClearRaisedFailures();
  CondSchedClmp(&clump, -1);
  EXPECT_TRUE(RaisedLine("CondSchedClmp called with zero shortCount"));
  EXPECT_TRUE(Drain(ui->prEQ).empty());
}

// The upper half of the call flags feeds two masks: 0x1000 of 0x10000003 reaches suspendFlag,
// while 0x0100 of 0x01000001 passes neither. The low bits give recordingDSFlag, 3 in the first
// example. For 0x00000005 the VI's own options are added: 0x2 joins 0x0040 to make 0x0042.
TEST_F(Kernel, SubVIStartUpMasks) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  struct Row {
    uInt32 callFlags;
    int16 viRecording, panelOptions, suspendOption;
    int16 update, recording, window, suspend;
  };
  // Flags of 0 are a case of their own: recording becomes 1 and the VI's options are ignored,
  // although the first row sets both. Elsewhere update is 1 if the VI records, the panel opens,
  // the call suspends or it is being stepped; closing the panel afterwards does not count.
  const Row rows[] = {
      {0x00000000, 0, 0x1, 1, 0, 1, 0, 0},                  // a plain call
      {0x00000001, 0, 0x0, 0, 1, 0, 0x0000, 0x0000},        // options, nothing asked
      {0x00000001, 1, 0x0, 0, 1, 1, 0x0000, 0x0000},        // the VI records anyway
      {0x80000001, 0, 0x0, 0, 1, 1, int16(0x8000), 0},      // open the panel
      {0x00400002, 0, 0x0, 0, 2, 0, 0x0040, 0x0000},        // close it afterwards
      {0x10000003, 0, 0x0, 0, 3, 1, 0x0040, 0x1000},        // suspend when called
      {0x00800004, 0, 0x0, 0, 4, 1, 0x0000, 0x0000},        // stepping into the call
      {0x00000005, 0, 0x2, 1, 5, 1, 0x0042, 0x0001},        // the VI's own options
      {0x01000001, 0, 0x0, 0, 1, 0, 0x0000, 0x0000},        // a bit outside the masks
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.callFlags);
    KDS sub, caller;
    caller.callFlags() = row.callFlags;
    // Set directly, without VIEntrance, because SubVIStartUp needs just the current caller to find
    // the call flags.
    sub.entry()->curElem = caller.go();
    DataSpace *d = sub.ds();
    d->viRecordingDSFlag = row.viRecording;
    d->panelOptions = row.panelOptions;
    d->suspendOption = row.suspendOption;
    // Non-zero beforehand, so a 0 in the results proves that the field was written.
    d->windowFlag = 0x7;
    d->shrunkFlag = 1;
    SubVIStartUp(d);
    EXPECT_EQ(d->updateFlag, row.update);
    EXPECT_EQ(d->recordingDSFlag, row.recording);
    EXPECT_EQ(d->windowFlag, row.window);
    EXPECT_EQ(d->suspendFlag, row.suspend);
    EXPECT_EQ(d->shrunkFlag, 0);
    EXPECT_EQ(ExecPendingUserEvents(), 0);
    // The caller's KDS is destroyed before the subVI's, so the entry record must not go on
    // pointing at it.
    sub.entry()->curElem = nullptr;
  }
}

struct EventLog {
  std::vector<std::string> steps;
};
// The neighbour hooks capture nothing and reach the running test's log through this pointer.
EventLog *gLog;

// Two separate reasons lead to the display event: a highlighted calling node in the caller's
// table, then a marked byte in the subVI's own table while it is being stepped. Neither step runs
// until the event is dispatched.
TEST_F(Kernel, CallDisplayEventReachesItsStepsOnTheUserInterfaceThread) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  EventLog log;
  gLog = &log;
  ExecNeighboursOf().redrawCallNode = [](DataSpace *, int32 node) {
    gLog->steps.push_back("redraw " + std::to_string(node));
  };
  ExecNeighboursOf().invalHierarchyNode = [](UHandle) { gLog->steps.push_back("hierarchy"); };
  KDS sub, caller;
  // Debug tables of 4-byte entries; byte 3 of an entry holds its flags.
  uInt8 callerTable[4 * 8] = {}, ownTable[4 * 2] = {};
  // Entry 5 starts at byte 20, so its flags are byte 23. In the subVI's table of two entries the
  // byte checked is 7, the flags of entry 1.
  callerTable[4 * 5 + 3] = 0x2;  // the calling node (entry 5) is highlighted
  caller.ds()->debugTable = callerTable;
  caller.ds()->debugTableSize = 8;
  sub.ds()->debugTable = ownTable;
  sub.ds()->debugTableSize = 2;
  UHandle callerVI = AZNewHClr(sizeof(InstrRec)), subVI = AZNewHClr(sizeof(InstrRec));
  caller.ds()->vi = callerVI;
  sub.ds()->vi = subVI;
  reinterpret_cast<InstrRec *>(*callerVI)->state = kVIStateHighlight;
  caller.callFlags() = 0x10000001;  // suspend when called
  *reinterpret_cast<int32 *>(DSData(caller.ds()) + kVIParamCallChainNode) = 5;
  sub.entry()->curElem = caller.go();
  SubVIStartUp(sub.ds());
  EXPECT_EQ(ownTable[7], 0);  // the own byte is marked only when asked
  ASSERT_EQ(ExecPendingUserEvents(), 1);
  ExecDispatchUserEvents();
  EXPECT_EQ(log.steps, (std::vector<std::string>{"redraw 5", "hierarchy"}));
  // The own call byte asks for the display when the data space is stepped.
  log.steps.clear();
  // With the highlight gone, a second event can only come from the subVI's own byte.
  callerTable[4 * 5 + 3] = 0;
  ownTable[7] = 0x1;
  sub.ds()->debugFlags = 0x10;
  caller.callFlags() = 0x00000001;
  SubVIStartUp(sub.ds());
  // 0x1 is kept and 0x4 is added. The first call left this byte at 0 because nothing had asked for
  // it.
  EXPECT_EQ(ownTable[7], 0x5);
  ASSERT_EQ(ExecPendingUserEvents(), 1);
  ExecDispatchUserEvents();
  EXPECT_EQ(log.steps, std::vector<std::string>{"redraw 5"});
  sub.entry()->curElem = nullptr;
  AZDisposeHandle(callerVI);
  AZDisposeHandle(subVI);
}

// A result of 1 means there is nothing to do and the caller may go on. 0 means the work was left
// to a user event, and the subVI's top element is queued only after that event has done it, so the
// VI cannot run on ahead of its own log, print or shrink.
TEST_F(Kernel, SubVIFinishHandsWorkToTheUserInterfaceThread) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  ExecContext *ui = ExecContextAt(0);
  struct Row {
    int16 logging;
    bool panel;
    int16 shrinkOption;
    int32 shrinkAll;
    int32 result;
    std::vector<std::string> steps;
  };
  // A logging value of 1 writes the log even without a panel, just without the refresh. A value of
  // 2 prints and does nothing without one. Either the VI's own shrink option or the engine-wide
  // setting is enough to shrink.
  const Row rows[] = {
      {0, true, 0, 0, 1, {}},
      {2, false, 0, 0, 1, {}},  // printing needs a panel
      {1, false, 0, 0, 0, {"alert Cannot write the log", "report 1", "queued"}},  // no panel to refresh
      {1, true, 0, 0, 0, {"refresh", "alert Cannot write the log", "report 1", "queued"}},
      {2, true, 0, 0, 0, {"refresh", "print", "queued"}},
      {0, false, 1, 0, 0, {"shrunk", "queued"}},
      {0, false, 0, 1, 0, {"shrunk", "queued"}},
  };
  EventLog log;
  gLog = &log;
  ExecNeighbours &n = ExecNeighboursOf();
  // The panel's refresh starts by reading its controller list.
  FPExecHooks().controllerList = [](OHeap) {
    gLog->steps.push_back("refresh");
    return int32(0);
  };
  n.printPanel = [](UHandle) { gLog->steps.push_back("print"); };
  n.alert = [](const char *text) { gLog->steps.push_back(std::string("alert ") + text); };
  n.reportDatalogError = [](UHandle, MgErr err) { gLog->steps.push_back("report " + std::to_string(err)); };
  // The fifth string of list 701 is the text the alert shows when the log cannot be written.
  exectest::MainStrings texts({{701, {"", "", "", "", "Cannot write the log"}}});
  // A logging record of a panel without logged controls: writing it fails.
  static DatalogVI *dvi;
  DataLogRec rec{};
  rec.fptd = AZNewHandle(0);
  rec.fpData = AZNewHandle(0);
  rec.conPaneMap = AZNewHandle(0);
  DatalogVI empty;
  empty.dataLog = &rec;
  empty.controlCount = [](DatalogVI *) { return int32(0); };
  // The record type is built beforehand, although there are no controls. The later write then
  // fails with error 1, which is the number in "report 1".
  ASSERT_EQ(DatalogBuildRecordType(&empty, nullptr), 0);
  dvi = &empty;
  n.datalogVI = [](UHandle) { return dvi; };
  UHandle fp = AZNewHClr(16);
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.logging << row.panel << row.shrinkOption << row.shrinkAll);
    log.steps.clear();
    ExecSetShrinkAllSetting(row.shrinkAll);
    KDS sub;
    DataSpace *d = sub.ds();
    d->loggingFlag = row.logging;
    d->fpHeap = row.panel ? fp : nullptr;
    d->shrinkOption = row.shrinkOption;
    // The event needs the context to know where to queue the top element.
    sub.top()->ec = ui;
    sub.top()->pc = reinterpret_cast<CodeAddr>(0x20);
    EXPECT_EQ(SubVIFinish(d), row.result);
    if (row.result == 1) {
      EXPECT_EQ(ExecPendingUserEvents(), 0);
      continue;
    }
    EXPECT_TRUE(Drain(ui->prEQ).empty());  // nothing moves before the event
    ASSERT_EQ(ExecPendingUserEvents(), 1);
    ExecDispatchUserEvents();
    if (d->shrunkFlag) log.steps.push_back("shrunk");
    // Comparing through Drain also empties the queue, so an element left by one row cannot appear
    // in the next.
    if (Drain(ui->prEQ) == std::vector<QElement *>{sub.top()}) log.steps.push_back("queued");
    EXPECT_EQ(log.steps, row.steps);
  }
  ExecSetShrinkAllSetting(-1);
  // TearDown resets the engine's neighbours but not these hooks, and the list hook writes to a log
  // that ends with this test.
  FPExecHooks() = FPExecNeighbours{};
  AZDisposeHandle(fp);
  AZDisposeHandle(rec.fptd);
  AZDisposeHandle(rec.fpData);
  AZDisposeHandle(rec.conPaneMap);
}

// The name is looked up by position, counted from 1: index 64 of the list is key 65. With value 1,
// SubVIFinish on an otherwise plain VI returns 0, because there is a shrink to do.
TEST_F(Kernel, EngineWideShrinkSettingIsReadAtStart) {
  // The main resource file's key list names key 65.
  std::vector<std::string> keyNames(65);
  keyNames[64] = "key65";
  exectest::MainStrings texts({{11400, keyNames}});
  for (int32 value : {0, 1}) {
    SCOPED_TRACE(value);
    exectest::Keys().clear();
    exectest::InstallConfigHooks();
    exectest::Keys()["key65"] = value;
    ASSERT_EQ(InitExec(), 0);
    // Turned round after the start: if the setting were read again at each call, both results
    // would be reversed.
    exectest::Keys()["key65"] = 1 - value;  // read once, at the start
    KDS sub;
    sub.top()->ec = ExecContextAt(0);
    EXPECT_EQ(SubVIFinish(sub.ds()), value ? 0 : 1);
    while (ExecPendingUserEvents()) ExecDispatchUserEvents();
    // The event has queued the top element of a KDS that is about to end, so it is taken out while
    // the context still exists.
    Drain(ExecContextAt(0)->prEQ);
    FinishExec();
  }
  // The setting outlives FinishExec, and the last round leaves it at 1.
  ExecSetShrinkAllSetting(0);
}

// Selector 2 gives the context the address of a word. Selector 1 then stores a value and returns
// the previous one, so storing 7 gives 0 and storing -3 gives 7. Selector 0 reads, 3 gives the
// address just behind the word, and 4 gives the engine anchor. The unknown selectors 5 and -1 give
// 0 and change nothing.
TEST_F(Kernel, GetSetKXInfoSelectors) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  ExecContext *ui = ExecContextAt(0);
  int32 words[2] = {0, 0};
  // Before an information word is set the selectors give 0.
  EXPECT_EQ(GetSetKXInfo(0, 0), 0);
  // With no word set there is nowhere to put the 9; it is dropped, and the first read after
  // words[0] is installed does not see it.
  EXPECT_EQ(GetSetKXInfo(1, 9), 0);
  EXPECT_EQ(GetSetKXInfo(3, 0), 0);
  EXPECT_EQ(GetSetKXInfo(2, reinterpret_cast<intptr_t>(&words[0])), 0);
  EXPECT_EQ(ui->infoPtr, &words[0]);
  struct Row {
    int32 selector;
    intptr_t value, result;
    int32 word;
  };
  const Row rows[] = {
      {1, 7, 0, 7},
      {0, 0, 7, 7},
      {1, -3, 7, -3},
      {3, 0, reinterpret_cast<intptr_t>(&words[1]), -3},
      {4, 0, reinterpret_cast<intptr_t>(ExecEngineAnchor()), -3},
      {5, 1, 0, -3},
      {-1, 1, 0, -3},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.selector);
    EXPECT_EQ(GetSetKXInfo(row.selector, row.value), row.result);
    EXPECT_EQ(words[0], row.word);
  }
  // words is a local array, so the context must give up its address before the test returns.
  ui->infoPtr = nullptr;
}

}  // namespace
