// What the shell (process entry, the managers' start and stop, OLE
// embedding) needs from the engine above the manager layer: the
// application, and subsystems not built yet. An empty slot does the neutral
// thing named beside it.
#pragma once

#include "hooktable.h"
#include "mgtypes.h"

struct ShellNeighbours {
  // The application: its name (frame title, DDE service, configuration
  // section; empty: "Kestrix") and WMain (empty: the main loop runs until a
  // quit event ends it; its result, 0 or why the application could not
  // start, decides the exit code).
  void (*initAppNames)(ConstCStr programName, char *appName, int32 size) = nullptr;
  MgErr (*wMain)() = nullptr;
  // Automation server (VI server): UnregisterAutomationServer. Empty:
  // nothing to remove.
  void (*unregisterAutomationServer)() = nullptr;
  // Printing clean-up. Empty: nothing printed.
  void (*printingCleanup)() = nullptr;
  // What the automation layer (the VI server) does for embedding:
  // references to an object's dispatch interface, class descriptions, the
  // registry's class lists, and the count of COM initialisations of
  // execution threads. Empty: no reference (0), no description, empty
  // lists, no count.
  int32 (*automationRef)(int32 token) = nullptr;
  void (*releaseAutomationRef)(int32 ref) = nullptr;
  void *(*classInfo)(int32 token) = nullptr;
  MgErr (*fillClassLists)(UHandle controls, UHandle objects) = nullptr;
  void (*disposeClassList)(UHandle list) = nullptr;
  int32 *threadComInits = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("initAppNames", kxplat::kHookOptional, initAppNames);
    v("wMain", kxplat::kHookRequired, wMain);
    v("unregisterAutomationServer", kxplat::kHookOptional, unregisterAutomationServer);
    v("printingCleanup", kxplat::kHookOptional, printingCleanup);
    v("automationRef", kxplat::kHookOptional, automationRef);
    v("releaseAutomationRef", kxplat::kHookOptional, releaseAutomationRef);
    v("classInfo", kxplat::kHookOptional, classInfo);
    v("fillClassLists", kxplat::kHookOptional, fillClassLists);
    v("disposeClassList", kxplat::kHookOptional, disposeClassList);
    v("threadComInits", kxplat::kHookOptional, threadComInits);
  }
};
KX_HOOK_TABLE_LISTED(ShellNeighbours);

ShellNeighbours &ShellNeighbourHooks();
