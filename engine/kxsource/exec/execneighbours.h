// What the execution engine needs from subsystems that are built on top of it
// or beside it (COM, profiler, the VI windows and developer tools, the
// compiler, panels, the VI server, the calls of a VI by path and the clean-up
// of a run's refnums), and the configuration and processor count its tests
// set. Each is a hook that its owner installs when it starts; an empty hook
// does the neutral thing named beside it, so that the scheduler and run
// control work on their own.
#pragma once

#include "hooktable.h"

#include "mgthread.h"
#include "mgtypes.h"

struct DataSpace;
struct QElement;
struct DatalogVI;
class ResetDialogBox;

struct ExecNeighbours {
  // ---- Configuration ----
  // Integer and boolean keys. Empty: the configuration file. A test's seam:
  // the engine's tests give each case its own thread counts and settings
  // from a table, read and written while the engine starts and runs.
  Bool32 (*readIntKey)(const char *key, int32 *value) = nullptr;
  Bool32 (*readBoolKey)(const char *key, Bool32 *value) = nullptr;
  MgErr (*writeIntKey)(const char *key, int32 value) = nullptr;
  MgErr (*removeKey)(const char *key) = nullptr;
  // The number of processors. Empty: the thread manager's count. A test's
  // seam: the machine's own count cannot be chosen, and the engine's thread
  // layout depends on it.
  int32 (*processorCount)() = nullptr;

  // ---- COM ----
  // Initialises COM on the calling thread; true on success. Empty: the
  // counting stand-in (ExecComThreadCount).
  Bool32 (*comInitialize)() = nullptr;
  void (*comUninitialize)() = nullptr;

  // ---- Profiler ----
  Bool32 (*profilerOn)() = nullptr;  // empty: off
  void (*profileStart)(QElement *qe) = nullptr;
  void (*profileStop)(QElement *qe) = nullptr;
  // Accounts one finished subVI call of `vi` run by `topElement`.
  void (*profileCall)(UHandle vi, QElement *topElement) = nullptr;

  // ---- Compiler ----
  // CompileAllVIs; the compiler installs it.
  void (*compileAllVIs)() = nullptr;

  // ---- VI windows and developer tools ----
  // Called after each run-state change so the VI's windows are redrawn.
  void (*viStateChanged)(UHandle vi) = nullptr;
  Bool32 (*panelCtlErrorFlag)(UHandle vi) = nullptr;  // empty: no error
  void (*applyVIWindowStyle)(UHandle vi) = nullptr;
  void (*openErrorListWindow)(UHandle vi) = nullptr;
  void (*unmodalVIWindowsOnce)() = nullptr;
  // A VI's run was reset (a call of the VI by path learns so).
  void (*runResetCleanupProcs)(UHandle vi) = nullptr;
  // A top-level run ended: the run-time library's clean-up items of its
  // data space run.
  void (*runIdleCleanupProcs)(DataSpace *ds) = nullptr;
  void (*invalidateDiagram)(UHandle vi) = nullptr;
  // CheckVIDatalogFiles: 0, or 1 with an alert shown. Empty: 0.
  int32 (*checkVIDatalogFiles)(UHandle vi) = nullptr;
  void (*keepBusyCursor)() = nullptr;
  void (*restoreCursor)() = nullptr;
  void (*hiliteObject)(UHandle vi, int32 object) = nullptr;

  // ---- Panels and the VI manager ----
  void (*heapClearSelection)(UHandle vi) = nullptr;
  Bool32 (*panelHasWindow)(UHandle vi) = nullptr;  // empty: no window
  void (*openFrontPanel)(UHandle vi) = nullptr;
  void (*closeFrontPanel)(UHandle vi) = nullptr;
  void (*closeDiagramWindow)(UHandle vi) = nullptr;
  void (*openDiagramWindow)(UHandle vi) = nullptr;
  void (*startBlinkTimer)() = nullptr;
  // The VI's front-panel logging record. Empty: the VI does not log.
  DatalogVI *(*datalogVI)(UHandle vi) = nullptr;
  // Lets the VI windows report a datalog problem after its alert.
  void (*reportDatalogError)(UHandle vi, MgErr err) = nullptr;
  // Prints the VI's front panel. Empty: nothing printed.
  void (*printPanel)(UHandle vi) = nullptr;

  // ---- Debugger (breakpoints, stepping, highlighting) ----
  // Redraws the calling node in the caller's diagram.
  void (*redrawCallNode)(DataSpace *callerDS, int32 node) = nullptr;
  // Invalidates the VI's node in the hierarchy window (ObjSendInval).
  void (*invalHierarchyNode)(UHandle vi) = nullptr;

  // ---- VI server (proxy callers) ----
  void (*pxCallerDone)(DataSpace *ds, Bool32 reset) = nullptr;
  void (*pxCallerAbort)(DataSpace *ds) = nullptr;
  void (*pxCallerError)(DataSpace *ds, int32 errorCode, const char *text) = nullptr;

  // ---- Dialogs ----
  // ErrDialog(code, text).
  void (*errDialog)(int32 errorCode, const char *text) = nullptr;
  // A one-button alert with the text. Empty: a debug line.
  void (*alert)(const char *text) = nullptr;
  // The label text and class name of the object where an error happened:
  // false when its heap is not loaded. Empty: no heaps.
  Bool32 (*objectTexts)(UHandle errorVI, int32 object, char *kind, int32 kindSize, char *text,
                        int32 textSize) = nullptr;
  // The reset dialog (dialog 2299) over the engine's ResetDialogBox: load
  // it hidden with item 1 set to the box's title (fitted), placed at the
  // box's position and shown (false when the dialog resource is missing);
  // one dialog step (the modal loop's turn); move it to the box's position;
  // unload it. Empty: the box alone records the dialog's life.
  Bool32 (*resetDlgOpen)(ResetDialogBox *box) = nullptr;
  void (*resetDlgStep)(ResetDialogBox *box) = nullptr;
  void (*resetDlgMove)(ResetDialogBox *box) = nullptr;
  void (*resetDlgClose)(ResetDialogBox *box) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("readIntKey", kxplat::kHookOptional, readIntKey);
    v("readBoolKey", kxplat::kHookOptional, readBoolKey);
    v("writeIntKey", kxplat::kHookOptional, writeIntKey);
    v("removeKey", kxplat::kHookOptional, removeKey);
    v("processorCount", kxplat::kHookOptional, processorCount);
    v("comInitialize", kxplat::kHookOptional, comInitialize);
    v("comUninitialize", kxplat::kHookOptional, comUninitialize);
    v("profilerOn", kxplat::kHookOptional, profilerOn);
    v("profileStart", kxplat::kHookOptional, profileStart);
    v("profileStop", kxplat::kHookOptional, profileStop);
    v("profileCall", kxplat::kHookOptional, profileCall);
    v("compileAllVIs", kxplat::kHookRequired, compileAllVIs);
    v("viStateChanged", kxplat::kHookRequired, viStateChanged);
    v("panelCtlErrorFlag", kxplat::kHookOptional, panelCtlErrorFlag);
    v("applyVIWindowStyle", kxplat::kHookOptional, applyVIWindowStyle);
    v("openErrorListWindow", kxplat::kHookOptional, openErrorListWindow);
    v("unmodalVIWindowsOnce", kxplat::kHookOptional, unmodalVIWindowsOnce);
    v("runResetCleanupProcs", kxplat::kHookRequired, runResetCleanupProcs);
    v("runIdleCleanupProcs", kxplat::kHookRequired, runIdleCleanupProcs);
    v("invalidateDiagram", kxplat::kHookOptional, invalidateDiagram);
    v("checkVIDatalogFiles", kxplat::kHookOptional, checkVIDatalogFiles);
    v("keepBusyCursor", kxplat::kHookOptional, keepBusyCursor);
    v("restoreCursor", kxplat::kHookOptional, restoreCursor);
    v("hiliteObject", kxplat::kHookOptional, hiliteObject);
    v("heapClearSelection", kxplat::kHookOptional, heapClearSelection);
    v("panelHasWindow", kxplat::kHookRequired, panelHasWindow);
    v("openFrontPanel", kxplat::kHookOptional, openFrontPanel);
    v("closeFrontPanel", kxplat::kHookOptional, closeFrontPanel);
    v("closeDiagramWindow", kxplat::kHookOptional, closeDiagramWindow);
    v("openDiagramWindow", kxplat::kHookOptional, openDiagramWindow);
    v("startBlinkTimer", kxplat::kHookOptional, startBlinkTimer);
    v("datalogVI", kxplat::kHookOptional, datalogVI);
    v("reportDatalogError", kxplat::kHookOptional, reportDatalogError);
    v("printPanel", kxplat::kHookOptional, printPanel);
    v("redrawCallNode", kxplat::kHookOptional, redrawCallNode);
    v("invalHierarchyNode", kxplat::kHookOptional, invalHierarchyNode);
    v("pxCallerDone", kxplat::kHookOptional, pxCallerDone);
    v("pxCallerAbort", kxplat::kHookOptional, pxCallerAbort);
    v("pxCallerError", kxplat::kHookOptional, pxCallerError);
    v("errDialog", kxplat::kHookOptional, errDialog);
    v("alert", kxplat::kHookOptional, alert);
    v("objectTexts", kxplat::kHookOptional, objectTexts);
    v("resetDlgOpen", kxplat::kHookOptional, resetDlgOpen);
    v("resetDlgStep", kxplat::kHookOptional, resetDlgStep);
    v("resetDlgMove", kxplat::kHookOptional, resetDlgMove);
    v("resetDlgClose", kxplat::kHookOptional, resetDlgClose);
  }
};

// The installed hooks (process-wide; set before InitExec, read afterwards).
// Read on every subVI exit, so the accessor is in line.
extern ExecNeighbours gExecNeighbours;
inline ExecNeighbours &ExecNeighboursOf() { return gExecNeighbours; }

// The counting COM stand-in: threads that initialised COM and have not
// un-initialised it.
int32 ExecComThreadCount();
