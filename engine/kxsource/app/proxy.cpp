// Proxy callers (see kxproxy.h).
#include "kxproxy.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "execneighbours.h"
#include "kxclasses.h"
#include "kxclose.h"
#include "kxdata.h"
#include "kxexec.h"
#include "kxkernel.h"
#include "kxinstr.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxrunprocs.h"
#include "kxvirecord.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace {

// Pascal string: the first byte is the length, 0x0B = 11 for the eleven letters. PxCallerNew
// appends the text to the target's name, so the length must change with it.
const uInt8 kProxyCallerClass[] = "\x0B" "ProxyCaller";

// A call in progress: the proxy caller's data space and its target.
struct Running {
  // Also the key by which ResetCall and PxCallerDispose find the entry.
  UHandle pxDS;
  InstrHandle target;
  bool reset;
  bool lifted;  // the target's reserved state was opened for the call
};
// Holds at most one entry per target, since PxCallerStart refuses a target that is already listed.
// An entry goes when the target turns idle, when its data space is disposed of, or when the run
// command fails.
std::vector<Running> gRunning;

// Yields 0 for a missing connector, one under 6 bytes or one that is not a cluster, so loops over
// terminals then do nothing.
int32 ConnCount(InstrHandle vi) {
  UHandle conn = Rec(vi)->connTM;
  if (!conn || DSGetHandleSize(conn) < 6) return 0;
  const ConstTDPtr td = reinterpret_cast<ConstTDPtr>(*conn);
  return TDCode(td) == kTDCluster ? TDCount(td) : 0;
}

// The order of the tests matters: the handle's size is checked before header fields are read, and
// the VI must be in the list before its record is opened.
bool IsProxyDS(UHandle dsh) {
  return dsh && *dsh && DSGetHandleSize(dsh) >= kDataSpaceHeaderSize && DSOf(dsh)->verifier == kDataSpaceTag &&
         DSOf(dsh)->vi && IsVIInList(DSOf(dsh)->vi) && Rec(DSOf(dsh)->vi)->viType == kVITypeProxyCaller;
}

// Goes through the target's data space handle, not a stored VI. An emptied handle gives null,
// which PxCallerStart turns into an error.
InstrHandle TargetOf(UHandle pxDS) {
  UHandle t = DSOf(pxDS)->proxyTarget;
  return t && *t ? DSOf(t)->vi : nullptr;
}

// A data space of the proxy caller: the engine's header, the parameter
// table beside it, the target's data space as the code's owner.
UHandle NewProxyDS(InstrHandle px, InstrHandle target) {
  UHandle dsh = DSNewHClr(kDataSpaceHeaderSize);
  if (!dsh) return nullptr;
  const int32 terms = ConnCount(target);
  // The table is one header plus a fixed-size slot per connector terminal, all zero, so every
  // parameter starts as not set. It is sized once; a target that later gains terminals would need
  // a new data space.
  UPtr table = DSNewPClr(kPxParamHeaderSize + kPxParamBytesPerTerm * terms);
  if (!table) {
    DSDisposeHandle(dsh);
    return nullptr;
  }
  std::memcpy(table + kPxParamTagAt, &kPTABTag, 4);
  DataSpace *ds = DSOf(dsh);
  ds->vi = px;
  ds->dsHandle = dsh;
  ds->dsTMap = Rec(target)->dsTM;  // the target's type map, shared
  ds->dsSize = kDataSpaceHeaderSize;
  ds->verifier = kDataSpaceTag;
  ds->pxPTabPtr = table;
  // This link is the identity of the proxy: TargetOf reads the target through it, and PxCallerNew
  // compares it before reusing a proxy caller found by name.
  ds->proxyTarget = Rec(target)->ds;
  VINormalInitCProcsHelper(ds, 0);
  return dsh;
}

// A proxy data space never holds data of its own or runs code itself (its
// calls run the target): it goes with its parameter table, after leaving
// the proxy caller's chain.
void DisposeProxyDS(InstrHandle px, UHandle dsh) {
  // Finds the predecessor and links past dsh. The head of the chain has no predecessor and would
  // stay in Rec(px)->ds, so PxCallerDispose frees the head itself and passes clones here.
  for (UHandle d = Rec(px)->ds; d; d = DSOf(d)->nextDS)
    if (DSOf(d)->nextDS == dsh) {
      DSOf(d)->nextDS = DSOf(dsh)->nextDS;
      break;
    }
  if (UPtr table = DSOf(dsh)->pxPTabPtr) DSDisposePtr(table);
  DSDisposeHandle(dsh);
}

// The op-4 record of the reference whose proxy data space this is.
AsyncRef *AsyncOf(UHandle pxDS) {
  // Matches by data space: the list is searched for a call operation whose reference still
  // resolves and owns pxDS. Null means that no operation belongs to it, which callers treat as not
  // busy.
  AppRefProcs *apro = GetThisApp();
  for (AsyncRef *a = apro ? apro->asyncList : nullptr; a; a = a->next) {
    if (a->op != kAsyncNonNativeCallVIOp) continue;
    VIRefObj *ref = ResolveVIRef(a->viRef);
    if (ref && ref->pxDS == pxDS) return a;
  }
  return nullptr;
}

// The place of connector element n's value in the target's data space
// (through its panel's controller for that element); null when none fits.
UPtr TargetData(InstrHandle vi, int32 n, ConstTDPtr elem) {
  OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  UHandle dsh = Rec(vi)->ds;
  if (!fp || !dsh || !elem) return nullptr;
  const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  if (!top || !kx::ObjBodyFits(fp, top, kClusterDdoList + 4)) return nullptr;
  const int32 list = kx::OHeapWord(fp, top + kClusterDdoList);
  const int32 count = list && ObjListIsValid(fp, list) ? ObjListCount(fp, list) : 0;
  for (int32 i = 0; i < count; ++i) {
    int32 entry = ObjListEntry(fp, list, i);
    // A list entry may be a part instead of the controller; its part header then names the owner,
    // which is checked for class and size below.
    if (entry && OHeapObjClass(fp, entry) != kClassFPDataController) entry = kx::PartHdr(fp, entry)->owner;
    if (!entry || OHeapObjClass(fp, entry) != kClassFPDataController ||
        !kx::ObjBodyFits(fp, entry, int32(sizeof(FrontPanelDataControllerRec))))
      continue;
    const auto *dco = kx::ObjRec<FrontPanelDataControllerRec>(fp, entry);
    if (dco->conNum != n) continue;
    const int32 size = DataSize(elem);
    // Written as a subtraction so that offset plus size cannot overflow. In a 100-byte data space
    // an 8-byte value may start at 92 at the latest. Offsets inside the header are refused because
    // a copy there would overwrite the engine's own fields.
    if (dco->dsOffset < kDataSpaceHeaderSize || size < 0 || dco->dsOffset > DSGetHandleSize(dsh) - size)
      return nullptr;
    // A raw pointer into the handle's block: use it before anything can resize or move the data
    // space.
    return *dsh + dco->dsOffset;
  }
  return nullptr;
}

// Copies the set parameters between the table and the target: inputs in
// (direction 0), outputs out (1).
MgErr CopyParams(UHandle pxDS, InstrHandle target, int32 direction) {
  UHandle conn = Rec(target)->connTM;
  UPtr table = DSOf(pxDS)->pxPTabPtr;
  if (!conn || !table) return mgNoErr;
  const ConstTDPtr td = reinterpret_cast<ConstTDPtr>(*conn);
  const int32 n = ConnCount(target);
  for (int32 i = 0; i < n; ++i) {
    // A slot starts with a 4-byte data pointer, followed by 4 bytes of flags. Both are read with
    // 4-byte copies, so the layout relies on 32-bit pointers.
    UPtr entry = table + kPxParamHeaderSize + kPxParamBytesPerTerm * i;
    UPtr data = nullptr;
    int32 flags = 0;
    std::memcpy(&data, entry, 4);
    std::memcpy(&flags, entry + 4, 4);
    // A parameter the caller left unset is skipped, so the target keeps the value already in its
    // data space.
    if (!data || !(flags & kPxParamSet)) continue;
    const ConstTDPtr elem = TDElem(td, i);
    // Bit 0x100 of the element's flag word marks an output. With direction 0 an output gives true
    // against false and is skipped; with direction 1 the inputs are skipped instead.
    const bool output = elem && (kx::TDGet16(elem + 2) & 0x100);
    if (output != (direction == 1)) continue;
    UPtr place = TargetData(target, i, elem);
    // One set parameter without a matching place fails the whole copy. Values copied before it
    // stay in place, as nothing is rolled back.
    if (!place) return 1;
    if (MgErr err = direction == 0 ? CopyData(elem, data, place) : CopyData(elem, place, data)) return err;
  }
  return mgNoErr;
}

// The proxy caller is idle again once none of its data spaces calls.
void IdleWhenNoneBusy(InstrHandle px) {
  for (UHandle d = Rec(px)->ds; d; d = DSOf(d)->nextDS)
    if (AsyncRef *a = AsyncOf(d); a && a->busy) return;
  // Bits 0xC of the old state survive; the rest is replaced by idle. PxCallerStart keeps the same
  // bits when it marks the proxy active.
  Rec(px)->execState = (Rec(px)->execState & 0xC) | viIdle;
}

// Resets the target's data space and leaves the entry in the list, because
// PxCallerTargetStateChanged still needs it to report the end of the call. Without an entry
// nothing happens.
void ResetCall(UHandle pxDS) {
  for (Running &r : gRunning)
    if (r.pxDS == pxDS) {
      if (UHandle t = Rec(r.target)->ds) ExecResetVI(DSOf(t));
      return;
    }
}

// The execution hooks pass a data space pointer while the procedures below take the handle;
// dsHandle, set in NewProxyDS, leads back from one to the other.
void OnDone(DataSpace *ds, Bool32 reset) { PxCallerDone(ds->dsHandle, reset); }
void OnAbort(DataSpace *ds) { PxCallerAbort(ds->dsHandle); }
void OnError(DataSpace *ds, int32 error, const char *text) { PxCallerErrorStop(ds->dsHandle, error, text); }

}  // namespace

UPtr PxParamTable(UHandle pxDS) { return IsProxyDS(pxDS) ? DSOf(pxDS)->pxPTabPtr : nullptr; }

// Finds or makes the proxy caller named after the target, then gives this caller a data space of
// its own. The chain's first data space stands for the proxy as a whole and is not handed out. On
// failure both results stay null.
MgErr PxCallerNew(InstrHandle target, InstrHandle *pxVI, UHandle *pxDS) {
  *pxVI = nullptr;
  *pxDS = nullptr;
  if (!target || !Rec(target)->ds) return 1;
  const uInt32 st = Rec(target)->execState & kVIStateMask;
  if (st == viBad || (st == viIdle && (Rec(target)->state & 0x2000u))) {
    DBPrintf("PxCallerNew: subVI (\"%p\") needs to be recompiled!!", Rec(target)->name);
    return 1;
  }
  uInt8 name[256];
  const int32 n = Rec(target)->name[0];
  // The name is the target's, a dot and the class text. "Add.vi" has 6 bytes, so the length is 6 +
  // 1 + 11 = 18, with the dot at index 7 and the class from index 8. A target name may have at
  // most 243 bytes, since 243 + 12 = 255 fills the Pascal string.
  if (n + 1 + kProxyCallerClass[0] > 255) return 1;
  name[0] = uInt8(n + 1 + kProxyCallerClass[0]);
  std::memcpy(name + 1, Rec(target)->name + 1, size_t(n));
  name[n + 1] = '.';
  std::memcpy(name + n + 2, kProxyCallerClass + 1, kProxyCallerClass[0]);
  InstrHandle px = FindVIInList(name);
  bool made = false;
  // The name alone proves nothing: a VI of another type, or a proxy made for a different target
  // data space, must not be reused.
  if (px && (Rec(px)->viType != kVITypeProxyCaller || !Rec(px)->ds || DSOf(Rec(px)->ds)->proxyTarget != Rec(target)->ds))
    return 1;
  if (!px) {
    px = NewVICore(name, kVITypeProxyCaller);
    if (!px) return 1;
    // Remembered so that a failed clone below removes the proxy caller when this call created it,
    // but leaves one that other callers share.
    made = true;
    UHandle first = NewProxyDS(px, target);
    if (!first) {
      DisposeVI(px, 1);
      return mFullErr;
    }
    Rec(px)->ds = first;
    Rec(px)->execState = viIdle;
  }
  // One clone per caller.
  UHandle clone = NewProxyDS(px, target);
  if (!clone) {
    if (made) PxCallerDispose(px, nullptr);
    return mFullErr;
  }
  // Inserted right behind the head, so that Rec(px)->ds keeps naming the data space that stands
  // for the whole proxy.
  DSOf(clone)->nextDS = DSOf(Rec(px)->ds)->nextDS;
  DSOf(Rec(px)->ds)->nextDS = clone;
  *pxVI = px;
  *pxDS = clone;
  return mgNoErr;
}

// Releases one caller's data space, and the proxy caller too once no clone is left. With a null
// pxDS just the second step is done, which PxCallerNew uses to undo a half-made proxy.
void PxCallerDispose(InstrHandle px, UHandle pxDS) {
  if (!px || !IsVIInList(px)) return;
  if (pxDS) {
    if (AsyncOf(pxDS) && AsyncOf(pxDS)->busy)
      DBAssert(__FILE__, __LINE__, "PxCallerDispose: the data space still holds a call");
    // Without this, the target turning idle later would report to a data space that has been
    // freed.
    for (size_t i = 0; i < gRunning.size(); ++i)
      if (gRunning[i].pxDS == pxDS) gRunning.erase(gRunning.begin() + std::ptrdiff_t(i));
    if (pxDS != Rec(px)->ds) DisposeProxyDS(px, pxDS);
  }
  UHandle first = Rec(px)->ds;
  if (first && DSOf(first)->nextDS) return;
  // The last caller has gone: so does the proxy caller.
  if (first) {
    // Detached from the record before it is freed, so DisposeVI does not meet a dangling handle.
    Rec(px)->ds = nullptr;
    if (UPtr table = DSOf(first)->pxPTabPtr) DSDisposePtr(table);
    DSDisposeHandle(first);
  }
  DisposeVI(px, 1);
}

// Copies the inputs in and starts the target. The end of the call arrives later through
// PxCallerTargetStateChanged, so success here means started, not finished.
MgErr PxCallerStart(UHandle pxDS) {
  if (!IsProxyDS(pxDS)) return 1;
  InstrHandle target = TargetOf(pxDS);
  if (!target || !IsVIInList(target)) return 1;
  // Inputs and outputs live in the target's one data space, so a second call, even from another
  // clone, is refused. The test must precede the copy, or it would overwrite the running call's
  // inputs.
  for (const Running &r : gRunning)
    if (r.target == target) return kSrvBadState;
  if (MgErr err = CopyParams(pxDS, target, 0)) return err;
  // The reservation keeps a VI that is not reentrant reserved as a subVI
  // (not idle); the call runs it in its own data space, idle and reserved,
  // and leaves it reserved again.
  const bool lift = (Rec(target)->execState & kVIStateMask) == viReserved;
  if (lift) Rec(target)->execState = (Rec(target)->execState & ~uInt32(kVIStateMask)) | viIdleReserved;
  // Listed before the run command, so a state change or reset reported while the command runs
  // already finds its call.
  gRunning.push_back({pxDS, target, false, lift});
  if (MgErr err = DoRunCommand(target, 0)) {
    gRunning.pop_back();
    if (lift) Rec(target)->execState = (Rec(target)->execState & ~uInt32(kVIStateMask)) | viReserved;
    return err;
  }
  InstrHandle px = DSOf(pxDS)->vi;
  Rec(px)->execState = (Rec(px)->execState & 0xC) | viActive;
  return mgNoErr;
}

// Reports the end of a call to its operation if that is still busy, then lets the proxy caller go
// idle when no other data space is calling.
void PxCallerDone(UHandle pxDS, Bool32 reset) {
  if (!IsProxyDS(pxDS)) return;
  InstrHandle px = DSOf(pxDS)->vi;
  if (AsyncRef *a = AsyncOf(pxDS); a && a->busy)
    VIRefNotifyCallDone(a, reset ? kVIRefDoneReset : kVIRefDoneSuccessful);
  IdleWhenNoneBusy(px);
}

void PxCallerErrorStop(UHandle pxDS, MgErr error, const char *text) {
  if (!IsProxyDS(pxDS)) return;
  AsyncRef *a = AsyncOf(pxDS);
  if (!a || !a->busy) return;
  // The operation stays busy: the completion kills it (the final stage
  // follows the reset) or reports it on.
  a->error = error;
  a->stage = kVIRefDoneErrorStop;
  // The length must fit the string's first byte, so a text of 300 characters is cut to 255; a null
  // text gives an empty string.
  const size_t n = text ? std::min<size_t>(std::strlen(text), 255) : 0;
  a->errorText[0] = uInt8(n);
  if (n) std::memcpy(a->errorText + 1, text, n);
  a->paramTable = DSOf(pxDS)->pxPTabPtr;
  if (a->completion) a->completion(a);
}

// Aborting a clone resets that clone's call; aborting the head resets the call of every clone
// whose operation is running.
void PxCallerAbort(UHandle pxDS) {
  if (!IsProxyDS(pxDS)) return;
  InstrHandle px = DSOf(pxDS)->vi;
  if (pxDS != Rec(px)->ds) {
    ResetCall(pxDS);
    return;
  }
  // The first data space stands for all of them: every clone calling is
  // reset.
  std::vector<UHandle> calling;
  // Collected first, so the walk along the chain does not depend on what a reset does to it.
  // ResetCall merely compares these handles with the list, so one whose call has ended meanwhile
  // is ignored.
  for (UHandle d = DSOf(Rec(px)->ds)->nextDS; d; d = DSOf(d)->nextDS)
    if (AsyncRef *a = AsyncOf(d); a && a->busy && a->stage == kVIRefRunning) calling.push_back(d);
  for (UHandle d : calling) ResetCall(d);
}

// Must arrive before the target is reported idle: the mark decides there whether outputs are
// copied and which result the caller gets.
void PxCallerTargetReset(InstrHandle vi) {
  for (Running &r : gRunning)
    if (r.target == vi) r.reset = true;
}

void PxCallerTargetStateChanged(InstrHandle vi) {
  if (!vi || !IsVIInList(vi) || !(VIExecState(vi) & viIdle)) return;
  for (size_t i = 0; i < gRunning.size(); ++i) {
    if (gRunning[i].target != vi) continue;
    // A copy, because the erase destroys the entry. Removing it before PxCallerDone lets a
    // completion start the same target again without being refused as already running.
    const Running r = gRunning[i];
    gRunning.erase(gRunning.begin() + std::ptrdiff_t(i));
    if (r.lifted && (Rec(vi)->execState & kVIStateMask) == viIdleReserved)
      Rec(vi)->execState = (Rec(vi)->execState & ~uInt32(kVIStateMask)) | viReserved;
    // Outputs are copied before the caller is told, so they are in its table when the completion
    // runs. After a reset the table keeps its old values.
    if (!r.reset) CopyParams(r.pxDS, vi, 1);
    PxCallerDone(r.pxDS, r.reset ? 1 : 0);
    return;
  }
}

void InstallProxyWiring() {
  VIServerNeighbours &h = VIServerHooks();
  h.pxCallerNew = PxCallerNew;
  h.pxCallerDispose = PxCallerDispose;
  h.pxCallerStart = PxCallerStart;
  // A proxy data space runs no code itself, so its reset goes to the target through PxCallerAbort;
  // other data spaces are reset directly.
  h.resetDS = [](UHandle ds) {
    if (IsProxyDS(ds))
      PxCallerAbort(ds);
    else if (ds && *ds)
      ExecResetVI(DSOf(ds));
  };
  ExecNeighbours &e = ExecNeighboursOf();
  e.pxCallerDone = OnDone;
  e.pxCallerAbort = OnAbort;
  e.pxCallerError = OnError;
}

// ---- Proxy callees ----

namespace {

// Made by the first PxCalleeInstall and shared by the proxy callees, so disposing of one VI must
// not free it.
UHandle gCalleeCode = nullptr;

constexpr uInt32 kQElementTagValue = 0x514C454D;  // 'QELM'
// The engine's empty connector type: a cluster without elements.
const uInt8 kEmptyConn[] = {6, 0, kTDCluster, 0, 0, 0};
const uInt8 kPlaceholderSource[] = "\x1A" "remote call was not started";

void Log(const std::string &line) {
  if (auto *log = VIServerHooks().tsLog) log(line.c_str());
}

// The new handle is filled before the old one goes, so running out of memory leaves the old
// connector in place. The VI record owns the copy; td stays the caller's.
MgErr SetConn(InstrHandle vi, ConstTDPtr td, int32 size) {
  UHandle h = DSNewHandle(size);
  if (!h) return mFullErr;
  std::memcpy(*h, td, size_t(size));
  if (Rec(vi)->connTM) DSDisposeHandle(Rec(vi)->connTM);
  Rec(vi)->connTM = h;
  return mgNoErr;
}

// A data space of the proxy callee: the engine's header, its procedures
// from the table below, its entry record and queue elements ready.
UHandle NewCalleeDS(InstrHandle vi) {
  UHandle dsh = DSNewHClr(kDataSpaceHeaderSize);
  if (!dsh) return nullptr;
  DataSpace *ds = DSOf(dsh);
  ds->vi = vi;
  ds->dsHandle = dsh;
  ds->dsTMap = Rec(vi)->dsTM;
  ds->dsSize = kDataSpaceHeaderSize;
  ds->verifier = kDataSpaceTag;
  // Must come before PxCalleeInitDS, which fills in the queue element inside this entry record.
  if (InitVIEntryRec(&ds->entry, 0, 0) != mgNoErr) {
    DSDisposeHandle(dsh);
    return nullptr;
  }
  PxCalleeProcs(DSOf(dsh));
  PxCalleeInitDS(DSOf(dsh));
  return dsh;
}

void DisposeCalleeDS(UHandle dsh) {
  // The entry record lies inside the data space, so it is taken down while that memory still
  // exists.
  DisposeVIEntryRec(&DSOf(dsh)->entry);
  DSDisposeHandle(dsh);
}

KX_CODE_ENTRY void NothingProc(DataSpace *) {}

}  // namespace

ProxyNeighbours &ProxyHooks() {
  static ProxyNeighbours hooks;
  return hooks;
}

UHandle PxCalleeCodeRecord() { return gCalleeCode; }

extern "C" DataSpace *PxCalleeProcs(DataSpace *ds) {
  if (!ds) return ds;
  // The engine's standard go, retry, resume, loading, saving, data and run
  // procedures, then the proxy callee's own.
  VINormalInitCProcsHelper(ds, 0);
  // The helper has just filled the table, so these assignments must follow it or they would be
  // overwritten. The two slots for setting up code pointers name this same function, so a rebuild
  // through them gives the same table.
  CodeAddr *p = ds->procs;
  p[viCodeResetProc] = reinterpret_cast<CodeAddr>(&PxCalleeResetProc);
  p[viCodeDisposeProc] = reinterpret_cast<CodeAddr>(&NothingProc);
  p[viCodeReInitProc] = reinterpret_cast<CodeAddr>(&NothingProc);
  p[viCodeInitProc] = reinterpret_cast<CodeAddr>(&PxCalleeInitDS);
  p[viCodeErrorStopProc] = reinterpret_cast<CodeAddr>(&PxErrorStop);
  p[viCodeInitCodePtrsProc] = reinterpret_cast<CodeAddr>(&PxCalleeProcs);
  p[viCodePrxyCallerInitCPProc] = reinterpret_cast<CodeAddr>(&PxCalleeProcs);
  p[viCodeCRoutine] = reinterpret_cast<CodeAddr>(&PxCalleeRunProc);
  return ds;
}

// Ties both queue elements to this data space and sets the entry state to 0, which PxCalleeRunProc
// takes as a call that has yet to enter.
extern "C" intptr_t PxCalleeInitDS(DataSpace *ds) {
  for (QElement *qe : {&ds->goElement, &ds->entry.topElement}) {
    qe->verifier = kQElementTagValue;
    qe->dsPtr = ds;
  }
  ds->runningFlag = 0;
  ds->suspendFlag = 0;
  ds->entry.topElement.entryState = 0;
  return 0;
}

MgErr PxCalleeInstall(InstrHandle vi) {
  if (!vi || Rec(vi)->viType != kVITypeProxy) return 1;
  if (!gCalleeCode) {
    gCalleeCode = AZNewHClr(kPxCodeRecordSize);
    if (!gCalleeCode) return mgNoErr;
    // Stores the distance from the record to PxCalleeProcs, not an address: a record at 0x1000 and
    // a function at 0x5000 give 0x4000. It holds just as long as the record stays where it is.
    const int32 builder = int32(reinterpret_cast<intptr_t>(&PxCalleeProcs) - reinterpret_cast<intptr_t>(*gCalleeCode));
    std::memcpy(*gCalleeCode, &builder, 4);
    std::memcpy(*gCalleeCode + 4, "i386", 4);
    std::memcpy(*gCalleeCode + 20, "code", 4);
  }
  Rec(vi)->cs = gCalleeCode;
  UHandle ds = NewCalleeDS(vi);
  if (!ds) {
    Rec(vi)->cs = nullptr;
    return mFullErr;
  }
  Rec(vi)->ds = ds;
  Rec(vi)->execState = viIdle;
  return mgNoErr;
}

MgErr PxCalleeNew(ConstPStr name, ConstTDPtr connType, InstrHandle *out, UHandle *dsOut) {
  *out = nullptr;
  *dsOut = nullptr;
  if (!name || !name[0]) return 1;
  const int32 size = connType ? TDSize(connType) : 0;
  // A given type must be a function type of at least 6 bytes that passes the sanity check. A null
  // type is allowed and means that the caller accepts whatever connector the VI has.
  if (connType && (TDCode(connType) != kTDFunction || size < 6 || CheckTDSane(connType) != 0)) return 1;
  if (InstrHandle vi = FindVIInList(name)) {
    if (Rec(vi)->viType != kVITypeProxy) return 1;
    UHandle conn = Rec(vi)->connTM;
    const bool differs = connType && (!conn || DSGetHandleSize(conn) != size ||
                                      std::memcmp(*conn, connType, size_t(size)) != 0);
    if (differs) {
      // A connector cannot change under others who have the VI reserved to run; the same type
      // again is no change and passes.
      if (VIRefHasOtherReservation(vi, kVIRefRunReservation)) return kSrvConPaneMismatch;
      if (MgErr err = SetConn(vi, connType, size)) return err;
    }
    *out = vi;
    *dsOut = Rec(vi)->ds;
    return mgNoErr;
  }
  InstrHandle vi = NewVICore(name, kVITypeProxy);
  if (!vi) return 1;
  MgErr err = PxCalleeInstall(vi);
  // A new VI gets the empty connector first, if it has none, and the caller's type then replaces
  // it.
  if (!err && !Rec(vi)->connTM) err = SetConn(vi, kEmptyConn, int32(sizeof kEmptyConn));
  if (!err && connType) err = SetConn(vi, connType, size);
  if (err) {
    PxDisposeVI(vi);
    // Error 1 is passed on as it is; every other error becomes memory full. The half-built VI is
    // already gone and both results are still null.
    return err == 1 ? MgErr(1) : MgErr(mFullErr);
  }
  *out = vi;
  *dsOut = Rec(vi)->ds;
  return mgNoErr;
}

void PxMarkReentrant(InstrHandle vi) {
  if (vi) Rec(vi)->flags |= kVIFlagParallel;
}

// Adds a further data space behind the head. The VI must have been marked by PxMarkReentrant,
// otherwise the request fails with 1.
MgErr PxCalleeNewDS(InstrHandle vi, UHandle *dsOut) {
  *dsOut = nullptr;
  if (!vi || !(Rec(vi)->flags & kVIFlagParallel) || !Rec(vi)->ds) return 1;
  UHandle ds = NewCalleeDS(vi);
  if (!ds) return mFullErr;
  DSOf(ds)->nextDS = DSOf(Rec(vi)->ds)->nextDS;
  DSOf(Rec(vi)->ds)->nextDS = ds;
  *dsOut = ds;
  return mgNoErr;
}

// More than a check: it unlinks the clone and frees it. The VI's own first data space is refused,
// as PxDisposeVI takes care of that one.
void PxCalleeCloneCheck(InstrHandle vi, UHandle clone) {
  if (!vi || Rec(vi)->viType != kVITypeProxy || !(Rec(vi)->flags & kVIFlagParallel) || clone == Rec(vi)->ds) {
    DBAssert(__FILE__, __LINE__, "PxCalleeCloneCheck: not a clone of a reentrant proxy callee");
    return;
  }
  for (UHandle d = Rec(vi)->ds; d; d = DSOf(d)->nextDS)
    if (DSOf(d)->nextDS == clone) {
      DSOf(d)->nextDS = DSOf(clone)->nextDS;
      DisposeCalleeDS(clone);
      return;
    }
  DBAssert(__FILE__, __LINE__, "PxCalleeCloneCheck: the clone is not in the chain");
}

void PxDisposeVI(InstrHandle vi) {
  if (!vi || !IsVIInList(vi)) return;
  // The code record is shared; the data spaces never ran code of their own.
  Rec(vi)->cs = nullptr;
  while (UHandle first = Rec(vi)->ds) {
    // The head moves on before the old one is freed, so the record never names a freed data space.
    Rec(vi)->ds = DSOf(first)->nextDS;
    DisposeCalleeDS(first);
  }
  DisposeVI(vi, 1);
}

// Works in stages kept in entryState: 1 enters the VI, 2 sends the remote call, 3 finishes. It
// returns between stages and is queued again to go on, so nothing may be kept in locals across a
// return.
extern "C" intptr_t PxCalleeRunProc(DataSpace *ds, QElement *qe) {
  VIEntryRec *e = &ds->entry;
  QElement *top = &e->topElement;
  // The saved stage belongs to the element now holding the VI. Any other element is a new caller
  // and starts at 1, whatever stage the current call has reached.
  int32 stage = qe && qe == e->curElem ? top->entryState : 1;
  if (stage <= 1) {
    if (!VIEntrance(qe, e)) return 0;  // it waits; run again when it enters
    stage = 2;
  }
  UPtr ptab = qe ? qe->parmPtr : nullptr;
  if (stage == 2) {
    // Set before the call is sent, so that even an early reply resumes at the finish instead of
    // sending the call twice.
    top->entryState = 3;
    // Assumes failure: without a parameter table nothing is sent, and the code falls through to
    // finish at once.
    MgErr err = 1;
    if (ptab) {
      uInt32 flags = 0;
      std::memcpy(&flags, ptab + kPxParamFlagsAt, 4);
      flags &= ~0x800000u;
      std::memcpy(ptab + kPxParamFlagsAt, &flags, 4);
      UPtr status = nullptr;
      std::memcpy(&status, ptab + kPxParamStatusAt, 4);
      int32 clientRef = 0;
      if (status) std::memcpy(&clientRef, status, 4);
      char line[256];
      std::snprintf(line, sizeof line, "PxCalleeRunProc: starting call: ref=0x%lx; (\"%.*s\")\n\t\tpTab=0x%lx; dsp=0x%lx",
                    static_cast<unsigned long>(uInt32(clientRef)), int(Rec(ds->vi)->name[0]),
                    reinterpret_cast<const char *>(Rec(ds->vi)->name + 1),
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptab)),
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ds)));
      Log(line);
      err = ProxyHooks().tsCallRemoteVI ? ProxyHooks().tsCallRemoteVI(clientRef, ptab) : MgErr(1);
      // A call that could not start leaves its error code at offset 8 of the status and a source
      // text from offset 12. PxErrorStop reads the code from the same offset.
      if (err && status) {
        std::memcpy(status + 8, &err, 4);
        std::memcpy(status + 12, kPlaceholderSource, sizeof kPlaceholderSource);
      }
    }
    if (!err) return 0;  // the reply resumes it in stage 3
    stage = 3;
  }
  char line[256];
  std::snprintf(line, sizeof line, "PxCalleeRunProc: finishing call: (\"%.*s\")\n\t\tpTab=0x%lx; dsp=0x%lx",
                int(Rec(ds->vi)->name[0]), reinterpret_cast<const char *>(Rec(ds->vi)->name + 1),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptab)),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ds)));
  Log(line);
  top->entryState = 2;
  QElement *next = VIExit(e);
  // VIExit names who goes on. If caller B waited while A finished, B is queued with stage 2 and so
  // skips the entrance when it is the current element.
  if (next && next != kVIExitGiveUp && next != qe) {
    // Another caller holds the VI now: its call starts at stage 2.
    top->entryState = 2;
    EnQRunQ(next);
  } else if (qe) {
    // No other caller takes over: the entry returns to 0 and the finished element is queued to
    // continue, unless VIExit gave up.
    top->entryState = 0;
    if (next != kVIExitGiveUp) EnQRunQ(qe);
  }
  return 0;
}

extern "C" intptr_t PxCalleeResetProc(DataSpace *ds, QElement *qe) {
  // A zero result ends the reset here, so the remote side is told just when the element was
  // removed from the entry.
  if (!RemQEVIEntry(qe, &ds->entry)) return 0;
  DBPrintf("PxCalleeResetProc: resetting \"%p\"", Rec(ds->vi)->name);
  if (auto *f = ProxyHooks().tsSendResetDown) f(ds->vi);
  return 0;
}

// Passes the error on to the data space of the caller now in the VI. The code stored in that
// call's status replaces the argument when there is a status; without a current caller nothing is
// stopped.
extern "C" intptr_t PxErrorStop(DataSpace *ds, intptr_t code, intptr_t, intptr_t) {
  QElement *caller = ds->entry.curElem;
  if (!caller || !caller->dsPtr) return 0;
  int32 word = int32(code);
  if (UPtr ptab = caller->parmPtr) {
    UPtr status = nullptr;
    std::memcpy(&status, ptab + kPxParamStatusAt, 4);
    if (status) std::memcpy(&word, status + 8, 4);
  }
  return ExecErrorStop(caller->dsPtr, word, 0, 0);
}
