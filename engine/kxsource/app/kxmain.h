// The application layer on top of the window platform's main loop: WMain
// (the whole life of the application), the execution engine's background
// slice, user events posted from any thread, quit requests and
// notifications, posted calls to the user-interface thread, and the
// application event handler.
#pragma once

#include "mgoccur.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtypes.h"
#include "wevent.h"

// The platform's application identity: where it finds the main resource
// chain's refnum once start-up has opened it, and three names.
struct AppIdentity {
  const ResFileRefNum *resFile;
  uInt8 name[3][256];
};

// User-event sub-kinds (word 2 of a kind -1000 event).
enum UserEventSubKind : int32 {
  kUEVIMgrWakeUp = 0, kUEOpenSubVIPanel = 1, kUECloseSubVIPanel = 2, kUEDeferredCall = 3, kUERevertVI = 4,
  kUEHierarchy = 5, kUEDone = 6, kUESuspend = 7, kUEReset = 8, kUERunState = 9, kUESubVICall = 10,
  kUESubVIFinish = 11, kUEUpdateQueue = 12, kUEWindowTitles = 13, kUEBreakpoints = 14, kUEHilite = 21,
  kUEVIServer = 22, kUEAutomation = 23, kUETCPServer = 24, kUECloseVI = 25, kUEPropagateOrCompile = 26,
  kUERunTimeMenu = 27
};

// Called by the process entry with the program file's name (without its
// folder) before WMain; an empty name is a consistency failure.
void SetupAppIdentity(AppIdentity *identity, ConstCStr programName);
// The whole application: AppInit, the holder VIs, the event handler, the
// automatic-launch VIs, the main loop, AppCleanup. AppInit's error is
// returned at once (nothing of the start is left behind).
MgErr WMain();
// One execution slice from the main loop: 0 no VI in run mode (or nothing
// ran: wrong thread, a slice already running), 1 work queued, 2 running.
int32 WBackground(int32 flag);
// WBackground's result without running anything.
int32 ExecWorkPending();
// Posts user event (kind -1000) window/subKind with data words 3 to 7;
// coalesce and levelKind as WPostEvent. Any thread.
MgErr PostUserEvent(int32 window, int32 subKind, int32 w3, int32 w4, int32 w5, int32 w6, int32 w7,
                    int32 coalesce, int32 levelKind);
// The quit-notification list: install inserts the occurrence at its front,
// removal gives 42 for one not listed; 2 when the list cannot be made.
// quitOut (may be null) gets the application's quit occurrence.
MgErr InstallQuitNotification(Bool32 install, Occurrence occurrence, Occurrence *quitOut);
// The quit occurrences now listed (tests).
int32 QuitNotificationCount();
// Fires every listed quit occurrence (the listeners decide whether the
// application quits); the number fired.
int32 FireQuitNotifications();
// Fires the application's quit occurrence: a quit was refused or cancelled.
void FireQuitOccurrence();
// The quit command clears the flag KXShutDown set, whether or not it quits.
void ClearQuitRequested();
// Forgets the quit-notification list and frees the quit occurrence (the end
// of WMain; tests between engine starts).
void ReleaseQuitNotifications();
// Asks the application to quit: kind -19 to the top level, coalesced.
MgErr KXShutDown();
Bool32 QuitRequested();
Bool32 MainLoopRunning();
// Opens the top-level member VIs of a VI library; 0, an error, or 43.
MgErr OpenVILibraryDocument(Path library, int32 option);
// The first loaded VI whose name equals name ignoring case; null when none.
UHandle FindVIByName(ConstPStr name);

// A call posted to the user-interface thread (user event sub-kind 3) that
// is dropped when its VI has gone.
typedef int32 (*DeferredProc)(int32 arg);
struct DeferredCallRec {
  DeferredProc proc;
  int32 arg;
  Occurrence occurrence;
  UHandle vi;
  UHandle dataSpace;
  int32 generation;
  const int32 *liveGeneration;
};
static_assert(sizeof(DeferredCallRec) == 28, "a deferred call record is seven words");
typedef DeferredCallRec **DeferredCallHandle;
// A new record (AZ handle); null when memory is short.
DeferredCallHandle NewDeferredCall(DeferredProc proc, int32 arg, Occurrence occ, UHandle vi, UHandle dataSpace,
                                   const int32 *liveGeneration);
Bool32 VIRefIsValid(DeferredCallHandle record);

// Event-queue filters used when a VI or a data space is disposed: a true
// result removes the queued event.
int32 FilterInstrHandleEvents(int32 ignored, WEvent *event, int32 vi);
int32 FilterDSHeaderEvents(int32 ignored, WEvent *event, int32 dataSpace);

// The application event handler (the event procedure of the application
// window).
int32 AppEventHandler(WEvent *event, int32 refCon);
