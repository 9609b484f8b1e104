// The device manager's tick thread and count-down register, and its
// asynchronous device thread with the main loop's wake-up event.
#include "kxdevmgr.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "clock.h"
#include "devpump.h"
#include "kxdevice.h"
#include "kxexec.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgoccur.h"
#include "mmtimer.h"
#include "sync.h"

namespace {

constexpr int32 kDefaultIntervalMs = 55;
// The tick thread runs above every execution thread; "HardWaitTimeCritical"
// puts time-critical threads beside it.
constexpr int32 kTickPriority = thpri_tcrit;
constexpr int32 kTickPriorityHardWait = thpri_vhigh;

struct DevMgrState {
  kxplat::PlainMutex lock;
  std::condition_variable wake;
  bool stop KX_GUARDED_BY(lock) = false;
  bool running KX_GUARDED_BY(lock) = false;
  // The tick thread, started by the first slice that runs code
  // (DevMgrStartTicks); `ticking` is read without the lock to skip it.
  ThreadRec *thread KX_GUARDED_BY(lock) = nullptr;
  std::atomic<bool> ticking{false};
  bool startFailed KX_GUARDED_BY(lock) = false;  // until DevMgrFinish: no ticks this run
  MgEvent *mainLoopEvent = nullptr;
  bool ownsWaker = false;  // the waker was started here, not by the window manager
  int32 intervalMs = kDefaultIntervalMs;
  uInt32 timerPeriod = 0;  // the timer period set at the start; 0: none
  Bool32 useAsync = 0;
  int32 cdReg = 0;  // atomic
  DevTickHook hook = nullptr;  // atomic
  int32 flagBlock[4] = {};
};

DevMgrState &Dev() {
  // Never destroyed: a process that ends without DevMgrFinish (a program
  // returning from main with code run) still has the tick thread waiting
  // on `wake`, and destroying a condition variable a thread waits on
  // blocks the exit for ever.
  static DevMgrState &state = *new DevMgrState;
  return state;
}

void TickThread(void *) {
  DevMgrState &d = Dev();
  for (;;) {
    {
      kxplat::PlainLock lk(d.lock);
      kxplat::WaitOnClock(d.wake, lk, kxplat::DeadlineAfterMs(d.intervalMs), [&]() KX_REQUIRES(d.lock) { return d.stop; });
      if (d.stop) return;
    }
    DevMgrTick();
  }
}

}  // namespace

int32 *OccFlagBlock() { return Dev().flagBlock; }

void SetCDReg(int32 n) { __atomic_store_n(&Dev().cdReg, n, __ATOMIC_SEQ_CST); }
int32 GetCDReg() { return __atomic_load_n(&Dev().cdReg, __ATOMIC_SEQ_CST); }
void SetTickHook(DevTickHook hook) { __atomic_store_n(&Dev().hook, hook, __ATOMIC_SEQ_CST); }
MgEvent *DevMgrMainLoopEvent() { return Dev().mainLoopEvent; }
int32 DevMgrIntervalMs() { return Dev().intervalMs; }
Bool32 DevMgrUseAsyncDeviceCalls() { return Dev().useAsync; }

Bool32 DevMgrRunning() {
  kxplat::PlainLock lk(Dev().lock);
  return Dev().running;
}

void DevMgrTick() {
  DevMgrState &d = Dev();
  int32 v = __atomic_load_n(&d.cdReg, __ATOMIC_SEQ_CST);
  while (v > 0 && !__atomic_compare_exchange_n(&d.cdReg, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  int32 *slice = SharedSliceWord();
  v = __atomic_load_n(slice, __ATOMIC_SEQ_CST);
  while (v > 0 && !__atomic_compare_exchange_n(slice, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  if (DevTickHook hook = __atomic_load_n(&d.hook, __ATOMIC_SEQ_CST)) hook();
}

// The system timer at its finest period, unless "useDefaultTimer".
void SetTimerResolution(DevMgrState &d) {
  Bool32 useDefault = 0;
  ExecReadBoolKey("useDefaultTimer", &useDefault);
  if (useDefault) return;
  kxplat::TIMECAPS caps{};
  if (const uInt32 err = kxplat::timeGetDevCaps(&caps, sizeof caps)) {
    DBPrintf("Failed to get timer's capabilities, err=%ld", long(err));
    return;
  }
  DBPrintf("timer min=%ld msec, max=%ld msec", long(caps.wPeriodMin), long(caps.wPeriodMax));
  if (const uInt32 err = kxplat::timeBeginPeriod(caps.wPeriodMin)) {
    DBPrintf("Failed to set the timer's resolution, err=%ld", long(err));
    return;
  }
  d.timerPeriod = caps.wPeriodMin;
}

MgErr DevMgrInit(Bool32 singleThreaded) {
  DevMgrState &d = Dev();
  if (DevMgrRunning()) {
    DBAssert(__FILE__, __LINE__, "DevMgrInit: the device manager's clock is running already");
    return mgNoErr;
  }
  int32 interval = kDefaultIntervalMs;
  ExecReadIntKey("CDIntervalTicks", &interval);
  // A single execution thread has no other slices to hand the processor
  // to: its quantum counts in milliseconds.
  if (singleThreaded) d.intervalMs = 1;
  else d.intervalMs = interval < 0 ? kDefaultIntervalMs : (interval == 0 ? 1 : interval);
  SetTimerResolution(d);
  Bool32 async = 0;
  ExecReadBoolKey("useAsyncDeviceCalls", &async);
  d.useAsync = async;
  DevSetUseAsyncCalls(async);
  // The main loop's wake-up event and the asynchronous device thread (the
  // pump that keeps the user-interface thread's work going while a system
  // modal loop runs) are the window manager's waker, so that work queued for
  // the user-interface thread wakes the very wait its main loop sleeps in.
  // When the window manager has not started it, it is started here and
  // stopped with the tick thread.
  d.ownsWaker = kx::MainLoopWakeEvent() == nullptr;
  MgErr err = kx::StartMainLoopWaker();
  if (err) {
    d.ownsWaker = false;
    if (d.timerPeriod) kxplat::timeEndPeriod(d.timerPeriod);
    d.timerPeriod = 0;
    return err;
  }
  d.mainLoopEvent = kx::MainLoopWakeEvent();
  // The tick thread is started by the first slice that runs code: until
  // then every word it counts is 0, and it would only wait.
  kxplat::PlainLock lk(d.lock);
  d.stop = false;
  d.startFailed = false;
  d.running = true;
  return mgNoErr;
}

bool DevMgrStartTicks() {
  DevMgrState &d = Dev();
  if (d.ticking.load(std::memory_order_acquire)) return true;
  // Under the lock, so that of two threads starting their first slices at
  // once only one starts the thread, and a finish either finds it started
  // or keeps it from starting. The new thread takes the lock only in its
  // wait, after the start.
  kxplat::PlainLock lk(d.lock);
  if (d.thread) return true;
  if (!d.running || d.stop || d.startFailed) return false;
  if (MgErr err = ThThreadCreate(&d.thread, TickThread, nullptr)) {
    d.thread = nullptr;
    d.startFailed = true;
    DBPrintf("DevMgrStartTicks: the tick thread cannot start (%ld); slices run without a quantum",
             static_cast<long>(err));
    return false;
  }
  ThSetPriority(d.thread, OccHardWaitTimeCritical() ? kTickPriorityHardWait : kTickPriority);
  d.ticking.store(true, std::memory_order_release);
  return true;
}

Bool32 DevMgrTicking() { return Dev().ticking.load() ? 1 : 0; }

void DevMgrFinish() {
  DevMgrState &d = Dev();
  ThreadRec *thread;
  {
    kxplat::PlainLock lk(d.lock);
    if (!d.running) return;
    d.stop = true;
    d.running = false;
    thread = d.thread;
    d.thread = nullptr;
    d.ticking.store(false);
  }
  d.wake.notify_all();
  // A thread never started has nothing to wait for.
  if (thread) ThThreadDispose(thread);
  SetTickHook(nullptr);
  if (d.ownsWaker) kx::StopMainLoopWaker();
  d.ownsWaker = false;
  d.mainLoopEvent = nullptr;
  if (d.timerPeriod) kxplat::timeEndPeriod(d.timerPeriod);
  d.timerPeriod = 0;
}

void InitSlicePointer(int32 **address, int32 *selector, int32 *own, Bool32 singleThreaded) {
  *address = singleThreaded ? SharedSliceWord() : own;
  uInt16 ds = 0;
  __asm__("movw %%ds, %0" : "=r"(ds));
  *selector = ds;
}
