#include "devpump.h"

#include <atomic>

#include "loopstate.h"
#include "mgoccur.h"
#include "thread.h"
#include "wevent.h"

namespace kx {
namespace {

struct Waker {
  MgEvent *wake = nullptr;
  MgEvent *pumpWake = nullptr;
  ThreadRec *pump = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<bool> tickWaiting{false};
  std::atomic<int32> ticks{0};
};
Waker gWaker;

// While the pump is on, a tick every millisecond for the frame window; one
// at a time, so that a busy thread does not pile them up.
void PumpThread(void *) {
  while (!gWaker.stop) {
    ThEventWait(gWaker.pumpWake);
    while (gLoop.pumpOn && !gWaker.stop) {
      if (!gWaker.tickWaiting.exchange(true)) {
        if (kxplat::PostMessageA(gFrameWindow, kMsgPump, 0, 0)) ++gWaker.ticks;
        else gWaker.tickWaiting = false;
      }
      // A wait, not a sleep: on a test's clock the pump ticks as that
      // clock moves and never moves it itself.
      ThEventWaitMsg(gWaker.pumpWake, 1);
    }
  }
}

}  // namespace

MgErr StartMainLoopWaker() {
  if (gWaker.wake) return 0;
  if (MgErr err = ThEventCreate(&gWaker.wake, "MainLoopWake", false)) return err;
  if (MgErr err = ThEventCreate(&gWaker.pumpWake, "PumpWake", false)) {
    ThEventDestroy(gWaker.wake);
    gWaker.wake = nullptr;
    return err;
  }
  gWaker.stop = false;
  // The pump's thread is started the first time the pump is turned on:
  // until then it would only wait for that.
  OccSetMainLoopWakeProc(WakeMainLoop);
  return 0;
}

void StopMainLoopWaker() {
  if (!gWaker.wake) return;
  OccSetMainLoopWakeProc(nullptr);
  gWaker.stop = true;
  ThEventSignal(gWaker.pumpWake);
  ThThreadDestroy(gWaker.pump);
  gWaker.pump = nullptr;
  ThEventDestroy(gWaker.pumpWake);
  ThEventDestroy(gWaker.wake);
  gWaker.wake = gWaker.pumpWake = nullptr;
}

void WakeMainLoop() {
  if (gWaker.wake) ThEventSignal(gWaker.wake);
}

MgEvent *MainLoopWakeEvent() { return gWaker.wake; }

void PokePump() {
  if (!gWaker.pumpWake) return;
  // On the user-interface thread, as the pump is turned on; a thread that
  // cannot be started now is tried again at the next turn.
  if (!gWaker.pump && ThThreadCreate(&gWaker.pump, PumpThread, nullptr) != 0) gWaker.pump = nullptr;
  ThEventSignal(gWaker.pumpWake);
}

void PumpTickTaken() { gWaker.tickWaiting = false; }

int32 PumpTicks() { return gWaker.ticks; }

}  // namespace kx
