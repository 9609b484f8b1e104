// The device manager's open devices: the list sorted by driver name
// (without case) and unit, requests with their pending lists, completions
// that fire the callers' occurrences, and closing.
//
// Locks: the manager mutex guards the list, every device's pending list,
// busy count and closing flag; of the driver's routines only the open runs
// under it (so that two opens of one device are one). A device's
// driverMutex serialises the calls into its driver; it is held only around
// one call, so that an abort reaches a device whose synchronous request is
// still being waited for. Taken both, driverMutex comes first.
#include <atomic>
#include <cstring>
#include <vector>

#include "clock.h"
#include "kxdevice.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgsort.h"
#include "mgstring.h"
#include "wevent.h"

namespace {

constexpr int32 kDriverMessage = kMsgDriver;
constexpr int32 kOccurMessage = kMsgOccur;
// A synchronous request still in progress is serviced again after this
// long, so that the waiting thread leaves the processor to the device.
constexpr int32 kPollMs = 1;

struct DevList {
  MgMutex *mutex = nullptr;
  HObjList list = nullptr;  // DevHandle entries, sorted
  std::atomic<Bool32> useAsync{0};
};
DevList g;

DevRecord *Rec(DevHandle device) { return reinterpret_cast<DevRecord *>(*device); }

int32 Count() { return g.list && *g.list ? (*g.list)->count : 0; }
DevHandle At(int32 i) { return static_cast<DevHandle>((*g.list)->entries[i]); }

int32 CompareKey(ConstPStr name, int16 unit, const DevRecord *r) {
  if (const int32 c = PStrCaseCmp(name, r->name)) return c;
  return int32(unit) - int32(r->unit);
}

// Binary search of the list by (name, unit): the index, or -(insertion
// index) - 1. Manager mutex held.
int32 Search(ConstPStr name, int16 unit) {
  int32 lo = 0, hi = Count();
  while (lo < hi) {
    const int32 mid = (lo + hi) / 2;
    const int32 c = CompareKey(name, unit, Rec(At(mid)));
    if (c == 0) return mid;
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return -lo - 1;
}

// Any open device of this driver name, or null. Manager mutex held.
DevHandle SameDriver(ConstPStr name) {
  int32 lo = 0, hi = Count();
  while (lo < hi) {
    const int32 mid = (lo + hi) / 2;
    const int32 c = PStrCaseCmp(name, Rec(At(mid))->name);
    if (c == 0) {
      DBPrintf("BinSearch of handle 0x%lx returns %ld", long(reinterpret_cast<intptr_t>(At(mid))), long(mid));
      return At(mid);
    }
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return nullptr;
}

// Whether the handle is in the list. Manager mutex held. The handle is only
// compared, never read, until it is found.
bool Listed(DevHandle device) {
  if (!device) return false;
  for (int32 i = 0; i < Count(); ++i)
    if (At(i) == device) return true;
  return false;
}

int16 LoadResult(const DevParamBlock *b) { return __atomic_load_n(&b->result, __ATOMIC_ACQUIRE); }
void StoreResult(DevParamBlock *b, int16 v) { __atomic_store_n(&b->result, v, __ATOMIC_RELEASE); }

// Unlinks every finished block of the pending list and fires the
// occurrences afterwards, outside the mutex.
void CompleteDone(DevHandle device) {
  std::vector<Occurrence> fire;
  ThMutexAcquire(g.mutex);
  for (DevParamBlock **link = &Rec(device)->pending; *link;) {
    DevParamBlock *b = *link;
    if (LoadResult(b) != kDevInProgress) {
      *link = b->next;
      b->next = nullptr;
      if (b->occurrence) fire.push_back(b->occurrence);
    } else {
      link = &b->next;
    }
  }
  ThMutexRelease(g.mutex);
  for (Occurrence o : fire) Occur(o);
}

// Unlinks the block when it is pending: true when it was. Manager mutex held.
bool Unlink(DevHandle device, DevParamBlock *block) {
  for (DevParamBlock **link = &Rec(device)->pending; *link; link = &(*link)->next) {
    if (*link == block) {
      *link = block->next;
      block->next = nullptr;
      return true;
    }
  }
  return false;
}

// Counts a user in: false (and nothing counted) when the device is not open
// or is being closed by someone else.
bool Enter(DevHandle device, bool evenWhenClosing = false) {
  if (!g.mutex) return false;
  ThMutexAcquire(g.mutex);
  const bool ok = Listed(device) && (evenWhenClosing || !Rec(device)->closing);
  if (ok) ++Rec(device)->busy;
  ThMutexRelease(g.mutex);
  return ok;
}

void Leave(DevHandle device) {
  ThMutexAcquire(g.mutex);
  --Rec(device)->busy;
  MgEvent *idle = Rec(device)->idleEvent;
  ThMutexRelease(g.mutex);
  ThEventSignal(idle);
}

void Service(DevHandle device) {
  DevRecord *r = Rec(device);
  ThMutexAcquire(r->driverMutex);
  const int32 done = r->service(r->unit);
  ThMutexRelease(r->driverMutex);
  if (done) CompleteDone(device);
}

int16 MainWindowLow() { return int16(uInt32(gFrameWindow) & 0xFFFF); }

// One request into the driver; the device has been entered.
int16 Request(DevHandle device, DevParamBlock *block, int32 code, bool asynchronous, Occurrence occurrence) {
  DevRecord *r = Rec(device);
  ThMutexAcquire(r->driverMutex);
  block->word0 = 0;
  block->occurrence = occurrence;
  block->window = MainWindowLow();
  block->next = nullptr;
  block->unit = r->unit;
  StoreResult(block, 0);
  block->code = code;
  r->request(block);
  // Listed before the driver is let go, so that a service on another
  // thread that ends the request finds it pending and fires its occurrence.
  if (LoadResult(block) == kDevInProgress) {
    ThMutexAcquire(g.mutex);
    block->next = r->pending;
    r->pending = block;
    ThMutexRelease(g.mutex);
  }
  ThMutexRelease(r->driverMutex);
  if (asynchronous || LoadResult(block) != kDevInProgress) {
    CompleteDone(device);
    return LoadResult(block);
  }
  // Synchronous and still going: service the device until the request
  // ends, by the driver or by an abort from another thread, which finds the
  // driver free between the polls.
  for (;;) {
    Service(device);
    if (LoadResult(block) != kDevInProgress) break;
    kxplat::SleepMs(kPollMs);
    if (LoadResult(block) != kDevInProgress) break;
  }
  CompleteDone(device);
  return LoadResult(block);
}

int16 Checked(DevHandle device, DevParamBlock *block, int32 code, int32 asynchronous, Occurrence occurrence) {
  if (!block) return devNoParamErr;
  if (!Enter(device)) {
    StoreResult(block, devNotOpenErr);
    return devNotOpenErr;
  }
  const bool async = asynchronous && g.useAsync.load();
  const int16 result = Request(device, block, code, async, occurrence);
  Leave(device);
  return result;
}

void DisposeRecord(DevHandle device) {
  DevRecord *r = Rec(device);
  if (r->idleEvent) ThEventDestroy(r->idleEvent);
  if (r->driverMutex) ThMutexDestroy(r->driverMutex);
  r->idleEvent = nullptr;
  r->driverMutex = nullptr;
  AZDisposeHandle(device);
}

// Releases a device's hold on its module, unloading it with its last device.
void ReleaseModule(KXSBHeader *module) {
  if (!module) return;
  ThMutexAcquire(g.mutex);
  const bool last = --module->driverWord <= 0;
  ThMutexRelease(g.mutex);
  if (last) UnloadDRVR(module);
}

}  // namespace

void DevSetUseAsyncCalls(Bool32 on) { g.useAsync = on ? 1 : 0; }
Bool32 DevUseAsyncCalls() { return g.useAsync.load(); }

MgErr DevListInit() {
  if (g.mutex) return mgNoErr;
  MgErr err = ThMutexCreate(&g.mutex, nullptr);
  if (err) {
    g.mutex = nullptr;
    return err;
  }
  g.list = reinterpret_cast<HObjList>(AZNewHClr(int32(sizeof(int32))));
  if (!g.list) {
    ThMutexDestroy(g.mutex);
    g.mutex = nullptr;
    return mFullErr;
  }
  return mgNoErr;
}

void DevListShutdown() {
  if (!g.mutex) return;
  for (;;) {
    ThMutexAcquire(g.mutex);
    DevHandle first = Count() > 0 ? At(0) : nullptr;
    ThMutexRelease(g.mutex);
    if (!first) break;
    if (DevClose(first) == devNotOpenErr) break;  // another thread's close is under way
  }
  ThMutexAcquire(g.mutex);
  HObjList list = g.list;
  g.list = nullptr;
  ThMutexRelease(g.mutex);
  if (list) AZDisposeHandle(reinterpret_cast<UHandle>(list));
  ThMutexDestroy(g.mutex);
  g.mutex = nullptr;
}

extern "C" DevHandle DevOpen(ConstPStr name, int16 unit, int32 *error) {
  int32 ignored = 0;
  if (!error) error = &ignored;
  *error = mgNoErr;
  if (!g.mutex || !g.list) {
    *error = mFullErr;
    return nullptr;
  }
  if (!name || name[0] == 0) {
    *error = devDriverErr;
    return nullptr;
  }
  // Opening is serialised under the manager mutex, as the list is: two
  // threads opening the same name and unit get one device and one open.
  // The driver's open runs under it, before the device is listed.
  ThMutexAcquire(g.mutex);
  const int32 at = Search(name, unit);
  if (at >= 0) {
    DevHandle found = At(at);
    ThMutexRelease(g.mutex);
    return found;
  }
  DevHandle device = AZNewHClr(int32(sizeof(DevRecord)));
  if (!device) {
    ThMutexRelease(g.mutex);
    *error = mFullErr;
    return nullptr;
  }
  DevRecord *r = Rec(device);
  PStrCpy(r->name, name);
  r->unit = unit;
  r->id = -1;
  MgErr err = mgNoErr;
  KXSBHeader *module = nullptr;
  DrvrRoutines *routines = nullptr;
  if (DevHandle same = SameDriver(name)) {
    DevRecord *s = Rec(same);
    module = s->driver;
    r->open = s->open;
    r->close = s->close;
    r->service = s->service;
    r->request = s->request;
  } else if ((module = LoadDRVR(name, &routines)) != nullptr) {
    r->open = routines->open;
    r->close = routines->close;
    r->service = routines->service;
    r->request = routines->request;
  } else {
    err = devDriverErr;
  }
  if (!err) {
    r->driver = module;
    r->pending = nullptr;
    if (ThEventCreate(&r->idleEvent, nullptr, 0) || ThMutexCreate(&r->driverMutex, nullptr)) err = mFullErr;
  }
  bool counted = false;
  if (!err) {
    // Counted before the open, so that a failure below releases the module
    // as the device's close would.
    ++module->driverWord;
    counted = true;
    if (r->open(device, int32(gFrameWindow), kDriverMessage, unit) != 0) err = devDriverErr;
  }
  if (!err && HObjListInsert(g.list, -Search(name, unit) - 1, device) != mgNoErr) {
    r->close(device, unit);
    err = mFullErr;
  }
  ThMutexRelease(g.mutex);
  if (err) {
    if (counted) ReleaseModule(module);
    else if (routines) UnloadDRVR(module);  // loaded here, never counted
    // The event and mutex go with the record, whether or not other devices
    // still use the module.
    DisposeRecord(device);
    *error = err;
    return nullptr;
  }
  return device;
}

extern "C" int16 DevWrtRd(DevHandle device, DevParamBlock *block, int32 read, int32 asynchronous,
                          Occurrence occurrence) {
  return Checked(device, block, read ? kDevRead : kDevWrite, asynchronous, occurrence);
}

extern "C" int16 DevCtrlStat(DevHandle device, DevParamBlock *block, int32 control, int32 asynchronous,
                             Occurrence occurrence) {
  return Checked(device, block, control ? kDevControl : kDevStatus, asynchronous, occurrence);
}

extern "C" MgErr DevAbort(DevHandle device, DevParamBlock *block) {
  if (!block) return devNoParamErr;
  if (!Enter(device, true)) {
    StoreResult(block, devNotOpenErr);
    return devNotOpenErr;
  }
  DevParamBlock own{};
  Request(device, &own, kDevAbortCode, false, 0);
  // The caller's block ends here as aborted, whatever the driver did with
  // it: its waiter (a synchronous request's loop, or whoever armed the
  // occurrence) is told.
  ThMutexAcquire(g.mutex);
  Unlink(device, block);
  const bool wasRunning = LoadResult(block) == kDevInProgress;
  if (wasRunning) StoreResult(block, kDevAborted);
  const Occurrence occurrence = wasRunning ? block->occurrence : 0;
  ThMutexRelease(g.mutex);
  if (occurrence) Occur(occurrence);
  Leave(device);
  return mgNoErr;
}

extern "C" MgErr DevClose(DevHandle device) {
  if (!g.mutex) return devNotOpenErr;
  ThMutexAcquire(g.mutex);
  if (!Listed(device) || Rec(device)->closing) {
    ThMutexRelease(g.mutex);
    return devNotOpenErr;
  }
  DevRecord *r = Rec(device);
  r->closing = 1;
  for (;;) {
    while (DevParamBlock *first = r->pending) {
      ThMutexRelease(g.mutex);
      DevAbort(device, first);
      ThMutexAcquire(g.mutex);
      // An abort that did not reach it (the device being left meanwhile)
      // must not keep the close going round.
      Unlink(device, first);
    }
    if (r->busy == 0) break;
    ThMutexRelease(g.mutex);
    ThEventWait(r->idleEvent);
    ThMutexAcquire(g.mutex);
  }
  HObjListSearchDelete(g.list, device);
  ThMutexRelease(g.mutex);
  const int32 failed = r->close(device, r->unit);
  ReleaseModule(r->driver);
  DisposeRecord(device);
  return failed ? devDriverErr : mgNoErr;
}

extern "C" void ProdDriver(DevHandle device) {
  if (!Enter(device, true)) return;
  Service(device);
  Leave(device);
}

extern "C" int32 GetKXAppWindHandle(int32 *window) {
  if (window) *window = int32(gFrameWindow);
  return kOccurMessage;
}

DevHandle DevFindById(int16 id) {
  if (!g.mutex) return nullptr;
  ThMutexAcquire(g.mutex);
  DevHandle found = nullptr;
  for (int32 i = 0; i < Count() && !found; ++i)
    if (Rec(At(i))->id == id) found = At(i);
  ThMutexRelease(g.mutex);
  return found;
}

bool DevIsOpen(DevHandle device) {
  if (!g.mutex) return false;
  ThMutexAcquire(g.mutex);
  const bool open = Listed(device);
  ThMutexRelease(g.mutex);
  return open;
}

int32 DevCount() {
  if (!g.mutex) return 0;
  ThMutexAcquire(g.mutex);
  const int32 n = Count();
  ThMutexRelease(g.mutex);
  return n;
}
