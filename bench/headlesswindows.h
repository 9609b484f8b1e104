// The window layer of a benchmark program started without a screen: the
// window server reset, the event queue and main-loop waker, the
// application's and window manager's event windows, the frame window,
// ports, key table, drawing manager and text manager. False when any step
// fails.
#pragma once

#include "devpump.h"
#include "drawport.h"
#include "loopstate.h"
#include "mgtextedit.h"
#include "windrec.h"
#include "winmain.h"
#include "winneighbours.h"
#include "winput.h"
#include "winserver.h"
#include "wport.h"

namespace kx::bench {

inline bool StartHeadlessWindows() {
  kxplat::ResetWindowServer();
  if (WEventQueueCreate(1) || kx::StartMainLoopWaker()) return false;
  const Rect empty{};
  gAppWind = WCreate(kWEventHandler, nullptr, WNullEventProc, &empty, 0, false, 0);
  gWindowManager = WCreate(kWEventHandler, nullptr, WManagerEventProc, &empty, 0, false, 0);
  WOpenEvents(true);
  if (!WRegisterWindowClasses(0)) return false;
  gFrameWindow = kxplat::CreateWindowExA(0, "KXFrame", "Kestrix", kxplat::WS_VISIBLE | kxplat::WS_DLGFRAME, -10000,
                                         -10000, 10, 10, 0, 0, 0, nullptr);
  if (!gFrameWindow || WInitPorts()) return false;
  WInitKeyTable();
  kx::draw::DInstallDrawManager();
  auto &hooks = WinNeighbourHooks();
  hooks.makeScratchRegion();
  if (hooks.initDrawingManager()) return false;
  return TXInitText() == 0;
}

}  // namespace kx::bench
