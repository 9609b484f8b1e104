// Disposal of VIs, data spaces and heaps: everything a VI owns is released
// in a fixed order. A data space is first made quiet (no execution context
// runs it, and it posts nothing more) before the events that name it are
// taken out of the queues, so no event is left behind for freed memory.
#include <cstring>

#include "kxclose.h"
#include "kxhistoryrec.h"
#include "kxcode.h"
#include "kxdata.h"
#include "kxvidatalog.h"
#include "kxexec.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxkernel.h"
#include "kxneighbours.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxuserevents.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxresetlist.h"
#include "kxrunctl.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "mgmemory.h"

namespace {


bool KindPublishesHeaps(int32 kind) { return kind == 2 || kind == 4 || kind == 6 || kind == 7 || kind == 8; }
bool KindListed(int32 kind) { return kind == 2 || kind == 4 || kind == 6 || kind == 7 || kind == 8 || kind == 9; }

int32 SendUnload(OHeap heap, int32 obj) {
  int32 cls = OHeapObjClass(heap, obj);
  if (!ObjSlotIsErrorMethod(cls, 13)) ObjSendUnload(heap, obj);
  return 0;
}

bool HasPublic(ConstPStr name, int32 code, int32 value) {
  int32 p = 0;
  return LinkerStarted() && LinkLookupPublic(name, code, &p) && LinkRecAt(p)->block == value;
}

// No execution context runs the data space any more and it posts nothing
// more: only then are its queued events filtered.
void Quiesce(DataSpace *ds) {
  ResetDSRemove(ds);
  if (ExecStarted()) ExecWaitDSIdle(ds);
  ds->disposedFlag = 1;
}

// The events that name a data space: the application's rules, and the
// engine's Done and reset events, which name it by its header's address or
// by its handle.
int32 NamesDataSpace(int32, WEvent *e, int32 dsh) {
  if (FilterDSHeaderEvents(0, e, dsh)) return 1;
  if (!e || (e->kind != weUserEvent && e->kind != weUserEventNeg)) return 0;
  const int32 content = int32(reinterpret_cast<intptr_t>(*reinterpret_cast<UHandle>(intptr_t(dsh))));
  const int32 sub = e->data[0];
  return (sub == 6 || sub == 8) && (e->data[1] == content || e->data[1] == dsh);
}

// Handles a VI keeps may come from either zone (a record read from a file
// and moved, or made by the engine).
int32 DisposableSize(UHandle h) {
  if (!h) return 0;
  if (DSIsValidHandle(h)) return DSGetHandleSize(h);
  if (AZIsValidHandle(h)) return AZGetHandleSize(h);
  return 0;
}
void DisposeAnyHandle(UHandle h) {
  if (!h) return;
  if (DSIsValidHandle(h)) DSDisposeHandle(h);
  else if (AZIsValidHandle(h)) AZDisposeHandle(h);
}

}  // namespace

void CloseHeapWindow(OHeap heap) {
  Wind w = HeapWindow(heap);
  if (!w) return;
  CloseNeighbours &n = CloseNeighbourHooks();
  InstrHandle vi = kx::HeapVI(heap);
  const int32 kind = vi ? Rec(vi)->viType : -1;
  if ((kind == kVITypeNormal || kind == kVITypeControl || kind == kVITypeDocument) &&
      VIManagerHooks().acceptDroppedFiles)
    VIManagerHooks().acceptDroppedFiles(w, 0);
  if (n.clearSelection) n.clearSelection(heap);
  kx::HeapKillKbdFocus(heap);
  WDestroy(w);
  kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootWindowWord) = 0;
  if (OHeapKind(heap) != kOHeapKindFPHP) return;
  ExecSetPanelShown(heap, 0);
  if (!vi) return;
  if (n.destroyPanelRegion) n.destroyPanelRegion(vi);
  if (VITypeHasHistory(kind) && n.closeHistoryWindow) n.closeHistoryWindow(vi);
  if ((Rec(vi)->state & kVIStateHierNode) && n.hierUpdate) n.hierUpdate(vi);
}

void DisposeHeap(OHeap heap) {
  if (!heap) return;
  CloseNeighbours &n = CloseNeighbourHooks();
  IterOHeapObjs(heap, SendUnload);
  if (n.removeHeapCallbacks) n.removeHeapCallbacks(heap);
  InstrHandle vi = kx::HeapVI(heap);
  const bool panel = OHeapKind(heap) == kOHeapKindFPHP;
  if (vi) {
    // The holder VIs publish their heaps too (NewVICore makes publics for
    // kind 3): a public that names this heap goes with it, whatever the kind,
    // so that no record is left pointing at a freed heap.
    if (KindPublishesHeaps(Rec(vi)->viType)) reinterpret_cast<OHeapHdr *>(*heap)->flags |= kHeapFlagDisposing;
    uInt8 name[256];
    std::memcpy(name, Rec(vi)->name, 256);
    int32 code = panel ? kLinkCodeFPHP : kLinkCodeBDHP;
    if (HasPublic(name, code, reinterpret_cast<int32>(heap))) LinkRemovePublic(name, code);
  }
  if (HeapWindow(heap)) {
    DBAssert(__FILE__, __LINE__, "DisposeHeap: the heap still has a window");
    CloseHeapWindow(heap);
  }
  if (n.forgetHeap) n.forgetHeap(heap);
  int32 root = OHeapRoot(heap);
  if (vi) {
    if (panel) {
      Rec(vi)->fpHeap = nullptr;
    } else {
      Rec(vi)->bdHeap = nullptr;
      OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
      if (fp && OHeapRoot(fp)) kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootLinkedHeapWord) = 0;
      else if (Rec(vi)->viType != kVITypeDialog && fp) DBAssert(__FILE__, __LINE__, "DisposeHeap: no panel root");
    }
  }
  if (root) {
    UHandle focus = reinterpret_cast<UHandle>(kx::OHeapWord(heap, root + 4 * kRootPathWord));
    if (focus) AZDisposeHandle(focus);
    kx::OHeapWord(heap, root + 4 * kRootPathWord) = 0;
  }
  if (n.stopHeapBlink) n.stopHeapBlink(heap);
  DisposeOHeap(heap);
}

void DisposeDataSpace(UHandle dsh, Bool32 unpublish) {
  DataSpace *ds = DSOf(dsh);
  if (!ds) return;
  Quiesce(ds);
  WFilterEvents(0, NamesDataSpace, reinterpret_cast<int32>(dsh));
  ds = DSOf(dsh);
  if (!ds->dsTMap) DBAssert(__FILE__, __LINE__, "DisposeDataSpace: a data space without a type");
  if (ds->procs[viCodeDisposeProc]) {
    // The quiet data space's Dispose procedure does its work once, guarded
    // by the disposed mark: Quiesce set the mark only so that nothing runs
    // or posts meanwhile, so it is cleared for the procedure, which sets
    // it again. Left set, the procedure skipped everything and the
    // controls' transfer locks and the diagram's handles were never freed.
    ds->disposedFlag = 0;
    ExecDisposeDS(ds);
    DSOf(dsh)->disposedFlag = 1;
  }
  ds = DSOf(dsh);
  InstrHandle vi = ds->vi;
  UHandle main = vi ? Rec(vi)->ds : nullptr;
  if (vi && main && main != dsh) {
    // A clone leaves the VI's chain; the panel goes back to the main one.
    for (UHandle d = main; d; d = DSOf(d)->nextDS)
      if (DSOf(d)->nextDS == dsh) {
        DSOf(d)->nextDS = DSOf(dsh)->nextDS;
        break;
      }
    if (OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap))
      if (ExecPanelDS(fp) == DSOf(dsh)) ExecSwitchPanelDS(fp, DSOf(dsh), DSOf(main));
  }
  if (unpublish && vi) {
    uInt8 name[256];
    std::memcpy(name, Rec(vi)->name, 256);
    if (HasPublic(name, kLinkCodeVIDS, reinterpret_cast<int32>(dsh))) LinkRemovePublic(name, kLinkCodeVIDS);
  }
  ds = DSOf(dsh);
  if (auto *probes = VIManagerHooks().closeProbes) probes(ds);
  ds = DSOf(dsh);
  if (ds->dsTMap && *ds->dsTMap && ds->dsSize > kDataSpaceHeaderSize) {
    // The header is the engine's; the handles inside the VI's data go.
    ConstTDPtr td = reinterpret_cast<ConstTDPtr>(*ds->dsTMap);
    DeflateData(td, *dsh, *dsh + DSGetHandleSize(dsh));
  }
  ds = DSOf(dsh);
  // No panel heap may name the data space once it is gone.
  ExecAttachFPHeap(ds, nullptr, 0);
  DisposeVIEntryRec(&ds->entry);
  if (ds->ssQ) {
    DisposeExeQueue(ds->ssQ);
    ds->ssQ = nullptr;
  }
  if (vi && main == dsh) {
    DisposeUpdateQueue(static_cast<UpdateQueue *>(ds->updateTable));
    ds->updateTable = nullptr;
    if (ds->nextDS) DBAssert(__FILE__, __LINE__, "DisposeDataSpace: the main data space still has clones");
    Rec(vi)->ds = nullptr;
  }
  if (auto *profile = CloseNeighbourHooks().profileDisposeDS) profile(dsh);
  if (auto *backups = CloseNeighbourHooks().disposeBackupHeap) backups(dsh);
  DSDisposeHandle(dsh);
}

void DisposeVI(InstrHandle vi, Bool32 unpublish) {
  if (!vi) return;
  CloseNeighbours &n = CloseNeighbourHooks();
  // Every data space of the VI is quiet before the VI's events are filtered.
  for (UHandle d = Rec(vi)->ds; d; d = DSOf(d)->nextDS) Quiesce(DSOf(d));
  WFilterEvents(0, FilterInstrHandleEvents, reinterpret_cast<int32>(vi));
  const int32 kind = Rec(vi)->viType;
  if ((kind == kVITypeNormal || kind == kVITypeInDiagram || kind == kVITypeHierarchy || kind == kVITypeControl ||
       kind == kVITypeDocument) &&
      n.findForgetVI)
    n.findForgetVI(vi);
  if (n.compareForgetVI) n.compareForgetVI(vi);
  if (n.undoPurgeVI) n.undoPurgeVI(vi);
  if (Rec(vi)->bdHeap) DisposeHeap(reinterpret_cast<OHeap>(Rec(vi)->bdHeap));
  if (Rec(vi)->fpHeap) DisposeHeap(reinterpret_cast<OHeap>(Rec(vi)->fpHeap));
  // A probe works on another VI's data space: that data space's mutex is
  // held while the probe's own data space goes and the probe is unlinked.
  const bool probe = kind == kVITypeProbe;
  if (probe && n.probeDSLock) n.probeDSLock(vi, 1);
  if (Rec(vi)->ds) DisposeDataSpace(Rec(vi)->ds, unpublish);
  Rec(vi)->ds = nullptr;
  if (probe) {
    if (n.probeUnlinkVI) n.probeUnlinkVI(vi);
    if (n.probeDSLock) n.probeDSLock(vi, 0);
  }
  if (KindListed(kind)) {
    RemoveVIFromList(vi);
    if (auto *hier = VIManagerHooks().hierRemoveVI) hier(vi);
  }
  if (TMIsVIRegistered(vi)) TMDisposeVI(vi);
  if (n.errListDropVI) n.errListDropVI(vi);
  if (Rec(vi)->icon) IRelease(Rec(vi)->icon);
  Rec(vi)->icon = 0;
  if (n.helpClearSubject) n.helpClearSubject(vi);
  InstrRec *r = Rec(vi);
  if (r->desc) DSDisposeHandle(r->desc);
  Rec(vi)->desc = nullptr;
  if (UHandle hist = Rec(vi)->historyInfo) {
    // The history record's dialog goes first, then its text and index.
    if (n.unloadHistoryDialog) n.unloadHistoryDialog(vi);
    hist = Rec(vi)->historyInfo;
    if (DisposableSize(hist) >= kHistoryRecSize)
      for (int32 HistoryRec::*word : {&HistoryRec::textBuffer, &HistoryRec::binary}) {
        int32 &w = HistoryOf(hist)->*word;
        DisposeAnyHandle(reinterpret_cast<UHandle>(w));
        w = 0;
      }
    DisposeAnyHandle(hist);
    Rec(vi)->historyInfo = nullptr;
  }
  r = Rec(vi);
  if (r->connTM) DSDisposeHandle(r->connTM);
  r = Rec(vi);
  r->connTM = nullptr;
  if (r->cs && kind != kVITypeProxyCaller && kind != kVITypeProxy) DisposeCodeSegment(r->cs);
  r = Rec(vi);
  r->cs = nullptr;
  if (r->dsTM && kind != kVITypeProxyCaller) DSDisposeHandle(r->dsTM);
  r = Rec(vi);
  r->dsTM = nullptr;
  if (r->prDflts) DSDisposeHandle(r->prDflts);
  r = Rec(vi);
  r->prDflts = nullptr;
  if (unpublish) {
    r->flags2 |= kVI2DisposingVI;
    uInt8 name[256];
    std::memcpy(name, r->name, 256);
    int32 code = LinkVIClassCode(vi);
    if (HasPublic(name, code, reinterpret_cast<int32>(vi))) LinkRemovePublic(name, code);
  }
  r = Rec(vi);
  if (r->dataLog) {
    // The datalog record's path and its record type, buffer and map.
    auto *dl = reinterpret_cast<DataLogRec *>(*r->dataLog);
    if (dl->logPath) FDisposePath(dl->logPath);
    for (UHandle h : {dl->fptd, dl->fpData, dl->conPaneMap})
      if (h) AZDisposeHandle(h);
    dl = reinterpret_cast<DataLogRec *>(*Rec(vi)->dataLog);
    std::memset(dl, 0, sizeof *dl);
  }
  r = Rec(vi);
  if (UHandle refs = r->viRefList) {
    if (DisposableSize(refs) > 0) {
      DBPrintf("DisposeVIRefList: \"%p\" non-empty viRefList??", Rec(vi)->name);
      if (n.releaseVIRefList) n.releaseVIRefList(vi);
    }
  }
  r = Rec(vi);
  if (r->rtMenuBar && n.releaseRTMenuBar) n.releaseRTMenuBar(vi);
  r = Rec(vi);
  for (UHandle h : {r->connCaptTM, r->checkout})
    if (h) DSDisposeHandle(h);
  r = Rec(vi);
  r->connCaptTM = r->checkout = nullptr;
  // The password lock keeps its record in the AZ zone.
  if (r->passwordRec) AZDisposeHandle(r->passwordRec);
  r = Rec(vi);
  r->passwordRec = nullptr;
  for (UHandle h : {r->callers, r->callees, r->retrievers, r->retrieve, r->dataLog, r->helpTag,
                    r->viRefList, r->title})
    DisposeAnyHandle(h);
  r = Rec(vi);
  for (Path p : {r->viPath, r->helpPath, r->rtMenuPath})
    if (p) FDisposePath(p);
  AZDisposeHandle(vi);
  // Memory came free: the zone may compact at its next chance.
  AZScheduleCompact();
}
