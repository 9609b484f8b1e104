// Parts, type IDs and data pointers of panel and diagram objects whose
// fields come from a stored heap. The block structure of a stored heap is
// validated when it is read; the fields inside the objects are not, so every
// offset, list and owner chain here may be damaged.
//
// The input is a recipe: a heap kind bit and a root-link bit, then up to 24
// objects (class, body size), then the words of every body. A word whose top
// byte is 0xAA names object (low byte) of the recipe, 0xAB a spot near it
// (misaligned or inside its header); other words are kept as they are. List
// objects get a count that fits their body. Every object is then searched
// for parts, asked for its type ID and data pointer and has its marks
// cleared. Then the part-list and ring-entry walkers run over the same
// objects: renumbering, showing and hiding, deleting and duplicating parts,
// frame fitting, ring items and entries, labels, resize minimums, links and
// reordering, the items of a picture-ring menu, and the controls that subVI
// terminals stand for (the heap serving as the callee's panel). Handle fields (text records, string lists) are cleared first:
// they are run-time values that a stored heap never brings. The run must
// not fault.
#include <stdint.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxringmenus.h"
#include "kxvirecord.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "kxparts.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size > 4096) return 0;
  kx::ClearRaisedFailures();
  Reader r{data, size};
  uint8_t mode = r.Byte();
  OHeap h = NewOHeap(2000, (mode & 1) ? kOHeapKindBDHP : kOHeapKindFPHP, 132, 126);
  if (!h) return 0;
  int32 root = OHeapRoot(h);
  if (mode & 2) kx::OHeapWord(h, root + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(h);

  int32 n = 1 + r.Byte() % 24;
  std::vector<int32> objs;
  for (int32 i = 0; i < n; ++i) {
    int32 cls = 1 + r.Byte() % (kObjClassTableSize - 1);
    int32 bytes = (r.Byte() % 40) * 4;
    int32 o = NewOHeapObj(h, bytes, cls);
    if (o) objs.push_back(o);
  }
  if (objs.empty()) {
    DisposeOHeap(h);
    return 0;
  }
  auto ref = [&](uint32_t w) -> int32 {
    int32 o = objs[(w & 0xFF) % objs.size()];
    if ((w >> 24) == 0xAA) return o;
    if ((w >> 24) == 0xAB) return o + static_cast<int32>((w >> 8) & 0xF) - 8;
    return static_cast<int32>(w);
  };
  for (int32 o : objs) {
    int32 words = GetOHeapObjSize(h, o) / 4;
    for (int32 w = 0; w < words; ++w) kx::OHeapWord(h, o + 4 * w) = ref(r.Word());
    if (OHeapObjClass(h, o) == 7 && words >= 1) kx::OHeapWord(h, o) = r.Byte() % words;
    if (ObjIsA(h, o, kClassLabel) && words > kLabelText / 4) kx::OHeapWord(h, o + kLabelText) = 0;
    if (ObjIsA(h, o, kClassMultiLabel) && words > kMLabelBuf / 4) kx::OHeapWord(h, o + kMLabelBuf) = 0;
  }
  // A VI record whose panel is the heap (used by the terminal walk).
  UHandle vi = AZNewHClr(kInstrRecSizeBytes);
  if (!vi) {
    DisposeOHeap(h);
    return 0;
  }
  reinterpret_cast<InstrRec *>(*vi)->fpHeap = reinterpret_cast<UHandle>(h);
  std::vector<uint8_t> edits;
  for (size_t i = 0; i < objs.size() * 4; ++i) edits.push_back(r.Byte());

  for (int32 o : objs) {
    int32 id = static_cast<int16>(r.Word() & 0xFFFF), order = r.Byte() % 4;
    ObjFindPart(h, o, 0, 0);
    ObjFindPart(h, o, id, order);
    ObjFindPart(h, o, id, 0x7fffffff);
    ObjPartsAllHidden(h, o, id);
    ObjHasPartKind(h, o, id);
    OHeap dh = nullptr;
    int32 dco = 0;
    GetTermDataController(h, o, &dh, &dco);
    int32 cls = OHeapObjClass(h, o);
    if (!ObjSlotIsErrorMethod(cls, kMsgGetTypeID)) ObjSendGetTypeID(h, o);
    if (!ObjSlotIsErrorMethod(cls, kMsgGetDataPtr)) {
      UPtr base = nullptr;
      int32 part = (r.Byte() & 1) ? objs[r.Byte() % objs.size()] : 0;
      int32 m = r.Byte() % 9;
      ObjSendGetDataPtr(h, o, part, m, (m & 1) ? &base : nullptr);
    }
    ObjClearPartMarks(h, o);
  }

  size_t e = 0;
  auto edit = [&]() -> int32 { return e < edits.size() ? edits[e++] : 0; };
  for (size_t i = 0; i < objs.size(); ++i) {
    int32 o = objs[i];
    int32 id = edit() % 32, order = edit() % 4, op = edit();
    switch (op % 13) {
      case 0: ObjRenumberParts(h, o); break;
      case 1: ObjShowHideParts(h, o, id, op & 16); break;
      case 2: ObjDeletePart(h, o, id, order, op & 16); break;
      case 3: ObjDuplicatePart(h, o, id, order, order + 1, 0, op & 16); break;
      case 4:
        ArrayFitFrame(h, o);
        ObjFitFrameToPart(h, o);
        ClusterFitFrame(h, o, 2);
        StackFitParts(h, o, 0);
        break;
      case 5: {
        RingEntry entry{};
        ObjInsertRingItem(h, o, nullptr, (op & 16) ? &entry : nullptr, order, op & 32);
        ObjSetRingItem(h, o, nullptr, nullptr, order, 1);
        break;
      }
      case 6: {
        ObjDeleteRingItem(h, o, order);
        ObjClearRingItems(h, o);
        RingPictMenu menu;
        PictRingMenuItems(h, o, 0, 0, 0, 111, 0, &menu);
        break;
      }
      case 7:
        ObjGetLabelText(h, o);
        ObjLabelOrName(h, o);
        ObjSetLabelText(h, o, nullptr, op & 16);
        break;
      case 8: {
        Rect rect{0, 0, static_cast<int16>(edit()), static_cast<int16>(edit())};
        ObjMinResizeSize(h, o, objs[static_cast<size_t>(id) % objs.size()], &rect, order);
        break;
      }
      case 9: {
        int32 list = kx::ObjPartsList(h, o);
        if (list) {
          ObjListReorderSelected(h, &list, 7 + order);
          kx::ObjRec<GrouperObjectRec>(h, o)->partsList = list;
        }
        break;
      }
      case 10:
        ObjEnclosingDiagram(h, o);
        ObjInVisibleFrames(h, o);
        ObjKindNameListID(h, o);
        break;
      case 11: {
        int32 cls = OHeapObjClass(h, o);
        if (cls == kClassSubVI || cls == kClassTypeDefinition || cls == kClassHierarchyNode) {
          ObjGetLinkedVI(h, o);
          ObjSetUnresolvedRef(h, o, nullptr);
        }
        break;
      }
      case 12:
        // A stored heap brings no VI links; the linker makes them. Every
        // subVI node is linked to a VI whose panel is this same heap, so the
        // walk from a terminal to a control runs over the damaged objects.
        for (int32 s : objs)
          if (OHeapObjClass(h, s) == kClassSubVI && GetOHeapObjSize(h, s) >= 52) ObjSetLinkedVI(h, s, vi);
        kx::OHeapWord(h, root + 4 * kRootTopWord) = objs[static_cast<size_t>(id) % objs.size()];
        for (int32 t : objs) TerminalPanelObject(h, t);
        break;
    }
    // The heap's blocks must still be whole after every edit.
    kx::ClearRaisedFailures();
    CheckHeapBlocks(h);
    if (kx::CountRaised(kx::RaisedFailure::Assertion)) __builtin_trap();
  }
  AZDisposeHandle(vi);
  DisposeOHeap(h);
  return 0;
}
