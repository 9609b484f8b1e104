// What application start-up, shut-down, WMain and the application event
// handler need from subsystems that are not built yet, and the program's own
// choices. The steps whose owners sit in the application area or below it
// (the linker, the VI manager, the execution systems, menus, images, fonts,
// units, file refnums, the launch window) are plain calls in kxinit.cpp and
// kxmain.cpp. What is left here is optional: an empty hook gives the neutral
// answer named beside it, so that the engine starts, runs its main loop and
// stops on its own. While the call log is on (tests turn it on), every call
// through a hook, empty or not, every plain call of a step and every
// start-up and clean-up step is written to it.
#pragma once

#include "hooktable.h"

#include <string>
#include <vector>

#include "mgpath.h"
#include "mgtypes.h"
#include "wevent.h"

struct AppNeighbours {
  // --- Start-up steps (AppInit) -----------------------------------------------
  // Seams to the editor's tools (text styles, palettes, undo, list-box
  // symbols, tag lists, the blinking table), automation and the VI server,
  // instrument I/O, wizards, help, printing, the code generator and the
  // history user. The banner's width waits for the application font, which
  // the font step makes later.
  void (*textEditStart)() = nullptr;           // the text-edit manager's shared state (0.3)
  int32 (*bannerWidth)(ConstPStr text) = nullptr;  // width in the application font. Empty: 6 per character
  void (*initEngineFolders)() = nullptr;       // "libdir", defaultDir and tempDir (0.20)
  void (*registerAutomationClass)() = nullptr;     // (0.18)
  void (*fpDisplayStarted)() = nullptr;            // FPDisplayStarted (0.11)
  void (*setFailureLogPath)(Path folder) = nullptr;  // (0.1)
  MgErr (*startAutomationMgr)() = nullptr;     // (0.18). Empty: 0
  int32 (*findHelpFiles)() = nullptr;          // (0.20): help files found. Empty: 0
  Bool32 (*loadMenuImage)(int32 picture) = nullptr;  // picture 5501 (4.104). Empty: loaded
  void (*initListboxSymbolMenu)() = nullptr;   // menu 51 (0.12)
  void (*initTextStyleMenus)() = nullptr;      // (0.21)
  MgErr (*initCodeGen)() = nullptr;            // the code generator's back end (installed by the wiring)
  void (*initObjCallbacks)() = nullptr;        // (0.16)
  void (*initUndo)() = nullptr;                // (0.17)
  MgErr (*initVIRefTables)() = nullptr;        // (0.18). Empty: 0
  MgErr (*initPrintDefaults)() = nullptr;      // (0.23). Empty: 0
  Bool32 (*initHistoryUser)(Bool32 ask) = nullptr;  // (0.21). Empty: a name is set
  void (*restorePaletteWindows)() = nullptr;   // (0.20)
  void (*startVISA)() = nullptr;               // (0.19)
  void (*buildObjMgrClasses)() = nullptr;      // (0.18, 4.108)
  void (*initWizards)() = nullptr;             // (0.21)
  void (*scanWizardFolder)() = nullptr;        // (0.21)
  void (*startTCPServer)() = nullptr;          // (0.18)
  // The TCP VI server's status line (TCPServerStatus, 0.18): true with the
  // text when the server can say how it is. Empty: no line.
  Bool32 (*tcpServerStatus)(PStr text) = nullptr;
  // --- Shut-down steps (AppCleanup) ---------------------------------------------
  // The same subsystems' stops, the developer tools' heap inspector and the
  // run-time menu store.
  void (*closeInstruments)() = nullptr;        // GPIB units and VISA sessions (0.19)
  void (*stopAutomation)() = nullptr;          // the automation manager and server (0.18)
  void (*helpQuit)(int32 file) = nullptr;      // the help viewer, command 2 (0.3)
  void (*saveSubsystemSettings)(int32 which) = nullptr;  // 0 text styles, 1 hierarchy, 2 find, 3 comparison, 4 palettes, 5 file dialog
  void (*closeHeapInspector)() = nullptr;      // (0.21)
  void (*disposeWizards)() = nullptr;          // (0.21)
  void (*disposeRTMenuStore)() = nullptr;      // (0.20)
  // --- WMain --------------------------------------------------------------------
  // The engine cursor (the cursor resources), the program's own `ready`, the
  // developer tools' idle clean-up. The start dialog, the background slice,
  // the menus' commands, keys and kinds, the About box and the question
  // whether a VI window is open are plain calls of their owners in this
  // area and below it (kxmain.cpp, appcmds.cpp).
  void (*loadEngineCursor)(int32 cursor, int32 resource) = nullptr;  // (0.2)
  void (*ready)() = nullptr;                   // the engine is about to enter its main loop
  void (*runIdleCleanupProcs)() = nullptr;     // (0.21)
  // --- Background slice -----------------------------------------------------------
  Bool32 (*sliceSelectionEnabled)() = nullptr; // Empty: enabled
  // --- Application event handler ------------------------------------------------
  int32 (*updateMenus)() = nullptr;            // (0.21). Empty: 0
  void (*windowKey)(WEvent *event) = nullptr;  // the application window's key handling (0.21)
  void (*helpSubject)(int32 menu, int32 item) = nullptr;  // (0.20)
  void (*importClipboardPicture)() = nullptr;  // (0.11)
  // The timers of the editor's tools: object callbacks (0), help hover (2),
  // placing a new object (3), diagram pop-ups (6) and blinking (200). The
  // execution highlight's timer (4) is the execution engine's, by a plain
  // call. Empty: nothing.
  void (*timer)(int32 id) = nullptr;
  // The user events of subsystems not built yet: the hierarchy window (5),
  // the VI server, automation and TCP server steps (22 to 25), propagation
  // or compiling after a load (26) and run-time menus (27). The VI
  // manager's (0, 4, 13) and the execution engine's (1, 2, 6 to 12, 14,
  // 21) are plain calls. Empty: nothing.
  void (*userEvent)(const WEvent *event) = nullptr;
  // Open document: the program's own choice of how a document is opened
  // and reported (kxrun's). Empty: 0, nothing opened.
  MgErr (*openVIDocument)(Path path, int32 option) = nullptr;
  Bool32 (*promptForFile)(Path library, Path chosen) = nullptr;  // Empty: cancelled

  template <class V>
  constexpr void Slots(V &&v) {
    v("textEditStart", kxplat::kHookOptional, textEditStart);
    v("bannerWidth", kxplat::kHookOptional, bannerWidth);
    v("initEngineFolders", kxplat::kHookOptional, initEngineFolders);
    v("registerAutomationClass", kxplat::kHookOptional, registerAutomationClass);
    v("fpDisplayStarted", kxplat::kHookOptional, fpDisplayStarted);
    v("setFailureLogPath", kxplat::kHookOptional, setFailureLogPath);
    v("startAutomationMgr", kxplat::kHookOptional, startAutomationMgr);
    v("findHelpFiles", kxplat::kHookOptional, findHelpFiles);
    v("loadMenuImage", kxplat::kHookOptional, loadMenuImage);
    v("initListboxSymbolMenu", kxplat::kHookOptional, initListboxSymbolMenu);
    v("initTextStyleMenus", kxplat::kHookOptional, initTextStyleMenus);
    v("initCodeGen", kxplat::kHookRequired, initCodeGen);
    v("initObjCallbacks", kxplat::kHookOptional, initObjCallbacks);
    v("initUndo", kxplat::kHookOptional, initUndo);
    v("initVIRefTables", kxplat::kHookOptional, initVIRefTables);
    v("initPrintDefaults", kxplat::kHookOptional, initPrintDefaults);
    v("initHistoryUser", kxplat::kHookOptional, initHistoryUser);
    v("restorePaletteWindows", kxplat::kHookOptional, restorePaletteWindows);
    v("startVISA", kxplat::kHookOptional, startVISA);
    v("buildObjMgrClasses", kxplat::kHookOptional, buildObjMgrClasses);
    v("initWizards", kxplat::kHookOptional, initWizards);
    v("scanWizardFolder", kxplat::kHookOptional, scanWizardFolder);
    v("startTCPServer", kxplat::kHookOptional, startTCPServer);
    v("tcpServerStatus", kxplat::kHookOptional, tcpServerStatus);
    v("closeInstruments", kxplat::kHookOptional, closeInstruments);
    v("stopAutomation", kxplat::kHookOptional, stopAutomation);
    v("helpQuit", kxplat::kHookOptional, helpQuit);
    v("saveSubsystemSettings", kxplat::kHookOptional, saveSubsystemSettings);
    v("closeHeapInspector", kxplat::kHookOptional, closeHeapInspector);
    v("disposeWizards", kxplat::kHookOptional, disposeWizards);
    v("disposeRTMenuStore", kxplat::kHookOptional, disposeRTMenuStore);
    v("loadEngineCursor", kxplat::kHookOptional, loadEngineCursor);
    v("ready", kxplat::kHookOptional, ready);
    v("runIdleCleanupProcs", kxplat::kHookOptional, runIdleCleanupProcs);
    v("sliceSelectionEnabled", kxplat::kHookOptional, sliceSelectionEnabled);
    v("updateMenus", kxplat::kHookOptional, updateMenus);
    v("windowKey", kxplat::kHookOptional, windowKey);
    v("helpSubject", kxplat::kHookOptional, helpSubject);
    v("importClipboardPicture", kxplat::kHookOptional, importClipboardPicture);
    v("timer", kxplat::kHookOptional, timer);
    v("userEvent", kxplat::kHookOptional, userEvent);
    v("openVIDocument", kxplat::kHookOptional, openVIDocument);
    v("promptForFile", kxplat::kHookOptional, promptForFile);
  }
};

// The one set of hooks of the process.
AppNeighbours &AppNeighbourHooks();

namespace kx {
// The names of the neighbour calls made through the hooks, in order, since
// the last clear; nothing is written while the log is off (the default).
const std::vector<std::string> &AppCallLog();
void ClearAppCallLog();
void SetAppCallLogging(bool on);
bool AppCallLogging();
void LogAppCall(const char *name);
void LogAppCall(const char *prefix, const char *name);
void LogAppCall(const std::string &name);
}  // namespace kx
