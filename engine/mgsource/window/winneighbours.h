// What the window layer needs from parts of the engine that come later: the
// application (start-up, background slices), the device and TCP connection
// managers, printing, and the managers of the window platform that come
// later (drawing, images, fonts, drag and drop, OLE, the window monitor). Each is a hook that its owner installs when it
// starts; an empty hook does the neutral thing named beside it, so that the
// entry, the queue and the main loop work on their own.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

struct WinNeighbours {
  // The application (start-up and VI storage).
  // InitAppNames: the application's name (frame title, DDE service,
  // configuration section). Empty: "Kestrix".
  void (*initAppNames)(ConstCStr programName, char *appName, int32 size) = nullptr;
  // WMain. Empty: the main loop runs until a quit event ends it. Its result
  // (0, or why the application could not start) decides the exit code.
  MgErr (*wMain)() = nullptr;
  // WBackground and GetExecWorkState: 0 nothing to run, 1 work queued, 2
  // work running. Empty: ChkOccurrences, 0.
  int32 (*wBackground)(int32 inactive) = nullptr;
  int32 (*execWorkState)() = nullptr;
  void (*appAutomationDeactivated)() = nullptr;
  // Automation server (VI server): UnregisterAutomationServer. Empty: nothing to remove.
  void (*unregisterAutomationServer)() = nullptr;
  // TCP connection manager. Empty: none, socket messages dropped.
  void (*initConnectionManager)() = nullptr;
  void (*exitConnectionManager)() = nullptr;
  void (*socketMessage)(kxplat::WPARAM socket, kxplat::LPARAM event) = nullptr;
  // Device manager: its list and mutex, its driver list, and completions.
  void (*initDeviceManager)() = nullptr;
  void (*exitDeviceDrivers)() = nullptr;
  void (*prodDriver)(int32 driver) = nullptr;
  // Printing clean-up.
  void (*printingCleanup)() = nullptr;
  // OLE and drag and drop (EmbInit and its end).
  MgErr (*embInit)() = nullptr;
  void (*embExit)() = nullptr;
  // Drawing ports and regions: the scratch region, the drawing manager, the
  // device context kept for the current window, the palette.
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
  // colour depth changed.
  void (*colorDepthChanged)() = nullptr;
  // Images: the image manager and the shared window image.
  MgErr (*initImageManager)() = nullptr;
  void (*exitImageManager)() = nullptr;
  void (*exitTextManager)() = nullptr;
  // The engine cursor's system cursor (image manager). Empty: the system's
  // arrow, watch, I-beam and cross for -1 to -4, the arrow for the rest.
  kxplat::HCURSOR (*cursorImage)(int32 id) = nullptr;
  // Drag and drop: the drop information of dropped files. Empty: drops are
  // not taken.
  void *(*newDropInfo)(kxplat::HDROP drop) = nullptr;
  void (*disposeDropInfo)(void *info) = nullptr;
  // The embedding manager moves embedded objects' windows with the origin.
  void (*originChanging)(Wind window, Point origin) = nullptr;
  // Image files: a picture from the clipboard (0 or an error).
  MgErr (*imageFromClipboard)(void **image) = nullptr;
  // Fonts (selectors 2 to 4 of GetManagerLong) and the network manager's
  // value of a connection (selector 5).
  int32 (*managerFont)(int32 selector) = nullptr;
  MgErr (*connectionValue)(int32 *inOut) = nullptr;
  // The window monitor.
  void (*createWindowMonitor)() = nullptr;
  void (*destroyWindowMonitor)() = nullptr;
  void (*windowsChanged)() = nullptr;
  // The list-menu manager's pending update.
  Bool32 (*listMenuUpdatePending)() = nullptr;
  void (*runListMenuUpdate)() = nullptr;
};

WinNeighbours &WinNeighbourHooks();
