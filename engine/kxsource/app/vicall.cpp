// Calls of a VI given by path and the VI references they go through (see
// kxvicall.h).
#include "kxvicall.h"

#include <cstring>
#include <vector>

#include "execneighbours.h"
#include "kxappinit.h"
#include "kxappmenus.h"
#include "kxappneighbours.h"
#include "kxclasses.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpubfun.h"
#include "kxrunctl.h"
#include "kxproxy.h"
#include "kxvimethods.h"
#include "kxvirecord.h"
#include "kxviserver.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "wevent.h"

namespace {


// ---- Calls that are running ----

struct Running {
  UHandle vi;
  VICallRec *call;
  bool reset;
};
// Calls that CallVIAsync started on the VI itself and that haven't ended yet. The list doesn't own
// the records, so whoever disposes of a record must take its entry out first, as CallInstrument
// does.
std::vector<Running> gRunning;
void (*gOtherStateChanged)(UHandle vi) = nullptr;
void (*gOtherResetCleanup)(UHandle vi) = nullptr;

// The front-panel data controller that stands for connector element n.
const FrontPanelDataControllerRec *ControllerOf(OHeap heap, int32 n) {
  if (!heap) return nullptr;
  const int32 top = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
  if (!top || !kx::ObjBodyFits(heap, top, kClusterDdoList + 4)) return nullptr;
  const int32 list = kx::OHeapWord(heap, top + kClusterDdoList);
  const int32 count = list ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < count; ++i) {
    const int32 ddo = ObjListEntry(heap, list, i);
    if (!ddo) continue;
    const int32 owner = kx::PartHdr(heap, ddo)->owner;
    if (!owner || OHeapObjClass(heap, owner) != kClassFPDataController ||
        !kx::ObjBodyFits(heap, owner, static_cast<int32>(sizeof(FrontPanelDataControllerRec))))
      continue;
    const auto *dco = kx::ObjRec<FrontPanelDataControllerRec>(heap, owner);
    if (dco->conNum == n) return dco;
  }
  return nullptr;
}

// The place of element n's value in the VI's data space; null when the
// element has no control or its value does not fit the data space.
UPtr ElementData(UHandle vi, int32 n, ConstTDPtr elem) {
  InstrRec *r = Rec(vi);
  if (!r->ds || !elem) return nullptr;
  const FrontPanelDataControllerRec *dco = ControllerOf(reinterpret_cast<OHeap>(r->fpHeap), n);
  if (!dco) return nullptr;
  const int32 size = DataSize(elem);
  // The value must start past the data-space header and end inside the handle: with an offset of
  // 200 and a size of 8, a data space of 204 bytes is refused and one of 208 accepted.
  if (dco->dsOffset < kDataSpaceHeaderSize || size < 0 || dco->dsOffset + size > DSGetHandleSize(r->ds))
    return nullptr;
  return *r->ds + dco->dsOffset;
}

// Ends the call at this index. Values are copied out of the data space only for kCallFinished;
// after a reset the slots keep what they had. The copy doesn't tell controls from indicators, so
// input slots are refreshed too.
void Finish(size_t index, int32 state) {
  // Copied out and unlisted before the completion runs: the completion may start another call or
  // dispose of the record, and neither may meet a stale entry here.
  Running run = gRunning[index];
  gRunning.erase(gRunning.begin() + static_cast<std::ptrdiff_t>(index));
  VICallRec *call = run.call;
  call->state = state;
  if (state == kCallFinished) {
    for (int32 i = 0; i < call->count; ++i) {
      const ConstTDPtr elem = TDElem(call->connPane, i);
      const UPtr from = ElementData(run.vi, i, elem);
      if (!from || !call->slots[i].data) continue;
      if (MgErr err = CopyData(elem, from, call->slots[i].data)) {
        call->result = err;
        break;
      }
    }
  }
  if (call->completion) call->completion(call);
}

// The execution engine reports each state change; a called VI that is idle
// again has finished its call.
void StateChanged(UHandle vi) {
  VIMethodsStateChanged(vi);
  PxCallerTargetStateChanged(vi);
  for (size_t i = 0; i < gRunning.size(); ++i) {
    if (gRunning[i].vi != vi || !(VIExecState(vi) & viIdle)) continue;
    // Finish has erased an entry, and the completion may have changed the list further, so the
    // loop has to stop after it. One notice therefore ends at most one call.
    Finish(i, gRunning[i].reset ? kCallWasReset : kCallFinished);
    break;
  }
  if (gOtherStateChanged) gOtherStateChanged(vi);
}

// Only marks the VI's calls as reset. They complete later, when the VI is reported idle and
// StateChanged passes kCallWasReset to Finish.
void ResetCleanup(UHandle vi) {
  VIMethodsRunReset(vi);
  PxCallerTargetReset(vi);
  for (Running &r : gRunning)
    if (r.vi == vi) r.reset = true;
  if (gOtherResetCleanup) gOtherResetCleanup(vi);
}

// CallInstrument's completion: ends the nested loop.
struct Waiting {
  bool done = false;
};

// Finds the waiting CallInstrument through the record's context, sets done and posts an event to
// end the nested loop. The flag is set before the event goes out, so the loop sees it when it
// wakes.
void CallDone(VICallRec *call) {
  auto *wait = static_cast<Waiting *>(call->context);
  switch (call->state) {
    case kCallFinished:
      break;
    case kCallWasReset:
      call->result = kCallReset;
      break;
    case kCallAborted:
      return;
    default:
      DBAssert(__FILE__, __LINE__, "a VI call completed in an unknown state");
      break;
  }
  wait->done = true;
  WEvent e{};
  e.kind = weEndNestedLoop;
  e.window = kAppWind;
  WPostEvent(&e, 0, 0);
}

}  // namespace

VICallNeighbours &VICallHooks() {
  static VICallNeighbours hooks;
  return hooks;
}

MgErr OpenVIRefByPath(Path path, ConstPStr name, int32 options, VIRefNum *refOut) {
  if (!refOut) return mgArgErr;
  *refOut = 0;
  if (!name || !name[0]) return mgArgErr;
  return OpenVIRefByPath(kThisAppRef, path, nullptr, static_cast<uInt32>(options), nullptr, refOut, nullptr, nullptr,
                         nullptr);
}

MgErr GetVIAttribute(VIRefNum ref, int32 id, void *value) {
  if (!value) return mgArgErr;
  return VIRefGetAttribute(ref, id, value, kSrvLocalCaller, nullptr);
}

MgErr SetVIAttribute(VIRefNum ref, int32 id, const void *value) {
  if (!value) return mgArgErr;
  return VIRefSetAttribute(ref, id, const_cast<void *>(value), kSrvLocalCaller, nullptr);
}

// Builds a record with one slot per element of the connector pane, each with a buffer of the
// element's size: a pane of an i32 and a double gets 4 and 8 bytes. A descriptor that isn't a
// cluster is refused. The pane is kept by pointer, so it must outlive the record; DisposeVICallRec
// still reads it.
VICallRec *NewVICallRec(ConstTDPtr connPane) {
  if (!connPane || TDCode(connPane) != kTDCluster) return nullptr;
  auto *call = reinterpret_cast<VICallRec *>(DSNewPClr(static_cast<int32>(sizeof(VICallRec))));
  if (!call) return nullptr;
  call->connPane = connPane;
  call->count = TDCount(connPane);
  call->slots = call->count ? reinterpret_cast<VICallSlot *>(
                                  DSNewPClr(static_cast<int32>(sizeof(VICallSlot)) * call->count))
                            : nullptr;
  bool ok = call->count == 0 || call->slots;
  for (int32 i = 0; ok && i < call->count; ++i) {
    const ConstTDPtr elem = TDElem(connPane, i);
    const int32 size = elem ? DataSize(elem) : -1;
    // An element of size 0 still gets one byte, so that a null buffer can only mean failure: no
    // memory, or an element without a valid size.
    call->slots[i].data = size >= 0 ? DSNewPClr(size > 0 ? size : 1) : nullptr;
    ok = call->slots[i].data != nullptr;
  }
  if (!ok) {
    DisposeVICallRec(call);
    return nullptr;
  }
  return call;
}

void DisposeVICallRec(VICallRec *call) {
  if (!call) return;
  for (int32 i = 0; call->slots && i < call->count; ++i) {
    if (!call->slots[i].data) continue;
    // The data's own handles go with it.
    if (const ConstTDPtr elem = TDElem(call->connPane, i)) ResetToDefault(elem, call->slots[i].data);
    DSDisposePtr(call->slots[i].data);
  }
  if (call->slots) DSDisposePtr(reinterpret_cast<UPtr>(call->slots));
  DSDisposePtr(reinterpret_cast<UPtr>(call));
}

namespace {

// Calls through a reference reserved for proxied calls: the record and the
// operation that runs it.
struct Proxied {
  VICallRec *call;
  AsyncRef *async;
};
std::vector<Proxied> gProxied;

// Looks the call up by its operation and unlists it before the completion. An operation that is no
// longer listed, for example after ForgetProxied, is ignored. Unlike Finish this copies no values,
// because the parameter table was given the addresses of the slots' own buffers.
void ProxiedDone(AsyncRef *a) {
  VICallRec *call = nullptr;
  for (size_t i = 0; i < gProxied.size(); ++i)
    if (gProxied[i].async == a) {
      call = gProxied[i].call;
      gProxied.erase(gProxied.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  if (!call) return;
  switch (a->stage) {
    case kVIRefDoneSuccessful:
      call->state = kCallFinished;
      break;
    case kVIRefDoneErrorStop:
      // The run stopped on an error: the call ends with it, and the
      // operation is killed (its run reset) so that nothing reports again.
      call->state = kCallFinished;
      call->result = a->error ? a->error : MgErr(kCallReset);
      KillKXObjAsyncRef(a);
      break;
    default:
      call->state = kCallWasReset;
      break;
  }
  if (call->completion) call->completion(call);
}

// The call through the reference's proxy caller: the slots' data are the
// parameters, the inputs that are set and every output.
MgErr CallThroughProxy(VIRefNum ref, VICallRec *call) {
  UPtr table = nullptr;
  if (MgErr err = VIRefGetPxParamTable(ref, &table)) return err;
  for (int32 i = 0; i < call->count; ++i) {
    const ConstTDPtr elem = TDElem(call->connPane, i);
    const bool output = elem && (kx::TDGet16(elem + 2) & 0x100);
    const int32 flags = output || call->slots[i].set ? kPxParamSet : 0;
    UPtr entry = table + kPxParamHeaderSize + kPxParamBytesPerTerm * i;
    std::memcpy(entry, &call->slots[i].data, 4);
    std::memcpy(entry + 4, &flags, 4);
  }
  call->state = kCallRunning;
  call->result = mgNoErr;
  AsyncRef *a = nullptr;
  if (MgErr err = VIRefStartPxCall(ref, ProxiedDone, &a)) return err;
  gProxied.push_back({call, a});
  return mgNoErr;
}

// A call that is forgotten before it completed: its operation is killed.
void ForgetProxied(VICallRec *call) {
  for (size_t i = 0; i < gProxied.size(); ++i)
    if (gProxied[i].call == call) {
      AsyncRef *a = gProxied[i].async;
      // Unlisted before the kill: should killing report the operation's end, ProxiedDone finds no
      // entry and leaves the record alone.
      gProxied.erase(gProxied.begin() + static_cast<std::ptrdiff_t>(i));
      KillKXObjAsyncRef(a);
      return;
    }
}

}  // namespace

// Starts the call and returns without waiting; the end is reported through the record's
// completion. After an error return the call isn't listed, and the record is still the caller's to
// dispose of.
MgErr CallVIAsync(VIRefNum ref, VICallRec *call) {
  UHandle vi = VIRefVI(ref);
  if (!vi) return kVIRefInvalid;
  if (!call) return mgArgErr;
  if (!Rec(vi)->ds) return kRunErrBroken;
  // A reference reserved for proxied calls runs the VI through its proxy
  // caller (the reservation keeps the VI itself from running at top level).
  if (VIRefObj *obj = ResolveVIRef(ref); obj && obj->res == kVIRefRunReservation && !(obj->flags & kSrvNativeCall))
    return CallThroughProxy(ref, call);
  for (int32 i = 0; i < call->count; ++i) {
    // Only slots marked as set are copied in; other controls keep what the data space holds. A set
    // slot without a place there stops the call before the VI runs, though earlier inputs are
    // already written.
    if (!call->slots[i].set) continue;
    const ConstTDPtr elem = TDElem(call->connPane, i);
    const UPtr to = ElementData(vi, i, elem);
    if (!to) return mgArgErr;
    if (MgErr err = CopyData(elem, call->slots[i].data, to)) return err;
  }
  call->state = kCallRunning;
  call->result = mgNoErr;
  // Listed before the run command, with state and result already in place, so that a state change
  // reported while the command is still working finds the call.
  gRunning.push_back({vi, call, false});
  if (MgErr err = DoRunCommand(vi, 0)) {
    gRunning.pop_back();
    return err;
  }
  return mgNoErr;
}

// Calls the VI and waits for it in a nested loop. Names are matched against the connector pane and
// inputs converted into the slots first, so an unknown name returns 1 without a run. Outputs are
// converted only if everything before succeeded.
MgErr CallInstrument(VIRefNum viRef, int32 outCount, const CallParam *outParams, int32 inCount,
                     const CallParam *inParams) {
  ConstTDPtr conn = nullptr;
  if (MgErr err = GetVIAttribute(viRef, kVIAttrConnPane, &conn)) return err;
  VICallRec *call = NewVICallRec(conn);
  if (!call) return mFullErr;
  struct Out {
    int32 slot;
    ConstTDPtr type;
  };
  std::vector<Out> outs;
  MgErr result = mgNoErr;
  for (int32 i = 0; i < inCount && !result; ++i) {
    const CallParam &p = inParams[i];
    int32 offset = 0;
    const int32 n = FindClusterElementByName(conn, p.name, &offset);
    if (n < 0) {
      DBPrintf("Call Instrument: Param %p not found", p.name);
      result = 1;
      break;
    }
    const ConstTDPtr elem = TDElem(conn, n);
    if (kx::TDGet16(elem + 2) & 0x100) {
      DBPrintf("Call Instrument: Param %p is an indicator", p.name);
      result = 1;
      break;
    }
    if (MgErr err = CopyConvertData(p.type, elem, p.data, call->slots[n].data)) {
      result = err;
      break;
    }
    call->slots[n].set = 1;
  }
  for (int32 i = 0; i < outCount && !result; ++i) {
    int32 offset = 0;
    const int32 n = FindClusterElementByName(conn, outParams[i].name, &offset);
    if (n < 0) {
      DBPrintf("Call Instrument: Param %p not found", outParams[i].name);
      result = 1;
      break;
    }
    outs.push_back({n, TDElem(conn, n)});
  }
  if (!result) {
    Waiting wait;
    call->completion = CallDone;
    call->context = &wait;
    result = CallVIAsync(viRef, call);
    if (!result) {
      // An installed hook supplies the loop itself. The built-in loop also ends when the
      // application quits; done is then still false and the result is kCallReset.
      if (auto *run = VICallHooks().runNestedLoop)
        run(call);
      else
        while (!wait.done && !WQuitting()) WRunNestedMainLoop();
      DBPrintf("Call Instrument Finished");
      result = wait.done ? call->result : kCallReset;
    }
  }
  for (size_t i = 0; i < outs.size() && !result; ++i)
    result = CopyConvertData(outs[i].type, outParams[i].type, call->slots[outs[i].slot].data, outParams[i].data);
  // A call that never completed (the loop ended first) is forgotten.
  for (size_t i = 0; i < gRunning.size(); ++i)
    if (gRunning[i].call == call) gRunning.erase(gRunning.begin() + static_cast<std::ptrdiff_t>(i));
  // Has to come before the record is disposed of, or a late report would reach freed memory. After
  // a normal end nothing is listed and this does nothing.
  ForgetProxied(call);
  DisposeVICallRec(call);
  return result;
}

// Opens the VI, then changes two things for the length of the call: the lowest flag bit of the
// panel heap, if asked, and the call mode. Both are put back before the reference is released. An
// open error is passed on; the other failures before the call return 1.
MgErr CallVIByPath(Path path, Bool32 markPanel, int32 outCount, const CallParam *outParams, int32 inCount,
                   const CallParam *inParams) {
  uInt8 name[256] = {0};
  if (!path || FNamePtr(path, name) != mgNoErr || !name[0]) return 1;
  VIRefNum ref = 0;
  if (MgErr err = OpenVIRefByPath(path, name, kOpenVIRefOptions, &ref)) return err;
  UHandle vi = FindVIByName(name);
  if (!vi || LoadFPHeap(vi) != mgNoErr || !Rec(vi)->fpHeap) {
    VIRefRelease(ref);
    return 1;
  }
  OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  auto *hdr = reinterpret_cast<OHeapHdr *>(*fp);
  const int32 oldFlags = hdr->flags;
  if (markPanel) hdr->flags |= 1;
  int32 oldMode = 0, callMode = 2;
  // The old mode is put back only if both the read and the write succeeded, so an unknown mode
  // isn't written. Failing here doesn't stop the call.
  const bool changed = GetVIAttribute(ref, kVIAttrCallMode, &oldMode) == mgNoErr &&
                       SetVIAttribute(ref, kVIAttrCallMode, &callMode) == mgNoErr;
  const MgErr result = CallInstrument(ref, outCount, outParams, inCount, inParams);
  // The heap may have moved while the VI ran.
  if (Rec(vi)->fpHeap) reinterpret_cast<OHeapHdr *>(*Rec(vi)->fpHeap)->flags = oldFlags;
  if (changed) SetVIAttribute(ref, kVIAttrCallMode, &oldMode);
  VIRefRelease(ref);
  return result;
}

MgErr CallPluginVI(Path vi, ConstPStr outputName, Bool32 *output) {
  // The answer comes back as a Boolean of one byte, whatever the VI's own
  // indicator holds (the call converts it).
  static const uInt8 kBoolean[] = {4, 0, kTDBool, 0};
  uInt8 answer = 0;
  const CallParam out[] = {{outputName, kBoolean, &answer}};
  const MgErr err = CallVIByPath(vi, 0, 1, out, 0, nullptr);
  // Written only on success, so after an error the caller's value is unchanged.
  if (!err && output) *output = answer != 0;
  return err;
}

void InstallVICallWiring() {
  ExecNeighbours &exec = ExecNeighboursOf();
  // Without this test a second install would save StateChanged as its own predecessor, and it
  // would then call itself without end. The reset handler below is guarded the same way.
  if (exec.viStateChanged != StateChanged) {
    gOtherStateChanged = exec.viStateChanged;
    exec.viStateChanged = StateChanged;
  }
  if (exec.runResetCleanupProcs != ResetCleanup) {
    gOtherResetCleanup = exec.runResetCleanupProcs;
    exec.runResetCleanupProcs = ResetCleanup;
  }
}
