// Execution systems: the table of 26 slots and its configuration, the start
// and stop of the execution threads, the thread main loop, time slicing and
// the queue operations by slot.
//
// InitExec builds every queue and context but starts no thread: a slot's
// threads start when work is first queued for it (ExecStartSlotThreads).
// Most programs run their VIs in one or two systems, and starting a hundred
// idle threads at once made up half of the program's start-up.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "clock.h"
#include "execneighbours.h"
#include "kxcfgkeys.h"
#include "kxcode.h"
#include "kxdataspace.h"
#include "kxdevmgr.h"
#include "kxexec.h"
#include "kxexectexts.h"
#include "kxkernel.h"
#include "kxresetlist.h"
#include "kxrunctl.h"
#include "memzone.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "sync.h"
#include "wevent.h"

namespace {

struct SlotPreset {
  const char *name;
  int32 threads;  // -1 default
  int32 fallbackSlot;
  int32 systemFirstSlot;
  int32 thPriority;
};

// The names are also the names of the slots' locks and events: they are
// written exactly so, lower-case "Esys" included.
constexpr SlotPreset kSlotPresets[kNumExecSlots] = {
    {"userInterfaceESys", 1, 0, 0, 1},
    {"backGroundPriorityESys", 0, 2, 1, 0},
    {"normalPriorityESys", -1, 0, 1, 1},
    {"aboveNormalPriorityEsys", -1, 2, 1, 2},
    {"highPriorityEsys", -1, 3, 1, 3},
    {"timeCriticalPriorityESys", -1, 4, 1, 4},
    {"InstrIOBackGroundPriorityESys", 0, 7, 6, 0},
    {"InstrIONormalPriorityESys", -1, 2, 6, 1},
    {"InstrIOAboveNormalPriorityEsys", -1, 7, 6, 2},
    {"InstrIOHighPriorityEsys", -1, 8, 6, 3},
    {"InstrIOTimeCriticalPriorityESys", -1, 9, 6, 4},
    {"DAQBackGroundPriorityESys", 0, 12, 11, 0},
    {"DAQNormalPriorityESys", -1, 2, 11, 1},
    {"DAQAboveNormalPriorityEsys", -1, 12, 11, 2},
    {"DAQHighPriorityEsys", -1, 13, 11, 3},
    {"DAQTimeCriticalPriorityESys", -1, 14, 11, 4},
    {"Other1BackGroundPriorityESys", 0, 17, 16, 0},
    {"Other1NormalPriorityESys", -1, 2, 16, 1},
    {"Other1AboveNormalPriorityEsys", -1, 17, 16, 2},
    {"Other1HighPriorityEsys", -1, 18, 16, 3},
    {"Other1TimeCriticalPriorityESys", -1, 19, 16, 4},
    {"Other2BackGroundPriorityESys", 0, 22, 21, 0},
    {"Other2NormalPriorityESys", -1, 2, 21, 1},
    {"Other2AboveNormalPriorityEsys", -1, 22, 21, 2},
    {"Other2HighPriorityEsys", -1, 23, 21, 3},
    {"Other2TimeCriticalPriorityESys", -1, 24, 21, 4},
};
constexpr int32 kSystemFirstSlot[kNumEClasses] = {0, 1, 6, 11, 16, 21};
// The master key (ESys.threads) and after it one key per slot.
constexpr int32 kMasterKey = kCfgESysThreads;
static_assert(kCfgESysOther2Tcrit == kMasterKey + kNumExecSlots - 1, "one key per slot after the master key");
constexpr int32 kDefaultQuantum = 2;
constexpr int32 kDefaultResettingDlgDelay = 1100;
// The thread table has 128 places; the other managers keep a few.
constexpr int32 kMaxEngineThreads = kThMaxThreads - 16;
constexpr int32 kConfigWords = 28;

struct ExecState {
  ExecSlotRow rows[kNumExecSlots];
  int32 slotResolved[kNumExecSlots] = {};
  ExecContext *slotContext[kNumExecSlots] = {};
  PrEQ *slotPrEQ[kNumExecSlots] = {};
  int32 slotMap[kNumExecPriorities][kNumEClasses] = {};
  PrEQ *preqs = nullptr;            // one per active slot
  ExecContext *contexts = nullptr;  // one per thread
  ExecAnchor anchor = {};
  int32 numContexts = 0;
  int32 numActive = 0;
  int32 totalThreads = 0;
  int32 builtPreqs = 0;
  Bool32 multiThreaded = 0;
  Bool32 started = 0;
  Bool32 settingsDiffer = 0;
  int32 allSlicesCount = 0;  // atomic
  int32 quantum = kDefaultQuantum;
  Bool32 backgroundSetsQuantum = 1;
  int32 masterValue = 0;
  Bool32 masterPresent = 0;
  int32 processors = 1;
  int32 resettingDlgDelay = kDefaultResettingDlgDelay;
  Bool32 useOldData = 1;
  Bool32 useOldDataOnArrays = 1;
  MgMutex *systemRights = nullptr;  // "gExecSystemRights"
  MgMutex *cleanTblMutex = nullptr;
  int32 threadWaitMs = 5000;
  // Records of threads that did not end: kept, since they may still use them.
  std::vector<void *> leftBehind;
  // Set while the user-interface thread runs a single element once.
  bool uiOnce = false;
  // Start and end of the threads are waited for on the platform clock.
  kxplat::PlainMutex startLock;
  std::condition_variable startChanged;
  // Whether each slot's threads were started (read without the lock on
  // every enqueue); set under `launchLock`, which also orders a late start
  // against a shut-down (`stopping`).
  int32 slotUp[kNumExecSlots] = {};
  kxplat::PlainMutex launchLock;
  bool stopping KX_GUARDED_BY(launchLock) = false;

  ExecState() { ResetRows(); }
  void ResetRows() {
    for (int32 i = 0; i < kNumExecSlots; i++) {
      const SlotPreset &p = kSlotPresets[i];
      rows[i] = {p.name, p.threads, -1, -1, p.fallbackSlot, p.systemFirstSlot, p.thPriority};
    }
  }
};

// The state's multiThreaded, kept apart as well: asked on every indicator
// write, where reaching the state would cost more than the answer.
Bool32 gMultiThreaded = 0;

// Never destroyed: threads left behind by a shut-down may still read it.
ExecState &S() {
  static ExecState *state = new ExecState;
  return *state;
}

ExecNeighbours &N() { return ExecNeighboursOf(); }

inline int32 LoadInt(const int32 *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
inline void StoreInt(int32 *p, int32 v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }
inline QElement *LoadCurrent(ExecContext *c) { return __atomic_load_n(&c->current, __ATOMIC_SEQ_CST); }
inline void StoreCurrent(ExecContext *c, QElement *qe) { __atomic_store_n(&c->current, qe, __ATOMIC_SEQ_CST); }
inline ThreadRec *LoadThread(ExecContext *c) { return __atomic_load_n(&c->thread, __ATOMIC_SEQ_CST); }
inline void StoreThread(ExecContext *c, ThreadRec *t) { __atomic_store_n(&c->thread, t, __ATOMIC_SEQ_CST); }

int32 SystemOfSlot(int32 slot) {
  for (int32 e = kNumEClasses - 1; e >= 0; e--)
    if (slot >= kSystemFirstSlot[e]) return e;
  return 0;
}

MgErr WriteIntKey(const char *key, int32 value) {
  if (N().writeIntKey) return N().writeIntKey(key, value);
  uInt8 pkey[256];
  size_t n = std::strlen(key);
  pkey[0] = uInt8(n);
  std::memcpy(pkey + 1, key, n);
  return CfgWrite(kCfgInteger, pkey, &value);
}

MgErr RemoveKey(const char *key) {
  if (N().removeKey) return N().removeKey(key);
  uInt8 pkey[256];
  size_t n = std::strlen(key);
  pkey[0] = uInt8(n);
  std::memcpy(pkey + 1, key, n);
  return CfgRemove(kCfgInteger, pkey);
}

Bool32 ReadThreadKey(int32 n, int32 *value) {
  char key[128];
  ExecCfgKeyName(n, key, sizeof key);
  return ExecReadIntKey(key, value);
}

int32 ProcessorCount() {
  int32 p = N().processorCount ? N().processorCount() : ThNumProcessors();
  return p < 1 ? 1 : p;
}

// The counting COM stand-in.
int32 gComThreads = 0;
Bool32 ComInitialize() {
  if (N().comInitialize) return N().comInitialize();
  __atomic_add_fetch(&gComThreads, 1, __ATOMIC_SEQ_CST);
  return 1;
}
void ComUninitialize() {
  if (N().comUninitialize) return N().comUninitialize();
  __atomic_sub_fetch(&gComThreads, 1, __ATOMIC_SEQ_CST);
}

void SetStarted(ExecContext *c, int32 v) {
  ExecState &s = S();
  {
    kxplat::PlainLock lk(s.startLock);
    StoreInt(&c->started, v);
  }
  s.startChanged.notify_all();
}

// Waits until the context's `started` is `want`, or the time limit of the
// platform clock passes; `poke` runs every 10 ms of the wait.
bool WaitStarted(ExecContext *c, int32 want, void (*poke)(ExecContext *), int32 *pokes) {
  ExecState &s = S();
  const std::int64_t endUs = kxplat::MonotonicUs() + std::int64_t(s.threadWaitMs) * 1000;
  kxplat::PlainLock lk(s.startLock);
  for (;;) {
    if (LoadInt(&c->started) == want) return true;
    if (kxplat::MonotonicUs() >= endUs) return false;
    if (poke) {
      lk.Unlock();
      if (pokes) DBPrintf("  FE: set event %ld", long(++*pokes));
      poke(c);
      lk.Lock();
    }
    kxplat::WaitOnClock(s.startChanged, lk, kxplat::DeadlineAfterMs(10),
                        [&] { return LoadInt(&c->started) == want; });
  }
}

void InitExecContext(ExecContext *c, PrEQ *q, int32 slot, int32 thPriority) {
  c->verifier = kExecContextTag;
  c->prEQ = q;
  c->slot = slot;
  c->eClass = SystemOfSlot(slot);
  c->current = nullptr;
  c->subrOwner = nullptr;
  c->slice = 0;
  c->thread = nullptr;
  c->thPriority = thPriority;
  InitSlicePointer(&c->slicePtr, &c->sliceSel, &c->slice, !S().multiThreaded);
}

MgErr InitPrEQ(PrEQ *q, int32 slot, MgEvent *mainLoopEvent) {
  ExecState &s = S();
  char name[128];
  std::snprintf(name, sizeof name, "PrEQ for %s", s.rows[slot].name);
  if (slot == 0) q->qeAvail = mainLoopEvent;
  MgErr err = NewExeQueue(kNumExecPriorities, &q->runQ);
  if (!err && s.multiThreaded) {
    char lockName[160];
    std::snprintf(lockName, sizeof lockName, "%s:qRights", name);
    err = ThMutexCreate(&q->qRights, lockName);
    if (!err && !q->qeAvail) {
      std::snprintf(lockName, sizeof lockName, "%s:qeAvail", name);
      err = ThEventCreate(&q->qeAvail, lockName, 0);
    }
  }
  if (!err) err = NewExeQueue(1, &q->restQ);
  if (err) return err;
  q->hasRested = 0;
  q->restToggle = 0;
  q->verifier = kPrEQTag;
  q->slot = slot;
  return mgNoErr;
}

void DisposePrEQ(PrEQ *q) {
  if (q->qRights) ThMutexDestroy(q->qRights);
  // Slot 0's event, when it is the main loop's, was taken out before.
  if (q->qeAvail) ThEventDestroy(q->qeAvail);
  DisposeExeQueue(q->runQ);
  DisposeExeQueue(q->restQ);
  std::memset(q, 0, sizeof *q);
}

void EngineThreadProc(void *arg) { ExecThreadMain(static_cast<ExecContext *>(arg)); }

void PokeQueue(ExecContext *c) {
  StoreInt(&c->slice, 0);
  if (c->prEQ && c->prEQ->qeAvail) ThEventSignal(c->prEQ->qeAvail);
}

// Starts the threads of one slot whose contexts InitExec made, each waited
// for until it runs. The first thread of the slot gets its own occurrence
// delivery context, woken by the slot's event; the others share it. Under
// "gExecSystemRights" (when it exists).
MgErr StartSlotThreads(ExecSlotRow &r) {
  ExecState &s = S();
  PrEQ *q = &s.preqs[r.preqIndex];
  int32 group = 0;
  MgErr err = mgNoErr;
  for (int32 k = 0; k < r.threads; k++) {
    ExecContext *c = &s.contexts[r.firstContext + k];
    if (LoadThread(c)) continue;
    ThreadRec *t = nullptr;
    err = ThThreadCreate(&t, EngineThreadProc, c);
    if (err) break;
    StoreThread(c, t);
    const int32 index = ThThreadIndex(t);
    if (k == 0) {
      group = index;
      OccAliasContext(index, index);
      OccSetContextEvent(index, q->qeAvail);
    } else {
      OccAliasContext(index, group);
    }
    c->occurGroup = group;
    if (!WaitStarted(c, 1, nullptr, nullptr))
      DBPrintf("InitExec: thread 0x%lx of %s did not start", static_cast<unsigned long>(uintptr_t(t)), r.name);
  }
  return err;
}

// Step 1 of InitExec: what the configuration asks for.
void ReadExecConfiguration() {
  ExecState &s = S();
  s.resettingDlgDelay = kDefaultResettingDlgDelay;
  ExecReadIntKey("resettingDlgDelay", &s.resettingDlgDelay);
  s.useOldData = 1;
  s.useOldDataOnArrays = 1;
  ExecReadBoolKey("useOldData", &s.useOldData);
  ExecReadBoolKey("useOldDataOnArrays", &s.useOldDataOnArrays);

  s.processors = ProcessorCount();
  const int32 p = s.processors;
  s.masterValue = p;
  s.masterPresent = ReadThreadKey(kMasterKey, &s.masterValue);
  s.settingsDiffer = 0;
  for (int32 slot = 1; slot < kNumExecSlots; slot++) {
    int32 v = 0;
    if (!ReadThreadKey(kMasterKey + slot, &v)) continue;
    if (v != s.rows[slot].threads) s.settingsDiffer = 1;
    if (s.masterValue == -1) s.rows[slot].threads = v;
  }
  ThThreadInfo info{};
  ThPriorityLevels(&info);
  const int32 lowest = thpri_normal - info.levelsBelowNormal;
  const int32 highest = thpri_normal + info.levelsAboveNormal;
  for (int32 slot = 1; slot < kNumExecSlots; slot++) {
    ExecSlotRow &r = s.rows[slot];
    if (r.threads != 0 && (r.thPriority < lowest || r.thPriority > highest)) r.threads = 0;
  }
  // Effective counts. A default count is one thread per processor; when
  // that would overrun the thread table, the default slots get fewer.
  int32 perDefault = p;
  for (;;) {
    int32 sum = 0;
    for (int32 slot = 1; slot < kNumExecSlots; slot++) {
      int32 t = s.rows[slot].threads;
      if (s.masterValue == 0) t = 0;
      else if (t == -1) t = perDefault;
      else if (t < 0) t = 0;
      sum += t;
    }
    if (sum <= kMaxEngineThreads || perDefault <= 1) break;
    perDefault--;
  }
  if (perDefault != p) DBPrintf("InitExec: %ld threads per default slot instead of %ld", long(perDefault), long(p));
  s.rows[0].threads = 1;
  s.totalThreads = 1;
  s.numActive = 1;
  for (int32 slot = 1; slot < kNumExecSlots; slot++) {
    ExecSlotRow &r = s.rows[slot];
    if (s.masterValue == 0) r.threads = 0;
    else if (r.threads == -1) r.threads = perDefault;
    else if (r.threads < 0) r.threads = 0;
    if (r.threads > kMaxEngineThreads) r.threads = kMaxEngineThreads;
    s.totalThreads += r.threads;
    if (r.threads != 0) s.numActive++;
  }
  if (s.totalThreads - 1 > kMaxEngineThreads) {
    // Explicit counts that overrun the table: the later slots give way.
    int32 room = kMaxEngineThreads;
    s.totalThreads = 1;
    s.numActive = 1;
    for (int32 slot = 1; slot < kNumExecSlots; slot++) {
      ExecSlotRow &r = s.rows[slot];
      if (r.threads > room) r.threads = room;
      room -= r.threads;
      s.totalThreads += r.threads;
      if (r.threads) s.numActive++;
    }
  }
  s.multiThreaded = s.numActive > 1;
  __atomic_store_n(&gMultiThreaded, s.multiThreaded, __ATOMIC_RELAXED);
}

void BuildSlotTables() {
  ExecState &s = S();
  for (int32 i = 0; i < kNumExecSlots; i++) {
    int32 resolved = i;
    if (s.rows[i].threads <= 0) {
      const int32 k = i - s.rows[i].systemFirstSlot;
      int32 sys = s.rows[i].systemFirstSlot;
      int32 slot = i;
      resolved = 0;
      // Down the own system to its normal slot, then to the standard normal
      // slot, then down the standard system from the same priority, then
      // the user-interface slot. A slot reached by changing systems is tried
      // itself before its fallback.
      for (int32 steps = 0; steps < 4 * kNumExecSlots; steps++) {
        const int32 first = s.rows[slot].systemFirstSlot;
        if (first != sys && first != 0) {
          sys = first;
          slot = sys + k;
          if (s.rows[slot].threads > 0) {
            resolved = slot;
            break;
          }
        }
        slot = s.rows[slot].fallbackSlot;
        if (s.rows[slot].threads > 0) {
          resolved = slot;
          break;
        }
      }
    }
    s.slotResolved[i] = resolved;
    s.slotContext[i] = &s.contexts[s.rows[resolved].firstContext];
    s.slotPrEQ[i] = &s.preqs[s.rows[resolved].preqIndex];
  }
  for (int32 p = 0; p < kNumExecPriorities; p++) {
    s.slotMap[p][0] = 0;
    for (int32 e = 1; e < kNumEClasses; e++) s.slotMap[p][e] = s.slotResolved[kSystemFirstSlot[e] + p];
  }
}

}  // namespace

constinit ExecNeighbours gExecNeighbours;

int32 ExecComThreadCount() { return LoadInt(&gComThreads); }

namespace kx {
void SetExecThreadWaitMs(int32 ms) { S().threadWaitMs = ms; }
}  // namespace kx

Bool32 ExecReadIntKey(const char *key, int32 *value) {
  if (N().readIntKey) return N().readIntKey(key, value);
  return CfgReadIntegerKey(key, value);
}

Bool32 ExecReadBoolKey(const char *key, Bool32 *value) {
  if (N().readBoolKey) return N().readBoolKey(key, value);
  uInt8 pkey[256];
  size_t n = std::strlen(key);
  pkey[0] = uInt8(n);
  std::memcpy(pkey + 1, key, n);
  int32 v = *value;
  if (CfgGetDefault(kCfgBoolean, pkey, &v) != mgNoErr) return 0;
  *value = v;
  return 1;
}

// The string list of the main resource file whose item n names
// configuration key n.
constexpr int32 kCfgKeyList = 11400;

void ExecCfgKeyName(int32 n, char *out, int32 size) {
  if (size <= 0) return;
  out[0] = 0;
  // The main resource file's key list names the keys; without it the thread
  // keys keep their built-in names.
  if (ExecListString(kCfgKeyList, n, out, size)) return;
  if (n == kMasterKey)
    std::snprintf(out, size_t(size), "ESysThreads");
  else if (n > kMasterKey && n < kMasterKey + kNumExecSlots)
    std::snprintf(out, size_t(size), "%sThreads", kSlotPresets[n - kMasterKey].name);
}

ExecAnchor *ExecEngineAnchor() { return &S().anchor; }
Bool32 ExecStarted() { return S().started; }
Bool32 ExecMultiThreaded() { return __atomic_load_n(&gMultiThreaded, __ATOMIC_RELAXED); }
int32 ExecNumContexts() { return S().numContexts; }
int32 ExecNumActiveSlots() { return S().numActive; }
int32 ExecTotalThreads() { return S().totalThreads; }
ExecContext *ExecContextAt(int32 i) {
  return S().contexts && i >= 0 && i < S().numContexts ? &S().contexts[i] : nullptr;
}
PrEQ *ExecPrEQAt(int32 i) { return S().preqs && i >= 0 && i < S().builtPreqs ? &S().preqs[i] : nullptr; }
const ExecSlotRow &ExecSlotAt(int32 slot) { return S().rows[slot < 0 || slot >= kNumExecSlots ? 0 : slot]; }
int32 ExecSlotResolved(int32 slot) { return S().slotResolved[slot < 0 || slot >= kNumExecSlots ? 0 : slot]; }
PrEQ *ExecSlotPrEQ(int32 slot) { return slot < 0 || slot >= kNumExecSlots ? nullptr : S().slotPrEQ[slot]; }
ExecContext *ExecSlotContext(int32 slot) {
  return slot < 0 || slot >= kNumExecSlots ? nullptr : S().slotContext[slot];
}
const int32 *ExecSlotMapRow(int32 priority) {
  if (priority < 0) priority = 0;
  if (priority >= kNumExecPriorities) priority = kNumExecPriorities - 1;
  return S().slotMap[priority];
}
Bool32 ExecSettingsDiffer() { return S().settingsDiffer; }
void ExecSetAllSlicesCount(Bool32 on) { StoreInt(&S().allSlicesCount, on ? 1 : 0); }
Bool32 ExecAllSlicesCount() { return LoadInt(&S().allSlicesCount); }
int32 ExecQuantum() { return S().quantum; }
Bool32 ExecBackgroundSetsQuantum() { return S().backgroundSetsQuantum; }
void ExecSetQuantum(int32 ticks) {
  if (S().backgroundSetsQuantum) S().quantum = ticks;
}
int32 ExecResettingDlgDelay() { return S().resettingDlgDelay; }
Bool32 ExecUseOldData() { return S().useOldData; }
Bool32 ExecUseOldDataOnArrays() { return S().useOldDataOnArrays; }
MgMutex *ExecCleanTblMutex() { return S().cleanTblMutex; }

MgErr InitExec() {
  ExecState &s = S();
  if (s.started) return mgNoErr;
  {
    kxplat::PlainLock lk(s.launchLock);
    s.stopping = false;
    for (int32 &up : s.slotUp) up = 0;
  }
  s.ResetRows();
  s.quantum = kDefaultQuantum;
  s.backgroundSetsQuantum = 1;
  ReadExecConfiguration();
  ExecSetShrinkAllSetting(-1);

  MgErr err = ExecInitResetList(512);
  if (!err && s.multiThreaded) err = ThMutexCreate(&s.systemRights, "gExecSystemRights");
  if (err) {
    FinishExec();
    return err;
  }
  if (s.systemRights) ThMutexAcquire(s.systemRights);

  s.preqs = reinterpret_cast<PrEQ *>(DSNewPClr(int32(sizeof(PrEQ)) * s.numActive));
  if (!s.preqs) err = mFullErr;

  if (!err) {
    if (DevMgrInit(!s.multiThreaded) != mgNoErr) {
      s.quantum = 0;
      s.backgroundSetsQuantum = 0;
    } else if (s.multiThreaded) {
      SetTickHook(ExecSliceTick);
    }
    s.builtPreqs = 0;
    for (int32 slot = 0; slot < kNumExecSlots && !err; slot++) {
      if (s.rows[slot].threads <= 0) continue;
      err = InitPrEQ(&s.preqs[s.builtPreqs], slot, DevMgrMainLoopEvent());
      s.builtPreqs++;
    }
    if (!err && s.builtPreqs != s.numActive) DBAssert(__FILE__, __LINE__, "InitExec: queue count");
  }

  if (!err) {
    s.contexts = reinterpret_cast<ExecContext *>(DSNewPClr(int32(sizeof(ExecContext)) * s.totalThreads));
    if (!s.contexts) err = mFullErr;
  }
  if (!err) {
    PrEQ *q0 = &s.preqs[0];
    ExecContext *c0 = &s.contexts[0];
    q0->firstContext = c0;
    q0->nThreads = 1;
    s.rows[0].preqIndex = 0;
    s.rows[0].firstContext = 0;
    InitExecContext(c0, q0, 0, s.rows[0].thPriority);
    c0->started = 0;
    c0->keepRunning = 1;
    c0->thread = ThCurrentThread();
    c0->occurGroup = ThThreadIndex(c0->thread);
    OccAliasContext(c0->occurGroup, c0->occurGroup);
    if (q0->qeAvail) OccSetContextEvent(c0->occurGroup, q0->qeAvail);
    s.numContexts = 1;

    int32 nextPreq = 1;
    for (int32 slot = 1; slot < kNumExecSlots && !err; slot++) {
      ExecSlotRow &r = s.rows[slot];
      if (r.threads <= 0) continue;
      PrEQ *q = &s.preqs[nextPreq];
      r.preqIndex = nextPreq++;
      r.firstContext = s.numContexts;
      q->firstContext = &s.contexts[s.numContexts];
      q->nThreads = r.threads;
      // The threads themselves start with the slot's first work.
      for (int32 k = 0; k < r.threads; k++) {
        ExecContext *c = &s.contexts[s.numContexts];
        InitExecContext(c, q, slot, r.thPriority);
        c->started = 0;
        c->keepRunning = 1;
        s.numContexts++;
      }
    }
  }
  if (s.systemRights) ThMutexRelease(s.systemRights);
  if (err) {
    FinishExec();
    return err;
  }
  BuildSlotTables();
  s.anchor.prEQs = &s.preqs;
  s.anchor.contexts = &s.contexts;
  err = ThMutexCreate(&s.cleanTblMutex, "gCleanTblMutex");
  if (err) {
    FinishExec();
    return err;
  }
  gExecThreading = s.multiThreaded;
  // Slot 0 is served by the user-interface thread; single-threaded mode
  // has no other.
  for (int32 slot = 0; slot < kNumExecSlots; slot++)
    if (slot == 0 || !s.multiThreaded) StoreInt(&s.slotUp[slot], 1);
  s.started = 1;
  return mgNoErr;
}

void ExecStartSlotThreads(PrEQ *q) {
  ExecState &s = S();
  if (!q || q->slot <= 0 || q->slot >= kNumExecSlots) return;
  if (__atomic_load_n(&s.slotUp[q->slot], __ATOMIC_ACQUIRE)) return;
  kxplat::PlainLock lk(s.launchLock);
  if (LoadInt(&s.slotUp[q->slot]) || s.stopping || !s.started || !s.multiThreaded) return;
  ExecSlotRow &r = s.rows[q->slot];
  // Only the engine's own queues have threads to start.
  if (r.threads <= 0 || r.preqIndex < 0 || r.preqIndex >= s.builtPreqs || &s.preqs[r.preqIndex] != q) return;
  if (s.systemRights) ThMutexAcquire(s.systemRights);
  if (MgErr err = StartSlotThreads(r))
    DBPrintf("ExecStartSlotThreads: the threads of %s cannot start (%ld)", r.name, long(err));
  if (s.systemRights) ThMutexRelease(s.systemRights);
  // Tried once: a slot whose threads cannot start is not retried at every
  // enqueue; the threads that did start serve it.
  __atomic_store_n(&s.slotUp[q->slot], 1, __ATOMIC_RELEASE);
}

void FinishExec() {
  ExecState &s = S();
  DBPrintf("FINISH EXEC: Start");
  {
    // No slot starts its threads from here on; a start under way ends first.
    kxplat::PlainLock lk(s.launchLock);
    s.stopping = true;
  }
  if (s.preqs && s.builtPreqs > 0 && s.preqs[0].qeAvail && s.preqs[0].qeAvail == DevMgrMainLoopEvent()) {
    s.preqs[0].qeAvail = nullptr;
    if (s.contexts) OccSetContextEvent(s.contexts[0].occurGroup, nullptr);
  }
  s.started = 0;
  DevMgrFinish();
  if (s.systemRights) ThMutexAcquire(s.systemRights);
  bool threadLeft = false;
  if (s.multiThreaded && s.contexts) {
    bool anyThread = false;
    for (int32 i = 1; i < s.numContexts; i++) {
      ExecContext *c = &s.contexts[i];
      if (!LoadThread(c)) continue;
      anyThread = true;
      StoreInt(&c->keepRunning, 0);
      StoreInt(&c->slice, 0);
      if (c->thPriority < thpri_normal) ThSetPriority(c->thread, thpri_normal);
      if (c->prEQ->qeAvail) ThEventSignal(c->prEQ->qeAvail);
    }
    // The threads told to stop get a moment to see it before they are
    // waited for; with no thread started there is nobody to wait for.
    if (anyThread) WSleep(10);
    for (int32 i = 1; i < s.numContexts; i++) {
      ExecContext *c = &s.contexts[i];
      if (!c->thread) continue;
      DBPrintf("FE: waiting for thread 0x%lx", static_cast<unsigned long>(uintptr_t(c->thread)));
      StoreInt(&c->slice, 0);
      int32 pokes = 0;
      // A thread stuck in outside code is given up on after the time limit;
      // its records are then left in place, since it may still use them.
      if (!WaitStarted(c, 0, PokeQueue, &pokes)) {
        DBPrintf("FE: thread 0x%lx did not end", static_cast<unsigned long>(uintptr_t(c->thread)));
        threadLeft = true;
      }
    }
    for (int32 i = 0; i < s.numContexts; i++) {
      ExecContext *c = &s.contexts[i];
      if (c->thread && c->prEQ && c->prEQ->firstContext == c) OccSetContextEvent(c->occurGroup, nullptr);
    }
    DBPrintf("FINISH EXEC: Disposing Threads");
    for (int32 i = 1; i < s.numContexts; i++) {
      ExecContext *c = &s.contexts[i];
      if (!c->thread || LoadInt(&c->started)) continue;
      ThThreadDispose(c->thread);
      StoreThread(c, nullptr);
    }
  }
  if (!threadLeft) {
    for (int32 i = 0; i < s.builtPreqs; i++) DisposePrEQ(&s.preqs[i]);
    if (s.preqs) DSDisposePtr(reinterpret_cast<UPtr>(s.preqs));
    if (s.contexts) DSDisposePtr(reinterpret_cast<UPtr>(s.contexts));
  } else {
    s.leftBehind.push_back(s.preqs);
    s.leftBehind.push_back(s.contexts);
  }
  s.preqs = nullptr;
  s.contexts = nullptr;
  s.builtPreqs = 0;
  s.numContexts = 0;
  s.anchor.prEQs = nullptr;
  s.anchor.contexts = nullptr;
  for (int32 i = 0; i < kNumExecSlots; i++) {
    s.slotPrEQ[i] = nullptr;
    s.slotContext[i] = nullptr;
  }
  if (s.systemRights) {
    ThMutexRelease(s.systemRights);
    ThMutexDestroy(s.systemRights);
    s.systemRights = nullptr;
  }
  if (s.cleanTblMutex) {
    ThMutexDestroy(s.cleanTblMutex);
    s.cleanTblMutex = nullptr;
  }
  ExecDisposeResetList();
  gExecThreading = 0;
  s.multiThreaded = 0;
  for (int32 &up : s.slotUp) StoreInt(&up, 0);
  ExecClearEngineBusy();
  DBPrintf("FINISH EXEC: Completed");
}

int32 ExecThreadMain(ExecContext *c) {
  ExecState &s = S();
  const bool engine = c->slot != 0;
  int32 q = s.quantum;
  bool com = false;
  if (engine && s.multiThreaded) {
    // The starter stores the record too, perhaps only after this thread runs.
    StoreThread(c, ThCurrentThread());
    ThSetPriority(LoadThread(c), c->thPriority);
    if (OccHardWaitTimeCritical() && c->thPriority == thpri_tcrit) q = 0;
    com = ComInitialize();
  }
  SetStarted(c, 1);
  bool inputWaits = false;
  bool ticksAsked = false;
  while (engine ? LoadInt(&c->keepRunning) != 0 : !inputWaits) {
    QElement *qe = LoadCurrent(c);
    if (!qe) {
      qe = PrEQDequeue(c->prEQ, engine, c);
      if (!qe) {
        if (engine && LoadInt(&c->keepRunning))
          DBAssert(__FILE__, __LINE__, "ExecThreadMain: no element while the thread should run");
        break;
      }
      if (engine && qe->state == kQEStatePolling) WSleep(1);
      StoreCurrent(c, qe);
    }
    // The first code run starts the device manager's ticks, which count the
    // slice and the count-down register down; without them a slice would
    // never end, so it has no quantum.
    if (!ticksAsked) {
      ticksAsked = true;
      if (q > 0 && !DevMgrStartTicks()) q = 0;
    }
    StoreInt(c->slicePtr, q);
    if (!qe->pc) {
      DBAssert(__FILE__, __LINE__, "ExecThreadMain: element with no code address");
      StoreCurrent(c, nullptr);
      continue;
    }
    qe->ec = c;
    c->profiling = N().profilerOn ? N().profilerOn() : 0;
    if (c->profiling && N().profileStart) N().profileStart(qe);
    CodeAddr resume = RunElementCode(qe, qe->dsPtr, qe->pc);
    // Entering a subVI on this thread makes its top element the one this
    // thread runs, leaving it makes the caller that again: the resume
    // address belongs to whichever element is current now.
    if (QElement *now = LoadCurrent(c)) qe = now;
    if (resume && c->profiling) {
      if (N().profileStop) N().profileStop(qe);
      c->profiling = N().profilerOn ? N().profilerOn() : 0;
    }
    if (!engine && GetCDReg() == 0) {
      inputWaits = WEventAvail() != 0;
      if (!inputWaits) SetCDReg(q);
    }
    ChkOccurrences();
    if (!resume) {
      StoreCurrent(c, nullptr);
      if (!engine && s.uiOnce) break;
      continue;
    }
    qe->pc = resume;
    if (!engine && s.uiOnce) {
      StoreCurrent(c, nullptr);
      PrEQEnqueue(c->prEQ, qe);
      break;
    }
    if (c->subrOwner) {
      if (engine && qe->state == kQEStatePolling) WSleep(1);
    } else if (!engine && inputWaits) {
      StoreCurrent(c, nullptr);
      PrEQEnqueue(c->prEQ, qe);
      break;
    } else if (engine && qe->dsPtr && qe->dsPtr->dsExecSystemIndex >= 0 &&
               qe->dsPtr->dsExecSystemIndex < kNumExecSlots &&
               s.slotResolved[qe->dsPtr->dsExecSystemIndex] != c->slot) {
      // A priority or system change takes effect at the next slice.
      StoreCurrent(c, nullptr);
      PrEQEnqueue(s.slotPrEQ[qe->dsPtr->dsExecSystemIndex], qe);
    } else {
      if (engine && qe->state == kQEStatePolling) WSleep(1);
      StoreCurrent(c, PrEQYield(c->prEQ, qe));
    }
  }
  StoreInt(c->slicePtr, 0);
  if (com) ComUninitialize();
  SetStarted(c, 0);
  return 0;
}

void ExecRunOneUISlice() {
  ExecState &s = S();
  if (!s.contexts) return;
  s.uiOnce = true;
  ExecThreadMain(&s.contexts[0]);
  s.uiOnce = false;
}

void ExecSliceTick() {
  ExecState &s = S();
  if (!s.started) return;
  const bool all = LoadInt(&s.allSlicesCount) != 0;
  for (int32 i = 0; i < s.numContexts; i++) {
    ExecContext *c = &s.contexts[i];
    int32 *sp = c->slicePtr;
    if (!sp || LoadInt(sp) <= 0) continue;
    bool count = all || i == 0;
    if (!count && !__atomic_load_n(&c->subrOwner, __ATOMIC_SEQ_CST)) {
      PrEQ *q = c->prEQ;
      count = __atomic_load_n(&q->runQ->head, __ATOMIC_SEQ_CST) ||
              __atomic_load_n(&q->restQ->head, __ATOMIC_SEQ_CST) || OccPending(c->occurGroup);
    }
    if (!count) continue;
    int32 v = LoadInt(sp);
    while (v > 0 && !__atomic_compare_exchange_n(sp, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
  }
}

int32 ExecSlotIndex(int32 priority, EClass eClass) {
  if (eClass == kEClassSameAsCaller) eClass = kEClassNormal;
  if (eClass < 0 || eClass >= kNumEClasses) {
    DBAssert(__FILE__, __LINE__, "ExecSlotIndex: no such execution system");
    eClass = kEClassNormal;
  }
  // A subroutine VI's priority 5 lies past the map's rows.
  if (priority < 0) priority = 0;
  if (priority >= kNumExecPriorities) priority = kNumExecPriorities - 1;
  return S().slotMap[priority][eClass];
}

void EnqPrRunQ(int32 slot, QElement *qe) {
  if (!qe || qe->verifier != kQElementTag || !qe->dsPtr || qe->dsPtr->verifier != kDataSpaceTag) {
    DBAssert(__FILE__, __LINE__, "EnqPrRunQ: not a queue element of a data space");
    return;
  }
  if (slot < 0 || slot >= kNumExecSlots || !S().slotPrEQ[slot]) {
    DBAssert(__FILE__, __LINE__, "EnqPrRunQ: slot outside 0 to 25");
    return;
  }
  PrEQEnqueue(S().slotPrEQ[slot], qe);
}

void EnQRunQ(QElement *qe) {
  if (!qe || qe->verifier != kQElementTag || !qe->dsPtr || qe->dsPtr->verifier != kDataSpaceTag) {
    DBAssert(__FILE__, __LINE__, "EnQRunQ: not a queue element of a data space");
    return;
  }
  DataSpace *ds = qe->dsPtr;
  int32 slot = ds->dsPrefEClass == kEClassSameAsCaller ? ExecSlotIndex(ds->priority, kEClassNormal)
                                                       : ds->dsExecSystemIndex;
  EnqPrRunQ(slot, qe);
}

ExecContext *ExecCurrentContext() {
  ExecState &s = S();
  if (!s.contexts) return nullptr;
  if (!s.multiThreaded) return &s.contexts[0];
  ThreadRec *me = ThCurrentThread();
  for (int32 i = 0; i < s.numContexts; i++)
    if (LoadThread(&s.contexts[i]) == me) return &s.contexts[i];
  return nullptr;
}

int32 WakeUpRest() {
  ExecState &s = S();
  for (int32 i = 0; i < s.builtPreqs; i++) {
    PrEQ *q = &s.preqs[i];
    if (q->qRights) ThMutexAcquire(q->qRights);
    bool moved = q->restQ->head != nullptr;
    ExeQMoveAll(q->restQ, q->runQ);
    q->hasRested = 0;
    if (q->qRights) ThMutexRelease(q->qRights);
    if (moved && q->qeAvail) ThEventSignal(q->qeAvail);
  }
  return s.numActive;
}

int32 RealWait(ExecContext *context, uInt32 targetMs, uInt32 nowMs) {
  if (!context || (OccHardWaitTimeCritical() && context->thPriority == thpri_tcrit)) {
    if (static_cast<int32>(targetMs - nowMs) <= 0) return int32(nowMs);
    return int32(ThSleepUntil(targetMs, nowMs));
  }
  return 0;
}

void ExecYieldNow() {
  if (ExecContext *c = ExecCurrentContext()) StoreInt(c->slicePtr, 0);
  SetCDReg(0);
}

void ExecWaitDSIdle(DataSpace *ds) {
  ExecState &s = S();
  for (;;) {
    ExecContext *found = nullptr;
    for (int32 i = 0; i < s.numContexts && !found; i++) {
      QElement *qe = LoadCurrent(&s.contexts[i]);
      if (qe && qe->dsPtr == ds) found = &s.contexts[i];
    }
    if (!found) return;
    const bool raise = found->thPriority < thpri_normal && found->thread;
    if (raise) ThSetPriority(found->thread, thpri_normal);
    WSleep(10);
    if (raise) ThSetPriority(found->thread, found->thPriority);
  }
}

MgErr ConfigExec(UHandle settings, int32 op) {
  if (!settings || op < 0 || op > 2) return 1;
  int32 *w = reinterpret_cast<int32 *>(*settings);
  if (DSGetHandleSize(settings) < int32(sizeof(int32)) || w[0] != kConfigWords - 1) {
    if (MgErr err = DSSetHandleSize(settings, kConfigWords * int32(sizeof(int32)))) return err;
    w = reinterpret_cast<int32 *>(*settings);
    w[0] = kConfigWords - 1;
  }
  ExecState &s = S();
  const int32 p = ProcessorCount();
  switch (op) {
    case 0:
      for (int32 slot = 1; slot < kNumExecSlots; slot++) w[slot] = s.rows[slot].threads;
      w[26] = s.masterPresent ? s.masterValue : -2;
      w[27] = s.started ? s.processors : p;
      return mgNoErr;
    case 1:
      for (int32 slot = 1; slot < kNumExecSlots; slot++) {
        int32 v = 0;
        w[slot] = ReadThreadKey(kMasterKey + slot, &v) ? v : -2;
      }
      {
        int32 v = 0;
        w[26] = ReadThreadKey(kMasterKey, &v) ? v : -2;
      }
      w[27] = p;
      return mgNoErr;
    default: {
      char key[128];
      bool wrote = false;
      for (int32 slot = 1; slot < kNumExecSlots; slot++) {
        ExecCfgKeyName(kMasterKey + slot, key, sizeof key);
        MgErr err;
        if (w[26] == -1 && w[slot] != -2) {
          err = WriteIntKey(key, w[slot]);
          wrote = true;
        } else {
          err = RemoveKey(key);
        }
        if (err) return err;
      }
      if (wrote) s.settingsDiffer = 1;
      ExecCfgKeyName(kMasterKey, key, sizeof key);
      return w[26] == -2 ? RemoveKey(key) : WriteIntKey(key, w[26]);
    }
  }
}
