// Opening VI references as a caller from outside the engine, by name and by
// path, over arbitrary names and path texts.
//
// Input: a mode byte (bit 0: by path, else by name; bit 1: the quiet-load
// flag; bit 2: a network caller), then the name or the path text. Three VIs
// are in memory: "ok.vi" of C:\pub, "secret.vi" of C:\sec and "nopath.vi"
// without a file; the exported-VI list admits "ok.vi" and "nopath.vi". A
// reference may be handed out only for an admitted VI, and by path only for
// the VI whose own path was named; every reference is released again and
// nothing may crash.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "enginefuzz.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxviserver.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgpath.h"
#include "mgthread.h"
#include "wevent.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

std::string Name(ConstPStr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

Bool32 Exported(ConstPStr name, Path) {
  const std::string n = Name(name);
  return n == "ok.vi" || n == "nopath.vi";
}

InstrHandle FakeVI(const char *name, const char *path) {
  UHandle h = AZNewHClr(kInstrRecSizeBytes);
  Check(h != nullptr);
  InstrRec *r = Rec(h);
  r->viType = kVITypeNormal;
  r->execState = viIdle;
  r->name[0] = static_cast<uInt8>(std::strlen(name));
  std::memcpy(r->name + 1, name, r->name[0]);
  if (path) {
    Path p = nullptr;
    Check(FTextToPath(reinterpret_cast<const uint8 *>(path), static_cast<int32>(std::strlen(path)), &p) == mgNoErr);
    Rec(h)->viPath = p;
  }
  InsertVIInList(h);
  return h;
}

int32 DropEvent(int32, WEvent *, int32) { return 1; }

void Start() {
  static const bool started = [] {
    StartEngineForFuzzing();
    InitThreads();
    InitOccurrences();
    InitFileManager();
    WEventQueueCreate(1);
    InitLinker();
    Check(VIServerInit() == mgNoErr);
    VIServerHooks().viAccessAllowed = Exported;
    FakeVI("ok.vi", "C:\\pub\\ok.vi");
    FakeVI("secret.vi", "C:\\sec\\secret.vi");
    FakeVI("nopath.vi", nullptr);
    return true;
  }();
  (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t *text = data + 1;
  const size_t length = size - 1 > 255 ? 255 : size - 1;
  uInt32 flags = 0;
  if (mode & 2) flags |= kSrvLoadQuiet;
  if (mode & 4) flags |= kSrvNetworkCaller;
  VIRefNum ref = 0;
  Path asked = nullptr;
  MgErr err = mgNoErr;
  if (mode & 1) {
    if (FTextToPath(text, static_cast<int32>(length), &asked) != mgNoErr) asked = nullptr;
    err = OpenVIRefByPath(kThisAppRef, asked, nullptr, flags, nullptr, &ref, nullptr, nullptr, nullptr);
  } else {
    uInt8 name[256];
    name[0] = static_cast<uInt8>(length);
    if (length) std::memcpy(name + 1, text, length);
    err = OpenVIRefByName(kThisAppRef, name, nullptr, flags, nullptr, &ref, nullptr, nullptr, nullptr);
  }
  Check((err == mgNoErr) == (ref != 0));
  if (ref) {
    InstrHandle vi = VIRefVI(ref);
    Check(vi != nullptr);
    Check(Exported(Rec(vi)->name, Rec(vi)->viPath));
    if (mode & 1) Check(Rec(vi)->viPath && asked && FPathCmp(Rec(vi)->viPath, asked) == 0);
    Check(VIRefRelease(ref) == mgNoErr);
    Check(VIRefVI(ref) == nullptr);
  }
  if (asked) FDisposePath(asked);
  // Nothing serves the queue here: what the server posted is dropped.
  WFilterEvents(0, DropEvent, 0);
  return 0;
}
