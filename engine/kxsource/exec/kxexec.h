// The execution engine's scheduler: execution systems and their slots, queue
// elements, run queues, execution contexts and the threads that run VI code.
//
// Compiled code addresses QElement, ExecContext and the data-space header at
// fixed offsets, so their layouts are checked here field by field.
#pragma once

#include <cstddef>

#include "bigendian.h"
#include "mgbyteorder.h"
#include "mgthread.h"
#include "mgtypes.h"

struct DataSpace;
struct ExecContext;

// A four-character tag as it lies in memory (its characters in reading
// order at rising addresses), the form every execution record carries.
constexpr uInt32 ExecTag(const char (&s)[5]) { return __builtin_bswap32(uInt32(kx::FourCC(s))); }
constexpr uInt32 kQElementTag = ExecTag("QELM");
constexpr uInt32 kExeQueueTag = ExecTag("EXEQ");
constexpr uInt32 kPrEQTag = ExecTag("PREQ");
constexpr uInt32 kExecContextTag = ExecTag("ECTX");
constexpr uInt32 kDataSpaceTag = ExecTag("DATA");
constexpr uInt32 kVIEntryTag = ExecTag("VENT");

// ---- Execution systems ----

typedef int32 EClass;
enum : int32 {
  kEClassSameAsCaller = -1,
  kEClassUI = 0,
  kEClassNormal = 1,
  kEClassInstrIO = 2,
  kEClassDAQ = 3,
  kEClassOther1 = 4,
  kEClassOther2 = 5,
  kNumEClasses = 6
};
enum : int32 { kNumExecSlots = 26, kNumExecPriorities = 5 };
// A subroutine VI carries priority 5, which is past the slot map: slots are
// chosen for priority 4 then.
enum : int16 { kExecPriBackground = 0, kExecPriNormal, kExecPriAboveNormal, kExecPriHigh, kExecPriTimeCritical,
               kExecPriSubroutine };

// ---- Queue elements ----

// Where an element's code resumes; 0 means it has finished.
typedef UPtr CodeAddr;

struct QElement {
  QElement *next;        // link in the queue that holds it; null in none
  DataSpace *dsPtr;      // the data space whose code it runs
  int16 shortCount;      // inputs still missing
  int16 priority;        // the data space's priority when last queued
  CodeAddr pc;           // resume address; never 0 while queued
  QElement *hiliteLink;  // link in the data space's hilite list
  int32 currentNode;
  int32 lastNode;
  UPtr parmPtr;          // the caller's parameter table of a subVI call
  int16 state;           // QEState
  int16 resetState;      // 1 while its data space is reset or aborted
  QElement *nxtDSQE;     // next element of the same data space
  ExecContext *ec;       // the context that runs or last ran it
  ExecContext *homeEc;   // the caller's context at a subVI entry
  uInt32 verifier;       // 'QELM'
  int32 qeIndex;
  int32 entryState;      // 2 when queued by a subVI entry
  int16 cState;          // the engine run procedures' state (go, top elements)
  int16 reserved;
  uInt8 profile[32];     // accumulator handed to the profiler
};
static_assert(sizeof(QElement) == 96, "a queue element is 96 bytes");
static_assert(offsetof(QElement, dsPtr) == 4 && offsetof(QElement, shortCount) == 8 &&
                  offsetof(QElement, priority) == 10 && offsetof(QElement, pc) == 12 &&
                  offsetof(QElement, hiliteLink) == 16 && offsetof(QElement, currentNode) == 20 &&
                  offsetof(QElement, lastNode) == 24 && offsetof(QElement, parmPtr) == 28 &&
                  offsetof(QElement, state) == 32 && offsetof(QElement, resetState) == 34 &&
                  offsetof(QElement, nxtDSQE) == 36 && offsetof(QElement, ec) == 40 &&
                  offsetof(QElement, homeEc) == 44 && offsetof(QElement, verifier) == 48 &&
                  offsetof(QElement, qeIndex) == 52 && offsetof(QElement, entryState) == 56 &&
                  offsetof(QElement, profile) == 64,
              "compiled code addresses queue elements at fixed offsets");

// Wait states of an element (`state`).
enum : int16 {
  kQEStateNormal = 0,
  kQEStateRequeued = 1,   // the user-interface thread queued it again
  kQEStateOutside = 2,    // waits in no queue for outside action
  kQEStateOpenFP = 3,     // waits for its front panel to open
  kQEStateCloseFP = 4,    // waits for its front panel to close
  kQEStateSubrCaller = 5,
  kQEStatePolling = 6     // the thread sleeps 1 ms around each run
};

// ---- Queues ----

// A priority queue of elements, highest priority first, first in first out
// within a priority. tail[k] is the last element whose priority (clamped to
// nLevels) is at least k, or the address of `head`, which serves as a
// pseudo-element whose `next` is the head.
struct ExeQueue {
  uInt32 verifier;  // 'EXEQ'
  int32 nLevels;    // 1..5
  QElement *head;
  QElement *tail[1];  // nLevels + 1 entries
};
static_assert(offsetof(ExeQueue, head) == 8 && offsetof(ExeQueue, tail) == 12, "queue layout");

// Unlocked operations; callers hold the queue owner's lock.
// The new queue in *queue; 2 when memory runs out.
MgErr NewExeQueue(int32 levels, ExeQueue **queue);
void DisposeExeQueue(ExeQueue *queue);
void ExeQInsert(ExeQueue *queue, QElement *qe);
QElement *ExeQRemoveHead(ExeQueue *queue);
// 1 when qe was in the queue and is taken out, else 0.
int32 ExeQRemove(ExeQueue *queue, QElement *qe);
// Moves every element of `from` into `to` by priority.
void ExeQMoveAll(ExeQueue *from, ExeQueue *to);
inline QElement *ExeQHead(const ExeQueue *queue) { return queue ? queue->head : nullptr; }

// The queue of one active slot with its lock and wake-up event.
struct PrEQ {
  uInt32 verifier;  // 'PREQ'
  int32 slot;
  ExeQueue *runQ;   // 5 levels
  MgEvent *qeAvail; // auto-reset; for slot 0 the main loop's event
  MgMutex *qRights; // null in single-threaded mode
  ExeQueue *restQ;  // 1 level: rested elements
  int32 hasRested;
  int32 restToggle;
  int32 nThreads;
  ExecContext *firstContext;
};
static_assert(sizeof(PrEQ) == 40, "a PrEQ is ten words");

void PrEQEnqueue(PrEQ *q, QElement *qe);
QElement *PrEQDequeue(PrEQ *q, Bool32 wait, ExecContext *context);
QElement *PrEQYield(PrEQ *q, QElement *qe);

// ---- Execution contexts ----

struct ExecContext {
  uInt32 verifier;      // 'ECTX'
  PrEQ *prEQ;
  int32 slot;
  int32 eClass;
  QElement *current;
  QElement *subrOwner;
  int32 slice;
  ThreadRec *thread;
  int32 started;
  int32 keepRunning;
  int32 *slicePtr;
  int32 sliceSel;
  int32 profiling;
  int32 thPriority;
  int32 occurGroup;
  int32 *infoPtr;
};
static_assert(sizeof(ExecContext) == 64, "a context is sixteen words");
static_assert(offsetof(ExecContext, current) == 16 && offsetof(ExecContext, slice) == 24 &&
                  offsetof(ExecContext, slicePtr) == 40 && offsetof(ExecContext, infoPtr) == 60,
              "compiled code addresses contexts at fixed offsets");

// ---- The slot table ----

struct ExecSlotRow {
  const char *name;
  int32 threads;  // -1 default (one per processor), then the effective count
  int32 preqIndex;
  int32 firstContext;
  int32 fallbackSlot;
  int32 systemFirstSlot;
  int32 thPriority;
};

// The engine anchor, six words that external code reaches through the
// run-time routine table: the variable that holds the head of the loaded-VI
// list; the variables that hold the PrEQ array and the ExecContext array
// while the engine runs; the editor's current font and style; a word kept 0;
// the engine's version code. Start-up's editing defaults fill words 0, 3, 4
// and 5; the execution systems words 1 and 2.
struct ExecAnchor {
  void *viListHead;
  PrEQ **prEQs;
  ExecContext **contexts;
  void *fontStyle;
  int32 reserved;
  int32 versionCode;
};
static_assert(sizeof(ExecAnchor) == 24, "the engine anchor is six 32-bit words");
ExecAnchor *ExecEngineAnchor();

// ---- Start and stop ----

// InitExec builds the queues and contexts of every slot; the threads of a
// slot start when work is first queued there (ExecStartSlotThreads).
MgErr InitExec();
// Ends only the threads that started.
void FinishExec();
// Starts the threads of the engine slot that q serves unless they run
// already (once per start of the engine; a no-op for slot 0, single-threaded
// mode and queues that are not the engine's). PrEQEnqueue calls it.
void ExecStartSlotThreads(PrEQ *q);
// Start procedure of every engine thread; with context 0 one slice on the
// user-interface thread.
int32 ExecThreadMain(ExecContext *context);
// Runs one element once on the user-interface thread (a wait that only
// this thread can end runs the engine this way, one slice per turn).
void ExecRunOneUISlice();

// ---- Queue operations ----

void EnQRunQ(QElement *qe);
void EnqPrRunQ(int32 slot, QElement *qe);
int32 ExecSlotIndex(int32 priority, EClass eClass);
ExecContext *ExecCurrentContext();
void Rest(QElement *qe);
int32 WakeUpRest();
int32 RealWait(ExecContext *context, uInt32 targetMs, uInt32 nowMs);
void ExecYieldNow();
void ExecWaitDSIdle(DataSpace *ds);
MgErr ConfigExec(UHandle settings, int32 op);
// One tick of time slicing (the device manager's tick hook).
void ExecSliceTick();

// ---- What the rest of the engine reads ----

Bool32 ExecStarted();
Bool32 ExecMultiThreaded();
int32 ExecNumContexts();
int32 ExecNumActiveSlots();
int32 ExecTotalThreads();
ExecContext *ExecContextAt(int32 index);
PrEQ *ExecPrEQAt(int32 index);
const ExecSlotRow &ExecSlotAt(int32 slot);
int32 ExecSlotResolved(int32 slot);
PrEQ *ExecSlotPrEQ(int32 slot);
ExecContext *ExecSlotContext(int32 slot);
// Row `priority` of the slot map (the slot for each EClass).
const int32 *ExecSlotMapRow(int32 priority);
Bool32 ExecSettingsDiffer();
void ExecSetAllSlicesCount(Bool32 on);
Bool32 ExecAllSlicesCount();
int32 ExecQuantum();
Bool32 ExecBackgroundSetsQuantum();
void ExecSetQuantum(int32 ticks);
int32 ExecResettingDlgDelay();
Bool32 ExecUseOldData();
Bool32 ExecUseOldDataOnArrays();
MgMutex *ExecCleanTblMutex();

// The configuration key of entry n of the key list (141: master thread
// count, 142..166: the thread count of slots 1..25).
void ExecCfgKeyName(int32 n, char *out, int32 size);
// An integer or boolean configuration key: true when it was read (then
// *value holds it).
Bool32 ExecReadIntKey(const char *key, int32 *value);
Bool32 ExecReadBoolKey(const char *key, Bool32 *value);

namespace kx {
// How long InitExec waits for a new thread to start and FinishExec for one
// to end before it logs the thread and goes on (5000 ms normally).
void SetExecThreadWaitMs(int32 ms);
}  // namespace kx
