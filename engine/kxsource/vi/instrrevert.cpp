// Reverting a VI: a fresh copy is loaded from the VI's file and put in the
// place of the loaded one. While the copy loads, the old VI's publics carry
// a name no file can have, so that the loader does not find the old copy;
// the callers' links then resolve to the new VI by name, and references,
// windows and the tools that name the VI are moved over before the old one
// is disposed. A load that does not give a VI of the same kind leaves the
// old VI in place under its own name.
#include <cstring>

#include "kxarchive.h"
#include "kxclose.h"
#include "kxdataspace.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "pathowner.h"
#include "wevent.h"
#include "wservices.h"

namespace {

OHeap FP(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }
OHeap BD(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->bdHeap); }

// 31 bytes of 0xFF: no file name and no VI name of the engine looks so.
void PlaceholderName(PStr out) {
  out[0] = 31;
  std::memset(out + 1, 0xFF, 31);
}

void ErrorText(int32 item, const char *fallback, PStr out) { LoadListText(kRevertList, item, fallback, out); }

void ReportError(MgErr err, ConstPStr text) {
  if (auto *dialog = CloseNeighbourHooks().errDialog) dialog(err, text);
  else LoadAlert(text);
}

}  // namespace

MgErr VIRevert(InstrHandle vi, Bool32 ask) {
  if (!vi || !Rec(vi)->viPath) return 1;
  CloseNeighbours &n = CloseNeighbourHooks();
  if (Rec(vi)->execState & 0xE) {
    WBeep();
    return 1;
  }
  uInt8 name[256];
  std::memcpy(name, Rec(vi)->name, size_t(Rec(vi)->name[0]) + 1);
  // 2: confirmation.
  if (ask) {
    uInt8 f[256], text[256], button[256];
    ErrorText(6, "Throw away the changes to \"%p\" and load it again from its file?", f);
    PPrintfp(text, f, name);
    ErrorText(7, "Revert", button);
    if (n.twoButtonAlert && !n.twoButtonAlert(text, button, nullptr)) return kSaveErrCancelled;
  }
  // 3: a VI of a library is looked up in it first.
  PathOwner path(FNotAPath(nullptr));
  if (!path || FPathCpy(path.get(), Rec(vi)->viPath) != mgNoErr) return 1;
  if (FExists(path.get()) != 1) {
    PathOwner library(FNotAPath(nullptr));
    uInt8 member[256] = {0};
    int32 type = 0;
    MgErr err = library ? FDirName(path.get(), library.get()) : MgErr(mFullErr);
    if (!err) err = FNamePtr(path.get(), member);
    if (!err) err = ArchiveGetMemberInfo(library.get(), member, &type);
    library.reset();
    if (err) {
      uInt8 f[256], text[256];
      ErrorText(4, "The VI library member %z cannot be read.", f);
      PPrintfp(text, f, path.get());
      ReportError(err, text);
      return err;
    }
  }
  // 4: the diagram and probes go; an open panel comes to the front.
  if (BD(vi)) CloseHeapWindow(BD(vi));
  if (Rec(vi)->ds)
    if (auto *probes = VIManagerHooks().closeProbes) probes(DSOf(Rec(vi)->ds));
  const bool panelOpen = FP(vi) && HeapWindow(FP(vi));
  if (panelOpen) WBringToFront(HeapWindow(FP(vi)));
  // 5: the old VI out of the loader's way.
  const int32 kind = Rec(vi)->viType;
  uInt8 placeholder[256];
  PlaceholderName(placeholder);
  LinkMoveVI(vi, placeholder);
  if (panelOpen) CloseHeapWindow(FP(vi));
  // 6: the fresh copy.
  const Bool32 wasTemplateMode = TemplateEditMode();
  if (VIHasTemplateMark(vi)) SetTemplateEditMode(1);
  InstrHandle fresh = nullptr;
  LoadVIWithSubVIs(name, path.get(), &fresh, 0);
  SetTemplateEditMode(wasTemplateMode);
  path.reset();
  MgErr result = 0;
  if (fresh && fresh != vi && Rec(fresh)->viType == kind) {
    // 7: everything that named the old VI now names the new one.
    if (panelOpen) OpenFrontPanel(fresh);
    if (n.hierMoveVI) n.hierMoveVI(vi, fresh);
    if (n.profileMoveVI) n.profileMoveVI(vi, fresh);
    const bool inControlEditor = kind == kVITypeControl && n.ctlEditHasVI && n.ctlEditHasVI(vi);
    if (n.ctlEditUnlink) n.ctlEditUnlink(vi);
    UHandle refs = Rec(vi)->viRefList;
    Rec(vi)->viRefList = nullptr;
    if (UHandle old = Rec(fresh)->viRefList) DSDisposeHandle(old);
    Rec(fresh)->viRefList = refs;
    if (n.retargetVIRefs) n.retargetVIRefs(vi, fresh);
    if (inControlEditor && n.ctlEditOpenVI) n.ctlEditOpenVI(fresh);
    DisposeVI(vi, 1);
    if (n.iconChanged) n.iconChanged(fresh);
    LinkRefreshVI(fresh);
    PurgeVIs(0);
  } else {
    // 8: what was loaded goes; the old VI takes its name back.
    if (fresh && fresh != vi) DisposeVI(fresh, 1);
    LinkMoveVI(vi, name);
    if (panelOpen) OpenFrontPanel(vi);
    uInt8 f[256], text[256];
    ErrorText(5, "\"%p\" could not be loaded again as the same kind of VI.", f);
    PPrintfp(text, f, name);
    ReportError(0, text);
    if (n.recordLastEdited) n.recordLastEdited(vi);
    result = 1;
  }
  // 9.
  if (n.propagateAllVIs) n.propagateAllVIs();
  return result;
}
