// What the window layer needs from parts of the engine that come later: the
// application (start-up, background slices), the device and TCP connection
// managers, printing, and the managers of this layer that are built on top of
// the event queue (drawing ports, focus and tracking, images, timers, the
// window monitor, OLE). Each is a hook that its owner installs when it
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
  void (*releasePortDC)() = nullptr;
  void (*deleteDrawingPalette)() = nullptr;
  // WSetup/WRestore around an event procedure that may draw. Empty: the
  // procedure is called directly.
  void (*setup)(Wind window, Wind *saved) = nullptr;
  void (*restore)(Wind saved) = nullptr;
  // The window of the current port; forgetting it (shut-down); closing the
  // lazily kept port after a slice. Empty: no port.
  Wind (*portWindow)() = nullptr;
  void (*forgetPortWindow)() = nullptr;
  void (*closeLazyPort)() = nullptr;
  // Images: the image manager and the shared window image.
  MgErr (*initImageManager)() = nullptr;
  void (*exitImageManager)() = nullptr;
  void (*exitTextManager)() = nullptr;
  // Input: the key table, focus, idle regions, tracking end, forced cursor.
  void (*initKeyTable)() = nullptr;
  void (*setFocus)(Wind window) = nullptr;   // Empty: the focus is only recorded
  Wind (*getFocus)() = nullptr;
  Bool32 (*idleRegionPasses)(Wind window, Point local) = nullptr;  // Empty: passes
  void (*endTrack)() = nullptr;
  Bool32 (*cursorForced)() = nullptr;
  void (*restoreCursor)() = nullptr;
  // Timers: the list and the timer occurrence.
  MgErr (*initTimerList)() = nullptr;
  void (*disposeTimerOccurrence)() = nullptr;
  // The window monitor.
  void (*createWindowMonitor)() = nullptr;
  void (*destroyWindowMonitor)() = nullptr;
  // The list-menu manager's pending update.
  Bool32 (*listMenuUpdatePending)() = nullptr;
  void (*runListMenuUpdate)() = nullptr;
  // Re-activation through message 1028 (WReactivate).
  void (*reactivate)() = nullptr;
};

WinNeighbours &WinNeighbourHooks();
