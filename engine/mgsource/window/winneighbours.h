// What the window layer needs from the parts of the engine above it: the
// application (background slices), the device and TCP connection managers,
// and the managers of the window platform above it (drawing, images, drag
// and drop, OLE, the window monitor; the shell starts and stops them through
// these slots too). Each is a hook that its owner installs: the required
// ones are installed by the application's start-up through the owners'
// installers (DInstallDrawManager, IInstallImageManager, InstallEmbedding,
// WInstallToolbar, the image manager's start); an empty hook does the
// neutral thing named beside it, so that the queue and the main loop work
// on their own.
#pragma once

#include "hooktable.h"
#include "mgtypes.h"
#include "wevent.h"

struct WinNeighbours {
  // The application: WBackground and GetExecWorkState: 0 nothing to run,
  // 1 work queued, 2 work running. Empty: ChkOccurrences, 0. The
  // automation server's deactivation. Empty: nothing to tell.
  int32 (*wBackground)(int32 inactive) = nullptr;
  int32 (*execWorkState)() = nullptr;
  void (*appAutomationDeactivated)() = nullptr;
  // TCP connection manager's socket messages. Empty: dropped.
  void (*socketMessage)(kxplat::WPARAM socket, kxplat::LPARAM event) = nullptr;
  // Device manager: a driver's completion, and the device a driver's id
  // names (0: none). Empty: nothing to prod.
  void (*prodDriver)(int32 driver) = nullptr;
  int32 (*devFindById)(int16 id) = nullptr;
  // OLE and drag and drop (EmbInit and its end). Empty: no embedding.
  MgErr (*embInit)() = nullptr;
  void (*embExit)() = nullptr;
  // Drawing ports and regions: the scratch region, the drawing manager, the
  // device context kept for the current window, the palette. Empty: no
  // drawing manager.
  void (*makeScratchRegion)() = nullptr;
  void (*disposeScratchRegion)() = nullptr;
  MgErr (*initDrawingManager)() = nullptr;
  void (*exitDrawingManager)() = nullptr;
  void (*deleteDrawingPalette)() = nullptr;
  // The image manager takes the port selection over when it comes: it
  // selects the window's image; empty: the window layer selects the
  // window's device context itself.
  void (*selectPortImage)(Wind window) = nullptr;
  // While the image manager's port is an image (a pixmap or picture opened
  // inside a setup), the window's clip rectangle (null: none) is that
  // port's clip; true when the image port took it. Empty: the window's
  // device context is clipped.
  bool (*imagePortClip)(const Rect *clip) = nullptr;
  // The drawing manager: the clip and origin of a port that is not a
  // window's, and of the drawing port when a window port scrolls.
  void (*setPortClip)(const Rect *clip) = nullptr;
  // The drawing manager opens its port on the window the window layer
  // selected, with the device context it selected (null: no port). Empty:
  // only the window layer's own device context is kept.
  void (*portSelected)(Wind window, kxplat::HDC dc) = nullptr;
  void (*setPortOrigin)(Point origin) = nullptr;
  // The colour manager's default palette: realised into the device context,
  // the number of entries changed. Empty: no default palette.
  int32 (*realizePalette)(kxplat::HDC dc) = nullptr;
  // The image manager and the developer tools refresh after the screen's
  // colour depth changed. Empty: nothing kept to refresh.
  void (*colorDepthChanged)() = nullptr;
  // Images: the image manager and the shared window image. Empty: none.
  MgErr (*initImageManager)() = nullptr;
  void (*exitImageManager)() = nullptr;
  // The engine cursor's system cursor (image manager). Empty: the system's
  // arrow, watch, I-beam and cross for -1 to -4, the arrow for the rest.
  kxplat::HCURSOR (*cursorImage)(int32 id) = nullptr;
  // Drag and drop: the drop information of dropped files. Empty: drops are
  // not taken.
  void *(*newDropInfo)(kxplat::HDROP drop) = nullptr;
  void (*disposeDropInfo)(void *info) = nullptr;
  // The embedding manager moves embedded objects' windows with the origin.
  void (*originChanging)(Wind window, Point origin) = nullptr;
  // Image files: a picture from the clipboard (0 or an error). Empty: none.
  MgErr (*imageFromClipboard)(void **image) = nullptr;
  // Fonts (selectors 2 to 4 of GetManagerLong) and the network manager's
  // value of a connection (selector 5). Empty: 0, and no connection.
  int32 (*managerFont)(int32 selector) = nullptr;
  MgErr (*connectionValue)(int32 *inOut) = nullptr;
  // The window monitor. Empty: none.
  void (*createWindowMonitor)() = nullptr;
  void (*destroyWindowMonitor)() = nullptr;
  void (*windowsChanged)() = nullptr;
  // The list-menu manager's pending update. Empty: none pending.
  Bool32 (*listMenuUpdatePending)() = nullptr;
  void (*runListMenuUpdate)() = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("wBackground", kxplat::kHookRequired, wBackground);
    v("execWorkState", kxplat::kHookRequired, execWorkState);
    v("appAutomationDeactivated", kxplat::kHookOptional, appAutomationDeactivated);
    v("socketMessage", kxplat::kHookOptional, socketMessage);
    v("prodDriver", kxplat::kHookOptional, prodDriver);
    v("devFindById", kxplat::kHookOptional, devFindById);
    v("embInit", kxplat::kHookRequired, embInit);
    v("embExit", kxplat::kHookRequired, embExit);
    v("makeScratchRegion", kxplat::kHookRequired, makeScratchRegion);
    v("disposeScratchRegion", kxplat::kHookRequired, disposeScratchRegion);
    v("initDrawingManager", kxplat::kHookRequired, initDrawingManager);
    v("exitDrawingManager", kxplat::kHookRequired, exitDrawingManager);
    v("deleteDrawingPalette", kxplat::kHookRequired, deleteDrawingPalette);
    v("selectPortImage", kxplat::kHookOptional, selectPortImage);
    v("imagePortClip", kxplat::kHookRequired, imagePortClip);
    v("setPortClip", kxplat::kHookRequired, setPortClip);
    v("portSelected", kxplat::kHookRequired, portSelected);
    v("setPortOrigin", kxplat::kHookRequired, setPortOrigin);
    v("realizePalette", kxplat::kHookRequired, realizePalette);
    v("colorDepthChanged", kxplat::kHookRequired, colorDepthChanged);
    v("initImageManager", kxplat::kHookRequired, initImageManager);
    v("exitImageManager", kxplat::kHookRequired, exitImageManager);
    v("cursorImage", kxplat::kHookRequired, cursorImage);
    v("newDropInfo", kxplat::kHookRequired, newDropInfo);
    v("disposeDropInfo", kxplat::kHookRequired, disposeDropInfo);
    v("originChanging", kxplat::kHookRequired, originChanging);
    v("imageFromClipboard", kxplat::kHookOptional, imageFromClipboard);
    v("managerFont", kxplat::kHookOptional, managerFont);
    v("connectionValue", kxplat::kHookOptional, connectionValue);
    v("createWindowMonitor", kxplat::kHookRequired, createWindowMonitor);
    v("destroyWindowMonitor", kxplat::kHookRequired, destroyWindowMonitor);
    v("windowsChanged", kxplat::kHookRequired, windowsChanged);
    v("listMenuUpdatePending", kxplat::kHookOptional, listMenuUpdatePending);
    v("runListMenuUpdate", kxplat::kHookOptional, runListMenuUpdate);
  }
};
KX_HOOK_TABLE_LISTED(WinNeighbours);

WinNeighbours &WinNeighbourHooks();
