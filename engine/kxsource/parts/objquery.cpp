// Reordering the selected entries of an object list, the smallest size of
// a resized part, keeping an array's element in view, the diagram that holds
// an object, moving wire ends with a terminal and placing an object in the
// other view of a VI. Offsets read from objects are checked before use: the
// heaps come from files.
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxinstrrec.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "kxparts.h"


namespace {

constexpr int32 kHdr = static_cast<int32>(sizeof(ObjPartHeader));
// Owner chains are short; a longer one is a cycle in a damaged heap.
constexpr int32 kMaxOwnerDepth = 256;

// A class without a record gives 0, which matches none of the four-character kinds compared below.
int32 KindOf(OHeap heap, int32 obj) {
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  return rec ? rec->kindCode : 0;
}

// An unreadable object gives 0, the value that ends every owner walk in these functions. The walks
// pass through nodes, diagrams and terminals too, so the owner word must sit at this same offset
// in all of them.
int32 OwnerOf(OHeap heap, int32 obj) {
  constexpr int32 kOwner = offsetof(ObjPartHeader, owner);
  return kx::ObjBodyFits(heap, obj, kOwner + 4) ? kx::OHeapWord(heap, obj + kOwner) : 0;
}

int32 WordOf(OHeap heap, int32 obj, int32 at) {
  return kx::ObjBodyFits(heap, obj, at + 4) ? kx::OHeapWord(heap, obj + at) : 0;
}

// Whether a list entry counts as selected for reordering.
bool EntrySelected(OHeap heap, int32 e) {
  if (!kx::ObjBodyFits(heap, e, 4)) return false;
  int32 cls = OHeapObjClass(heap, e);
  // This test precedes the selection test, so a grouper object with this bit stays put even when
  // it is selected.
  if (cls == kClassGrouperObject && (kx::OHeapWord(heap, e) & 0x10000)) return false;
  if (kx::HeapIsObjSelected(heap, e)) return true;
  bool panel = OHeapKind(heap) == kOHeapKindFPHP, diagram = OHeapKind(heap) == kOHeapKindBDHP;
  constexpr int32 kControllerDdo = static_cast<int32>(sizeof(DataControllerRec));
  constexpr int32 kShiftRegisterPartner = 36;
  // Lists hold controllers while the user selects what they display, so a controller or constant
  // counts as selected through its display object, and a shift register also through its partner.
  if (panel && cls == kClassFPDataController) return kx::HeapIsObjSelected(heap, WordOf(heap, e, kControllerDdo));
  if (diagram && cls == kClassBDConstant) return kx::HeapIsObjSelected(heap, WordOf(heap, e, kControllerDdo));
  if (diagram && cls == kClassShiftRegister)
    return kx::HeapIsObjSelected(heap, WordOf(heap, e, kShiftRegisterPartner));
  if (diagram && cls == kClassTerminal) {
    int32 o = OwnerOf(heap, e);
    for (int32 depth = 0; o && depth < kMaxOwnerDepth; ++depth, o = OwnerOf(heap, o))
      if (kx::HeapIsObjSelected(heap, o)) return true;
  }
  return false;
}

}  // namespace

int32 ObjListReorderSelected(OHeap heap, int32 *listVariable, int32 mode) {
  if (mode < kReorderForward || mode > kReorderToBack) {
    DBAssert("objquery", __LINE__, "an unknown reorder mode");
    return 0;
  }
  if (!listVariable || !ObjListIsValid(heap, *listVariable) || !kx::ObjLive(heap, *listVariable, 4)) return 0;
  // The new order is worked out from a copy and written back only when a selected entry really
  // moved; until then the list itself is untouched.
  int32 copy = CopyOHeapObj(heap, *listVariable, heap);
  if (!copy) return 0;
  int32 n = ObjListCount(heap, copy);
  std::vector<int32> e(static_cast<size_t>(n));
  std::vector<char> sel(static_cast<size_t>(n));
  for (int32 i = 0; i < n; ++i) {
    e[i] = ObjListEntry(heap, copy, i);
    sel[i] = EntrySelected(heap, e[i]);
  }
  std::vector<int32> before = e;
  if (mode == kReorderForward) {
    // Forward means towards index 0. The ascending scan keeps neighbouring selected entries
    // together: A, B, C with B and C selected becomes B, A, C and then B, C, A. A descending scan
    // would move B alone and split the pair.
    for (int32 i = 1; i < n; ++i)
      if (sel[i] && !sel[i - 1]) {
        std::swap(e[i], e[i - 1]);
        std::swap(sel[i], sel[i - 1]);
      }
  } else if (mode == kReorderBackward) {
    // This is the mirror of the forward case, so it scans downwards: A, B, C with A and B selected
    // becomes A, C, B and then C, A, B.
    for (int32 i = n - 2; i >= 0; --i)
      if (sel[i] && !sel[i + 1]) {
        std::swap(e[i], e[i + 1]);
        std::swap(sel[i], sel[i + 1]);
      }
  } else {
    std::vector<int32> picked, rest;
    // Both groups keep their inner order. With B and D selected in A, B, C, D, the front mode
    // gives B, D, A, C and the back mode A, C, B, D.
    for (int32 i = 0; i < n; ++i) (sel[i] ? picked : rest).push_back(e[i]);
    e = mode == kReorderToFront ? picked : rest;
    const std::vector<int32> &tail = mode == kReorderToFront ? rest : picked;
    e.insert(e.end(), tail.begin(), tail.end());
  }
  int32 moved = 0;
  for (int32 i = 0; i < n; ++i) {
    // The selection is asked for again because the front and back modes rearrange e without sel,
    // so sel[i] may no longer describe e[i]. Unselected entries that were merely displaced are
    // neither redrawn nor flagged.
    if (e[i] == before[i] || !EntrySelected(heap, e[i]) || !kx::ObjLive(heap, e[i], 4)) continue;
    moved = 1;
    ObjSendInval(heap, e[i]);
    int32 kind = KindOf(heap, e[i]);
    if (kind == kx::FourCC("DDO ") || kind == kx::FourCC("NODE") || kind == kx::FourCC("TERM") ||
        kind == kx::FourCC("COSM"))
      kx::OHeapWord(heap, e[i]) |= kObjFlagChanged;
  }
  if (moved) {
    kx::UndoBackupDataObj(heap, listVariable);
    // The backup receives the list variable by address, so the list is checked again before it is
    // written. The count must still be n, as entries go straight into the words after the count
    // word.
    if (ObjListIsValid(heap, *listVariable) && ObjListCount(heap, *listVariable) == n)
      for (int32 i = 0; i < n; ++i) kx::OHeapWord(heap, *listVariable + 4 + 4 * i) = e[i];
    kx::VIDocMod(kx::HeapVI(heap), 0x80000008u);
  }
  DisposeOHeapObj(heap, copy);
  return moved;
}

// X and Y are the amounts by which the rectangle may still shrink. They start at its full size,
// each attached part lowers them, and the minimum is the size less what remains. The result packs
// the height in the low 16 bits and the width in the high 16.
int32 ObjMinResizeSize(OHeap heap, int32 owner, int32 targetPart, const Rect *rect, int32 mode) {
  UHandle vi = kx::HeapVI(heap);
  int32 m0 = 5;
  if (vi && *vi && AZGetHandleSize(vi) >= kInstrRecSizeBytes &&
      reinterpret_cast<const InstrRec *>(*vi)->viType == 6)
    m0 = 1;
  int32 X = RectWidth(rect), Y = RectHeight(rect);
  bool m03 = mode == 0 || mode == 3, m01 = mode == 0 || mode == 1;
  // The mode picks the edges whose slack counts: right for modes 0 and 3, else left; bottom for
  // modes 0 and 1, else top. hs and vs are the single-edge bits of howGrow, hm and vm the bits of
  // parts that stretch with that edge.
  int32 hs = m03 ? 1 : 2, hm = m03 ? 0x110 : 0x220, vs = m01 ? 4 : 8, vm = m01 ? 0x440 : 0x880;
  int32 targetId = kx::ObjBodyFits(heap, targetPart, kHdr) ? kx::PartHdr(heap, targetPart)->partID : 0;
  int32 list = kx::ObjPartsList(heap, owner);
  int32 count = ObjListCount(heap, list);
  for (int32 i = 0; i < count; ++i) {
    int32 p = ObjListEntry(heap, list, i);
    if (p == targetPart || !kx::ObjBodyFits(heap, p, kHdr)) continue;
    const ObjPartHeader h = *kx::PartHdr(heap, p);
    int32 A = h.howGrow;
    // Only visible parts that hang on the target, have grow bits and lie in the rectangle limit
    // the shrinking.
    if ((h.flags & kObjFlagHidden) || h.masterPart != targetId || !A || !DRectInRect(&h.bounds, rect)) continue;
    int32 mh, mw;
    int32 cls = OHeapObjClass(heap, p);
    if (cls == kClassLabel || cls == kClassMultiLabel || cls == kClassSelLabel) {
      TRec te = kx::TextPartRecord(heap, p);
      // A text part may shrink to one letter in its own font plus 2 pixels on each axis.
      kx::CharSize(te ? (*te)->current.font : -1, 'v', &mh, &mw);
      mh += 2;
      mw += 2;
    } else if (KindOf(heap, p) == kx::FourCC("COSM")) {
      mh = mw = m0;
    } else {
      // Any other kind of part cannot shrink at all: if it stretches with the edge, pw - mw is 0
      // and the rectangle keeps its full width.
      mh = RectHeight(&h.bounds);
      mw = RectWidth(&h.bounds);
    }
    int32 pw = RectWidth(&h.bounds), ph = RectHeight(&h.bounds);
    auto lower = [](int32 &v, int32 w) {
      if (w < v) v = w;
    };
    // A part attached to both sides of an axis keeps its extent on it: the
    // rectangle may shrink only to the part's size there.
    if (A & hm)
      lower(X, pw - mw);
    else if ((A & 3) == 3)
      lower(X, RectWidth(rect) - pw);
    else if (A & hs)
      lower(X, hs == 1 ? rect->right - h.bounds.right : h.bounds.left - rect->left);
    // The stretch bits are tested first, then attachment to both sides, then the single edge. For
    // a part fixed to the bottom edge, a rectangle bottom of 80 and a part bottom of 70 leave 10
    // pixels to give.
    if (A & vm)
      lower(Y, ph - mh);
    else if ((A & 0xC) == 0xC)
      lower(Y, RectHeight(rect) - ph);
    else if (A & vs)
      lower(Y, vs == 4 ? rect->bottom - h.bounds.bottom : h.bounds.top - rect->top);
  }
  int32 height = RectHeight(rect) - Y, width = RectWidth(rect) - X;
  if (height < m0) height = m0;
  if (width < m0) width = m0;
  // A width of 50 and a height of 70 return 0x00320046.
  return (height & 0xFFFF) | (width << 16);
}

// The hook yields the number of dimensions and a pointer to the first shown indexes, which are
// updated in place. The result is 1 only when those indexes changed; the element object may be
// moved even when it is 0.
int32 ArrayShowElement(OHeap heap, int32 array, const int32 *indexes) {
  auto *shown = ObjQueryHooks().arrayFirstShown;
  int32 *first = nullptr;
  int32 dims = shown ? shown(heap, array, &first) : 0;
  if (dims <= 0 || !first || !kx::ObjLive(heap, array, kArrayORC + 4)) return 0;
  int32 elem = kx::OHeapWord(heap, array + kArrayDdo);
  if (!kx::ObjBodyFits(heap, elem, kHdr)) return 0;
  int16 *nrc = reinterpret_cast<int16 *>(*heap + array + kArrayNRC);
  int16 *orc = reinterpret_cast<int16 *>(*heap + array + kArrayORC);
  int32 oldRow = orc[0], oldCol = orc[1];
  int32 changed = 0;
  // Scrolls by the least that brings the index into view. With first 3 and visibleMinusOne 4,
  // index 9 exceeds 7, so first becomes 5 and the position 4.
  auto follow = [&](int32 want, int32 &firstShown, int32 visibleMinusOne, int16 &position) {
    if (want < firstShown) {
      firstShown = want;
      changed = 1;
    } else if (want > firstShown + visibleMinusOne) {
      firstShown = want - visibleMinusOne;
      changed = 1;
    }
    position = static_cast<int16>(want - firstShown);
  };
  if (dims == 1) {
    bool rows = nrc[0] != 0;
    int32 visible = rows ? nrc[0] : nrc[1];
    int16 &pos = rows ? orc[0] : orc[1];
    // Unlike follow, a single dimension jumps so that the wanted element comes first. With first 3
    // and visible 4, index 7 stays at position 4, while 8 makes first 8 and the position 0.
    if (indexes[0] < first[0] || indexes[0] > first[0] + visible) {
      first[0] = indexes[0];
      pos = 0;
      changed = 1;
    } else {
      pos = static_cast<int16>(indexes[0] - first[0]);
    }
  } else {
    // Dimensions before the last two have no extent on the screen, so their first index must equal
    // the wanted one exactly.
    for (int32 d = 0; d < dims - 2; ++d)
      if (first[d] != indexes[d]) {
        first[d] = indexes[d];
        changed = 1;
      }
    follow(indexes[dims - 2], first[dims - 2], nrc[0], orc[0]);
    follow(indexes[dims - 1], first[dims - 1], nrc[1], orc[1]);
  }
  Rect cell = kx::PartHdr(heap, elem)->bounds;
  // A border adds a pixel on each side, so an element of 20 by 40 steps in cells of 22 by 42.
  if (kx::PartHdr(heap, array)->flags & kDDOFlagEltBorder) DInsetRect(&cell, -1, -1);
  Point d{static_cast<int16>((orc[0] - oldRow) * RectHeight(&cell)),
          static_cast<int16>((orc[1] - oldCol) * RectWidth(&cell))};
  if (d.v || d.h) ObjSendOffset(heap, elem, &d);
  return changed;
}

int32 ObjEnclosingDiagram(OHeap heap, int32 obj) {
  int32 cls = OHeapObjClass(heap, obj);
  // For these two classes the search starts two owners above the object named in word 8. An
  // unreadable link gives 0 and the result is 0.
  if (cls == kClassLoopCount || cls == kClassLoopTest) obj = OwnerOf(heap, OwnerOf(heap, WordOf(heap, obj, 8)));
  for (int32 depth = 0; obj && depth < kMaxOwnerDepth; ++depth) {
    if (!kx::ObjBodyFits(heap, obj, 8)) return 0;
    // The test comes before the step upwards, so a diagram passed in returns itself.
    if (OHeapObjClass(heap, obj) == kClassDiagram) return obj;
    obj = OwnerOf(heap, obj);
  }
  return 0;
}

namespace {

// The first word is an index into the object list that the second one holds.
constexpr int32 kStructVisDiagram = 48, kStructDiagramList = 52;

// FindObjHiddenFlags: 8 when the object or an owner that is a display
// object, data controller or decoration is hidden.
int32 HiddenFlags(OHeap heap, int32 obj) {
  for (int32 depth = 0; obj && depth < kMaxOwnerDepth; ++depth) {
    if (!kx::ObjBodyFits(heap, obj, 8)) return 0;
    int32 kind = KindOf(heap, obj);
    bool panelKind = kind == kx::FourCC("DDO ") || kind == kx::FourCC("DCO ") || kind == kx::FourCC("COSM");
    // Only these kinds have their hidden bit tested; nodes and diagrams on the way up are passed
    // over. A broken owner chain counts as not hidden.
    if (panelKind && (kx::OHeapWord(heap, obj) & kObjFlagHidden)) return kObjFlagHidden;
    obj = OwnerOf(heap, obj);
  }
  return 0;
}

}  // namespace

Bool32 ObjInVisibleFrames(OHeap heap, int32 obj) {
  if (HiddenFlags(heap, obj)) return 0;
  if (OHeapKind(heap) != kOHeapKindBDHP) return 1;
  // Every Sequence or Select above the object must show the frame that
  // holds it.
  int32 child = obj, o = OwnerOf(heap, obj);
  for (int32 depth = 0; o && depth < kMaxOwnerDepth; ++depth) {
    if (!kx::ObjBodyFits(heap, o, 8)) break;
    int32 cls = OHeapObjClass(heap, o);
    // The frame test needs the diagram directly below the structure, which is why child follows
    // one step behind o. At nested structures one frame that is not shown is enough to answer 0.
    if ((cls == kClassSequence || cls == kClassSelect) && kx::ObjBodyFits(heap, o, kStructDiagramList + 4) &&
        OHeapObjClass(heap, child) == kClassDiagram) {
      int32 shown = ObjListEntry(heap, kx::OHeapWord(heap, o + kStructDiagramList), kx::OHeapWord(heap, o + kStructVisDiagram));
      if (shown != child) return 0;
    }
    child = o;
    o = OwnerOf(heap, o);
  }
  return 1;
}

namespace {
// The wire-end move in progress: its terminal and target point.
struct WireEndMove {
  OHeap heap = nullptr;
  int32 terminal = 0;
  Point target{};
};
// Filled only while TermMoveWireEnds runs its hook; a null heap means that no move is in progress.
// TermMoveTarget is how code called from the hook reads it.
WireEndMove gWireEndMove;
}  // namespace

void TermMoveWireEnds(OHeap heap, int32 terminal, Point point) {
  if (!kx::ObjLive(heap, terminal, 4)) return;
  Point spot{};
  ObjSendGetTermSpot(heap, terminal, &spot, 0);
  if (spot.v == point.v && spot.h == point.h) return;
  constexpr int32 kTermMoved = 0x10000;
  kx::OHeapWord(heap, terminal) |= kTermMoved;
  // The previous move is kept and put back afterwards, so a move started from inside the hook does
  // not lose the outer target.
  const WireEndMove outer = gWireEndMove;
  gWireEndMove = WireEndMove{heap, terminal, point};
  // The hook gets the distance, not the target: from (10, 20) to (14, 15) it is 4 down and 5 to
  // the left.
  if (auto *stretch = ObjQueryHooks().stretchTermWires)
    stretch(heap, terminal, Point{static_cast<int16>(point.v - spot.v), static_cast<int16>(point.h - spot.h)});
  gWireEndMove = outer;
  kx::OHeapWord(heap, terminal) &= ~kTermMoved;
}

Bool32 TermMoveTarget(OHeap heap, int32 *terminal, Point *target) {
  // The null test matters: the idle record also has a null heap, and a null argument would
  // otherwise match it.
  if (!heap || gWireEndMove.heap != heap) return 0;
  if (terminal) *terminal = gWireEndMove.terminal;
  if (target) *target = gWireEndMove.target;
  return 1;
}

// The result is an offset in the front-panel heap of the called VI, not in the heap passed in.
// Each link from terminal to node, VI and panel is checked for size or class before use, and a
// break gives 0.
int32 TerminalPanelObject(OHeap heap, int32 terminal) {
  // A subVI node's terminal shows an IUseDCO whose parameter index is the
  // connector terminal; the callee's panel names, in each front-panel data
  // controller, the connector terminal its control sits on.
  constexpr int32 kParamIdx = 36;
  if (!kx::ObjBodyFits(heap, terminal, static_cast<int32>(sizeof(TerminalRec))) ||
      OHeapObjClass(heap, terminal) != kClassTerminal)
    return 0;
  const int32 dco = kx::ObjRec<TerminalRec>(heap, terminal)->dco;
  if (!kx::ObjBodyFits(heap, dco, kParamIdx + 4) || OHeapObjClass(heap, dco) != kClassIUseDCO) return 0;
  const int32 index = kx::OHeapWord(heap, dco + kParamIdx);
  const int32 node = OwnerOf(heap, dco);
  if (index < 0 || !kx::ObjBodyFits(heap, node, 52) || OHeapObjClass(heap, node) != kClassSubVI) return 0;
  UHandle vi = ObjGetLinkedVI(heap, node);
  if (!vi || !*vi) return 0;
  OHeap fp = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->fpHeap);
  if (!fp || !*fp || OHeapKind(fp) != kOHeapKindFPHP) return 0;
  const int32 panel = WordOf(fp, OHeapRoot(fp), 4 * kRootTopWord);
  if (!kx::ObjBodyFits(fp, panel, kClusterDdoList + 4) || OHeapObjClass(fp, panel) != kClassFrontPanel) return 0;
  const int32 list = kx::OHeapWord(fp, panel + kClusterDdoList);
  const int32 n = list ? ObjListCount(fp, list) : 0;
  for (int32 i = 0; i < n; ++i) {
    const int32 c = ObjListEntry(fp, list, i);
    // An entry that is too short or of another class is skipped, and the search goes on with the
    // rest.
    if (!kx::ObjBodyFits(fp, c, static_cast<int32>(sizeof(FrontPanelDataControllerRec))) ||
        OHeapObjClass(fp, c) != kClassFPDataController)
      continue;
    const FrontPanelDataControllerRec *r = kx::ObjRec<FrontPanelDataControllerRec>(fp, c);
    if (r->conNum == index) return r->ddo;
  }
  return 0;
}

namespace {

bool ViewRect(OHeap heap, Rect *out) {
  int32 root = heap && *heap ? OHeapRoot(heap) : 0;
  if (!kx::ObjBodyFits(heap, root, 4 * kRootViewWord + 8)) return false;
  std::memcpy(out, *heap + root + 4 * kRootViewWord, sizeof(Rect));
  return true;
}

}  // namespace

// centre must be given, while placedRect may be null. Only the middle of rect is used, so the
// placed rectangle has a fixed size whatever the size of rect.
void PlaceInOtherView(OHeap heap, const Rect *rect, Rect *placedRect, Point *centre) {
  Point c;
  RectCentroid(rect, &c);
  Rect mine{}, other{};
  OHeap linked = kx::HeapLinkedHeap(heap);
  if (ViewRect(heap, &mine) && linked && ViewRect(linked, &other)) {
    c.v = static_cast<int16>(c.v + mine.top - other.top);
    c.h = static_cast<int16>(c.h + mine.left - other.left);
  }
  Rect pin = mine;
  DInsetRect(&pin, 8, 8);
  // When the own view rectangle is missing or too small for the inset, the centre is left
  // unpinned.
  if (pin.bottom > pin.top && pin.right > pin.left) {
    // Into the inset view rectangle (right and bottom exclusive).
    if (c.v < pin.top) c.v = pin.top;
    // The lower edge is exclusive: for a view from 0 to 200 the inset runs from 8 to 192, and a
    // centre at 250 lands on 191.
    if (c.v >= pin.bottom) c.v = static_cast<int16>(pin.bottom - 1);
    if (c.h < pin.left) c.h = pin.left;
    if (c.h >= pin.right) c.h = static_cast<int16>(pin.right - 1);
  }
  *centre = c;
  if (placedRect) DSetRectCtr(placedRect, c.h, c.v, 32, 16);
}
