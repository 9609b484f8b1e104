// Closing, purging and reverting VIs: a closing VI commits its pending
// edits, offers to save itself and the sub-VIs that would go with it,
// closes its windows and is either disposed or kept in memory for a caller
// that is still open; purging disposes every VI nothing keeps any more,
// callers before their sub-VIs; the heaps of VIs that stay loaded are
// unloaded when they have no window and nothing changed; reverting puts a
// fresh copy from the VI's file in its place.
#pragma once

#include "hooktable.h"

#include "kxpasswd.h"
#include "kxvirecord.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- Marks in the VI record ----

// `state` bits of the closing and saving walks (bit 31, marked for saving,
// is kVIStateMarkedForSave).
enum : uInt32 {
  kVIStateVisited = 0x40000000u,        // visited by a hierarchy walk
  kVIStateClosedKept = 0x800000u,       // closed and kept in memory
  kVIStateRetrieval = 0x800u,           // data-retrieval mode
  kVIStatePanelOrder = 0x400000u,       // panel-order mode
  kVIStateHierNode = 0x40u,             // has a node in the hierarchy window
  kVIStateHeapsNeeded = 0x8000u,        // a panel heap that must stay loaded
  // None of these may be set on a VI whose heaps are unloaded.
  kVIStateKeepsHeaps = 0x20093000u
};
// `flags` bits that make a VI broken for closing: bad signal, node, sub-VI
// link, compile or data object.
constexpr uInt32 kVIFlagsBrokenForClose = 0x410007u;
// The history record's options word (its second word): the preferences
// apply instead of the VI's own bits; pending-entry marks.
enum : int32 { kHistUsePrefs = 0x400, kHistPendingComment = 0x10, kHistPendingEntry = 0x20 };

// ---- Closing ----

// The choices of the save-changes dialog.
enum : int32 { kCloseDontSave = 0, kCloseDontSaveAndPurge = 1, kCloseSaveVI = 2, kCloseSaveMarked = 3 };

// Closes a VI: 0 when it was closed (disposed or kept), 1 when the user
// cancelled or saving failed (the VI stays open).
int32 VIClose(InstrHandle vi, Bool32 cancelAllowed, Bool32 noPrompt, Bool32 keepRunning);
// The save-changes dialog (dialog 3000): the choice, with *cancelled set
// when the user cancelled.
int32 SaveChangesDialog(InstrHandle vi, Bool32 *cancelled, Bool32 cancelAllowed);
// Marks the hierarchy that would be unloaded with a closing VI (mode 0
// changed VIs, mode 1 VIs with a pending history entry); the count marked.
int32 MarkChangedHierarchy(InstrHandle vi, int32 mode);
int32 MarkChangedSubVIs(InstrHandle vi, int32 mode);
// Closes every top-level VI; non-zero in the low word when the user
// cancelled.
int32 CloseAllVIs(Bool32 cancelAllowed);
// Closes every VI that nothing keeps, callers before their sub-VIs; with
// `noPrompt` no VI asks about its changes.
void PurgeVIs(Bool32 noPrompt);
Bool32 VIIsPurgeable(InstrHandle vi);
Bool32 VIHasChangesToSave(InstrHandle vi);

// ---- Unloading heaps ----

Bool32 HeapIsPurgeable(OHeap heap);
void UnloadHeapIfPurgeable(OHeap heap);
void VICloseDiagramOnly(InstrHandle vi);
void CloseFPHeapWindow(InstrHandle vi);
void UnloadWindowlessHeaps(InstrHandle vi);

// ---- Reverting ----

// Replaces the VI by a fresh copy from its file: 0, 1 (nothing to revert or
// it failed), 43 (cancelled) or the error of the library lookup. The old
// handle is invalid after a 0.
MgErr VIRevert(InstrHandle vi, Bool32 ask);

// String lists and resources of closing and reverting.
constexpr int32 kSaveChangesDialogId = 3000, kSaveChangesFormat = 1100, kSaveChangesList = 11503,
                kRevertList = 312;

// ---- The save-changes dialog's view ----

// What the dialog shows: item 5 the message, item 6 the VI's icon, item 4
// (cancel) enabled or greyed, items 8 and 9 shown or hidden, item 2's
// button text (empty: its own), item 7 the note (hidden when empty).
struct SaveChangesView {
  InstrHandle vi;
  uInt8 message[256];
  Bool32 cancelEnabled;
  Bool32 markedButtonsShown;
  uInt8 dontSaveText[256];
  uInt8 note[256];
};
// Items of dialog 3000.
enum : int32 { kSCSave = 1, kSCDontSave = 2, kSCShowChanges = 3, kSCCancel = 4, kSCSaveMarked = 8, kSCPurge = 9 };

// ---- What closing needs from subsystems built beside or after it ----

struct CloseNeighbours {
  // Dialog 3000: the item the user hit (1 to 9; -1 Escape). Called again
  // after item 3 and after a greyed cancel. Empty: the dialog cannot be
  // shown and answers as cancelled (or, without cancel, "save").
  int32 (*saveChangesHit)(const SaveChangesView &view) = nullptr;
  // The list of the VI's changes (item 3). Empty: nothing.
  void (*showVIChanges)(InstrHandle vi) = nullptr;
  // Data-retrieval mode left (may ask about the retrieved data); panel order
  // applied and its mode left; the keyboard-focus entry of a heap committed.
  void (*leaveRetrievalMode)(InstrHandle vi) = nullptr;
  void (*applyPanelOrder)(InstrHandle vi) = nullptr;
  void (*commitKbdFocus)(OHeap heap) = nullptr;
  // The VI server: whether a VI reference holds the VI, releasing the VI's
  // references, every reference, and re-pointing references to another VI.
  // Empty: no references.
  Bool32 (*viRefHolds)(InstrHandle vi) = nullptr;
  void (*releaseVIRefList)(InstrHandle vi) = nullptr;
  void (*releaseAllVIRefs)() = nullptr;
  void (*retargetVIRefs)(InstrHandle from, InstrHandle to) = nullptr;
  // The history window: shown, shown or hidden, closed. Empty: none.
  Bool32 (*historyWindowShown)(InstrHandle vi) = nullptr;
  void (*showHistoryWindow)(InstrHandle vi, Bool32 show) = nullptr;
  void (*closeHistoryWindow)(InstrHandle vi) = nullptr;
  // Undo history discarded; whether a heap holds undo backups. Empty:
  // nothing, none.
  void (*undoPurgeVI)(InstrHandle vi) = nullptr;
  Bool32 (*heapHasUndoBackups)(OHeap heap) = nullptr;
  // Compiles every VI that needs it (CompileAllVIs; the compiler installs it).
  void (*compileAllVIs)() = nullptr;
  // The control editor: unlinked from the VI, ends a custom control's use,
  // whether it edits the VI, reopens it on a VI. Empty: no editor.
  void (*ctlEditUnlink)(InstrHandle vi) = nullptr;
  void (*ctlEditCloseVI)(InstrHandle vi) = nullptr;
  Bool32 (*ctlEditHasVI)(InstrHandle vi) = nullptr;
  void (*ctlEditOpenVI)(InstrHandle vi) = nullptr;
  // The hierarchy window: a node redrawn, the window brought up to date, a
  // VI's node moved to another VI. Empty: nothing.
  void (*hierRedrawVI)(InstrHandle vi) = nullptr;
  void (*hierUpdate)(InstrHandle vi) = nullptr;
  void (*hierMoveVI)(InstrHandle from, InstrHandle to) = nullptr;
  // The profiler's record moved to another VI. Empty: nothing.
  void (*profileMoveVI)(InstrHandle from, InstrHandle to) = nullptr;
  // Edit mode with the window-less heaps released. Empty: the run-mode bit
  // cleared and UnloadWindowlessHeaps.
  void (*setVIEditMode)(InstrHandle vi) = nullptr;
  // The engine's clipboard emptied. Empty: nothing.
  void (*emptyClipboardVI)() = nullptr;
  // The delayed busy cursor armed and the cursor restored. Empty: nothing.
  void (*busyCursor)(Bool32 on) = nullptr;
  // The VI shown first in the error list; whether a heap takes part in a
  // VI comparison. Empty: none.
  InstrHandle (*errorListFirstVI)() = nullptr;
  Bool32 (*heapInComparison)(OHeap heap) = nullptr;
  // The selection of a heap cleared. Empty: nothing.
  void (*clearSelection)(OHeap heap) = nullptr;
  // The panel's stored region destroyed. Empty: nothing.
  void (*destroyPanelRegion)(InstrHandle vi) = nullptr;
  // A two-button alert (true for the first button), the error dialog of a
  // code with a text. Empty: the first button, a recorded alert.
  Bool32 (*twoButtonAlert)(ConstPStr text, ConstPStr button1, ConstPStr button2) = nullptr;
  void (*errDialog)(MgErr err, ConstPStr text) = nullptr;
  // After a revert: the icon change spread to callers; a VI recorded as
  // the last edited. Empty: nothing.
  void (*iconChanged)(InstrHandle vi) = nullptr;
  void (*recordLastEdited)(InstrHandle vi) = nullptr;
  // Propagates types of every VI that needs it (PropagateAllVIs; the
  // compiler installs it).
  void (*propagateAllVIs)() = nullptr;

  // --- Disposal: the windows and tools that may name a VI, a heap or a
  // data space forget it. Empty: nothing to forget. ---
  void (*findForgetVI)(InstrHandle vi) = nullptr;
  void (*compareForgetVI)(InstrHandle vi) = nullptr;
  // A probe's data space: its mutex held (on) and released, the probe
  // unlinked from it.
  void (*probeDSLock)(InstrHandle probe, Bool32 on) = nullptr;
  void (*probeUnlinkVI)(InstrHandle probe) = nullptr;
  // The error list drops the VI's entries; true when it showed the VI (it
  // is then refreshed with no VI).
  Bool32 (*errListDropVI)(InstrHandle vi) = nullptr;
  void (*helpClearSubject)(InstrHandle vi) = nullptr;
  // The history record's dialog unloaded; the run-time menu bar released.
  void (*unloadHistoryDialog)(InstrHandle vi) = nullptr;
  void (*releaseRTMenuBar)(InstrHandle vi) = nullptr;
  // A heap: its objects' callbacks removed; the help window, positioning
  // handles and wiring tool forget it; its blink timer stopped.
  void (*removeHeapCallbacks)(OHeap heap) = nullptr;
  void (*forgetHeap)(OHeap heap) = nullptr;
  void (*stopHeapBlink)(OHeap heap) = nullptr;
  // A data space: its profiling record and undo backup heap released.
  void (*profileDisposeDS)(UHandle dsh) = nullptr;
  void (*disposeBackupHeap)(UHandle dsh) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("saveChangesHit", kxplat::kHookOptional, saveChangesHit);
    v("showVIChanges", kxplat::kHookOptional, showVIChanges);
    v("leaveRetrievalMode", kxplat::kHookOptional, leaveRetrievalMode);
    v("applyPanelOrder", kxplat::kHookOptional, applyPanelOrder);
    v("commitKbdFocus", kxplat::kHookOptional, commitKbdFocus);
    v("viRefHolds", kxplat::kHookOptional, viRefHolds);
    v("releaseVIRefList", kxplat::kHookOptional, releaseVIRefList);
    v("releaseAllVIRefs", kxplat::kHookOptional, releaseAllVIRefs);
    v("retargetVIRefs", kxplat::kHookOptional, retargetVIRefs);
    v("historyWindowShown", kxplat::kHookOptional, historyWindowShown);
    v("showHistoryWindow", kxplat::kHookOptional, showHistoryWindow);
    v("closeHistoryWindow", kxplat::kHookOptional, closeHistoryWindow);
    v("undoPurgeVI", kxplat::kHookOptional, undoPurgeVI);
    v("heapHasUndoBackups", kxplat::kHookOptional, heapHasUndoBackups);
    v("compileAllVIs", kxplat::kHookRequired, compileAllVIs);
    v("ctlEditUnlink", kxplat::kHookOptional, ctlEditUnlink);
    v("ctlEditCloseVI", kxplat::kHookOptional, ctlEditCloseVI);
    v("ctlEditHasVI", kxplat::kHookOptional, ctlEditHasVI);
    v("ctlEditOpenVI", kxplat::kHookOptional, ctlEditOpenVI);
    v("hierRedrawVI", kxplat::kHookOptional, hierRedrawVI);
    v("hierUpdate", kxplat::kHookOptional, hierUpdate);
    v("hierMoveVI", kxplat::kHookOptional, hierMoveVI);
    v("profileMoveVI", kxplat::kHookOptional, profileMoveVI);
    v("setVIEditMode", kxplat::kHookOptional, setVIEditMode);
    v("emptyClipboardVI", kxplat::kHookOptional, emptyClipboardVI);
    v("busyCursor", kxplat::kHookOptional, busyCursor);
    v("errorListFirstVI", kxplat::kHookOptional, errorListFirstVI);
    v("heapInComparison", kxplat::kHookOptional, heapInComparison);
    v("clearSelection", kxplat::kHookOptional, clearSelection);
    v("destroyPanelRegion", kxplat::kHookOptional, destroyPanelRegion);
    v("twoButtonAlert", kxplat::kHookOptional, twoButtonAlert);
    v("errDialog", kxplat::kHookOptional, errDialog);
    v("iconChanged", kxplat::kHookOptional, iconChanged);
    v("recordLastEdited", kxplat::kHookOptional, recordLastEdited);
    v("propagateAllVIs", kxplat::kHookRequired, propagateAllVIs);
    v("findForgetVI", kxplat::kHookOptional, findForgetVI);
    v("compareForgetVI", kxplat::kHookOptional, compareForgetVI);
    v("probeDSLock", kxplat::kHookOptional, probeDSLock);
    v("probeUnlinkVI", kxplat::kHookOptional, probeUnlinkVI);
    v("errListDropVI", kxplat::kHookOptional, errListDropVI);
    v("helpClearSubject", kxplat::kHookOptional, helpClearSubject);
    v("unloadHistoryDialog", kxplat::kHookOptional, unloadHistoryDialog);
    v("releaseRTMenuBar", kxplat::kHookOptional, releaseRTMenuBar);
    v("removeHeapCallbacks", kxplat::kHookOptional, removeHeapCallbacks);
    v("forgetHeap", kxplat::kHookOptional, forgetHeap);
    v("stopHeapBlink", kxplat::kHookOptional, stopHeapBlink);
    v("profileDisposeDS", kxplat::kHookOptional, profileDisposeDS);
    v("disposeBackupHeap", kxplat::kHookOptional, disposeBackupHeap);
  }
};
CloseNeighbours &CloseNeighbourHooks();
