// Closing and purging VIs and unloading the heaps of VIs that stay loaded.
// A VI is disposed only when nothing keeps it: an open panel, a loaded
// caller, a VI reference or a name in the list of VIs running without a
// window; otherwise it stays loaded, in edit mode, with the heaps that have
// no window and no changes unloaded.
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "mainchain.h"
#include "kxbreakpts.h"
#include "kxclose.h"
#include "kxhistoryrec.h"
#include "kxdataspace.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "kxsavetree.h"
#include "kxtypemgr.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "mgstring.h"

namespace {

OHeap FP(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }
OHeap BD(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->bdHeap); }
CloseNeighbours &N() { return CloseNeighbourHooks(); }

bool PanelHasWindow(InstrHandle vi) { return FP(vi) && HeapWindow(FP(vi)); }
bool HeldByRef(InstrHandle vi) { return N().viRefHolds && N().viRefHolds(vi); }
bool NameListed(InstrHandle vi) { return !VINameNotListed(Rec(vi)->name); }
bool IsActive(InstrHandle vi) {
  const uInt32 s = Rec(vi)->execState & kVIStateMask;
  return s == viActive || s == viActiveReserved || s == viActiveRunningReserved;
}

// The flags word of the VI's history record; 0 when the VI keeps no
// history.
int32 HistoryFlags(InstrHandle vi) {
  UHandle h = Rec(vi)->historyInfo;
  if (!h || !VITypeHasHistory(Rec(vi)->viType)) return 0;
  return HistoryOf(h)->flags;
}
// The history options in effect: the VI's own, or the engine's preferences
// when the record says so (its three booleans as bits 0 to 2).
int32 HistoryOptions(InstrHandle vi) {
  const int32 f = HistoryFlags(vi);
  if (!(f & kHistUsePrefs)) return f & kHistOwnOptions;
  return EngineHistoryOptions() & 0x7;
}
void ClearHistoryFlag(InstrHandle vi, int32 bit) {
  if (UHandle h = Rec(vi)->historyInfo)
    if (VITypeHasHistory(Rec(vi)->viType)) HistoryOf(h)->flags &= ~bit;
}

void ClearWalkMarks() {
  for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v))
    Rec(v)->state &= ~(kVIStateMarkedForSave | kVIStateVisited);
}

bool AllCallersVisited(InstrHandle vi) {
  UHandle callers = Rec(vi)->callers;
  for (int32 i = 0; i < VIListCount(callers); ++i) {
    InstrHandle c = VIListAt(Rec(vi)->callers, i);
    if (c && c != vi && !(Rec(c)->state & kVIStateVisited)) return false;
  }
  return true;
}

std::vector<InstrHandle> SubVIsOf(InstrHandle vi) {
  std::vector<InstrHandle> subs;
  for (int32 i = 0; i < VIListCount(Rec(vi)->callees); ++i)
    if (InstrHandle s = VIListAt(Rec(vi)->callees, i)) subs.push_back(s);
  return subs;
}

// Running at top level, not kept by a reference, and not a listed VI that
// is to keep running: such a VI is stopped before it closes.
bool MustReset(InstrHandle vi, Bool32 keepRunning) {
  return IsActive(vi) && !HeldByRef(vi) && (!keepRunning || !NameListed(vi));
}
void StopVI(InstrHandle vi) {
  ExecRemoveHiliteVI(vi);
  if (DataSpace *ds = DSOf(Rec(vi)->ds)) ExecResetVI(ds);
}

void ListText(int32 list, int32 item, const char *fallback, PStr out) { LoadListText(list, item, fallback, out); }

// 'STR ' 1100, the message of the save-changes dialog.
void SaveChangesFormat(PStr out) {
  CToPStr("Do you want to save changes to \"%p\"?", out);
  UHandle s = nullptr;
  if (MainResChain() && RGet(MainResChain(), kx::FourCC("STR "), kSaveChangesFormat, &s) == mgNoErr && s) {
    if (AZGetHandleSize(s) > 0 && (*s)[0] < AZGetHandleSize(s)) std::memcpy(out, *s, size_t((*s)[0]) + 1);
    RRelease(s);
  }
}

void SetVIEditModeDefault(InstrHandle vi) {
  if (auto *edit = N().setVIEditMode) {
    edit(vi);
    return;
  }
  Rec(vi)->state &= ~kVIStateRunMode;
  UnloadWindowlessHeaps(vi);
}

}  // namespace

CloseNeighbours &CloseNeighbourHooks() {
  static CloseNeighbours hooks;
  return hooks;
}

Bool32 VIHasChangesToSave(InstrHandle vi) {
  if (!vi) return 0;
  const int32 kind = Rec(vi)->viType;
  return kind != kVITypeProbe && kind != kVITypeHierarchy && kind != kVITypeProxyCaller && Rec(vi)->docMods != 0;
}

Bool32 VIIsPurgeable(InstrHandle vi) {
  if (!vi || Rec(vi)->viType == kVITypeProxyCaller || PanelHasWindow(vi)) return 0;
  return !HeldByRef(vi) && !NameListed(vi) && !LinkIsVIReferenced(vi);
}

// ---- Marking what goes with a closing VI ----

int32 MarkChangedSubVIs(InstrHandle vi, int32 mode) {
  if (!vi) return 0;
  InstrRec *r = Rec(vi);
  if (PanelHasWindow(vi) || (r->state & kVIStateVisited) || r->viType == kVITypeProxyCaller ||
      !AllCallersVisited(vi) || HeldByRef(vi) || NameListed(vi))
    return 0;
  Rec(vi)->state |= kVIStateVisited;
  int32 count = 0;
  bool mark = false;
  if (mode == 0) {
    mark = Rec(vi)->docMods != 0;
  } else {
    const int32 opts = HistoryOptions(vi), f = HistoryFlags(vi);
    mark = ((opts & 4) && (f & kHistPendingComment)) || ((opts & 2) && (f & kHistPendingEntry));
  }
  if (mark) {
    Rec(vi)->state |= kVIStateMarkedForSave;
    count = 1;
  }
  for (InstrHandle sub : SubVIsOf(vi)) count += MarkChangedSubVIs(sub, mode);
  return count;
}

int32 MarkChangedHierarchy(InstrHandle vi, int32 mode) {
  if (!vi) return 0;
  Rec(vi)->state |= kVIStateMarkedForSave | kVIStateVisited;
  int32 count = 0;
  for (InstrHandle sub : SubVIsOf(vi)) count += MarkChangedSubVIs(sub, mode);
  // A sub-VI reached first through a caller not yet visited is taken now.
  for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) count += MarkChangedSubVIs(v, mode);
  return count;
}

// ---- The save-changes dialog ----

int32 SaveChangesDialog(InstrHandle vi, Bool32 *cancelled, Bool32 cancelAllowed) {
  if (cancelled) *cancelled = 0;
  ClearWalkMarks();
  const bool usedElsewhere = LinkIsVIReferenced(vi) || HeldByRef(vi) || NameListed(vi);
  int32 count = 0;
  if (!usedElsewhere) count = MarkChangedHierarchy(vi, 0);
  else Rec(vi)->state |= kVIStateMarkedForSave;
  SaveChangesView view{};
  view.vi = vi;
  uInt8 format[256];
  SaveChangesFormat(format);
  PPrintfp(view.message, format, Rec(vi)->name);
  view.cancelEnabled = cancelAllowed && PanelHasWindow(vi);
  view.markedButtonsShown = count != 0;
  if (usedElsewhere) {
    ListText(kSaveChangesList, 1, "", view.dontSaveText);
    if (!view.dontSaveText[0]) CToPStr("Don't Save", view.dontSaveText);
    ListText(kSaveChangesList, 4, "The VI stays in memory because another VI uses it.", view.note);
  } else if (count) {
    uInt8 f[256];
    if (count < 2) {
      ListText(kSaveChangesList, 3, "One sub-VI that closes with it has changed.", view.note);
    } else {
      ListText(kSaveChangesList, 2, "%ld sub-VIs that close with it have changed.", f);
      PPrintfp(view.note, f, long(count));
    }
  }
  auto *hit = N().saveChangesHit;
  if (!hit) {
    // No dialog can be shown: nothing is thrown away unasked.
    if (view.cancelEnabled) {
      if (cancelled) *cancelled = 1;
      return kCloseDontSave;
    }
    return kCloseSaveVI;
  }
  for (;;) {
    switch (hit(view)) {
      case kSCSave: return kCloseSaveVI;
      case kSCDontSave: return kCloseDontSave;
      case kSCShowChanges:
        if (N().showVIChanges) N().showVIChanges(vi);
        break;
      case kSCSaveMarked:
        if (view.markedButtonsShown) return kCloseSaveMarked;
        break;
      case kSCPurge:
        if (view.markedButtonsShown) return kCloseDontSaveAndPurge;
        break;
      case kSCCancel:
      case -1:
        if (view.cancelEnabled) {
          if (cancelled) *cancelled = 1;
          return kCloseDontSave;
        }
        break;
      default:
        break;
    }
  }
}

// ---- Closing ----

int32 VIClose(InstrHandle vi, Bool32 cancelAllowed, Bool32 noPrompt, Bool32 keepRunning) {
  if (!vi) return 0;
  CloseNeighbours &n = N();
  // 1: pending edits.
  if ((Rec(vi)->state & kVIStateRetrieval) && n.leaveRetrievalMode) n.leaveRetrievalMode(vi);
  for (OHeap h : {FP(vi), BD(vi)})
    if (h && n.commitKbdFocus) n.commitKbdFocus(h);
  if ((Rec(vi)->state & kVIStatePanelOrder) && n.applyPanelOrder) n.applyPanelOrder(vi);
  // 2: what to save.
  const int32 kind = Rec(vi)->viType;
  int32 choice = kCloseDontSave, extra = 0;
  bool save = false, reset = false;
  if (!noPrompt && VIHasChangesToSave(vi)) {
    if (VIIsSavable(vi, 1)) {
      if (MustReset(vi, keepRunning)) {
        StopVI(vi);
        reset = true;
      }
      Bool32 cancelled = 0;
      choice = SaveChangesDialog(vi, &cancelled, cancelAllowed);
      if (cancelled) {
        if (n.showHistoryWindow) n.showHistoryWindow(vi, 1);
        return 1;
      }
      save = choice == kCloseSaveVI || choice == kCloseSaveMarked;
    }
  } else if (!noPrompt && VITypeHasHistory(kind)) {
    const bool serverSaving = SaveNeighbourHooks().viServerSaving && SaveNeighbourHooks().viServerSaving();
    const bool massCompiling = SaveNeighbourHooks().massCompiling && SaveNeighbourHooks().massCompiling();
    if ((HistoryOptions(vi) & 2) && (HistoryFlags(vi) & kHistPendingEntry) && !serverSaving && !massCompiling) {
      choice = kCloseSaveVI;
      extra = kSaveNoAutoHistory;
      save = true;
    }
  }
  // 3: the history window is out of the way while saving.
  bool historyHidden = false;
  if (save && n.historyWindowShown && n.historyWindowShown(vi)) {
    if (n.showHistoryWindow) n.showHistoryWindow(vi, 0);
    historyHidden = true;
  }
  // 4: no undo across a close.
  if (n.undoPurgeVI) n.undoPurgeVI(vi);
  // 5: saving.
  if (save) {
    if (n.compileAllVIs) n.compileAllVIs();
    const int32 options = extra + (cancelAllowed ? 0x71 : 0x61);
    MgErr err = choice == kCloseSaveMarked ? SaveMarkedVIs(0, options, nullptr) : SaveInstrument(vi, options, nullptr);
    if (err) {
      if (!PanelHasWindow(vi)) {
        VISetRunMode(vi, 1);
        OpenFrontPanel(vi);
      }
      if (historyHidden && n.showHistoryWindow) n.showHistoryWindow(vi, 1);
      return 1;
    }
  }
  // 6: the control editor lets go of it.
  if (kind != kVITypeProbe && kind != kVITypeProxyCaller && n.ctlEditUnlink) n.ctlEditUnlink(vi);
  if (kind == kVITypeControl && n.ctlEditCloseVI) n.ctlEditCloseVI(vi);
  // 7: the windows.
  if (BD(vi)) VICloseDiagramOnly(vi);
  if (FP(vi)) CloseHeapWindow(FP(vi));
  // 8, 9.
  if (!reset && MustReset(vi, keepRunning)) StopVI(vi);
  if ((Rec(vi)->state & kVIStateHierNode) && n.hierRedrawVI) n.hierRedrawVI(vi);
  // 10: disposed, or kept for what still needs it.
  if (VIIsPurgeable(vi)) {
    DisposeVI(vi, 1);
  } else {
    if (!(Rec(vi)->flags & kVIFlagsBrokenForClose)) {
      Rec(vi)->state |= kVIStateClosedKept;
      SetVIEditModeDefault(vi);
    }
    if (choice != kCloseDontSave) ClearHistoryFlag(vi, kHistPendingEntry);
  }
  // 11.
  if (choice == kCloseDontSaveAndPurge) PurgeVIs(1);
  return 0;
}

int32 CloseAllVIs(Bool32 cancelAllowed) {
  CloseNeighbours &n = N();
  if (n.emptyClipboardVI) n.emptyClipboardVI();
  if (n.releaseAllVIRefs) n.releaseAllVIRefs();
  // VIs that a close kept (only a loaded caller keeps them now: a loop of
  // VIs calling each other) are not taken again, so the walk always ends.
  std::vector<InstrHandle> kept;
  auto wasKept = [&](InstrHandle v) {
    for (InstrHandle k : kept)
      if (k == v) return true;
    return false;
  };
  while (FirstVIInList()) {
    InstrHandle pick = nullptr;
    for (InstrHandle v = FirstVIInList(); v && !pick; v = NextVIInList(v)) {
      if (wasKept(v)) continue;
      if (!LinkIsVIReferenced(v) || (NameListed(v) && NextVIInList(v))) pick = v;
    }
    if (!pick) break;
    uInt8 name[256];
    std::memcpy(name, Rec(pick)->name, size_t(Rec(pick)->name[0]) + 1);
    while (RunningHiddenCount(name) > 0) RunningHiddenVIList(name, 0);
    if (n.releaseVIRefList) n.releaseVIRefList(pick);
    if (VIClose(pick, cancelAllowed, 0, 0)) return 1;
    PurgeVIs(0);
    std::vector<InstrHandle> still;
    for (InstrHandle k : kept)
      if (IsVIInList(k)) still.push_back(k);
    kept.swap(still);
    if (IsVIInList(pick)) kept.push_back(pick);
  }
  return 0;
}

void PurgeVIs(Bool32 noPrompt) {
  CloseNeighbours &n = N();
  if (n.busyCursor) n.busyCursor(1);
  // From the tail to the head: callers come after the sub-VIs they keep.
  // The positions are those of a copy of the list, taken again whenever a
  // close changed the list in any other way than by taking out the VI
  // closed (only the positions after it moved then).
  std::vector<InstrHandle> list;
  uInt32 generation = 0;
  auto take = [&] {
    list.clear();
    for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) list.push_back(v);
    generation = VIListGeneration();
  };
  take();
  for (size_t pos = list.size(); pos >= 1; --pos) {
    if (VIListGeneration() != generation) take();
    if (pos > list.size()) continue;
    InstrHandle vi = list[pos - 1];
    if (!VIIsPurgeable(vi)) continue;
    VIClose(vi, 0, noPrompt, 0);
    if (VIListGeneration() == generation + 1 && VIListLastRemoved() == vi) {
      list.erase(list.begin() + long(pos - 1));
      generation = VIListGeneration();
    }
  }
  TMCollectGarbage();
  if (n.busyCursor) n.busyCursor(0);
}

// ---- Unloading heaps ----

Bool32 HeapIsPurgeable(OHeap heap) {
  if (!heap || !*heap) return 0;
  InstrHandle vi = kx::HeapVI(heap);
  if (!vi) return 0;
  const InstrRec *r = Rec(vi);
  if (!r->viPath || r->docMods || !(r->state & kVIStateClosedKept) || (r->state & kVIStateKeepsHeaps)) return 0;
  // A heap with a window is in use (disposing it would leave the window
  // without its heap).
  if (HeapWindow(heap)) return 0;
  if (OHeapKind(heap) == kOHeapKindFPHP &&
      ((r->flags & kVIFlagLoadFP) || (r->state & kVIStateHeapsNeeded) || NameListed(vi)))
    return 0;
  CloseNeighbours &n = N();
  if (n.errorListFirstVI && n.errorListFirstVI() == vi) return 0;
  if (n.heapInComparison && n.heapInComparison(heap)) return 0;
  if (Rec(vi)->flags2 & kVI2VIRefMayNeedHeaps) return 0;
  if (n.heapHasUndoBackups && n.heapHasUndoBackups(heap)) return 0;
  return 1;
}

void UnloadHeapIfPurgeable(OHeap heap) {
  if (!HeapIsPurgeable(heap)) return;
  if (OHeapKind(heap) == kOHeapKindFPHP) {
    InstrHandle vi = kx::HeapVI(heap);
    if (OHeap bd = BD(vi)) UnloadHeapIfPurgeable(bd);
    // A diagram is loaded only with its panel: the panel stays with it.
    if (BD(vi)) return;
  }
  DisposeHeap(heap);
}

void VICloseDiagramOnly(InstrHandle vi) {
  OHeap bd = vi ? BD(vi) : nullptr;
  if (!bd) return;
  ExecEndHighlight(vi);
  if (Rec(vi)->ds)
    if (auto *probes = VIManagerHooks().closeProbes) probes(DSOf(Rec(vi)->ds));
  CloseHeapWindow(bd);
  // The history window's heap follows the panel.
  if (UHandle h = Rec(vi)->historyInfo)
    if (VITypeHasHistory(Rec(vi)->viType)) {
      int32 &heapWord = HistoryOf(h)->windowHeap;
      if (heapWord == reinterpret_cast<int32>(bd)) heapWord = reinterpret_cast<int32>(FP(vi));
    }
  UnloadHeapIfPurgeable(bd);
}

void CloseFPHeapWindow(InstrHandle vi) {
  OHeap fp = vi ? FP(vi) : nullptr;
  if (!fp) return;
  CloseHeapWindow(fp);
  UnloadHeapIfPurgeable(fp);
}

void UnloadWindowlessHeaps(InstrHandle vi) {
  if (!vi) return;
  if (OHeap bd = BD(vi))
    if (!HeapWindow(bd)) UnloadHeapIfPurgeable(bd);
  if (OHeap fp = FP(vi))
    if (!HeapWindow(fp)) UnloadHeapIfPurgeable(fp);
}
