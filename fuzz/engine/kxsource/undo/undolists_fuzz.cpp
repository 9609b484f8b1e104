// The undo words of a heap root as a stored heap may bring them: a pair
// list, a chain of pair lists and a state word that name anything. The
// checks and lookups must report, not follow, what is damaged; a load then
// clears the words and gives the heap fresh lists for the VI's history.
//
// The input is a recipe: up to 20 objects (class among lists, plain objects
// and panel classes; body size), then the words of every body, then the
// three root words and the edit bits of a history of up to 6 entries. A
// word whose top byte is 0xAA names object (low byte) of the recipe, 0xAB a
// spot near it; List objects get a count that fits their body.
#include <stdint.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "kxobjmsg.h"
#include "kxundo.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | Byte();
    return w;
  }
};

constexpr int32 kClasses[] = {kClassList, kClassList, kClassGenericObject, kClassHdrExtension, kClassLabel,
                              kClassSequenceTunnel, kClassSelectTunnel, kClassDataObject};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool classes = [] {
    InitObjClassTable();
    RegisterUndoClassMethods();
    return true;
  }();
  (void)classes;
  if (size > 4096) return 0;
  kx::ClearRaisedFailures();
  Reader r{data, size};
  UHandle vi = AZNewHClr(sizeof(InstrRec));
  UHandle ds = DSNewHClr(kDataSpaceHeaderSize);
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, kClassHdrExtension);
  OHeap bd = NewOHeap(512, kOHeapKindBDHP, 132, kClassHdrExtension);
  if (!vi || !ds || !fp || !bd) return 0;
  auto *rec = reinterpret_cast<InstrRec *>(*vi);
  rec->viType = kVITypeNormal;
  rec->ds = ds;
  rec->fpHeap = fp;
  rec->bdHeap = bd;
  DSOf(ds)->vi = vi;
  kx::OHeapWord(fp, OHeapRoot(fp) + 4) = reinterpret_cast<int32>(vi);
  kx::OHeapWord(bd, OHeapRoot(bd) + 4) = reinterpret_cast<int32>(vi);
  // The panel's top object shows the VI's data space.
  const int32 panel = NewOHeapObj(fp, 76, kClassFrontPanel);
  kx::OHeapWord(fp, OHeapRoot(fp)) = panel;
  kx::OHeapWord(fp, panel + 56) = reinterpret_cast<int32>(ds);

  std::vector<int32> objs;
  const int32 n = 1 + r.Byte() % 20;
  for (int32 i = 0; i < n; ++i) {
    const int32 cls = kClasses[r.Byte() % (sizeof kClasses / sizeof kClasses[0])];
    const int32 o = NewOHeapObj(fp, 4 + (r.Byte() % 24) * 4, cls);
    if (o) objs.push_back(o);
  }
  objs.push_back(OHeapRoot(fp));
  auto ref = [&](uint32_t w) -> int32 {
    const int32 o = objs[(w & 0xFF) % objs.size()];
    if ((w >> 24) == 0xAA) return o;
    if ((w >> 24) == 0xAB) return o + static_cast<int32>((w >> 8) & 0xF) - 8;
    return static_cast<int32>(w);
  };
  for (size_t i = 0; i + 1 < objs.size(); ++i) {
    const int32 o = objs[i];
    const int32 words = GetOHeapObjSize(fp, o) / 4;
    for (int32 w = 0; w < words; ++w) kx::OHeapWord(fp, o + 4 * w) = ref(r.Word());
    if (OHeapObjClass(fp, o) == kClassList) kx::OHeapWord(fp, o) = r.Byte() % words;
  }
  // A history of a few entries, some of them edits.
  const uint8_t bits = r.Byte();
  const int32 entries = 1 + bits % 6;
  for (int32 i = 0; i < entries; ++i) {
    if (UndoOpenTransaction(vi, 3 + i) != 0) break;
    int32 flags = 0;
    OHeap bh = UndoGetBkupHeap(vi);
    if (bh && UndoGetOpenFlags(bh, &flags)) UndoSetOpenFlags(bh, flags | kTrOther);
  }
  UndoCloseTransaction(vi);
  if (OHeap bh = UndoGetBkupHeap(vi))
    for (int32 i = 0; i < UndoCountEntries(bh, 0); ++i)
      if ((bits >> (i % 8)) & 1) UndoEntryAt(bh, i)->flags |= kTrEdit;
  const int32 root = OHeapRoot(fp);
  kx::OHeapWord(fp, root + 4 * kRootBkupListWord) = ref(r.Word());
  kx::OHeapWord(fp, root + 4 * kRootBkupListListWord) = ref(r.Word());
  kx::OHeapWord(fp, root + 4 * kRootBkupStateWord) = static_cast<int32>(r.Word());

  // Damaged words: reported, never followed.
  UndoCheckHeapLists(fp);
  for (int32 o : objs) {
    UndoGetBackup(fp, o);
    UndoIsBkupObj(fp, o);
    UndoPairListIndexOf(fp, o);
    UndoLiveOfBackup(fp, o);
  }
  // Loaded: cleared, then lists for the edit entries, then sound.
  UndoClearHeapFields(fp);
  UndoClearHeapFields(bd);
  UndoHeapStartLists(fp);
  UndoHeapStartLists(bd);
  UndoCheckHeapLists(fp);
  UndoCheckVI(vi);

  if (OHeap bh = UndoGetBkupHeap(vi)) UndoDisposeBkupHeap(bh);
  for (OHeap h : {fp, bd}) {
    kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootBkupListWord) = 0;
    kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootBkupListListWord) = 0;
  }
  DisposeOHeap(fp);
  DisposeOHeap(bd);
  DSDisposeHandle(ds);
  AZDisposeHandle(vi);
  return 0;
}
