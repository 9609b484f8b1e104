// The VI manager: the engine's list of loaded VIs, the one place where VI
// records are created and named, the windows of their panel and diagram
// heaps, their run mode, the names of VIs that run without a window, and the
// disposal of VIs, data spaces and heaps.
#pragma once

#include "hooktable.h"

#include "kxdataspace.h"
#include "kxvirecord.h"
#include "mgobjheap.h"
#include "mgpath.h"
#include "mgtypes.h"
#include "wevent.h"

// ---- Heap roots ----

// Words of the root object of a panel or diagram heap beyond those the
// object layer names (kxobjparts.h).
enum : int32 {
  kRootSelListWord = 2,     // the selection list
  kRootHeapModsWord = 3,    // the heap's modification word
  kRootBlinkListWord = 29,  // the panel's blink list (byte 116)
  kRootCurrentDSWord = 9,   // the panel's current data space
  kRootBoundsByte = 64,     // the stored content rectangle (four int16)
  kRootOriginByte = 72,     // the stored origin (two int16: v, h)
  kRootWinStyleByte = 84,   // int16 window kind
  kRootWinPartsByte = 86    // int16 window-part set
};
constexpr int32 kRootSize = 132, kFocusPathSize = 256;
// The background colour of a Diagram object (its sixth word), and the grey
// the hierarchy window's diagram is drawn on.
constexpr int32 kDiagramBkgndByte = 20;
constexpr uInt32 kHierarchyBkgnd = 0xB3B3B3;
constexpr int32 kFPHeapSize = 2000, kBDHeapSize = 10000;

// ---- The loaded-VI list ----

InstrHandle FirstVIInList();
// The variable that holds the list's head (for the engine anchor).
InstrHandle *VIListHeadPlace();
InstrHandle NextVIInList(InstrHandle vi);
void InsertVIInList(InstrHandle vi);
void RemoveVIFromList(InstrHandle vi);
Bool32 IsVIInList(InstrHandle vi);
// Counts every insertion into and removal from the list, and the VI removed
// last: a walk that changes the list learns whether only its own removal
// happened.
uInt32 VIListGeneration();
InstrHandle VIListLastRemoved();
// The loaded VI of that name (compared without case), or null; of two VIs
// of one name, the one the list holds first.
InstrHandle FindVIInList(ConstPStr name);
// Sets a VI's name. Every change of a listed VI's name goes through here, so
// that FindVIInList finds the VI by its new name and not by its old one.
void SetVIName(InstrHandle vi, ConstPStr name);

// ---- Creating VIs ----

// A new VI of the kind; null when anything cannot be made (all of it is
// released again). `iconNumber` picks the kind's icon (the counter of its
// untitled name); -1 gives none.
InstrHandle NewVICore(ConstPStr name, int32 viType, int32 iconNumber = -1);
// The main resource file's icon (an icon family) of a VI kind for the
// counter n; 0 for none (n -1).
int32 VIKindIconID(int32 viType, int32 n);
// An untitled ordinary VI ("<list 301 text 2> n") in run mode. Without
// `hidden` it gets its windows, the diagram first, then the panel (a window
// that cannot be made disposes the VI); with it, text 13 of list 12100 is
// appended to the name and no window is made. Null on failure (the wake-up
// event posted).
InstrHandle NewVI(Bool32 hidden);
// A VI made inside a diagram for the node `obj` of `heap`, which then
// refers to it (KXIN) and to its diagram (BDHP).
InstrHandle NewSubVIForDiagram(OHeap heap, int32 obj);
// The next untitled name of a kind into `out` (also zero-terminated after
// the text); the counter used.
int32 MakeUntitledVIName(int32 viType, ConstPStr given, PStr out);
// Forgets the untitled and template counters (tests and shut-down).
void ResetUntitledCounters();
void RenameTemplateVIs();
Bool32 VIHasTemplateMark(InstrHandle vi);
void CreateHolderVIs();
// Holder VI n (0 the clipboard VI, 1 the second holder, 2 the hierarchy
// VI); null before CreateHolderVIs.
InstrHandle HolderVI(int32 n);
void DisposeClipboardVI();
// Empties a holder VI of the objects loaded into it: the VI is made anew in
// its slot. Any other VI is left alone.
void ClearHolderVI(InstrHandle vi);
// Disposes the holder VIs (shut-down and tests).
void DisposeHolderVIs();

// The stub data space of kinds 0, 3 and 5.
MgErr NewStubDataSpace(InstrHandle vi);

// ---- Documents and windows ----

Bool32 OpenFrontPanel(InstrHandle vi);
Bool32 ShowVIFrontPanel(InstrHandle vi);
Bool32 OpenDiagramWindow(InstrHandle vi);
OHeap GetFPHeap(InstrHandle vi);
OHeap GetBDHeap(InstrHandle vi);
OHeap GetBDHeapAfterPassword(InstrHandle vi, Bool32 *allowed);
Wind CreateHeapWindow(OHeap heap, Bool32 show);
Wind HeapWindow(OHeap heap);
void NextStaggeredRect(Rect *out);
void PinWindowRectToScreen(Rect *r);
void TileVIWindows(OHeap heap);
// Staggering starts again at its first position (the list emptied).
void ResetStaggering();
// Destroys a heap's window (the part of closing a window that disposal
// needs): the root forgets it and a panel is no longer shown.
void CloseHeapWindow(OHeap heap);
// The window frame used by staggering, tiling and pinning.
void VIWindowFrame(Rect *frame);

// ---- Run mode and execution options ----

int32 VISetRunMode(InstrHandle vi, Bool32 forced);
int32 VICheckRunnable(InstrHandle vi);
void VISyncExecFlags(UHandle dsh);
// 0, or 2 when memory runs out; `changed` (when given) is 1 when the title
// changed.
MgErr VISetWindowTitle(InstrHandle vi, ConstPStr title, Bool32 *changed = nullptr);
Bool32 VIOwnsDataSpace(InstrHandle vi, UHandle dsh);

// ---- Names of VIs that run without a window ----

MgErr RunningHiddenVIList(ConstPStr name, Bool32 add);
int32 VINameListIndex(ConstPStr name);
Bool32 VINameNotListed(ConstPStr name);
int32 RunningHiddenCount(ConstPStr name);
void PostWakeUpEvent();


// ---- Disposal ----

void DisposeVI(InstrHandle vi, Bool32 unpublish);
void DisposeDataSpace(UHandle dsh, Bool32 unpublish);
void DisposeHeap(OHeap heap);

// ---- What the VI manager needs from subsystems built later ----

struct VIManagerNeighbours {
  // The window event procedure of VI windows. Empty: the default procedure.
  WEventProc viWindowProc = nullptr;
  // CompileVI; the compiler installs it.
  void (*compileVI)(InstrHandle vi) = nullptr;
  // The hierarchy window: HierAddVI (0 or an error), HierRemoveVI, HierClear.
  MgErr (*hierAddVI)(InstrHandle vi) = nullptr;
  void (*hierRemoveVI)(InstrHandle vi) = nullptr;
  void (*hierClear)() = nullptr;
  // Switch to run or edit mode (VI windows). Empty: state bit 0x80000.
  void (*setRunMode)(InstrHandle vi, Bool32 run) = nullptr;
  // GetVILockState: 2 locked, 1 read-only, 0. Empty: 0.
  int32 (*lockState)(InstrHandle vi) = nullptr;
  // VIServerMayRun. Empty: yes.
  Bool32 (*viServerMayRun)(InstrHandle vi) = nullptr;
  // VIRefHasBDAccess: whether the VI server reference a VI carries (its
  // last run-time word) grants access to its diagram. Empty: no access (a
  // reference nobody can vouch for opens nothing).
  Bool32 (*viRefHasBDAccess)(uInt32 reference) = nullptr;
  // SetVILocked (lock 1 or 0, record): the lock with the mode switch and
  // history refresh of the VI windows; the modification flags when record
  // is set. Empty: the locked flag alone is set or cleared.
  int32 (*setVILocked)(InstrHandle vi, int32 lock, int32 record) = nullptr;
  // PanelCheckRangeSuspend (panel heap, panel, recheck): recomputes which
  // controls hold values out of range under a suspend action. Empty:
  // nothing is recomputed.
  Bool32 (*panelCheckRangeSuspend)(OHeap fpHeap, int32 panel, Bool32 recheck) = nullptr;
  // VIInvalToolbars: the toolbars of the VI's windows redrawn. Empty:
  // nothing.
  void (*invalToolbars)(InstrHandle vi) = nullptr;
  // GetVIWindowStyle: the window kind a heap's window is made with. Empty:
  // the kind stored in the heap's root.
  int32 (*viWindowStyle)(OHeap heap) = nullptr;
  // ApplyVIWindowStyle: the window's parts and behaviour from its VI's
  // options. Empty: nothing beyond the kind it was made with.
  void (*applyVIWindowStyle)(Wind window) = nullptr;
  // The path of the engine's main help file (0 or an error). Empty: none.
  MgErr (*mainHelpPath)(Path out) = nullptr;
  // ImportClipImage (1: from the system clipboard) into the clipboard VI.
  // Empty: nothing is imported.
  void (*importClipImage)(int32 choice) = nullptr;
  // WAcceptDroppedFiles. Empty: nothing.
  void (*acceptDroppedFiles)(Wind window, Bool32 accept) = nullptr;
  // Probe windows of a data space to close. Empty: none.
  void (*closeProbes)(DataSpace *ds) = nullptr;
  // SelectVIWindowMenuBar: the menu bar of a heap's window. Empty: none is
  // chosen.
  void (*selectMenuBar)(OHeap heap) = nullptr;
  // The undo layer's backup of a VI's title inside an edit transaction
  // (0 or an error). Empty: nothing is recorded.
  MgErr (*backupTitle)(InstrHandle vi) = nullptr;
  // ProfileAddDS: registers a data space with the profiler while profiling
  // is on. Empty: profiling is off.
  void (*profileAddDS)(UHandle dsh) = nullptr;
  // PrintVIPanel: prints the VI's panel. Empty: nothing is printed.
  void (*printVIPanel)(InstrHandle vi) = nullptr;
  // ExtRTSetCleanupProc (VI name, procedure, value, mode 2): the procedure
  // runs with the value when that VI finishes. Empty: nothing is registered
  // (0 is answered).
  MgErr (*extRTSetCleanupProc)(ConstPStr viName, MgErr (*proc)(int32 value), int32 value, int32 mode) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("compileVI", kxplat::kHookRequired, compileVI);
    v("hierAddVI", kxplat::kHookOptional, hierAddVI);
    v("hierRemoveVI", kxplat::kHookOptional, hierRemoveVI);
    v("hierClear", kxplat::kHookOptional, hierClear);
    v("setRunMode", kxplat::kHookOptional, setRunMode);
    v("lockState", kxplat::kHookOptional, lockState);
    v("viServerMayRun", kxplat::kHookOptional, viServerMayRun);
    v("viRefHasBDAccess", kxplat::kHookOptional, viRefHasBDAccess);
    v("setVILocked", kxplat::kHookOptional, setVILocked);
    v("panelCheckRangeSuspend", kxplat::kHookOptional, panelCheckRangeSuspend);
    v("invalToolbars", kxplat::kHookOptional, invalToolbars);
    v("viWindowStyle", kxplat::kHookOptional, viWindowStyle);
    v("applyVIWindowStyle", kxplat::kHookOptional, applyVIWindowStyle);
    v("mainHelpPath", kxplat::kHookOptional, mainHelpPath);
    v("importClipImage", kxplat::kHookOptional, importClipImage);
    v("acceptDroppedFiles", kxplat::kHookOptional, acceptDroppedFiles);
    v("closeProbes", kxplat::kHookOptional, closeProbes);
    v("selectMenuBar", kxplat::kHookOptional, selectMenuBar);
    v("backupTitle", kxplat::kHookOptional, backupTitle);
    v("profileAddDS", kxplat::kHookOptional, profileAddDS);
    v("printVIPanel", kxplat::kHookOptional, printVIPanel);
    v("extRTSetCleanupProc", kxplat::kHookOptional, extRTSetCleanupProc);
    v("viWindowProc", kxplat::kHookOptional, viWindowProc);
  }
};
// The clean-up procedures the opening of a document registers: the first takes the
// VI's name out of RunningHiddenVIList again (value: the VI), the second
// posts a close request to the panel window (value: the window).
MgErr ForgetHiddenRunOfVI(int32 vi);
MgErr CloseWindowAfterRun(int32 window);
VIManagerNeighbours &VIManagerHooks();

// The user event the VI manager posts to wake itself (sub-kind 0).
enum : int32 { kVIMgrUEWakeUp = 0 };
