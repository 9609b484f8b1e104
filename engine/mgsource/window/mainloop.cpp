// The main loop: one system message, one queued event, the occurrence
// handlers due on this thread and one slice of the execution engine per
// turn; nested loops for dialogs and VI-server calls; delivery of events to
// window event procedures.
#include <cstring>

#include "devpump.h"
#include "loopstate.h"
#include "memzone.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "windrec.h"
#include "winneighbours.h"
#include "winput.h"
#include "wport.h"

namespace kx {
// System messages go to window procedures, and queued events go through WDeliverEvent and
// WSendEvent to the target window's own event procedure. The queue reads the depth and tracking
// flag kept in gLoop to decide which events the running loop may take. Clearing keepRunning ends
// one loop, while quit ends the enclosing ones too. While a dispatched message sits in a system
// modal loop, WPumpTurn does the slice and the deliveries instead.
LoopState gLoop;
}  // namespace kx

using kx::gLoop;
using namespace kxplat;

namespace {

int32 WorkState() { return WExecWorkState(); }
int32 Background(int32 inactive) { return WBackgroundSlice(inactive); }

bool IsKeyOrMouse(UINT m) { return (m >= 256 && m <= 264) || (m >= 512 && m <= 522); }

// Whether a is later than b on the wrapping millisecond clock.
bool Later(uInt32 a, uInt32 b) { return static_cast<int32>(a - b) > 0; }

}  // namespace

int32 WExecWorkState() {
  auto &n = WinNeighbourHooks();
  return n.execWorkState ? n.execWorkState() : 0;
}

int32 WBackgroundSlice(int32 inactive) {
  auto &n = WinNeighbourHooks();
  if (n.wBackground) return n.wBackground(inactive);
  ChkOccurrences();
  return 0;
}

// With runFlag 1 the loop stays until keepRunning is cleared or quit is set. Any other value
// clears keepRunning after a full turn, so the next pass leaves at step 1. The result tells
// whether the last peek found a message.
int32 WMainLoop(int32 runFlag, Wind) {
  auto &hooks = WinNeighbourHooks();
  WEndTrack();
  gLoop.tracking = false;
  int32 work = WorkState();
  ++gLoop.depth;
  BOOL peeked = FALSE;
  for (;;) {
    // 1.
    if (!gLoop.keepRunning || gLoop.quit) break;
    // 2.
    MSG msg{};
    peeked = PeekMessageA(&msg, 0, 0, 0, PM_REMOVE);
    // WEventsPending is zero when nothing is deliverable at this level, so events held back for
    // another loop do not keep this one from sleeping.
    if (!peeked && runFlag == 1 && work != 2 && !WEventsPending()) {
      ThEventWaitMsg(kx::MainLoopWakeEvent(), -1);
      peeked = PeekMessageA(&msg, 0, 0, 0, PM_REMOVE);
    }
    bool took = peeked != 0;
    // 3. The pump's tick is answered and counts as no message.
    if (took && msg.message == kMsgPump && msg.hwnd == gFrameWindow) {
      // Until the tick is answered, the pump thread posts no further one.
      kx::PumpTickTaken();
      took = false;
    }
    if (took && msg.message == WM_QUIT) {
      gLoop.quit = true;
      took = false;
    }
    // 4.
    if (took) {
      gLoop.lastMousePoint = Point{static_cast<int16>(msg.pt.y), static_cast<int16>(msg.pt.x)};
      gLoop.lastMessageTime = msg.time;
      TranslateMessage(&msg);
      // A press on the window frame can hold DispatchMessageA in a system move or size loop; the
      // pump keeps pending work going until it returns.
      if (work != 0 && (msg.message == WM_NCLBUTTONDOWN || msg.message == WM_NCRBUTTONDOWN)) WSetPump(true);
      gLoop.messageNotConsumed = true;
      const HWND original = msg.hwnd;
      bool retargeted = false;
      // Unless its window has the capture, a child's key or mouse message goes to the root window
      // first; the child gets it only if the not-consumed flag is still set afterwards.
      if (IsKeyOrMouse(msg.message) && msg.hwnd && GetCapture() != msg.hwnd) {
        const HWND top = GetAncestor(msg.hwnd, GA_ROOT);
        if (top && top != msg.hwnd) {
          msg.hwnd = top;
          retargeted = true;
        }
      }
      DispatchMessageA(&msg);
      if (retargeted) {
        if (gLoop.messageNotConsumed) {
          DBPrintf("%s child msg is %lx", "SENT", static_cast<unsigned long>(msg.message));
          msg.hwnd = original;
          DispatchMessageA(&msg);
        } else {
          DBPrintf("swallowed %lx", static_cast<unsigned long>(msg.message));
        }
      }
      WSetPump(false);
    }
    // 5.
    if (gLoop.quit) break;
    // 6.
    WEvent e;
    if (WGetQueuedEvent(&e)) {
      if (e.kind == weEndNestedLoop) {
        // Only a loop at depth 1 within WRunNestedMainLoop ends here; elsewhere the event is
        // dropped.
        if (gLoop.nestedCount != 0 && gLoop.depth == 1) break;
        continue;
      }
      WDeliverEvent(&e);
      if (MemFullPending(nullptr)) ReportMemFull(0, 7);
    }
    // 7.
    if (hooks.listMenuUpdatePending && hooks.listMenuUpdatePending() && hooks.runListMenuUpdate)
      hooks.runListMenuUpdate();
    // 8.
    ChkOccurrences();
    // 9.
    if (!took || (gLoop.checkQueueMsgTime && Later(msg.time, gLoop.lastSliceTime))) {
      const bool top = gLoop.depth + (gLoop.tracking ? 1 : 0) < 2;
      if (top && WPortWindow()) DBAssert(__FILE__, __LINE__, "a drawing port is open before the background slice");
      if (top) WSetRootLevelSlice(true);
      work = Background(gAppInactive);
      if (top) {
        WSetRootLevelSlice(false);
        WCloseLazyPort();
      }
      gLoop.lastSliceTime = took ? msg.time : GetTickCount();
    } else {
      work = WorkState();
    }
    // 10.
    if (gLoop.depth == 1 && AZCompactRequested()) {
      AZCompact();
      AZClearCompactRequest();
    }
    // 11.
    if (runFlag == 1) {
      if (WCursorForced()) WForceCursor(0);
      continue;
    }
    gLoop.keepRunning = false;
  }
  --gLoop.depth;
  // The enclosing loop tests the same flag and must go on.
  gLoop.keepRunning = true;
  return peeked;
}

void WQuitNestedMainLoop() { gLoop.keepRunning = false; }

void WQuit() {
  gLoop.quit = true;
  PostQuitMessage(0);
  kx::WakeMainLoop();
}

Bool32 WQuitting() { return gLoop.quit; }

void WRunNestedMainLoop() {
  const int32 depth = gLoop.depth;
  const Wind port = WSwapPortWindow(nullptr);
  // The inner loop thus runs at depth 1. Called from depth 3, it would otherwise run at 4 and
  // leave events posted for level 1 in the queue.
  gLoop.depth = 0;
  ++gLoop.nestedCount;
  WMainLoop(1, nullptr);
  gLoop.depth = depth;
  WSwapPortWindow(port);
  --gLoop.nestedCount;
}

int32 WIsAtRootLevel() { return gLoop.depth + (gLoop.tracking ? 1 : 0) < 2 ? 1 : 0; }
int32 WLoopDepth() { return gLoop.depth; }

int32 WSendEvent(WEvent *event) {
  if (!event || gLoop.quit) return 0;
  event->window = WResolve(event->window);
  Wind w = event->window;
  if (!w || WIsDestroyed(w)) return 0;
  WEventProc proc = WGetEventProc(w);
  if (!proc) return 0;
  const int32 refCon = WGetRefCon(w);
  // Negative kinds, and windows without a system window, reach the procedure with no drawing port
  // set up.
  if (event->kind > 0 && WGetSystemWindow(w)) {
    Wind saved = nullptr;
    WSetup(w, &saved);
    const int32 r = proc(event, refCon);
    WRestore(saved);
    return r;
  }
  return proc(event, refCon);
}

void WDeliverEvent(WEvent *event) {
  if (!event) return;
  event->window = WResolve(event->window);
  Wind w = event->window;
  if (!w) return;
  if (event->kind == weMouseMove) {
    Point local;
    std::memcpy(&local, &event->data[0], sizeof local);
    if (!WIdleRegionPasses(w, local)) return;
  }
  if ((event->kind == weMouseDown || event->kind == wePopupClick) && WGetFocus() != w) WSetFocus(w);
  WSendEvent(event);
}

int32 WEventAvail() {
  ChkOccurrences();
  if (WEventsPending() || gLoop.tracking || gAppInactive) return 1;
  MSG m;
  if (!PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE)) return 0;
  if (m.message != WM_MOUSEMOVE) return 1;
  // A mouse move counts only over an active engine window whose idle region
  // lets it through; otherwise it is thrown away.
  const HWND top = GetAncestor(m.hwnd, GA_ROOT);
  const bool activeEngineWindow = top && top == GetActiveWindow();
  if (activeEngineWindow) {
    Wind w = WOfSystemWindow(top);
    // The client position is shifted by the port's corner: lParam 0x0014000A is v 20, h 10, and
    // with portRect top 100 and left 50 it becomes v 120, h 60.
    Point local{static_cast<int16>(static_cast<int16>(m.lParam >> 16)), static_cast<int16>(m.lParam & 0xFFFF)};
    if (w) local.v = static_cast<int16>(local.v + (**w).portRect.top), local.h = static_cast<int16>(local.h + (**w).portRect.left);
    if (w && WIdleRegionPasses(w, local)) return 1;
  }
  PeekMessageA(&m, m.hwnd, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE);
  return 0;
}

void WPostQuitRequest() {
  WEvent e{};
  e.kind = weQuitRequest;
  e.window = gAppWind;
  // Coalescing keeps one request queued at a time, and level 1 holds it until no deeper loop or
  // tracking is active.
  WPostEvent(&e, 1, 1);
}

void WSetPump(Bool32 on) {
  const bool was = gLoop.pumpOn.exchange(on != 0);
  if (on && !was) kx::PokePump();
  if (!on && was) {
    // Ticks still queued are answered and dropped.
    MSG m;
    while (PeekMessageA(&m, gFrameWindow, kMsgPump, kMsgPump, PM_REMOVE)) kx::PumpTickTaken();
  }
}

Bool32 WPumpOn() { return gLoop.pumpOn; }

void WSetMessageConsumed() { gLoop.messageNotConsumed = false; }

void WPumpTurn() {
  Background(1);
  // The count is read once, so events that handlers keep posting cannot prolong this turn without
  // end. It may include events of other levels, hence the break when none can be taken.
  for (int32 n = WEventsPending(); n > 0; --n) {
    WEvent e;
    if (!WGetQueuedEvent(&e)) break;
    if (e.kind == weEndNestedLoop) continue;
    WDeliverEvent(&e);
  }
}
