// The user-interface side of the VI-reference nodes' posted requests
// (kinds 3, 5 and 7 of NewPostedEvtHandle): each reads the node's request
// record, does the work over the VI server's reference tables and leaves
// its results in the record; the posted call's occurrence then puts the
// node's clump back on its run queue.
#include <cstring>

#include "kxviserver.h"
#include "mgerrors.h"
#include "mgpath.h"
#include "rtneighbours.h"

namespace {

int32 &Word(int32 request, int32 at) {
  return *reinterpret_cast<int32 *>(static_cast<std::uintptr_t>(uInt32(request)) + std::uintptr_t(at));
}

// Open VI Reference: +24 1 for a name text (+28 its handle), 0 for a path
// (+28 the path); +40 the type or null; +44 the application. Results: +52
// the refnum, +56 the error.
int32 OpenVIRequest(int32 request) {
  const int32 appRef = Word(request, 44);
  auto type = reinterpret_cast<ConstTDPtr>(static_cast<std::uintptr_t>(uInt32(Word(request, 40))));
  VIRefNum ref = 0;
  MgErr err = mgNoErr;
  if (Word(request, 24)) {
    auto text = reinterpret_cast<LStrHandle>(static_cast<std::uintptr_t>(uInt32(Word(request, 28))));
    const int32 n = text && *text ? (*text)->cnt : 0;
    if (n < 0 || n > 255) {
      err = mgArgErr;
    } else {
      uInt8 name[256] = {uInt8(n)};
      if (n) std::memcpy(name + 1, (*text)->str, size_t(n));
      err = OpenVIRefByName(appRef, name, type, 0, nullptr, &ref, nullptr, nullptr, nullptr);
    }
  } else {
    auto path = reinterpret_cast<Path>(static_cast<std::uintptr_t>(uInt32(Word(request, 28))));
    err = path ? OpenVIRefByPath(appRef, path, type, 0, nullptr, &ref, nullptr, nullptr, nullptr) : mgArgErr;
  }
  Word(request, 52) = err ? 0 : int32(ref);
  Word(request, 56) = err;
  return 0;
}

// Close Reference: +24 1 for a VI reference, 0 for an application's; +28
// the reference. Result: +32.
int32 CloseRefRequest(int32 request) {
  const int32 ref = Word(request, 28);
  Word(request, 32) = Word(request, 24) ? VIRefRelease(VIRefNum(ref)) : KXAppRefRelease(ref);
  return 0;
}

// Open Application Reference: +24 the machine's name (null or empty: this
// one), +28 the port. Results: +32 the refnum, +36 the error. Only this
// machine's application is reachable here.
int32 OpenAppRequest(int32 request) {
  auto name = reinterpret_cast<LStrHandle>(static_cast<std::uintptr_t>(uInt32(Word(request, 24))));
  const bool local = !name || !*name || (*name)->cnt == 0;
  Word(request, 32) = local ? kThisAppRef : 0;
  Word(request, 36) = local ? mgNoErr : mgNotSupported;
  return 0;
}

int32 (*RequestProc(int32 kind))(int32) {
  switch (kind) {
    case 3: return OpenVIRequest;
    case 5: return CloseRefRequest;
    case 7: return OpenAppRequest;
    default: return nullptr;
  }
}

}  // namespace

void InstallVIRefRequests() {
  if (!RTLibHooks().callByRefProc) RTLibHooks().callByRefProc = RequestProc;
}
