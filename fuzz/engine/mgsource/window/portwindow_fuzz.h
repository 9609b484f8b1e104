// The port the drawing fuzz targets draw into, set up as the application
// sets one up: the managers and the window manager started in the order of
// application start (the colour tables from the main resource file when it
// is given), a shown document window made the current port (WSetup), and a
// 32-bit pixmap of the image manager's opened inside it (IOpen) as the
// image every drawing goes to. Drawing then meets the port window, the
// device context and the clip that the engine's own drawing has.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "colortables.h"
#include "devpump.h"
#include "drawport.h"
#include "failurelog.h"
#include "hostpath.h"
#include "mgfile.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "wevent.h"
#include "msgbox.h"
#include "windrec.h"
#include "winmain.h"
#include "winneighbours.h"
#include "winput.h"
#include "wport.h"
#include "wtimer.h"

namespace portwindow {

inline void CheckAt(bool ok, int line) {
  if (ok) return;
  fprintf(stderr, "port window: start check at line %d failed\n", line);
  abort();
}

struct Port {
  Wind window = nullptr;
  ImageID pixmap = 0;
};

// Starts everything once per process and gives the port; the pixmap is
// side x side pixels. mainRsc is the host path of the main resource file,
// or null to draw with the tables' absence (4- and 8-bit colours black).
inline Port Start(int16 side, const char *mainRsc = nullptr) {
  kx::SetContinueAfterFailure(true);
  CheckAt(InitMemoryZones() == 0 && InitThreads() == 0, __LINE__);
  kxplat::SetMessageBoxEcho(false);
  CheckAt(WEventQueueCreate(1) == 0, __LINE__);
  CheckAt(InitResourceManager() == 0 && InitFileManager() == 0 && InitOccurrences() == 0, __LINE__);
  CheckAt(kx::StartMainLoopWaker() == 0, __LINE__);
  kx::draw::DInstallDrawManager();
  WinNeighbourHooks().makeScratchRegion();
  CheckAt(WRegisterWindowClasses(0), __LINE__);
  gFrameWindow = kxplat::CreateWindowExA(0, "KXFrame", "Kestrix", kxplat::WS_VISIBLE | kxplat::WS_DLGFRAME, -10000,
                                         -10000, 10, 10, 0, 0, 0, nullptr);
  CheckAt(gFrameWindow != 0, __LINE__);
  gNextClipboardViewer = kxplat::SetClipboardViewer(gFrameWindow);
  WInitKeyTable();
  CheckAt(WInitPorts() == 0, __LINE__);
  const Rect empty{};
  gAppWind = WCreate(kWEventHandler, reinterpret_cast<ConstPStr>(""), nullptr, &empty, 0, false, 0);
  gWindowManager = WCreate(kWEventHandler, reinterpret_cast<ConstPStr>(""), WManagerEventProc, &empty, 0, false, 0);
  CheckAt(gAppWind && gWindowManager, __LINE__);
  CheckAt(kx::draw::DInitDrawMgr() == 0, __LINE__);
  IInitImageMgr(350);
  CheckAt(WInitTimerList() == 0, __LINE__);
  if (mainRsc) {
    std::string text;
    CheckAt(kxplat::HostToEngineText(mainRsc, &text) == kxplat::HostPathStatus::ok, __LINE__);
    Path p = nullptr;
    CheckAt(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p) == 0,
            __LINE__);
    ResFileRefNum rfn = 0;
    CheckAt(ROpenFile(p, openReadOnly, &rfn, nullptr, nullptr) == 0, __LINE__);
    FDisposePath(p);
    CheckAt(kx::draw::DLoadColorTables(rfn) == 0, __LINE__);
    RCloseFile(rfn);
  }
  WOpenEvents(true);
  Port port;
  static const uInt8 kTitle[] = "\004fuzz";
  Rect bounds{100, 100, static_cast<int16>(100 + side), static_cast<int16>(100 + side)};
  port.window = WCreate(kWDocFrame, kTitle, nullptr, &bounds, 0, true, 0);
  CheckAt(port.window != nullptr, __LINE__);
  Wind saved = nullptr;
  WSetup(port.window, &saved);
  CheckAt(gPort.window == port.window && gPort.dc != 0, __LINE__);
  const Rect r{0, 0, side, side};
  CheckAt(ICreatePixmap(port.window, &r, 32, &port.pixmap) == 0, __LINE__);
  static IPortSave save;
  CheckAt(IOpen(port.pixmap, &save) == 0, __LINE__);
  CheckAt(gPort.window == port.window && gPort.image == port.pixmap && gPort.dc != 0, __LINE__);
  kx::ClearRaisedFailures();
  return port;
}

}  // namespace portwindow
