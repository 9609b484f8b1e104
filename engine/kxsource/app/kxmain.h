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
#include "kxdeferred.h"
#include "kxuserevents.h"

// The platform's application identity: where it finds the main resource
// chain's refnum once start-up has opened it, and three names.
struct AppIdentity {
  const ResFileRefNum *resFile;
  uInt8 name[3][256];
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
// Opens a VI document: flags 2 print its panel (and do not start a VI
// marked to run when opened), 4 show the loading dialog,
// 8 run it, 16 close its panel window after the run; a null path asks the
// user for the file. 0 when a VI was opened, else 7.
MgErr OpenVIDocument(Path path, int32 flags);
// Opens the top-level member VIs of a VI library; 0, an error, or 43.
MgErr OpenVILibraryDocument(Path library, int32 option);
// The application event handler (the event procedure of the application
// window).
int32 AppEventHandler(WEvent *event, int32 refCon);
