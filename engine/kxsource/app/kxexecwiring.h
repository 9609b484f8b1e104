// The execution engine joined to the application layer: AppInit starts the
// execution systems and AppCleanup stops them, the main loop's background
// slice runs the user-interface context, the events the engine posts to the
// application's event queue come back to the engine from the application
// event handler, and a run's file refnums are closed by the clean-up of its
// top-level VI. The program installs this before WMain.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

// Installs the hooks of the execution engine and of the window layer's
// background slice. Other hooks are left as they are.
void InstallExecWiring();
// The application event handler's part for the user-event sub-kinds the
// execution engine serves (1, 2, 6 to 9); true when the event was one of
// them.
Bool32 ExecUserEventFromApp(const WEvent *event);
// The main loop's view of the execution systems: the calling thread's
// execution slot (0 the user-interface context, -1 when the thread has no
// context or the systems are not started); whether VI code runs on the
// user-interface thread only; one slice of the user-interface context;
// whether that context has an element running or queued.
int32 ExecSlotOfThread();
Bool32 ExecSingleThreaded();
void ExecUISlice();
Bool32 ExecUIWorkRunning();
