// The per-class Load methods over objects and resources from a file.
//
// Input: a class byte (a row of kClasses), a version byte (a row of
// kVersions), a flags byte (bit 0 the VI has a data-space type map, bit 1
// compiled code, bit 2 string descriptors grew, bit 3 the object's owner
// word names a live control), an object size byte (0: the class's own
// size), the object's bytes, then resources: a type byte (a row of kTypes),
// a length byte and the bytes, numbered with the resource-counter ids the
// object's Save method would have used. The object is loaded and then
// unloaded as a failed load's broadcast does; the zones must hold what they
// held before, no consistency failure may be raised, and nothing may crash.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bigendian.h"
#include "enginefuzz.h"
#include "fuzztemp.h"
#include "font.h"
#include "hostpath.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxloadmethods.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxvirecord.h"
#include "memzone.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

const int32 kClasses[] = {
    kClassNumeric, kClassArray, kClassRing, kClassSlide, kClassKnob, kClassColorRamp, kClassBoolean, kClassString,
    kClassTypeDefinition, kClassFixedConstant, kClassTag, kClassPath, kClassPicture, kClassTable, kClassListbox,
    kClassGraphChart, kClassPixmap, kClassFrontPanel, kClassScale, kClassLinearScale, kClassRotationalScale,
    kClassFPDataController, kClassBDConstant, kClassLoopTest, kClassLoopMax, kClassDiagram, kClassStandardNode,
    kClassForLoop, kClassSelect, kClassSequence, kClassSubVI, kClassCastUnit, kClassBuildArray,
    kClassUnbundleByName, kClassGlobalVariable, kClassCodeInterfaceNode, kClassCallByReferenceNode,
    kClassHGrowNode, kClassSignal, kClassAnnex, kClassWizardData, kClassCosmetic, kClassMultiCosmetic,
    kClassBigMultiCosmetic, kClassLabel, kClassSelLabel, kClassMultiLabel, kClassBigMultiLabel};
const VIVersionCode kVersions[] = {0x03102002, 0x03104000, 0x03202000, 0x04000000, 0x04502000,
                                   0x04502040, 0x05000000, 0x05008000, kEngineVersion};
const int32 kTypes[] = {kx::FourCC("STRG"), kx::FourCC("TRec"), kx::FourCC("CPST"),
                        kx::FourCC("HOBJ"), kx::FourCC("DLLP"), kx::FourCC("OMId")};

struct World {
  ResFileRefNum rf = 0;
  InstrHandle vi = nullptr;
  OHeap fp = nullptr, bd = nullptr;
};

World &Start() {
  static World w = [] {
    World s;
    StartEngineForFuzzing();
    InitThreads();
    InitFileManager();
    InitResourceManager();
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    TXInitFonts();
    // Every input writes the file twice: a folder in memory when there is one.
    const std::string host = std::string(kxfuzz::MemoryTempFolder()) + "/loadmethods_fuzz";
    std::string text;
    Check(kxplat::HostToEngineText(host, &text) == kxplat::HostPathStatus::ok);
    Path p = nullptr;
    Check(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p) == 0);
    Check(RCreateFile(p, 1, kx::FourCC("KSTX"), kx::FourCC("KXIN"), 0600) == 0);
    Check(ROpenFile(p, 0, &s.rf, nullptr, nullptr) == 0);
    // The file's name is gone at once; the open file stays.
    unlink(host.c_str());
    FDisposePath(p);
    const FontID standard[3] = {gAppFont, gSystemFont, gDialogFont};
    TSaveFontReference(gAppFont);
    Check(TSaveFontTable(s.rf, standard, 3) == mgNoErr);
    Check(RUpdateFile(s.rf) == 0);
    // The file's font map is read once and kept.
    TDisposeFont(TLoadFontReference(s.rf, 0));
    s.vi = AZNewHClr(kInstrRecSizeBytes);
    s.fp = NewOHeap(4000, kOHeapKindFPHP, 132, kClassHdrExtension);
    s.bd = NewOHeap(4000, kOHeapKindBDHP, 132, kClassHdrExtension);
    for (OHeap h : {s.fp, s.bd}) {
      kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootVIWord) = reinterpret_cast<int32>(s.vi);
      kx::OHeapWord(h, OHeapRoot(h) + kRootResFileByte) = s.rf;
    }
    kx::OHeapWord(s.fp, OHeapRoot(s.fp) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(s.bd);
    kx::OHeapWord(s.bd, OHeapRoot(s.bd) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(s.fp);
    return s;
  }();
  return w;
}

// The data-space map: the 528-byte header, an int32, a string and a float64.
UHandle NewMap() {
  uInt8 td[30] = {};
  auto w = [&](int32 at, int32 v) { kx::TDPut16(td + at, v); };
  w(0, 30), w(2, kTDCluster), w(4, 4);
  w(6, 8), w(8, kTDFixedBlock), kx::TDPut32(td + 10, 528);
  w(14, 4), w(16, kTDI32);
  w(18, 8), w(20, kTDString), kx::TDPut32(td + 22, -1);
  w(26, 4), w(28, kTDF64);
  UHandle h = DSNewHandle(30);
  Check(h != nullptr);
  std::memcpy(*h, td, 30);
  return h;
}

int32 Unload(OHeap h, int32 obj) {
  if (!ObjSlotIsErrorMethod(OHeapObjClass(h, obj), kMsgUnload)) ObjSendUnload(h, obj);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  World &w = Start();
  if (size < 4 || size > 4096) return 0;
  kx::ClearRaisedFailures();
  const int32 cls = kClasses[data[0] % (sizeof kClasses / sizeof kClasses[0])];
  const VIVersionCode version = kVersions[data[1] % (sizeof kVersions / sizeof kVersions[0])];
  const uint8_t flags = data[2];
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  const int32 objSize = data[3] ? data[3] : rec->instanceSize;
  size_t at = 4;

  // Resources first: they go into the file before anything is counted.
  std::vector<std::pair<int32, int32>> added;
  const size_t objEnd = at + std::min<size_t>(objSize, size - at);
  constexpr int32 kCounter = 100;
  for (size_t r = objEnd; r + 2 <= size && added.size() < 8;) {
    const int32 type = kTypes[data[r] % (sizeof kTypes / sizeof kTypes[0])];
    const size_t n = std::min<size_t>(data[r + 1], size - r - 2);
    UHandle h = AZNewHandle(static_cast<int32>(n));
    Check(h != nullptr);
    if (n) std::memcpy(*h, data + r + 2, n);
    const int32 id = kCounter + 1 + static_cast<int32>(added.size());
    if (RAdd(h, w.rf, type, id, nullptr) == 0) added.push_back({type, id});
    else AZDisposeHandle(h);
    r += 2 + n;
  }
  Check(RUpdateFile(w.rf) == 0);

  InstrRec *r = Rec(w.vi);
  std::memset(r, 0, sizeof *r);
  r->kxVers = version;
  r->docMods = 0x4;
  r->fpHeap = w.fp;
  r->bdHeap = w.bd;
  if (flags & 1) r->dsTM = NewMap();
  if (flags & 2) r->cs = w.vi;
  SetTDStringMutation(flags & 4 ? 1 : 0);

  const bool panel = cls != kClassDiagram && ObjClassRecByIndex(cls)->groupCode != kx::FourCC("KXND") &&
                     cls != kClassSignal && cls != kClassBDConstant && cls != kClassLoopTest && cls != kClassLoopMax;
  OHeap heap = panel ? w.fp : w.bd;
  const int32 owner = NewOHeapObj(heap, 40, kClassBoolean);
  Check(owner != 0);
  std::memset(*heap + owner, 0, 40);
  const int32 obj = NewOHeapObj(heap, objSize, cls);
  Check(obj != 0);
  const int32 room = GetOHeapObjSize(heap, obj);
  std::memset(*heap + obj, 0, static_cast<size_t>(room));
  std::memcpy(*heap + obj, data + at, objEnd - at);
  if ((flags & 8) && room >= 8) kx::OHeapWord(heap, obj + 4) = owner;
  kx::OHeapWord(heap, obj - 8) = kCounter;

  // Twice: the first pass fills the caches of fonts and resources, the
  // second must leave the zones as it found them.
  const std::vector<uInt8> stored(*heap + obj, *heap + obj + room);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      // An old Front Panel is made again elsewhere: nothing to repeat.
      if (OHeapObjClass(heap, obj) != cls || GetOHeapObjSize(heap, obj) != room) break;
      std::memcpy(*heap + obj, stored.data(), stored.size());
      kx::OHeapWord(heap, obj - 8) = kCounter;
    }
    const int32 before = MemCensus::Take().handles;
    ObjRestoreRsrcCounter(heap, obj);
    ObjSendLoad(heap, obj);
    // A failed load and a disposed heap both unload every object.
    IterOHeapObjs(heap, Unload);
    if (pass == 1) Check(MemCensus::Take().handles == before);
  }
  Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);

  // Every object but the root goes; the heap is reused.
  std::vector<int32> objs;
  static std::vector<int32> *collect;
  collect = &objs;
  for (OHeap h : {w.fp, w.bd}) {
    objs.clear();
    IterOHeapObjs(h, [](OHeap hh, int32 o) {
      if (o != OHeapRoot(hh)) collect->push_back(o);
      return 0;
    });
    for (int32 o : objs) DisposeOHeapObj(h, o);
    reinterpret_cast<OHeapHdr *>(*h)->flags &= ~(kHeapFlagMutate | kHeapFlagRelayText);
  }
  if (r->dsTM) DSDisposeHandle(Rec(w.vi)->dsTM);
  Rec(w.vi)->dsTM = nullptr;
  for (const auto &[type, id] : added) {
    UHandle h = nullptr;
    if (RGet(w.rf, type, id, &h) == 0 && h) Check(RRemove(h, w.rf) == 0), AZDisposeHandle(h);
  }
  Check(RUpdateFile(w.rf) == 0);
  SetTDStringMutation(0);
  return 0;
}
