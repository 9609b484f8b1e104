// The allocation pass over VIs loaded from damaged files: a VI made by the
// test VI builder with a data space, panel controls whose data pairs name
// its entries (numerics, rings with a counted item part, graphs and charts
// of a kind, listboxes) and a diagram constant; the file's type map, saved
// data and panel heap then damaged, the VI loaded, and a pair's data
// offset moved as a file with code would keep it.
//
// Input: a control count byte (1 to 4); per control four bytes: a class
// choice, the entry its pair names, a count (ring items, graph kind) and a
// data-offset damage (0 none, else the new offset's low byte times 4);
// then edits of four bytes: an operation (its low two bits choose the type
// map, the saved data, the panel heap or the diagram heap; bit 2 cuts
// short instead of changing a byte), a 16-bit offset and a value.
//
// Whatever the file holds, the load succeeds or fails; a loaded VI is laid
// out without a crash and without a read outside its old data space or
// type map (the memory checker watches both); nothing of the VI is left.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "diagbuild.h"
#include "kxallocate.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclump.h"
#include "kxcompiler.h"
#include "kxctrlrecs.h"
#include "kxdsdefaults.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanelalloc.h"
#include "kxtypeprop.h"
#include "mgmemory.h"
#include "vibuilder.h"
#include "vifuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using vibuild::Bytes;

const std::vector<Bytes> &Palette() {
  static const std::vector<Bytes> p = {
      {4, 0, kTDI32, 0},
      {4, 0, kTDF64, 0},
      {14, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDF64, 0},
      {14, 0, kTDCluster, 0, 2, 0, 4, 0, kTDI32, 0, 4, 0, kTDF64, 0},
  };
  return p;
}

// The data space: its header, then one entry of each palette type and the
// panel data block of a float64 control, all saved as defaults. The type-
// map offsets of the entries.
Bytes DataSpaceTD(std::vector<int32> *starts) {
  std::vector<Bytes> elems;
  Bytes header = {8, 0, kTDFixedBlock, 0, 0, 0, 0, 0};
  kx::TDPut32(header.data() + 4, kDataSpaceHeaderSize);
  elems.push_back(header);
  for (const Bytes &t : Palette()) {
    Bytes e = t;
    e[3] |= kDSElemDefault;
    elems.push_back(e);
  }
  UHandle panel = MakePanelDataTD(Palette()[1].data());
  Check(panel != nullptr);
  Bytes pd(*panel, *panel + TDSize(*panel));
  DSDisposeHandle(panel);
  pd[3] |= kDSElemDefault;
  elems.push_back(pd);
  Bytes td = {0, 0, kTDCluster, 0, 0, 0};
  kx::TDPut16(td.data() + 4, int32(elems.size()));
  for (const Bytes &e : elems) {
    starts->push_back(int32(td.size()));
    td.insert(td.end(), e.begin(), e.end());
  }
  kx::TDPut16(td.data(), int32(td.size()));
  return td;
}

struct ControlSpec {
  int32 cls, entry, count, damage;
};

int32 ClassOf(int32 choice) {
  static const int32 classes[] = {kClassNumeric, kClassRing, kClassGraphChart, kClassListbox};
  return classes[choice % 4];
}

void FillPanel(OHeap fp, const std::vector<ControlSpec> &controls, const std::vector<int32> &starts) {
  const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  int32 list = diagbuild::NewList(fp);
  for (const ControlSpec &s : controls) {
    const int32 dco = diagbuild::Make(fp, kClassFPDataController);
    const int32 ddo = diagbuild::Make(fp, ClassOf(s.cls));
    auto *rec = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
    rec->ddo = ddo;
    rec->dco.typeDesc = 2;
    rec->tdOffset = starts[size_t(s.entry) % starts.size()];
    rec->conNum = -1;
    kx::ObjRec<DataDisplayObjectRec>(fp, ddo)->typeDesc = 2;
    kx::PartHdr(fp, ddo)->owner = dco;
    if (ClassOf(s.cls) == kClassRing) {
      const int16 n = int16(s.count % 8);
      const int32 part = NewOHeapObj(fp, kBigMultiEntries + kRingEntrySize * n, kClassBigMultiCosmetic);
      std::memset(*fp + part, 0, size_t(GetOHeapObjSize(fp, part)));
      kx::PartHdr(fp, part)->partID = kPartRingEntries;
      kx::PartHdr(fp, part)->owner = ddo;
      diagbuild::Append(fp, ddo, offsetof(GrouperObjectRec, partsList), part);
      std::memcpy(*fp + part + kBigMultiCount, &n, 2);
    }
    if (ClassOf(s.cls) == kClassGraphChart) {
      static const int16 kinds[] = {0, 3, 4, 101, 104, 106};
      kx::ObjRec<GraphRec>(fp, ddo)->graphType = kinds[s.count % 6];
      kx::ObjRec<GraphRec>(fp, ddo)->histTD = 1 + s.count % 4;
    }
    ObjListInsert(fp, &list, ddo, ObjListCount(fp, list));
  }
  kx::OHeapWord(fp, top + kClusterDdoList) = list;
}

std::vector<ControlSpec> &Controls() {
  static std::vector<ControlSpec> c;
  return c;
}

void Start() {
  kxfuzz::StartForPrimitiveVIs(KX_MAIN_RSC);
  static const bool installed = [] {
    if (!ScratchHeap()) Check(InitScratchHeap() == 0);
    InstallTypeProp();
    InstallClumper();
    InstallAllocator();
    return true;
  }();
  (void)installed;
}

// The stored data offsets a file with code keeps, as the input moves them.
void DamagePairs(OHeap fp) {
  const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  const std::vector<int32> ddos = kxtp::List(fp, kxtp::W(fp, top, kClusterDdoList));
  for (size_t i = 0; i < ddos.size() && i < Controls().size(); ++i) {
    const int32 dco = kxtp::W(fp, ddos[i], offsetof(ObjPartHeader, owner));
    if (Controls()[i].damage && kxtp::Is(fp, dco, kClassFPDataController))
      kxtp::SetW(fp, dco, offsetof(FrontPanelDataControllerRec, dsOffset), Controls()[i].damage * 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 5 || size > 1 + 4 * 4 + 4 * 32) return 0;
  const size_t count = 1 + data[0] % 4;
  if (size < 1 + 4 * count) return 0;
  Controls().clear();
  for (size_t n = 0; n < count; ++n) {
    const uint8_t *d = data + 1 + 4 * n;
    Controls().push_back({d[0], d[1], d[2], d[3]});
  }
  std::vector<int32> starts;
  const Bytes dsTD = DataSpaceTD(&starts);
  Check(InitLinker() == 0);
  vibuild::VIBuilder b("laid.vi");
  const std::vector<ControlSpec> controls = Controls();
  b.Panel([controls, starts](OHeap fp) { FillPanel(fp, controls, starts); })
      .TypeList(Palette())
      .Diagram([](OHeap bd) {
        diagbuild::Diagram d(bd);
        d.Constant(2);
      })
      .DataSpace(dsTD, [](UPtr ds) { kx::TDPut32(ds + kDataSpaceHeaderSize, 41); });
  static const int32 kinds[] = {vibuild::kDSTM, vibuild::kDFDS, vibuild::kFPHP, vibuild::kBDHP};
  for (size_t at = 1 + 4 * count; at + 4 <= size; at += 4) {
    const int32 offset = (data[at + 1] << 8) | data[at + 2];
    const int32 kind = kinds[data[at] & 3];
    if (data[at] & 4) b.Truncate(kind, offset);
    else b.FlipByte(kind, offset, data[at + 3] ? data[at + 3] : 1);
  }
  kxfuzz::LoadWrittenVI(b, "allocate.vi", [](int32, InstrHandle vi) {
    if (!vi) return;
    LoadVIHeaps(vi);
    OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap), bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
    if (!fp || !bd) return;
    DamagePairs(fp);
    CompileContext c;
    c.vi = vi;
    if (InitBookkeeping(c, vi) != 0) return;
    BeginOHeapMarks(fp, 2);
    BeginOHeapMarks(bd, 2);
    {
      ActiveCompileScope scope(c);
      ClumpVI(c, vi);
      if (AllocateVI(c, vi) != 0) c.errors |= kCompErrAllocFailed;
      DSAllocCommit(c, vi);
    }
    EndOHeapMarks(fp);
    EndOHeapMarks(bd);
    DisposeBookkeeping(c);
  });
  Check(FirstVIInList() == nullptr);
  ExitLinker();
  kx::ClearRaisedFailures();
  return 0;
}
