// The user-interface side of the VI-reference nodes' posted requests
// (kinds 3 to 7 of NewPostedEvtHandle): each reads the node's request
// record, does the work through the VI server and leaves its results in
// the record; the posted call's occurrence then puts the node's clump back
// on its run queue.
//
// A record begins with the words of the posting (+0 the occurrence, +12
// the posted call's handle, +16 the pending AsyncRef, +20 the tag). A
// remote application may finish an operation later (55): the procedure
// keeps the posted call (answers 1), records the AsyncRef at +16 and hands
// the posted call's handle to it as its user word. The completion copies
// the results only while the posting is still valid (its VI loaded with
// the same data space and run), fires the occurrence then, and frees the
// posted call in every case.
#include <cstring>

#include "kxdeferred.h"
#include "kxinstrrec.h"
#include "kxtcpserve.h"
#include "kxviserver.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgpath.h"
#include "rtneighbours.h"

namespace {

constexpr int32 kAtHandle = 12, kAtAsync = 16;

int32 &Word(int32 request, int32 at) {
  return *reinterpret_cast<int32 *>(static_cast<std::uintptr_t>(uInt32(request)) + std::uintptr_t(at));
}
template <class T>
T Ptr(int32 word) {
  return reinterpret_cast<T>(static_cast<std::uintptr_t>(uInt32(word)));
}

// 0 when finished; with 55 the AsyncRef is recorded and the call kept (1).
int32 Pending(int32 request, MgErr err, AsyncRef *a) {
  if (err != ncInProgress || !a) return 0;
  a->userData = Word(request, kAtHandle);
  Word(request, kAtAsync) = int32(reinterpret_cast<std::intptr_t>(a));
  return 1;
}

// The posting's record while it is valid and recorded this AsyncRef (its
// occurrence is fired by the caller), else 0. A record naming another
// AsyncRef fails the consistency check.
int32 ValidRecord(AsyncRef *a) {
  auto h = Ptr<DeferredCallHandle>(a->userData);
  if (!h || !VIRefIsValid(h)) return 0;
  const int32 request = (*h)->arg;
  if (Word(request, kAtAsync) != int32(reinterpret_cast<std::intptr_t>(a))) {
    DBAssert(__FILE__, __LINE__, "a completion's AsyncRef is not the one of its request");
    return 0;
  }
  Word(request, kAtAsync) = 0;
  return request;
}

void Done(AsyncRef *a) {
  auto h = Ptr<DeferredCallHandle>(a->userData);
  if (!h) return;
  if (VIRefIsValid(h) && (*h)->occurrence) Occur((*h)->occurrence);
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
}

// The call flags of a VI's own request.
constexpr uInt32 kCallFlags = kSrvNativeCall | kSrvLocalCaller;

// ---- Open VI Reference: +24 1 for a name text (+28 its handle), 0 for a
// path (+28 the path); +36 options (bits 0x1 and 0x2 taken); +40 the
// strict refnum's descriptor or null; +44 the application; +48 the
// calling VI. Results: +52 the refnum, +56 the error.

void OpenVIDone(AsyncRef *a) {
  if (const int32 r = ValidRecord(a)) {
    Word(r, 52) = a->error ? 0 : int32(a->viRef);
    Word(r, 56) = a->error;
  } else if (!a->error && a->viRef) {
    // Nobody takes the reference: it goes at once.
    VIRefRelease(a->viRef);
  }
  Done(a);
}

// A relative path against the calling VI's folder, else the program's.
MgErr Absolute(Path path, InstrHandle caller, Path *out) {
  *out = nullptr;
  Path base = FEmptyPath(nullptr);
  if (!base) return mFullErr;
  MgErr err = mgNoErr;
  if (caller && Rec(caller)->viPath && FIsAPath(Rec(caller)->viPath))
    err = FDirName(Rec(caller)->viPath, base);
  else
    err = FAppPath(base);
  Path full = err ? nullptr : FEmptyPath(nullptr);
  if (!err && !full) err = mFullErr;
  if (!err) err = FAddPath(base, path, full);
  FDisposePath(base);
  if (err) {
    if (full) FDisposePath(full);
    return err;
  }
  *out = full;
  return mgNoErr;
}

int32 RTOpenVIRefProc(int32 request) {
  Word(request, 52) = 0;
  const int32 appRef = Word(request, 44);
  const uInt32 flags = (uInt32(Word(request, 36)) & (kSrvRecordMods | kSrvLoadQuiet)) | kCallFlags;
  // The connector type inside the refnum's descriptor, after its head and
  // its kind words.
  auto refType = Ptr<ConstTDPtr>(Word(request, 40));
  ConstTDPtr type = refType ? refType + 8 : nullptr;
  VIRefNum ref = 0;
  AsyncRef *a = nullptr;
  MgErr err = mgNoErr;
  if (Word(request, 24)) {
    auto text = Ptr<LStrHandle>(Word(request, 28));
    const int32 n = text && *text ? (*text)->cnt : 0;
    if (n < 0 || n > 255) {
      err = mgArgErr;
    } else {
      uInt8 name[256] = {uInt8(n)};
      if (n) std::memcpy(name + 1, (*text)->str, size_t(n));
      err = OpenVIRefByName(appRef, name, type, flags, nullptr, &ref, nullptr, OpenVIDone, &a);
    }
  } else {
    auto path = Ptr<Path>(Word(request, 28));
    Path full = nullptr;
    if (!path || !FIsAPath(path))
      err = mgArgErr;
    else if (!FIsAbsPath(path))
      err = Absolute(path, Ptr<InstrHandle>(Word(request, 48)), &full);
    if (!err) err = OpenVIRefByPath(appRef, full ? full : path, type, flags, nullptr, &ref, nullptr, OpenVIDone, &a);
    if (full) FDisposePath(full);
  }
  if (Pending(request, err, a)) return 1;
  Word(request, 52) = err ? 0 : int32(ref);
  Word(request, 56) = err;
  return 0;
}

// ---- Property vector: +24 1 for a VI refnum, 0 for an application's;
// +28 the refnum; +32 the entry count; +36 the AttrVectorEntry vector.
// Results: +40 the error, +44 the failing entry's error, +48 its index.

void AttrVectorDone(AsyncRef *a) {
  if (const int32 r = ValidRecord(a)) {
    Word(r, 40) = a->error;
    Word(r, 44) = a->idxSpecificErr;
    Word(r, 48) = a->errIdx;
  }
  Done(a);
}

int32 RTAttrVectorProc(int32 request) {
  const int32 ref = Word(request, 28), count = Word(request, 32);
  auto *vector = Ptr<AttrVectorEntry *>(Word(request, 36));
  MgErr entryErr = 0;
  int32 entryIndex = 0;
  AsyncRef *a = nullptr;
  MgErr err = count < 0 || (count && !vector) ? MgErr(mgArgErr) : MgErr(mgNoErr);
  if (!err)
    err = Word(request, 24)
              ? VIRefAttrVector(VIRefNum(ref), count, vector, kSrvLocalCaller, &entryErr, &entryIndex, nullptr,
                                AttrVectorDone, &a)
              : AppRefAttrVector(ref, count, vector, kSrvLocalCaller, &entryErr, &entryIndex, nullptr,
                                 AttrVectorDone, &a);
  if (Pending(request, err, a)) return 1;
  Word(request, 40) = err;
  Word(request, 44) = entryErr;
  Word(request, 48) = entryIndex;
  return 0;
}

// ---- Close Reference: +24 1 for a VI reference, 0 for an application's;
// +28 the reference. Result: +32.

int32 RTCloseRefProc(int32 request) {
  const int32 ref = Word(request, 28);
  Word(request, 32) = Word(request, 24) ? VIRefRelease(VIRefNum(ref)) : KXAppRefRelease(ref);
  return 0;
}

// ---- Invoke: +24 1 for a VI refnum, 0 for an application's; +28 the
// refnum; +32 the selector; +36 the argument count; +40 the
// MethodArgSlots. Result: +44 the error.

void DoMethodDone(AsyncRef *a) {
  if (const int32 r = ValidRecord(a)) Word(r, 44) = a->error;
  Done(a);
}

int32 RTDoMethodProc(int32 request) {
  const int32 ref = Word(request, 28), selector = Word(request, 32), count = Word(request, 36);
  auto *args = Ptr<MethodArgSlot *>(Word(request, 40));
  AsyncRef *a = nullptr;
  MgErr err = count < 0 || (count && !args) ? MgErr(mgArgErr) : MgErr(mgNoErr);
  if (!err)
    err = Word(request, 24)
              ? VIRefDoMethod(VIRefNum(ref), selector, count, args, kSrvLocalCaller, nullptr, DoMethodDone, &a)
              : AppRefDoMethod(ref, selector, count, args, kSrvLocalCaller, nullptr, DoMethodDone, &a);
  if (Pending(request, err, a)) return 1;
  Word(request, 44) = err;
  return 0;
}

// ---- Open Application Reference: +24 the machine's name (a long string
// handle; null or empty: this engine), +28 the port. Results: +32 the
// refnum, +36 the error.

void OpenAppDone(AsyncRef *a) {
  if (const int32 r = ValidRecord(a)) {
    Word(r, 32) = a->error ? 0 : a->resultRef;
    Word(r, 36) = a->error;
  } else if (!a->error && a->resultRef) {
    KXAppRefRelease(a->resultRef);
  }
  Done(a);
}

int32 RTOpenAppRefProc(int32 request) {
  auto text = Ptr<LStrHandle>(Word(request, 24));
  const int32 n = text && *text ? (*text)->cnt : 0;
  int32 ref = 0;
  AsyncRef *a = nullptr;
  MgErr err = mgNoErr;
  if (n < 0 || n > 255) {
    err = mgArgErr;
  } else {
    uInt8 name[256] = {uInt8(n)};
    if (n) std::memcpy(name + 1, (*text)->str, size_t(n));
    err = TSOpenAppRef(name, Word(request, 28), &ref, OpenAppDone, &a);
  }
  if (Pending(request, err, a)) return 1;
  Word(request, 32) = err ? 0 : ref;
  Word(request, 36) = err;
  return 0;
}

int32 (*RequestProc(int32 kind))(int32) {
  switch (kind) {
    case 3: return RTOpenVIRefProc;
    case 4: return RTAttrVectorProc;
    case 5: return RTCloseRefProc;
    case 6: return RTDoMethodProc;
    case 7: return RTOpenAppRefProc;
    default: return nullptr;
  }
}

}  // namespace

void InstallVIRefRequests() {
  if (!RTLibHooks().callByRefProc) RTLibHooks().callByRefProc = RequestProc;
}

int32 (*VIRefRequestProc(int32 kind))(int32) { return RequestProc(kind); }
