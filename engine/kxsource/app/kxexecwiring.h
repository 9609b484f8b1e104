// The execution engine joined to the application layer: AppInit starts the
// execution systems and AppCleanup stops them, the main loop's background
// slice runs the user-interface context, the events the engine posts to the
// application's event queue come back to the engine from the application
// event handler, and a run's file refnums are closed by the clean-up of its
// top-level VI. The program installs this before WMain.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

// Installs the hooks on both sides (the application's, the execution
// engine's and the window layer's background slice). Other hooks are left
// as they are.
void InstallExecWiring();
// The application event handler's part for the user-event sub-kinds the
// execution engine serves (1, 2, 6 to 9); true when the event was one of
// them.
Bool32 ExecUserEventFromApp(const WEvent *event);
