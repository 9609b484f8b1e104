// User events: events of kind -1000 posted from any thread to the
// user-interface thread, their sub-kinds, and the queue filters that drop
// the events of a VI or a data space being disposed.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

// User-event sub-kinds (word 2 of a kind -1000 event).
enum UserEventSubKind : int32 {
  kUEVIMgrWakeUp = 0, kUEOpenSubVIPanel = 1, kUECloseSubVIPanel = 2, kUEDeferredCall = 3, kUERevertVI = 4,
  kUEHierarchy = 5, kUEDone = 6, kUESuspend = 7, kUEReset = 8, kUERunState = 9, kUESubVICall = 10,
  kUESubVIFinish = 11, kUEUpdateQueue = 12, kUEWindowTitles = 13, kUEBreakpoints = 14, kUEHilite = 21,
  kUEVIServer = 22, kUEAutomation = 23, kUETCPServer = 24, kUECloseVI = 25, kUEPropagateOrCompile = 26,
  kUERunTimeMenu = 27
};

// Posts user event (kind -1000) window/subKind with data words 3 to 7;
// coalesce and levelKind as WPostEvent. Any thread.
MgErr PostUserEvent(int32 window, int32 subKind, int32 w3, int32 w4, int32 w5, int32 w6, int32 w7,
                    int32 coalesce, int32 levelKind);

// Event-queue filters used when a VI or a data space is disposed: a true
// result removes the queued event.
int32 FilterInstrHandleEvents(int32 ignored, WEvent *event, int32 vi);
int32 FilterDSHeaderEvents(int32 ignored, WEvent *event, int32 dataSpace);
