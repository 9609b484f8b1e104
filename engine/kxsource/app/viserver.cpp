// The VI server's references, reservations, calls and access gate (see
// kxviserver.h).
#include "kxviserver.h"
#include "kxvimethods.h"
#include "kxproxy.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxclose.h"
#include "kxappneighbours.h"
#include "kxcfgkeys.h"
#include "kxdeferred.h"
#include "kxgnrclist.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxpasswd.h"
#include "kxrunctl.h"
#include "kxsettings.h"
#include "kxuserevents.h"
#include "kxvirecord.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "rtneighbours.h"

namespace {

// Both jars store pointers, not records, so a lookup yields the live record itself. They are null
// until VIServerInit and again after VIServerShutDownForTest, which is why the lookups test them
// first.
MagicCookieJar gVIRefJar = nullptr;
MagicCookieJar gAppRefJar = nullptr;
// Guards changes of gVIRefJar, the call count, the released mark, and the setting and clearing of
// a run reservation. The resolving functions do not take it themselves; a caller that must act on
// what it found holds it around both steps.
MgMutex *gVIRefMutex = nullptr;
bool gThisAppReady = false;

// A scoped hold of gVIRefMutex (nothing before start-up).
struct RefLock {
  RefLock() {
    if (gVIRefMutex) ThMutexAcquire(gVIRefMutex);
  }
  ~RefLock() {
    if (gVIRefMutex) ThMutexRelease(gVIRefMutex);
  }
  // A copied lock would release the mutex a second time when it goes out of scope.
  RefLock(const RefLock &) = delete;
  RefLock &operator=(const RefLock &) = delete;
};

// Narrows an address to the 32-bit word that a user event carries. VIServerUserEvent turns the
// word back into a handle, so the address has to fit in 32 bits.
int32 Word(const void *p) { return static_cast<int32>(reinterpret_cast<std::intptr_t>(p)); }
unsigned long Addr(const void *p) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)); }

// Formats in two passes: the first has no buffer and only measures, the second writes into a
// string of the measured size. The first pass consumes its argument list, so the second needs the
// copy made by va_copy. A size of zero or less gives an empty string.
std::string Format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int32 length = static_cast<int32>(std::strlen(format));
  const int32 size = SPrintfv(nullptr, 1 << 20, format, length, args);
  va_end(args);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) SPrintfv(out.data(), size, format, length, again);
  va_end(again);
  return out;
}

// Writes nothing unless a tsLog hook is installed.
void Log(const std::string &line) {
  if (auto *log = VIServerHooks().tsLog) log(line.c_str());
}

VIServerNeighbours &H() { return VIServerHooks(); }

// ---- The VI's list of references ----

GList ListOf(InstrHandle vi) { return reinterpret_cast<GList>(Rec(vi)->viRefList); }
void SetListOf(InstrHandle vi, GList list) { Rec(vi)->viRefList = reinterpret_cast<UHandle>(list); }

// A VI without a list counts as zero, so loops up to this count need no separate test for a
// missing list.
int32 ListCount(InstrHandle vi) {
  GList list = ListOf(vi);
  return list ? GListCount(list, 4) : 0;
}

VIRefNum ListAt(InstrHandle vi, int32 i) {
  VIRefNum ref = 0;
  GListGet(ListOf(vi), &ref, 4, i);
  return ref;
}

// Makes the list on first use and puts the new number at the end, since the insert index equals
// the current count. The list holds reference numbers, not record pointers.
MgErr ListAppend(InstrHandle vi, VIRefNum ref) {
  if (!ListOf(vi)) {
    GList list = GListNew(4, 4);
    if (!list) return mFullErr;
    SetListOf(vi, list);
  }
  return GListInsert(ListOf(vi), &ref, 4, 4, ListCount(vi));
}

// Removes the cookie; the list goes with its last cookie, so that a VI
// holds a list only while it has references.
bool ListRemove(InstrHandle vi, VIRefNum ref) {
  // The count may be read once because the loop returns right after its only deletion.
  const int32 n = ListCount(vi);
  for (int32 i = 0; i < n; ++i)
    if (ListAt(vi, i) == ref) {
      GListDelete(ListOf(vi), nullptr, 4, i);
      if (ListCount(vi) == 0) {
        GListDispose(ListOf(vi));
        SetListOf(vi, nullptr);
      }
      return true;
    }
  return false;
}

// The sub-kind and the word arrive in ServerUserEvent as data[0] and data[1]. A failed post is
// only logged; the caller is not told and goes on.
void PostServerEvent(int32 subKind, int32 word) {
  if (PostUserEvent(-2, subKind, word, 0, 0, 0, 0, 0, 0) != mgNoErr)
    DBPrintf("the VI server could not post user event %ld", static_cast<long>(subKind));
}


}  // namespace

// ---- ThisApp's operations ----

MgErr ThisApp_GetRefByName(int32 appRef, ConstPStr name, ConstTDPtr type, uInt32 flags, UHandle passwords,
                           VIRefObj **out, PStr errText, AsyncCompletion, AsyncRef **);
// These are declared early because the gThisApp table below needs their addresses, while their
// bodies need helpers defined further down.
MgErr ThisApp_GetRefByPath(int32 appRef, Path path, ConstTDPtr type, uInt32 flags, UHandle passwords,
                           VIRefObj **out, PStr errText, AsyncCompletion, AsyncRef **);
MgErr ThisApp_Release(VIRefObj *ref);
MgErr ThisApp_KillAsyncRef(AppRefProcs *apro, AsyncRef *ref);

namespace {

// Fills a slot of the gThisApp table for which this engine has nothing to do, and reports success.
MgErr ThisApp_Nothing() { return mgNoErr; }
// Without a hook, a vector with entries fails at its first entry: the index is set to 1, counted
// from one, and the entry error to kSrvBadPropSelector, while the call itself returns no error.
// AppOneEntry therefore has to look at the entry error as well.
MgErr ThisApp_AppAttrVector(int32 appRef, int32 count, AttrVectorEntry *vector, uInt32 flags, MgErr *entryErr,
                            int32 *entryIndex, PStr errText, AsyncCompletion, AsyncRef **) {
  if (auto *f = H().appAttrVector) return f(appRef, count, vector, flags, entryErr, entryIndex, errText);
  if (entryIndex) *entryIndex = count > 0 ? 1 : 0;
  if (entryErr) *entryErr = kSrvBadPropSelector;
  return count > 0 ? mgNoErr : mgNoErr;
}
// The engine's own table is static, so giving up a reference to it frees nothing.
MgErr ThisApp_ReleaseAppRef(AppRefProcs *, int32) { return mgNoErr; }
// Without a hook, each selector is answered as an unknown method.
MgErr ThisApp_AppDoMethod(AppRefProcs *, int32 selector, int32 argCount, MethodArgSlot *args, PStr errText,
                          AsyncCompletion, AsyncRef **) {
  if (auto *f = H().appDoMethod) return f(selector, argCount, args, errText);
  return kSrvBadMethodSelector;
}

// A Pascal string: the first byte, 7, is the length of the text after it.
const uInt8 kThisAppName[] = "\x07" "ThisApp";

// The procedure table of this engine. Entry operations call through a reference's table, so they
// need not know which application serves it. The last slot heads the list of asynchronous records.
// The order of the values must follow the fields of AppRefProcs. Code that applies to this engine
// alone compares against the address of this object.
AppRefProcs gThisApp = {ThisApp_GetRefByName, ThisApp_GetRefByPath, ThisApp_Release,       ThisApp_Nothing,
                        ThisApp_VIAttrVector, ThisApp_AppAttrVector, ThisApp_VIDoMethod,   ThisApp_KillAsyncRef,
                        ThisApp_ReleaseAppRef, ThisApp_AppDoMethod, kThisAppName,          nullptr};

}  // namespace

// A function-local static is built on the first call, so other files can install hooks without
// depending on the order in which globals are initialised.
VIServerNeighbours &VIServerHooks() {
  static VIServerNeighbours hooks;
  return hooks;
}

MagicCookieJar VIRefJar() { return gVIRefJar; }
MagicCookieJar AppRefJar() { return gAppRefJar; }
// Gives null before VIServerInit, so opening a reference to this engine fails until the jars
// exist.
AppRefProcs *GetThisApp() { return gThisAppReady ? &gThisApp : nullptr; }

// ---- Resolving ----

VIRefObj *ResolveVIRef(VIRefNum ref) {
  // Zero is the empty reference and fails silently; an unknown number is logged. A released
  // reference that still has its cookie is found here, so callers that must not use one test
  // kVIRefReleased themselves.
  if (!ref) return nullptr;
  VIRefObj *obj = nullptr;
  if (!gVIRefJar || MCGetCookieInfo(gVIRefJar, static_cast<MagicCookie>(ref), &obj) != mgNoErr) {
    DBPrintf("ResolveVIRef: couldn't find 0x%lx in cookie jar", static_cast<unsigned long>(ref));
    return nullptr;
  }
  return obj;
}

// The fixed number kThisAppRef is answered without the jar; other non-zero numbers must be cookies
// in gAppRefJar.
AppRefProcs *ResolveKXAppRef(int32 appRef) {
  if (!appRef) return nullptr;
  if (appRef == kThisAppRef) return GetThisApp();
  AppRefProcs *apro = nullptr;
  if (!gAppRefJar || MCGetCookieInfo(gAppRefJar, appRef, &apro) != mgNoErr) {
    DBPrintf("ResolveKXAppRef: couldn't find 0x%lx in cookie jar", static_cast<unsigned long>(uInt32(appRef)));
    return nullptr;
  }
  return apro;
}

// Tests a number without the log line that ResolveVIRef writes on failure, so it suits values that
// may not be references at all.
Bool32 IsVIRefCookie(uInt32 value) {
  return value && gVIRefJar && MCIsACookie(gVIRefJar, static_cast<MagicCookie>(value));
}
Bool32 IsAppRefCookie(uInt32 value) {
  return value && gAppRefJar && MCIsACookie(gAppRefJar, static_cast<MagicCookie>(value));
}

// Gives null for a number that is no reference, for a released reference, and for one whose VI has
// gone and left targetVI null.
InstrHandle VIRefVI(VIRefNum ref) {
  if (!IsVIRefCookie(ref)) return nullptr;
  VIRefObj *obj = ResolveVIRef(ref);
  return obj && !(obj->flags & kVIRefReleased) ? obj->targetVI : nullptr;
}

// A VI without a password is open to each reference. For one with a password, the reference must
// carry the mark that ThisApp_NewVIRef sets when it is opened; MoveVIRefsToVI takes that mark away
// again.
Bool32 VIRefHasBDAccess(uInt32 ref) {
  VIRefObj *obj = IsVIRefCookie(ref) ? ResolveVIRef(ref) : nullptr;
  if (!obj || !obj->targetVI) return 0;
  return !VIHasPassword(obj->targetVI) || (obj->flags & kVIRefPasswordGiven) != 0;
}

// ---- Records ----

MgErr NewVIRefObj(InstrHandle vi, int32 appRef, VIRefObj **out) {
  // Builds a reference in three steps: the record, its cookie in the jar, its number in the VI's
  // list. A failure undoes the steps already taken, and the out pointer is set only when all three
  // have succeeded.
  if (out) *out = nullptr;
  if (!vi || !out) return mgArgErr;
  AppRefProcs *apro = ResolveKXAppRef(appRef);
  if (!apro) return mFullErr;
  // The memory comes cleared, so the flags, the call count, the data spaces and the proxy caller
  // start as zero or null.
  auto *obj = reinterpret_cast<VIRefObj *>(AZNewPClr(static_cast<int32>(sizeof(VIRefObj))));
  if (!obj) return mFullErr;
  obj->apro = apro;
  obj->appRef = appRef;
  obj->targetVI = vi;
  // Execution threads look references up while the jar changes: every
  // change of the jar happens under the mutex.
  MagicCookie cookie = 0;
  {
    RefLock lock;
    cookie = MCNewCookie(gVIRefJar, &obj);
  }
  if (!cookie) {
    AZDisposePtr(reinterpret_cast<UPtr>(obj));
    return mFullErr;
  }
  obj->selfRef = static_cast<VIRefNum>(cookie);
  // If the list cannot take the number, the cookie goes first and the record after it, so that no
  // cookie points at freed memory.
  if (ListAppend(vi, obj->selfRef) != mgNoErr) {
    {
      RefLock lock;
      MCDisposeCookie(gVIRefJar, cookie, nullptr);
    }
    AZDisposePtr(reinterpret_cast<UPtr>(obj));
    return mFullErr;
  }
  *out = obj;
  return mgNoErr;
}

// Keeps the reference by number rather than by pointer, so a later ResolveVIRef can notice that it
// has gone. The record is not on a list yet; the caller appends it.
AsyncRef *NewAsyncRef(AsyncCompletion completion, int32 op, AppRefProcs *apro, VIRefObj *ref) {
  auto *a = reinterpret_cast<AsyncRef *>(AZNewPClr(static_cast<int32>(sizeof(AsyncRef))));
  if (!a) return nullptr;
  a->op = op;
  a->completion = completion;
  a->apro = apro;
  a->viRef = ref ? ref->selfRef : 0;
  return a;
}

// Frees the saved parameters along with the record but does not unlink it. A record that is on a
// list must be taken off first, or the list would keep a pointer to freed memory.
void DisposeAsyncRef(AsyncRef *ref) {
  if (!ref) return;
  if (ref->savedParms) AZDisposePtr(ref->savedParms);
  AZDisposePtr(reinterpret_cast<UPtr>(ref));
}

// The next pointer is cleared first, so a record that was on a list before does not bring its old
// tail along. Walking by the address of the link makes the empty list an ordinary case.
void AppendAsyncRef(AsyncRef **head, AsyncRef *ref) {
  if (!head || !ref) return;
  ref->next = nullptr;
  AsyncRef **at = head;
  while (*at) at = &(*at)->next;
  *at = ref;
}

// Returns 1 when the record is not on the list and leaves the list as it was.
MgErr UnlinkAsyncRef(AsyncRef **head, AsyncRef *ref) {
  for (AsyncRef **at = head; at && *at; at = &(*at)->next)
    if (*at == ref) {
      *at = ref->next;
      // Clearing the link means that a loop which unlinks as it walks must read the next pointer
      // beforehand, as the loops in VIRefUnreserve and ThisApp_Release do.
      ref->next = nullptr;
      return mgNoErr;
    }
  DBPrintf("UnlinkAsyncRef: did not find ref (0x%lx) in list", Addr(ref));
  return 1;
}

// ---- Reservations ----

Bool32 VIRefHasOtherReservation(InstrHandle vi, int32 reservation) {
  // The reference whose number is in viServerRef is left out of the search. VIRefSetReservation
  // drops the asking reference's own reservation before it comes here, so that one is not counted
  // against itself.
  const VIRefNum current = Rec(vi)->viServerRef;
  const int32 n = ListCount(vi);
  for (int32 i = 0; i < n; ++i) {
    const VIRefNum ref = ListAt(vi, i);
    if (ref == current) continue;
    VIRefObj *obj = nullptr;
    if (MCGetCookieInfo(gVIRefJar, static_cast<MagicCookie>(ref), &obj) == mgNoErr && obj &&
        obj->res == reservation)
      return 1;
  }
  return 0;
}

// A single edit reservation on the VI is enough to forbid a run. With no VI or no jar there can be
// no reservation, and the answer is yes.
Bool32 VIServerMayRun(InstrHandle vi) {
  if (!vi || !gVIRefJar) return 1;
  const int32 n = ListCount(vi);
  for (int32 i = 0; i < n; ++i) {
    VIRefObj *obj = nullptr;
    if (MCGetCookieInfo(gVIRefJar, static_cast<MagicCookie>(ListAt(vi, i)), &obj) == mgNoErr && obj &&
        obj->res == kVIRefEditReservation)
      return 0;
  }
  return 1;
}

namespace {
// Declared here because VIRefUnreserve uses it before its definition.
AsyncRef *PxAsyncOf(VIRefObj *ref);
}  // namespace

// Takes a reservation back. A run reservation is refused while a call is in progress: a proxied
// call shows by its busy record, a native one by the call count. After that the data space or
// proxy caller is given up and the callees are released.
MgErr VIRefUnreserve(VIRefObj *ref) {
  if (ref->res == kVIRefNoReservation) return mgNoErr;
  // An edit reservation is only a mark on the reference; heaps loaded for it stay with the VI.
  if (ref->res == kVIRefEditReservation) {
    ref->res = kVIRefNoReservation;
    return mgNoErr;
  }
  if (!(ref->flags & kSrvNativeCall))
    if (AsyncRef *a = PxAsyncOf(ref); a && a->busy) return kSrvWrongReservation;
  {
    RefLock lock;
    // The count is tested and the reservation cleared under one hold of the mutex.
    // VIRefBeginNativeCall checks the reservation and raises the count under the same mutex, so a
    // call cannot slip in between.
    if (ref->callCount != 0) return kSrvWrongReservation;
    ref->res = kVIRefNoReservation;
  }
  InstrHandle vi = ref->targetVI;
  // ReleaseList detaches a reference from a VI that goes away during a call. There is then no VI
  // record to read for the steps below.
  if (!vi) {
    ref->targetDS = nullptr;
    return mgNoErr;
  }
  if (ref->flags & kSrvNativeCall) {
    // A parallel VI got a clone data space for this reservation, and it is disposed here. For
    // other VIs targetDS is the VI's own data space, which must stay.
    if ((Rec(vi)->flags & kVIFlagParallel) && ref->targetDS && ref->targetDS != Rec(vi)->ds) {
      if (auto *f = H().disposeCloneDS) f(vi, ref->targetDS);
    }
  } else {
    for (AsyncRef *a = ref->apro ? ref->apro->asyncList : nullptr; a;) {
      // The next record is read first because the current one may be unlinked and freed in this
      // round.
      AsyncRef *next = a->next;
      if (a->op == kAsyncNonNativeCallVIOp && a->viRef == ref->selfRef && !a->busy) {
        UnlinkAsyncRef(&ref->apro->asyncList, a);
        DisposeAsyncRef(a);
      }
      a = next;
    }
    if (ref->pxVI || ref->pxDS)
      if (auto *f = H().pxCallerDispose) f(ref->pxVI, ref->pxDS);
    ref->pxVI = nullptr;
    ref->pxDS = nullptr;
  }
  // The counterpart of ExecReserveCallees in VIRefReserveForRun. The two must stay paired, or the
  // callees would remain reserved.
  ExecReleaseCallees(vi);
  ref->targetDS = nullptr;
  return mgNoErr;
}

namespace {

// The op-4 record a run-reserved reference for proxied calls keeps: one
// per reference, made with the reservation.
AsyncRef *PxAsyncOf(VIRefObj *ref) {
  // The record is recognised by operation and reference number, as all references of one
  // application share the list. Null means that there is no proxied reservation.
  for (AsyncRef *a = ref->apro ? ref->apro->asyncList : nullptr; a; a = a->next)
    if (a->op == kAsyncNonNativeCallVIOp && a->viRef == ref->selfRef) return a;
  return nullptr;
}

// Counts the elements of the connector pane's cluster, one per terminal. A missing or too short
// descriptor, or one that is not a cluster, counts as no terminals.
int32 ConnTermCount(InstrHandle vi) {
  UHandle conn = Rec(vi)->connTM;
  if (!conn || DSGetHandleSize(conn) < 6) return 0;
  const ConstTDPtr td = reinterpret_cast<ConstTDPtr>(*conn);
  return TDCode(td) == kTDCluster ? TDCount(td) : 0;
}

// Prepares the VI for calls through this reference. The tests come first, then the change to run
// mode, then either a data space for native calls or a proxy caller with its record. The
// reservation itself is set last.
MgErr VIRefReserveForRun(VIRefObj *ref) {
  InstrHandle vi = ref->targetVI;
  InstrRec *r = Rec(vi);
  if (r->viType != kVITypeNormal) return kSrvWrongVIKind;
  if (VIRefHasOtherReservation(vi, kVIRefEditReservation)) return kSrvReservedElsewhere;
  if (r->state & 0x400800u) return kSrvBadState;
  if (auto *compile = CloseNeighbourHooks().compileAllVIs) compile();
  // The record is fetched again after compiling, so that the tests below see the new state and not
  // a pointer from before.
  r = Rec(vi);
  const uInt32 st = r->execState & kVIStateMask;
  if (st == viBad) return kSrvNotExecutable;
  // A running VI can be reserved only if it is parallel, because then the reference gets a data
  // space of its own below.
  if (st == viActive && !(r->flags & kVIFlagParallel)) return kSrvBadState;
  // What the reservation needs is there before the VI changes mode.
  if (!(ref->flags & kSrvNativeCall) && !H().pxCallerNew) return kSrvBadState;
  if ((ref->flags & kSrvNativeCall) && (r->flags & kVIFlagParallel) && !H().newCloneDS) return kSrvBadState;
  if (auto *f = H().setVIRunMode)
    f(vi);
  else
    VISetRunMode(vi, 1);
  if (auto *inval = VIManagerHooks().invalToolbars) inval(vi);
  if (ref->flags & kSrvNativeCall) {
    // An ordinary VI lends its own data space to the reference. A parallel VI gets a clone
    // instead, so that calls through different references do not share data.
    UHandle ds = Rec(vi)->ds;
    if (Rec(vi)->flags & kVIFlagParallel) {
      ds = nullptr;
      if (!H().newCloneDS || H().newCloneDS(vi, &ds) != mgNoErr || !ds) return kSrvBadState;
    }
    if (!ds) return kSrvNotExecutable;
    ref->targetDS = ds;
  } else {
    // The proxy caller stays in local variables until its record has been made too. A failure can
    // then dispose of both, and the reference has not changed.
    InstrHandle px = nullptr;
    UHandle pxDS = nullptr;
    if (!H().pxCallerNew) return kSrvBadState;
    if (MgErr err = H().pxCallerNew(vi, &px, &pxDS)) return err;
    // No completion is known yet; VIRefStartPxCall fills it in for each call.
    AsyncRef *a = NewAsyncRef(nullptr, kAsyncNonNativeCallVIOp, ref->apro, ref);
    const int32 terms = ConnTermCount(vi);
    if (a && terms > 0) {
      // One cleared block holds the saved parameters of all terminals: with 4 terminals it is 4 *
      // kPxParamBytesPerTerm bytes. A VI without terminals gets no block, and savedParms stays
      // null.
      a->savedParms = AZNewPClr(terms * kPxParamBytesPerTerm);
      if (!a->savedParms) {
        DisposeAsyncRef(a);
        // Setting the record to null sends this failure through the same branch as a record that
        // could not be made, where the proxy caller is disposed.
        a = nullptr;
      }
    }
    if (!a) {
      if (auto *f = H().pxCallerDispose) f(px, pxDS);
      return mFullErr;
    }
    a->nParms = terms;
    ref->pxVI = px;
    ref->pxDS = pxDS;
    AppendAsyncRef(&ref->apro->asyncList, a);
  }
  ExecReserveCallees(vi);
  {
    RefLock lock;
    // Set only now and under the mutex, so a thread in VIRefBeginNativeCall that sees the run
    // reservation also finds targetDS filled in.
    ref->res = kVIRefRunReservation;
  }
  return mgNoErr;
}

}  // namespace

// Changes the reservation by first giving up the old one and then taking the new one. If the new
// one is refused, the reference is left with no reservation and does not fall back to the earlier
// one. Asking for the reservation already held changes nothing.
MgErr VIRefSetReservation(VIRefObj *ref, int32 reservation) {
  if (!ref) return mgArgErr;
  if (reservation == ref->res) return mgNoErr;
  if (reservation < kVIRefNoReservation || reservation > kVIRefRunReservation) {
    DBAssert(__FILE__, __LINE__, "VIRefSetReservation: no such reservation");
    return 1;
  }
  if (MgErr err = VIRefUnreserve(ref)) return err;
  InstrHandle vi = ref->targetVI;
  if (reservation == kVIRefEditReservation) {
    // Editing and running exclude each other across references: this refuses an edit reservation
    // while another reference holds the VI for running, and VIRefReserveForRun makes the opposite
    // test.
    if (VICheckRunnable(vi) == 2 || VIRefHasOtherReservation(vi, kVIRefRunReservation)) return kSrvBadState;
    // A strict reference was matched against the VI's connector type when it was opened, so it
    // cannot be used to reserve the VI for editing.
    if (ref->flags & kVIRefStrict) return kSrvWrongReservation;
    // Editing needs the diagram heap. It is loaded here if it is not in memory, unless the VI is
    // marked as having no diagram.
    if (!Rec(vi)->bdHeap && !(Rec(vi)->flags & kVIFlagNoDiagram))
      if (MgErr err = LoadVIHeaps(vi)) return err;
    ref->res = kVIRefEditReservation;
    return mgNoErr;
  }
  if (reservation == kVIRefRunReservation) return VIRefReserveForRun(ref);
  // Only the wish for no reservation gets here, and VIRefUnreserve above has already met it.
  return mgNoErr;
}

// ---- Opening ----

namespace {

// Whether a password of the array handle (int32 count, then string
// handles) opens the VI. The texts are compared and forgotten.
bool PasswordGiven(InstrHandle vi, UHandle passwords, uInt32 flags) {
  // For a VI without a password the answer is false, meaning that no password was used. Access
  // does not suffer, as VIRefHasBDAccess asks about the VI's password first.
  if (!VIHasPassword(vi)) return false;
  int32 count = 0;
  if (passwords && *passwords && DSGetHandleSize(passwords) >= 4) std::memcpy(&count, *passwords, 4);
  // The count in the data is limited to what the handle can hold. A handle of 12 bytes has room
  // for (12 - 4) / 4 = 2 strings, so a count of 5 is cut to 2.
  const int32 room = passwords && *passwords ? (DSGetHandleSize(passwords) - 4) / 4 : 0;
  if (count > room) count = room;
  // With no password at all, a local caller still gets access if the diagram is already unlocked.
  // When passwords are given but none fits, this way is not tried.
  if (count <= 0) return (flags & kSrvLocalCaller) && VIDiagramUnlocked(vi);
  for (int32 i = 0; i < count; ++i) {
    LStrHandle s = nullptr;
    std::memcpy(&s, *passwords + 4 + 4 * i, 4);
    if (!s || !*s) continue;
    const int32 size = DSGetHandleSize(reinterpret_cast<UHandle>(s));
    int32 n = (*s)->cnt;
    // The text length must fit in its own handle after the 4-byte count: a handle of 10 bytes can
    // hold at most 6 characters. A string that breaks this is skipped and the next one is tried.
    if (n < 0 || n > size - 4) continue;
    std::string text(reinterpret_cast<const char *>((*s)->str), static_cast<size_t>(n));
    const bool ok = PasswdCheckText(vi, text, nullptr);
    std::fill(text.begin(), text.end(), '\0');
    if (ok) return true;
  }
  return false;
}

MgErr ThisApp_NewVIRef(InstrHandle vi, ConstTDPtr type, uInt32 flags, UHandle passwords, VIRefObj **out) {
  *out = nullptr;
  // Only normal VIs, controls and the in-diagram kind can be referenced; others are refused before
  // a record is made.
  const int16 kind = Rec(vi)->viType;
  if (kind != kVITypeNormal && kind != kVITypeInDiagram && kind != kVITypeControl) return kSrvWrongVIKind;
  const bool given = PasswordGiven(vi, passwords, flags);
  VIRefObj *ref = nullptr;
  if (MgErr err = NewVIRefObj(vi, kThisAppRef, &ref)) return err;
  // Only the low 16 bits of the caller's flags are kept, so 0x30001 leaves 0x0001. The password
  // mark comes from the check above and not from the caller.
  ref->flags |= (flags & 0xFFFF) | (given ? uInt32{kVIRefPasswordGiven} : 0u);
  MgErr err = mgNoErr;
  if (type) {
    UHandle conn = Rec(vi)->connTM;
    // The connector pane must equal the asked type apart from type flags. A VI without a connector
    // descriptor cannot match.
    if (!conn || DSGetHandleSize(conn) < 4 || TDCompareIgnoreFlags(reinterpret_cast<ConstTDPtr>(*conn), type) != 0)
      err = kSrvConPaneMismatch;
    // Opening with a type also reserves the VI for running, so the reference can be called at
    // once. Without a type the reference starts with no reservation, and VIRefSetReservation has
    // to be called later.
    if (!err) {
      ref->flags |= kVIRefStrict;
      err = VIRefSetReservation(ref, kVIRefRunReservation);
    }
  }
  if (err) {
    // The reference is already in the jar and in the VI's list here, so it goes through the full
    // release and not through a plain free.
    ThisApp_Release(ref);
    return err;
  }
  *out = ref;
  return mgNoErr;
}

// Without a hook every VI is allowed.
bool AccessAllowed(ConstPStr name, Path path) {
  auto *allowed = H().viAccessAllowed;
  return !allowed || allowed(name, path);
}

// A path an outside caller may name: absolute, on a drive, with no parent
// steps and no empty name.
bool PathFitForOutside(Path path) {
  int32 type = -1;
  if (!path || FGetPathType(path, &type) != mgNoErr || type != kAbsPath) return false;
  const int32 depth = FDepth(path);
  // At least two components are needed, a drive and a name. A path made of C, lib and a.vi has
  // depth 3 and passes this test; a bare drive has depth 1 and does not.
  if (depth < 2) return false;
  for (int32 i = 0; i < depth; ++i) {
    uInt8 comp[256] = {0};
    if (FGetComponent(path, i, comp) != mgNoErr || comp[0] == 0) return false;
    if (comp[0] == 1 && comp[1] == '.') return false;
    if (comp[0] == 2 && comp[1] == '.' && comp[2] == '.') return false;
    // A separator or colon inside one component is refused as well. The tests for one and two dots
    // look at whole components only, so a component of four characters such as ..\x gets past them
    // and is stopped here.
    for (int32 k = 1; k <= comp[0]; ++k)
      if (comp[k] == '\\' || comp[k] == '/' || comp[k] == ':' || comp[k] == 0) return false;
  }
  return true;
}

}  // namespace

MgErr ThisApp_GetRefByName(int32, ConstPStr name, ConstTDPtr type, uInt32 flags, UHandle passwords, VIRefObj **out,
                           PStr, AsyncCompletion, AsyncRef **) {
  // Finds only VIs that are already in memory; nothing is loaded by name. The access check uses
  // the name and path of the VI that was found. The answer is complete on return, so the
  // completion and the AsyncRef are not used.
  InstrHandle vi = FindVIByName(name);
  if (!vi) return kSrvNotInMemory;
  if (!(flags & kSrvLocalCaller) && !AccessAllowed(Rec(vi)->name, Rec(vi)->viPath)) return kSrvAccessDenied;
  return ThisApp_NewVIRef(vi, type, flags, passwords, out);
}

MgErr ThisApp_GetRefByPath(int32, Path path, ConstTDPtr type, uInt32 flags, UHandle passwords, VIRefObj **out,
                           PStr, AsyncCompletion, AsyncRef **) {
  const bool outside = !(flags & kSrvLocalCaller);
  uInt8 name[256] = {0};
  if (!FIsAPath(path) || FNamePtr(path, name) != mgNoErr || !name[0]) return fNotFound;
  // Both checks stand before the search and the load, so a refused path does not cause a VI to be
  // loaded.
  if (outside && (!PathFitForOutside(path) || !AccessAllowed(name, path))) return kSrvAccessDenied;
  InstrHandle vi = FindVIByName(name);
  bool loadedHere = false;
  if (vi) {
    // The VI of that name must be the one at the path (a VI without a
    // file answers only a local caller).
    Path own = Rec(vi)->viPath;
    const bool hasPath = own && FIsAPath(own) && !FIsEmptyPath(own);
    // VIs are searched by name alone, so the path has to be compared too. If x.vi is loaded from
    // one folder and the caller names x.vi in another, the answer is fNotFound and no second VI of
    // that name is loaded.
    if (hasPath ? FPathCmp(own, path) != 0 : outside) return fNotFound;
  } else if (FileHasVIType(path, kVIWildcardType)) {
    // The quiet setting is global, so its old value is kept and put back whether or not the load
    // succeeds.
    const Bool32 wasQuiet = LoadQuiet();
    if (flags & kSrvLoadQuiet) SetLoadQuiet(1);
    const Bool32 dialog = LoadingDialogBegin(-1);
    InstrHandle loaded = nullptr;
    if (LoadVIWithSubVIs(name, path, &loaded, 0) && loaded) vi = loaded;
    LoadingDialogEnd(dialog);
    SetLoadQuiet(wasQuiet);
    // Remembers that the VI is in memory only because of this call, so that a later failure can
    // get rid of it.
    loadedHere = vi != nullptr;
  }
  if (!vi) return fNotFound;
  MgErr err = mgNoErr;
  // The VI actually returned is the one checked.
  if (outside) {
    Path own = Rec(vi)->viPath;
    if (!own || FPathCmp(own, path) != 0)
      err = fNotFound;
    else if (!AccessAllowed(Rec(vi)->name, own))
      err = kSrvAccessDenied;
  }
  if (!err) err = ThisApp_NewVIRef(vi, type, flags, passwords, out);
  // The VI is not closed here but by a posted event. When the event arrives, VIServerUserEvent
  // checks again that the VI is still in memory and that nobody else holds it.
  if (err && loadedHere) PostServerEvent(kUECloseVI, Word(vi));
  return err;
}

// ---- Releasing ----

void ThisApp_ReleaseRef(VIRefObj *ref) {
  // Takes the reference out of the VI's list and then out of the jar, and frees the record last,
  // so that no number leads to freed memory. ThisApp_Release must have dealt with its calls and
  // reservation before.
  InstrHandle vi = ref->targetVI;
  if (vi && !ListRemove(vi, ref->selfRef))
    DBPrintf("ThisApp_ReleaseRef: didn't find ref (0x%lx) in \"%p\"'s reflist!!",
             static_cast<unsigned long>(ref->selfRef), Rec(vi)->name);
  {
    RefLock lock;
    MCDisposeCookie(gVIRefJar, static_cast<MagicCookie>(ref->selfRef), nullptr);
  }
  // The VI keeps its heap mark as long as one of its references has kVIRefHeapsLoaded. This
  // reference has already left the list, so the loop looks only at the others.
  if (vi && (ref->flags & kVIRefHeapsLoaded) && (Rec(vi)->flags2 & kVI2VIRefMayNeedHeaps)) {
    bool other = false;
    for (int32 i = 0; i < ListCount(vi) && !other; ++i) {
      VIRefObj *o = nullptr;
      other = MCGetCookieInfo(gVIRefJar, static_cast<MagicCookie>(ListAt(vi, i)), &o) == mgNoErr && o &&
              (o->flags & kVIRefHeapsLoaded);
    }
    if (!other) Rec(vi)->flags2 &= ~uInt32(kVI2VIRefMayNeedHeaps);
  }
  AZDisposePtr(reinterpret_cast<UPtr>(ref));
}

// Ends a reference in a fixed order: mark it released, kill its calls, give up its reservation,
// drop remaining records, and free it. A VI that nobody needs afterwards is closed through an
// event.
MgErr ThisApp_Release(VIRefObj *ref) {
  {
    // Killed calls of a released reference are disposed, not kept.
    RefLock lock;
    ref->flags |= kVIRefReleased;
  }
  // The calls in progress are reset before the reservation goes, so that
  // no proxy caller is disposed while it still runs.
  for (AsyncRef *a = ref->apro ? ref->apro->asyncList : nullptr; a;) {
    // Killing can unlink and free the current record, so the next one is read first.
    AsyncRef *next = a->next;
    // The idle record of a proxied reservation is passed over, because it belongs to
    // VIRefUnreserve.
    if (a->viRef == ref->selfRef && (a->op != kAsyncNonNativeCallVIOp || a->busy)) KillKXObjAsyncRef(a);
    a = next;
  }
  VIRefUnreserve(ref);
  // What is left of the reference's records on the list goes with it.
  for (AsyncRef *a = ref->apro ? ref->apro->asyncList : nullptr; a;) {
    // VIRefUnreserve returns before its own walk of the list when the VI is already gone, so a
    // record can still be here.
    AsyncRef *next = a->next;
    if (a->viRef == ref->selfRef && a->op == kAsyncNonNativeCallVIOp) {
      UnlinkAsyncRef(&ref->apro->asyncList, a);
      DisposeAsyncRef(a);
    }
    a = next;
  }
  // Read before ThisApp_ReleaseRef, which frees the record it is read from.
  InstrHandle vi = ref->targetVI;
  ThisApp_ReleaseRef(ref);
  if (vi && IsVIInList(vi) && VIIsPurgeable(vi)) PostServerEvent(kUECloseVI, Word(vi));
  return mgNoErr;
}

// Releases a reference at once, or only marks it when native calls are running. With a call count
// of 1 the mark is set and the function returns; the matching VIRefFinishNativeCall brings the
// count to 0 and posts the event that disposes of the reference.
MgErr VIRefRelease(VIRefNum refnum) {
  VIRefObj *ref = nullptr;
  bool now = false;
  {
    // Testing and setting the mark under one hold lets only one of two simultaneous releases
    // succeed. The other gets kSrvBadVIRefnum.
    RefLock lock;
    ref = ResolveVIRef(refnum);
    if (ref && (ref->flags & kVIRefReleased)) {
      // A released reference is unknown to its callers.
      DBPrintf("ResolveVIRef: couldn't find 0x%lx in cookie jar", static_cast<unsigned long>(refnum));
      ref = nullptr;
    }
    if (!ref) return kSrvBadVIRefnum;
    ref->flags |= kVIRefReleased;
    now = ref->callCount == 0;
  }
  // Called after the lock's block has ended, because ThisApp_Release takes the same mutex itself.
  return now ? ref->apro->release(ref) : mgNoErr;
}

// An unknown application reference gives 1; otherwise the application's own table decides.
MgErr KXAppRefRelease(int32 appRef) {
  AppRefProcs *apro = ResolveKXAppRef(appRef);
  return apro ? apro->releaseAppRef(apro, appRef) : 1;
}

// ---- Native calls ----

MgErr VIRefBeginNativeCall(VIRefNum refnum, UHandle *dsOut) {
  if (dsOut) *dsOut = nullptr;
  // Held over the tests and the count together. Once the count is raised, the record and its data
  // space stay until VIRefFinishNativeCall, so each successful begin needs exactly one finish.
  RefLock lock;
  VIRefObj *ref = ResolveVIRef(refnum);
  if (!ref || (ref->flags & kVIRefReleased)) return kSrvBadVIRefnum;
  if (ref->res != kVIRefRunReservation) return kSrvWrongReservation;
  if (!ref->targetDS) return kSrvBadVIRefnum;
  ref->callCount++;
  if (dsOut) *dsOut = ref->targetDS;
  return mgNoErr;
}

// Ends one call. With two calls running, the first finish takes the count from 2 to 1 and nothing
// more happens. The second takes it to 0 and, if the reference was released meanwhile, posts its
// disposal.
MgErr VIRefFinishNativeCall(VIRefNum refnum) {
  bool post = false;
  {
    RefLock lock;
    VIRefObj *ref = ResolveVIRef(refnum);
    if (!ref || ref->callCount <= 0) {
      DBAssert(__FILE__, __LINE__, "VIRefFinishNativeCall: no call in progress on this reference");
      return mgNoErr;
    }
    ref->callCount--;
    post = ref->callCount == 0 && (ref->flags & kVIRefReleased);
  }
  // Disposal is left to the event handler, and the event is posted with the mutex already free.
  if (post) PostServerEvent(kUEVIServer, static_cast<int32>(refnum));
  return mgNoErr;
}

// Runs when the kUEVIServer event arrives. The state is checked again under the mutex; after that
// the lock can go, because VIRefBeginNativeCall refuses a released reference and the count can no
// longer rise.
MgErr VIRefDisposeReleased(VIRefNum refnum) {
  VIRefObj *ref = nullptr;
  {
    RefLock lock;
    ref = ResolveVIRef(refnum);
    if (!ref) return kSrvBadVIRefnum;
    if (!(ref->flags & kVIRefReleased) || ref->callCount != 0) {
      DBAssert(__FILE__, __LINE__, "VIRefDisposeReleased: the reference is in use");
      return 1;
    }
  }
  return ref->apro->release(ref);
}

// ---- Proxied calls ----

namespace {

// The conditions shared by the two steps of a proxied call: a live reference of this engine,
// reserved for running, not opened for native calls, and with its proxy caller in place.
MgErr PxChecks(VIRefNum refnum, VIRefObj **refOut, AsyncRef **asyncOut) {
  VIRefObj *ref = ResolveVIRef(refnum);
  if (!ref || (ref->flags & kVIRefReleased)) return kSrvBadVIRefnum;
  if (ref->apro != &gThisApp) return 1;
  if (ref->res != kVIRefRunReservation) return kSrvWrongReservation;
  if (ref->flags & kSrvNativeCall) return 1;
  AsyncRef *a = PxAsyncOf(ref);
  if (!ref->pxDS || !a) {
    DBAssert(__FILE__, __LINE__, "a reference reserved for proxied calls has no proxy caller");
    return 1;
  }
  // One reference has one record and one proxy caller, so it can carry only one call at a time.
  if (a->busy) return kSrvBadState;
  *refOut = ref;
  *asyncOut = a;
  return mgNoErr;
}

}  // namespace

MgErr VIRefGetPxParamTable(VIRefNum refnum, UPtr *tableOut) {
  if (tableOut) *tableOut = nullptr;
  VIRefObj *ref = nullptr;
  AsyncRef *a = nullptr;
  if (MgErr err = PxChecks(refnum, &ref, &a)) return err;
  const int32 bytes = a->nParms * kPxParamBytesPerTerm;
  // A proxy caller's data space keeps its table beside the engine's header.
  UPtr table = PxParamTable(ref->pxDS);
  // Without a separate table the data space itself serves as the table, and then it must be large
  // enough for the header and all terminals.
  if (!table) {
    table = *ref->pxDS;
    if (DSGetHandleSize(ref->pxDS) < kPxParamHeaderSize + bytes) return 1;
  }
  // The saved parameters are copied in after the header before each call, so values left by the
  // previous call do not carry over.
  if (a->savedParms && bytes) std::memcpy(table + kPxParamHeaderSize, a->savedParms, static_cast<size_t>(bytes));
  a->paramTable = table;
  if (tableOut) *tableOut = table;
  return mgNoErr;
}

MgErr VIRefStartPxCall(VIRefNum refnum, AsyncCompletion completion, AsyncRef **out) {
  if (out) *out = nullptr;
  VIRefObj *ref = nullptr;
  AsyncRef *a = nullptr;
  if (MgErr err = PxChecks(refnum, &ref, &a)) return err;
  // The busy test in PxChecks is not enough here. VIRefNotifyCallDone clears busy before it runs
  // the completion but keeps the stage set, so a completion that tries to start the next call on
  // the same record is refused at this point.
  if (a->stage != kVIRefIdle) {
    DBAssert(__FILE__, __LINE__, "VIRefStartPxCall: a call is still being finished");
    return 1;
  }
  a->completion = completion;
  MgErr err = H().pxCallerStart ? H().pxCallerStart(ref->pxDS) : kSrvBadState;
  // A failed start returns before busy and stage are set, so the record stays idle and can be used
  // for another try.
  if (err) return err;
  Log("Starting VI call");
  Log(Format("viRef=0x%08lx; ds=0x%lx: \"%p\"", static_cast<unsigned long>(refnum), Addr(ref->pxDS),
             Rec(ref->targetVI)->name));
  a->busy = 1;
  a->stage = kVIRefRunning;
  // The record moves to the end of the list as the call in progress.
  UnlinkAsyncRef(&ref->apro->asyncList, a);
  a->apro = ref->apro;
  AppendAsyncRef(&ref->apro->asyncList, a);
  if (out) *out = a;
  return mgNoErr;
}

// Ends a proxied call: the record leaves the list, the completion runs, and the record goes back
// to the end of the list as idle. It is kept because the next call through the same reservation
// uses it again.
MgErr VIRefNotifyCallDone(AsyncRef *a, int32 stage) {
  if (!a) return mgArgErr;
  VIRefObj *ref = ResolveVIRef(a->viRef);
  if (!ref) return kSrvBadVIRefnum;
  // The record stays the reference's: it is taken off the list of calls in
  // progress and kept at its end while idle.
  if (UnlinkAsyncRef(&ref->apro->asyncList, a) != mgNoErr)
    DBPrintf("VIRefNotifyCallDone: could not find asyncRef in list");
  a->busy = 0;
  Log("Finishing VI call");
  // ThisApp_KillAsyncRef clears the completion, so the end of a killed call is reported to nobody.
  if (a->completion) {
    a->error = mgNoErr;
    a->stage = stage;
    // The table address is fetched again for the completion, from the separate table if there is
    // one and otherwise from the data space.
    if (ref->pxDS) a->paramTable = PxParamTable(ref->pxDS) ? PxParamTable(ref->pxDS) : *ref->pxDS;
    a->completion(a);
  }
  a->stage = kVIRefIdle;
  AppendAsyncRef(&ref->apro->asyncList, a);
  return mgNoErr;
}

// ---- Killing ----

MgErr ThisApp_KillAsyncRef(AppRefProcs *apro, AsyncRef *a) {
  const char *who = reinterpret_cast<const char *>("ThisApp");
  switch (a->op) {
    case kAsyncNonNativeCallVIOp: {
      // The record comes off the list first. What happens next depends on the reference: a
      // released one has its record disposed, a live one gets it back at the end of the list.
      if (UnlinkAsyncRef(&apro->asyncList, a) != mgNoErr) {
        DBPrintf("ThisApp_KillAsyncRef: asyncRef 0x%08lx not on asyncRefList", Addr(a));
        return 1;
      }
      VIRefObj *ref = ResolveVIRef(a->viRef);
      if (!ref) {
        DBPrintf("ThisApp_KillAsyncRef:%s: unknown viref 0x%08lx", who, static_cast<unsigned long>(a->viRef));
        return 1;
      }
      if (!a->busy) {
        DBPrintf("ThisApp_KillAsyncRef:%s: call to 0x%08lx \"%p\" no longer in progress", who,
                 static_cast<unsigned long>(a->viRef), Rec(ref->targetVI)->name);
        // An idle record belongs to its reservation and goes with it.
        if (ref->flags & kVIRefReleased) DisposeAsyncRef(a);
        else AppendAsyncRef(&apro->asyncList, a);
        return kSrvBadState;
      }
      DBPrintf("ThisApp_KillAsyncRef:%s: resetting 0x%08lx: \"%p\"", who, static_cast<unsigned long>(a->viRef),
               Rec(ref->targetVI)->name);
      // An installed hook takes over the reset; otherwise the proxy caller's data space is reset
      // directly, if there is one.
      if (auto *reset = H().resetDS) reset(ref->pxDS);
      else if (ref->pxDS) ExecResetVI(reinterpret_cast<DataSpace *>(*ref->pxDS));
      a->busy = 0;
      // With the completion gone, a late notice of this call's end can no longer reach the caller.
      a->completion = nullptr;
      if (ref->flags & kVIRefReleased) DisposeAsyncRef(a);
      else AppendAsyncRef(&apro->asyncList, a);
      return mgNoErr;
    }
    case kAsyncVIDoMethodOp: {
      if (a->sel != 1003) {
        DBAssert(__FILE__, __LINE__, "ThisApp_KillAsyncRef: only Run VI can be pending");
        a->completion = nullptr;
        return 42;
      }
      if (VIRefObj *ref = ResolveVIRef(a->viRef)) {
        UnlinkAsyncRef(&apro->asyncList, a);
        // The clean-up procedures of the pending Run VI go first, so that
        // the reset finds none and nothing is left that names the record.
        InstrHandle vi = ref->targetVI;
        if (vi) RTSetCleanupProcFor(vi, nullptr, a, 0);
        a->completion = nullptr;
        DisposeAsyncRef(a);
        // The VI may have left memory or have no data space, and then there is nothing to reset.
        if (vi && IsVIInList(vi) && Rec(vi)->ds) ExecResetVI(reinterpret_cast<DataSpace *>(*Rec(vi)->ds));
        return mgNoErr;
      }
      DBPrintf("ThisApp_KillAsyncRef:%s unknown viref 0x%08lx", who, static_cast<unsigned long>(a->viRef));
      a->completion = nullptr;
      return mgNoErr;
    }
    case kAsyncCallVIPxCalleeOp:
      DBPrintf("ThisApp_KillAsyncRef: %s: what do we do here??", who);
      a->completion = nullptr;
      return mgNoErr;
    // For these operations only the completion is removed, so a result that still arrives is
    // handed to nobody. The record is neither unlinked nor freed here.
    case kAsyncGetAppRefOp:
    case kAsyncGetVIRefOp:
    case kAsyncAppAttrVectOp:
    case kAsyncVIAttrVectOp:
      a->completion = nullptr;
      return mgNoErr;
    default:
      DBAssert(__FILE__, __LINE__, "ThisApp_KillAsyncRef: unknown operation");
      return 42;
  }
}

// Goes through the table stored in the record, so each application kills its own operations in its
// own way.
MgErr KillKXObjAsyncRef(AsyncRef *a) {
  if (!a || !a->apro) return mgArgErr;
  DBPrintf("%s", PrintAsyncRef(a, "KillKXObjAsyncRef").c_str());
  return a->apro->killAsyncRef(a->apro, a);
}

// ---- Per-VI lists ----

Bool32 VIHasVIRefs(InstrHandle vi, int32 *count) {
  if (count) *count = 0;
  if (!vi || !Rec(vi)->viRefList) return 0;
  const int32 n = ListCount(vi);
  if (count) *count = n;
  return n > 0;
}

// Makes each reference in this VI's list point at the VI, after the list itself has been handed
// over.
void MoveVIRefsToVI(InstrHandle vi) {
  if (!vi) return;
  for (int32 i = 0; i < ListCount(vi); ++i) {
    VIRefObj *ref = nullptr;
    if (MCGetCookieInfo(gVIRefJar, static_cast<MagicCookie>(ListAt(vi, i)), &ref) != mgNoErr || !ref) continue;
    ref->targetVI = vi;
    // The password was proved and the heaps were loaded for the earlier VI, so neither mark may be
    // carried over to the new one.
    ref->flags &= ~uInt32(kVIRefPasswordGiven | kVIRefHeapsLoaded);
  }
}

namespace {

void ReleaseList(InstrHandle vi) {
  // From the last to the first; a reference whose call still runs stays in
  // the jar until its call ends, but leaves the VI's list now.
  for (int32 i = ListCount(vi) - 1; i >= 0; --i) {
    const VIRefNum ref = ListAt(vi, i);
    // A reference without running calls is disposed here and leaves the list by itself. One with a
    // running call is only marked, and the next test finds it still in the list.
    VIRefRelease(ref);
    if (i < ListCount(vi) && ListAt(vi, i) == ref) {
      ListRemove(vi, ref);
      RefLock lock;
      // Clearing targetVI keeps the later disposal away from a VI that may be gone by then. With
      // three references and a call on the middle one, the outer two are freed and the middle one
      // lives on without a VI.
      if (VIRefObj *obj = IsVIRefCookie(ref) ? ResolveVIRef(ref) : nullptr) obj->targetVI = nullptr;
    }
  }
  if (ListOf(vi)) {
    GListDispose(ListOf(vi));
    SetListOf(vi, nullptr);
  }
}

}  // namespace

// The list is expected to be empty by now; if it is not, that is logged and the references are
// released.
MgErr DisposeVIRefList(InstrHandle vi) {
  if (!vi) return mgNoErr;
  if (ListCount(vi) > 0) DBPrintf("DisposeVIRefList: \"%p\" non-empty viRefList??", Rec(vi)->name);
  ReleaseList(vi);
  return mgNoErr;
}

// Clears the mark on each reference and on the VI together. ThisApp_ReleaseRef derives the VI's
// mark from those of the references, so the two must agree.
void ClearVIRefHeapMarks(InstrHandle vi) {
  if (!vi) return;
  for (int32 i = 0; i < ListCount(vi); ++i) {
    VIRefObj *ref = nullptr;
    if (MCGetCookieInfo(gVIRefJar, static_cast<MagicCookie>(ListAt(vi, i)), &ref) == mgNoErr && ref)
      ref->flags &= ~uInt32(kVIRefHeapsLoaded);
  }
  Rec(vi)->flags2 &= ~uInt32(kVI2VIRefMayNeedHeaps);
}

// ---- Start-up and shut-down ----

MgErr VIServerInit() {
  // A second call does nothing, so live references are not lost by making new jars.
  if (gThisAppReady) return mgNoErr;
  gVIRefJar = MCNewBigJar(static_cast<int32>(sizeof(VIRefObj *)));
  gAppRefJar = MCNewBigJar(static_cast<int32>(sizeof(AppRefProcs *)));
  if (!gVIRefJar || !gAppRefJar || ThMutexCreate(&gVIRefMutex, "gVIRefMutex") != mgNoErr) {
    // The shut-down tests each jar and the mutex for null, so it can clean up after a start that
    // got only part of the way.
    VIServerShutDownForTest();
    return mFullErr;
  }
  gThisApp.asyncList = nullptr;
  // Set last, because GetThisApp hands out the table as soon as this is true.
  gThisAppReady = true;
  return mgNoErr;
}

void VIServerReleaseAll() {
  if (gVIRefJar) {
    // The numbers are copied out before the first release, since releasing changes the jar. The
    // list is a 32-bit count followed by 4-byte cookies, so with a count of 2 they are read at
    // offsets 4 and 8.
    UHandle list = nullptr;
    if (MCGetCookieList(gVIRefJar, &list) == mgNoErr && list) {
      int32 count = 0;
      std::memcpy(&count, *list, 4);
      std::vector<VIRefNum> refs(static_cast<size_t>(count > 0 ? count : 0));
      for (int32 i = 0; i < count; ++i) std::memcpy(&refs[static_cast<size_t>(i)], *list + 4 + 4 * i, 4);
      AZDisposeHandle(list);
      for (VIRefNum r : refs) VIRefRelease(r);
    } else if (list) {
      AZDisposeHandle(list);
    }
  }
  if (auto *stop = H().tcpServerStop) stop();
}

void VIServerShutDownForTest() {
  VIServerReleaseAll();
  // References whose native calls never ended go with the jar.
  if (gVIRefJar) {
    UHandle list = nullptr;
    if (MCGetCookieList(gVIRefJar, &list) == mgNoErr && list) {
      int32 count = 0;
      std::memcpy(&count, *list, 4);
      for (int32 i = 0; i < count; ++i) {
        MagicCookie c = 0;
        std::memcpy(&c, *list + 4 + 4 * i, 4);
        VIRefObj *ref = nullptr;
        if (MCGetCookieInfo(gVIRefJar, c, &ref) == mgNoErr && ref) {
          // A VI still in memory must not keep the number of a record that is freed on the next
          // line.
          if (ref->targetVI && IsVIInList(ref->targetVI)) ListRemove(ref->targetVI, ref->selfRef);
          AZDisposePtr(reinterpret_cast<UPtr>(ref));
        }
      }
    }
    if (list) AZDisposeHandle(list);
  }
  // gThisApp is static and outlives the jars, so its list has to be emptied by hand.
  while (AsyncRef *a = gThisApp.asyncList) {
    gThisApp.asyncList = a->next;
    DisposeAsyncRef(a);
  }
  if (gVIRefJar) MCDisposeJar(gVIRefJar);
  if (gAppRefJar) MCDisposeJar(gAppRefJar);
  if (gVIRefMutex) ThMutexDestroy(gVIRefMutex);
  // With all of these back to null, VIServerInit can run again from the beginning.
  gVIRefJar = gAppRefJar = nullptr;
  gVIRefMutex = nullptr;
  gThisAppReady = false;
}

// ---- The access gate ----

namespace {

bool SwitchOn(int32 key) { return Settings().key[key] != 0; }

bool RiskyAllowed() { return CatalogRemoteCheck(kCatRemoteOptIn, 1) == mgNoErr; }

}  // namespace

// Applies only to callers flagged as network callers; others pass at once. A short list of
// selectors needs the opt-in, and methods, numbered from 1000, are also judged by the flags in
// their catalogue entry.
MgErr VIServerNetworkCheck(int32 classIndex, int32 selector, Bool32 write, uInt32 flags) {
  if (!(flags & kSrvNetworkCaller)) return mgNoErr;
  // For VI properties, 500 to 999, the direction matters: 504 is on the list when written, 546 and
  // 547 when read.
  bool risky = false;
  if (classIndex == kCatalogVIClass && selector >= 500 && selector < 1000)
    risky = write ? selector == 504 : (selector == 546 || selector == 547);
  else if (classIndex == kCatalogAppClass && selector == 2012)
    risky = true;
  if (risky && !RiskyAllowed()) return kSrvAccessDenied;
  if (selector >= 1000 || (classIndex == kCatalogAppClass && selector >= 1000)) {
    const MethodInfo *m = GetMethodInfo(classIndex, selector);
    if (m && CatalogRemoteCheck(m->flags, 1) != mgNoErr) return kSrvAccessDenied;
  }
  return mgNoErr;
}

// Decides whether an outside caller may use an operation of this engine. Local callers and
// references served by another table pass untested. Each case sets a log line when it refuses, so
// a null line at the end means that the operation is allowed.
MgErr VIServerGate(AppRefProcs *apro, int32 what, int32 selector, uInt32 flags) {
  if (apro != &gThisApp || (flags & kSrvLocalCaller)) return mgNoErr;
  const bool viOps = SwitchOn(kCfgServerViPropertiesEnabled);
  const bool appOps = SwitchOn(kCfgServerAppPropertiesEnabled);
  const char *line = nullptr;
  switch (what) {
    case kGateVIGet:
    case kGateVISet:
      if (!viOps || AttrHasFlag(kCatalogVIClass, selector, kCatNeverRemote))
        line = what == kGateVISet ? "A remote app tried to set a VI property (which is forbidden)!!"
                                  : "A remote app tried to get a VI property (which is forbidden)!!";
      else if (VIServerNetworkCheck(kCatalogVIClass, selector, what == kGateVISet, flags))
        line = "A remote app tried to do a forbidden VI attrVector!!";
      break;
    case kGateVIVector:
      if (!viOps) line = "A remote app tried to do a forbidden VI attrVector!!";
      break;
    case kGateVIMethod: {
      // Running a VI, selector 1003, has a switch of its own; other methods follow the switch for
      // VI properties. With calls enabled and properties disabled, 1003 passes this test while
      // other methods are refused.
      const bool on = selector == 1003 ? SwitchOn(kCfgServerViCallsEnabled) : viOps;
      if (!on || MethodHasFlag(kCatalogVIClass, selector, kCatNeverRemote) ||
          VIServerNetworkCheck(kCatalogVIClass, selector, 0, flags))
        line = "A remote app tried to do a forbidden call!!";
      break;
    }
    case kGateAppGet:
    case kGateAppSet:
      if (!appOps || AttrHasFlag(kCatalogAppClass, selector, kCatNeverRemote))
        line = what == kGateAppSet ? "A remote app tried to set an app property (which is forbidden)!!"
                                   : "A remote app tried to get an app property (which is forbidden)!!";
      break;
    case kGateAppVector:
      if (!appOps) line = "A remote app tried to do a forbidden app attrVector!!";
      break;
    case kGateAppMethod:
      if (!appOps || MethodHasFlag(kCatalogAppClass, selector, kCatNeverRemote) ||
          VIServerNetworkCheck(kCatalogAppClass, selector, 0, flags))
        line = "A remote app tried to do an app method (which is forbidden!!)";
      break;
    // An operation kind that has no case here is refused.
    default:
      line = "A remote app tried something the VI server does not know";
      break;
  }
  if (!line) return mgNoErr;
  DBPrintf("%s", line);
  return kSrvAccessDenied;
}

// ---- Entry operations ----

namespace {

// Takes error texts for callers that pass no buffer. It is shared, and its contents are not read
// back.
uInt8 gScratchText[256];
// Sets the length byte to zero, so a caller does not see an old text after a call that writes
// none.
PStr TextOr(PStr text) {
  PStr t = text ? text : gScratchText;
  t[0] = 0;
  return t;
}

// Accepts a reference only if it is known, not released and still has its VI. ReleaseList can
// leave a reference without one.
VIRefObj *LiveRef(VIRefNum refnum) {
  VIRefObj *ref = ResolveVIRef(refnum);
  return ref && !(ref->flags & kVIRefReleased) && ref->targetVI ? ref : nullptr;
}

}  // namespace

MgErr OpenVIRefByName(int32 appRef, ConstPStr name, ConstTDPtr type, uInt32 flags, UHandle passwords,
                      VIRefNum *refOut, PStr errText, AsyncCompletion completion, AsyncRef **asyncOut) {
  // Cleared before the first test, so a caller that ignores the error still does not get an old
  // number.
  if (refOut) *refOut = 0;
  errText = TextOr(errText);
  if (!name || !name[0]) return 1;
  AppRefProcs *apro = ResolveKXAppRef(appRef);
  if (!apro) return kSrvBadAppRefnum;
  VIRefObj *ref = nullptr;
  MgErr err = apro->getRefByName(appRef, name, type, flags, passwords, &ref, errText, completion, asyncOut);
  // An operation that finishes later returns 55, which is an error here, so the result stays 0 and
  // the number comes through the completion.
  if (!err && ref && refOut) *refOut = ref->selfRef;
  return err;
}

MgErr OpenVIRefByPath(int32 appRef, Path path, ConstTDPtr type, uInt32 flags, UHandle passwords, VIRefNum *refOut,
                      PStr errText, AsyncCompletion completion, AsyncRef **asyncOut) {
  if (refOut) *refOut = 0;
  errText = TextOr(errText);
  AppRefProcs *apro = ResolveKXAppRef(appRef);
  if (!apro) return kSrvBadAppRefnum;
  VIRefObj *ref = nullptr;
  MgErr err = apro->getRefByPath(appRef, path, type, flags, passwords, &ref, errText, completion, asyncOut);
  if (!err && ref && refOut) *refOut = ref->selfRef;
  return err;
}

namespace {

// What a vector call of a VI or an application reference shares: the
// caller's entry words defaulted and cleared, the reference resolved
// (its error first), the vector checked, and the results given so far
// released when an entry or the call failed.
template <class Resolve, class Call>
MgErr AttrVectorCall(int32 count, AttrVectorEntry *vector, MgErr *entryErr, int32 *entryIndex, Resolve resolve,
                     Call call) {
  MgErr localErr = mgNoErr;
  int32 localIndex = 0;
  if (!entryErr) entryErr = &localErr;
  if (!entryIndex) entryIndex = &localIndex;
  *entryErr = mgNoErr;
  *entryIndex = 0;
  if (MgErr err = resolve()) return err;
  if (count < 0 || (count > 0 && !vector)) return mgArgErr;
  const MgErr err = call(entryErr, entryIndex);
  // The index counts from one. If entry 3 failed, entries 1 and 2 hold results, so 2 is passed on;
  // an index of 0 means that none was reached. An operation still pending with 55 keeps its vector
  // untouched.
  if ((err != mgNoErr && err != 55) || *entryErr != mgNoErr)
    DisposeAttrResults(count, vector, *entryIndex > 0 ? *entryIndex - 1 : 0);
  return err;
}

}  // namespace

MgErr VIRefAttrVector(VIRefNum refnum, int32 count, AttrVectorEntry *vector, uInt32 flags, MgErr *entryErr,
                      int32 *entryIndex, PStr errText, AsyncCompletion completion, AsyncRef **asyncOut) {
  errText = TextOr(errText);
  VIRefObj *ref = nullptr;
  // The first function fills in the reference and the second uses it; AttrVectorCall runs the
  // second only if the first succeeded. A refusal by the gate counts as a failed call with entry
  // index 0.
  return AttrVectorCall(
      count, vector, entryErr, entryIndex,
      [&]() -> MgErr {
        ref = LiveRef(refnum);
        return ref ? MgErr(mgNoErr) : MgErr(kSrvBadVIRefnum);
      },
      [&](MgErr *e, int32 *i) -> MgErr {
        if (MgErr err = VIServerGate(ref->apro, kGateVIVector, 0, flags)) return err;
        return ref->apro->viAttrVector(ref, count, vector, flags, e, i, errText, completion, asyncOut);
      });
}

namespace {

// Reads or writes one property as a vector of one entry. No completion is passed along, so the
// caller has no way to be told of a later end.
MgErr OneEntry(VIRefNum refnum, int32 selector, void *value, uInt32 flags, PStr errText, bool get) {
  errText = TextOr(errText);
  VIRefObj *ref = LiveRef(refnum);
  if (!ref) return kSrvBadVIRefnum;
  if (MgErr err = VIServerGate(ref->apro, get ? kGateVIGet : kGateVISet, selector, flags)) return err;
  AttrVectorEntry e{get ? 1 : 0, selector, value};
  MgErr entryErr = mgNoErr;
  int32 index = 0;
  MgErr err = ref->apro->viAttrVector(ref, 1, &e, flags, &entryErr, &index, errText, nullptr, nullptr);
  // An error of the call as a whole comes first; otherwise the entry's own error is returned,
  // since the call can succeed while its entry fails.
  return err ? err : entryErr;
}

// The counterpart of OneEntry for an application reference, with the application gate in place of
// the VI gate.
MgErr AppOneEntry(int32 appRef, int32 selector, void *value, uInt32 flags, PStr errText, bool get) {
  errText = TextOr(errText);
  AppRefProcs *apro = ResolveKXAppRef(appRef);
  if (!apro) return kSrvBadAppRefnum;
  if (MgErr err = VIServerGate(apro, get ? kGateAppGet : kGateAppSet, selector, flags)) return err;
  AttrVectorEntry e{get ? 1 : 0, selector, value};
  MgErr entryErr = mgNoErr;
  int32 index = 0;
  MgErr err = apro->appAttrVector(appRef, 1, &e, flags, &entryErr, &index, errText, nullptr, nullptr);
  return err ? err : entryErr;
}

}  // namespace

MgErr VIRefGetAttribute(VIRefNum ref, int32 selector, void *value, uInt32 flags, PStr errText) {
  return OneEntry(ref, selector, value, flags, errText, true);
}
MgErr VIRefSetAttribute(VIRefNum ref, int32 selector, void *value, uInt32 flags, PStr errText) {
  return OneEntry(ref, selector, value, flags, errText, false);
}
MgErr AppRefGetAttribute(int32 appRef, int32 selector, void *value, uInt32 flags, PStr errText) {
  return AppOneEntry(appRef, selector, value, flags, errText, true);
}
MgErr AppRefSetAttribute(int32 appRef, int32 selector, void *value, uInt32 flags, PStr errText) {
  return AppOneEntry(appRef, selector, value, flags, errText, false);
}

MgErr AppRefAttrVector(int32 appRef, int32 count, AttrVectorEntry *vector, uInt32 flags, MgErr *entryErr,
                       int32 *entryIndex, PStr errText, AsyncCompletion completion, AsyncRef **asyncOut) {
  errText = TextOr(errText);
  AppRefProcs *apro = nullptr;
  return AttrVectorCall(
      count, vector, entryErr, entryIndex,
      [&]() -> MgErr {
        apro = ResolveKXAppRef(appRef);
        return apro ? MgErr(mgNoErr) : MgErr(kSrvBadAppRefnum);
      },
      [&](MgErr *e, int32 *i) -> MgErr {
        if (MgErr err = VIServerGate(apro, kGateAppVector, 0, flags)) return err;
        return apro->appAttrVector(appRef, count, vector, flags, e, i, errText, completion, asyncOut);
      });
}

MgErr VIRefDoMethod(VIRefNum refnum, int32 selector, int32 argCount, MethodArgSlot *args, uInt32 flags,
                    PStr errText, AsyncCompletion completion, AsyncRef **asyncOut) {
  errText = TextOr(errText);
  // The reference is resolved before the gate, so a dead one is reported as a bad refnum whatever
  // the switches say.
  VIRefObj *ref = LiveRef(refnum);
  if (!ref) return kSrvBadVIRefnum;
  if (MgErr err = VIServerGate(ref->apro, kGateVIMethod, selector, flags)) return err;
  return ref->apro->viDoMethod(ref, selector, argCount, args, errText, completion, asyncOut);
}

MgErr AppRefDoMethod(int32 appRef, int32 selector, int32 argCount, MethodArgSlot *args, uInt32 flags, PStr errText,
                     AsyncCompletion completion, AsyncRef **asyncOut) {
  errText = TextOr(errText);
  AppRefProcs *apro = ResolveKXAppRef(appRef);
  if (!apro) return kSrvBadAppRefnum;
  if (MgErr err = VIServerGate(apro, kGateAppMethod, selector, flags)) return err;
  return apro->appDoMethod(apro, selector, argCount, args, errText, completion, asyncOut);
}

// ---- Debug ----

const char *AsyncOpName(int32 op) {
  // Indexed by the operation number, so index 4 must be kAsyncNonNativeCallVIOp. A new operation
  // needs its name at its own number and a higher bound in the test below.
  static const char *const kNames[] = {"kAsyncGetAppRefOp",       "kAsyncGetVIRefOp",     "kAsyncAppAttrVectOp",
                                       "kAsyncVIAttrVectOp",      "kAsyncNonNativeCallVIOp", "kAsyncAppDoMethodOp",
                                       "kAsyncVIDoMethodOp",      "kAsyncCallVIPxCalleeOp"};
  return op >= 0 && op < 8 ? kNames[op] : "Unknown asyncOp";
}

const char *ReservationName(int32 res) {
  switch (res) {
    case kVIRefNoReservation: return "kVIRefNoReservation";
    case kVIRefEditReservation: return "kVIRefEditReservation";
    case kVIRefRunReservation: return "kVIRefRunReservation";
    default: return "unknown reservation";
  }
}

const char *MethodSelectorName(int32 selector) {
  // The VI class is searched first, so its name is taken if both classes know the selector. An
  // entry without a name does not end the search.
  for (int32 c : {kCatalogVIClass, kCatalogAppClass})
    if (const MethodInfo *m = GetMethodInfo(c, selector))
      if (m->name) return m->name;
  return "unknown method selector";
}

namespace {
const uInt8 kNoName[] = "\x00";
// Gives an empty Pascal string for a missing VI, so the print below can name the proxy caller even
// when there is none.
ConstPStr NameOf(InstrHandle vi) { return vi && *vi ? Rec(vi)->name : kNoName; }
}  // namespace

std::string PrintVIRefObj(const VIRefObj *ref, const char *title) {
  if (!title) title = "VIRefObj";
  std::string out;
  if (!ref) {
    out = Format("%s:\n\t\tviro=NULL", title);
  } else {
    out = Format(
        "%s:\n\t\tviro=0x%lx; selfRef=0x%08lx; flags=0x%08lx\n\t\tapro=0x%lx; appRef=0x%08lx; res=%ld(%s); "
        "callCount=%ld\n\t\ttarget   {vi=0x%lx; ds=0x%lx \"%p\"}\n\t\tpxCaller {vi=0x%lx; ds=0x%lx \"%p\"}",
        title, Addr(ref), static_cast<unsigned long>(ref->selfRef), static_cast<unsigned long>(ref->flags),
        Addr(ref->apro), static_cast<unsigned long>(uInt32(ref->appRef)), static_cast<long>(ref->res),
        ReservationName(ref->res), static_cast<long>(ref->callCount), Addr(ref->targetVI), Addr(ref->targetDS),
        NameOf(ref->targetVI), Addr(ref->pxVI), Addr(ref->pxDS), NameOf(ref->pxVI));
  }
  // The finished text is passed as an argument and not as the format, so a percent sign in a VI's
  // name is printed as it is.
  DBPrintf("%s", out.c_str());
  return out;
}

std::string PrintAsyncRef(const AsyncRef *a, const char *title) {
  if (!title) title = "AsyncRef";
  if (!a) {
    std::string out = Format("%s: ref=0x%lx", title, 0ul);
    DBPrintf("%s", out.c_str());
    return out;
  }
  // Which fields of the record mean something depends on the operation, so only those that belong
  // to it are printed.
  std::string extra;
  switch (a->op) {
    case kAsyncGetAppRefOp:
      extra = Format("\t\tappRef=0x%08lx", static_cast<unsigned long>(uInt32(a->resultRef)));
      break;
    case kAsyncGetVIRefOp:
      extra = Format("\t\tviRef=0x%08lx", static_cast<unsigned long>(uInt32(a->resultRef)));
      break;
    case kAsyncNonNativeCallVIOp:
      extra = Format("\t\tstage=%ld; busy=%ld\n\t\tpTabOut=0x%08lx; nParms=%ld\n\t\tsavedParms=0x%08lx; clientRef=0x%08lx",
                     static_cast<long>(a->stage), static_cast<long>(a->busy), Addr(a->paramTable),
                     static_cast<long>(a->nParms), Addr(a->savedParms), static_cast<unsigned long>(uInt32(a->clientRef)));
      break;
    case kAsyncAppDoMethodOp:
    case kAsyncVIDoMethodOp:
      extra = Format("\t\tsel=%ld (\"%s\");\n\t\tnParams=%ld; parms=0x%08lx", static_cast<long>(a->sel),
                     MethodSelectorName(a->sel), static_cast<long>(a->nParams), Addr(a->parms));
      break;
    case kAsyncAppAttrVectOp:
    case kAsyncVIAttrVectOp:
      extra = Format("\t\tnEntries=%ld; vect=0x%08lx;\n\t\terrIdx=%ld; idxSpecificErr=%ld",
                     static_cast<long>(a->nEntries), Addr(a->vect), static_cast<long>(a->errIdx),
                     static_cast<long>(a->idxSpecificErr));
      break;
    default:
      break;
  }
  std::string out = Format("%s: asyncRef=0x%lx;op=%s\n\t\tuserData=0x%lx; userData2=0x%lx;\n\t\tcb=0x%lx; viRef=0x%08lx\n%s",
                           title, Addr(a), AsyncOpName(a->op), static_cast<unsigned long>(uInt32(a->userData)),
                           static_cast<unsigned long>(uInt32(a->userData2)),
                           Addr(reinterpret_cast<const void *>(a->completion)),
                           static_cast<unsigned long>(a->viRef), extra.c_str());
  DBPrintf("%s", out.c_str());
  return out;
}

std::string PrintVIServerInfo() {
  DateRec d{};
  SecsToDate(TimeInSecs(), &d);
  const std::string when = Format("%04ld-%02ld-%02ld %02ld:%02ld:%02ld", static_cast<long>(d.year),
                                  static_cast<long>(d.mon), static_cast<long>(d.mday), static_cast<long>(d.hour),
                                  static_cast<long>(d.min), static_cast<long>(d.sec));
  std::string out = Format("\n##### PrintVIServerInfo: %s", when.c_str());
  std::vector<MagicCookie> cookies;
  if (gVIRefJar) {
    UHandle list = nullptr;
    if (MCGetCookieList(gVIRefJar, &list) == mgNoErr && list) {
      int32 count = 0;
      std::memcpy(&count, *list, 4);
      for (int32 i = 0; i < count; ++i) {
        MagicCookie c = 0;
        std::memcpy(&c, *list + 4 + 4 * i, 4);
        cookies.push_back(c);
      }
    }
    if (list) AZDisposeHandle(list);
  }
  out += Format("\n\tgVIRefJar contains %ld refs:", static_cast<long>(cookies.size()));
  for (size_t i = 0; i < cookies.size(); ++i) {
    VIRefObj *ref = nullptr;
    if (MCGetCookieInfo(gVIRefJar, cookies[i], &ref) == mgNoErr && ref) {
      const std::string title = Format("\tgVIRefJar[%02ld]", static_cast<long>(i));
      // PrintVIRefObj also writes each record to the debug output, so the records appear there
      // singly and again in the full text at the end.
      out += "\n" + PrintVIRefObj(ref, title.c_str());
    } else {
      out += Format("\n\t!!!! gVIRefJar[%02ld]=0x%08lx: Could not be resolved!", static_cast<long>(i),
                    static_cast<unsigned long>(uInt32(cookies[i])));
    }
  }
  if (auto *tcp = H().tcpServerInfo) out += "\n" + tcp();
  DBPrintf("%s", out.c_str());
  return out;
}

// ---- Events and wiring ----

namespace {

// The handler that was installed before ours; events of other sub-kinds are passed on to it.
void (*gOtherUserEvent)(const WEvent *event) = nullptr;

void ServerUserEvent(const WEvent *event) {
  const int32 sub = event->data[0];
  if (sub == kUEVIServer || sub == kUECloseVI)
    VIServerUserEvent(sub, event->data[1]);
  else if (gOtherUserEvent)
    gOtherUserEvent(event);
}

Bool32 ServerRefnumOfKind(int32 kind, int32 subkind, uInt32 refnum);
Bool32 (*gOtherRefnumOfKind)(int32, int32, uInt32) = nullptr;
Bool32 ServerRefnumOfKind(int32 kind, int32 subkind, uInt32 refnum) {
  // Within kind 8, sub-kind 1 asks for a VI reference and 2 for an application reference; other
  // sub-kinds accept either. Other kinds go to the function that was installed before.
  if (kind == 8) {
    if (subkind == 1) return IsVIRefCookie(refnum);
    if (subkind == 2) return IsAppRefCookie(refnum);
    return IsVIRefCookie(refnum) || IsAppRefCookie(refnum);
  }
  return gOtherRefnumOfKind ? gOtherRefnumOfKind(kind, subkind, refnum) : 0;
}

// Shut-down: the references go first, then what was installed in the
// slot before (the automation side).
void (*gOtherStop)() = nullptr;
void StopServer() {
  VIServerReleaseAll();
  if (gOtherStop) gOtherStop();
}

Bool32 HoldsVI(InstrHandle vi) { return VIHasVIRefs(vi, nullptr); }
void ReleaseVIList(InstrHandle vi) { ReleaseList(vi); }

// Hands the references of one VI over to another. If the target has no list, the whole list is
// moved; otherwise the numbers are appended and the old list is freed, so 2 references moved to a
// VI with 3 give 5. The last step runs over the target's whole list, so its earlier references
// lose their password and heap marks too.
void RetargetRefs(InstrHandle from, InstrHandle to) {
  if (!from || !to || from == to) return;
  if (!Rec(to)->viRefList) {
    Rec(to)->viRefList = Rec(from)->viRefList;
    // The source must let go of the list, or two VIs would own the same handle.
    Rec(from)->viRefList = nullptr;
  } else {
    for (int32 i = 0; i < ListCount(from); ++i) ListAppend(to, ListAt(from, i));
    if (ListOf(from)) GListDispose(ListOf(from));
    Rec(from)->viRefList = nullptr;
  }
  MoveVIRefsToVI(to);
}

}  // namespace

void VIServerUserEvent(int32 subKind, int32 word) {
  if (subKind == kUEVIServer) {
    VIRefDisposeReleased(static_cast<VIRefNum>(word));
    return;
  }
  if (subKind != kUECloseVI) return;
  auto vi = reinterpret_cast<InstrHandle>(static_cast<std::intptr_t>(word));
  // The VI may have gone, or found another holder, since the event was
  // posted.
  if (!vi || !IsVIInList(vi) || !VIIsPurgeable(vi)) return;
  // A proxy callee shares its code record with the others: it goes its
  // own way.
  if (Rec(vi)->viType == kVITypeProxy) {
    PxDisposeVI(vi);
    return;
  }
  // Reached only for a VI that is still in memory and still purgeable, so a second close event for
  // the same VI ends at the test above.
  VIClose(vi, 0, 1, 0);
}

// Puts the server's functions into the hooks of the other modules. Slots that several modules
// share are chained: the earlier function is kept and called for what the server does not handle
// itself.
void InstallVIServerWiring() {
  AppNeighbourHooks().initVIRefTables = VIServerInit;
  InstallVIRefRequests();
  // The test makes a repeated installation harmless. Without it the second call would save
  // ServerUserEvent as the earlier handler, and it would then call itself without end. The two
  // blocks below follow the same rule.
  if (AppNeighbourHooks().userEvent != ServerUserEvent) {
    gOtherUserEvent = AppNeighbourHooks().userEvent;
    AppNeighbourHooks().userEvent = ServerUserEvent;
  }
  if (AppNeighbourHooks().stopAutomation != StopServer) {
    gOtherStop = AppNeighbourHooks().stopAutomation;
    AppNeighbourHooks().stopAutomation = StopServer;
  }
  if (RTLibHooks().refnumOfKind != ServerRefnumOfKind) {
    gOtherRefnumOfKind = RTLibHooks().refnumOfKind;
    RTLibHooks().refnumOfKind = ServerRefnumOfKind;
  }
  VIManagerHooks().viServerMayRun = VIServerMayRun;
  VIManagerHooks().viRefHasBDAccess = VIRefHasBDAccess;
  CloseNeighbours &close = CloseNeighbourHooks();
  close.viRefHolds = HoldsVI;
  close.releaseVIRefList = ReleaseVIList;
  close.releaseAllVIRefs = VIServerReleaseAll;
  close.retargetVIRefs = RetargetRefs;
  InstallProxyWiring();
}
