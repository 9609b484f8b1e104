/*
 * Reads, moves, paints and focuses the objects of a panel heap, where an object is an int32 offset
 * and its fields are reached by byte position. The small readers at the top check that an object
 * fits before touching it and answer 0, -1 or null otherwise, so the longer routines can chain
 * them without testing each step. Drawing helpers turn scale values into colour runs and array
 * selections into cell edges. Focus helpers write the path to the object concerned into the
 * caller's ObjPathStep array, send action 15 to a part or cell, and merge the reply's bits into
 * the flags they return. Since one element object stands in for an array's cells, it has to be
 * moved to a cell before it can act there.
 */
#include <algorithm>
#include <cmath>
// Field helpers shared by the panel methods, the panel's neighbour hooks and
// the relay words; the support routines the hit-test, action, display and
// drawing methods share (part-id classes, key slots, array cell selection,
// colour-ramp bars, the commit of an edited string).
#include <cstdio>
#include <cstring>
#include <vector>

#include "kxarrays.h"
#include "kxinstr.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgnumbers.h"
#include "mgnumhelp.h"
#include "mgrect.h"
#include "winput.h"
#include "wport.h"
#include "mgmemory.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxblink.h"
#include "kxpanel.h"
#include "kxsize.h"

int32 gRelayTypeDef = 0, gInCtlPart = 0, gInArrayElt = 0, gInRefNumElt = 0;

// The hooks live in a function static, built on the first call and returned by reference, so a
// hook installed through one call is seen by later callers.
PanelNeighbours &PanelHooks() {
  static PanelNeighbours hooks;
  return hooks;
}

PanelDrawSwitches &PanelSwitches() {
  static PanelDrawSwitches switches;
  return switches;
}

namespace kx::panel {

constexpr int32 kHdr = static_cast<int32>(sizeof(ObjPartHeader));

bool HasHdr(OHeap heap, int32 obj) { return ObjBodyFits(heap, obj, kHdr); }

// A field past the end of the object reads as 0, the same as a nil offset. Callers therefore can't
// tell a missing field from a zero one, and treat both as nothing there.
int32 Word(OHeap heap, int32 obj, int32 at) { return ObjBodyFits(heap, obj, at + 4) ? OHeapWord(heap, obj + at) : 0; }

// Answers -1 rather than 0 for an object that doesn't fit, so a bad offset isn't mistaken for
// class index 0.
int32 ClassOf(OHeap heap, int32 obj) { return ObjBodyFits(heap, obj, 4) ? OHeapObjClass(heap, obj) : -1; }

int32 KindOf(OHeap heap, int32 obj) {
  const ObjClassRec *rec = ObjClassRecByIndex(ClassOf(heap, obj));
  return rec ? rec->kindCode : 0;
}

namespace {
// The record is reached through a handle, so the pointer holds only while the block stays where it
// is. The two callers below copy a single field out at once and keep no pointer.
const InstrRec *VIRec(OHeap heap) {
  UHandle vi = HeapVI(heap);
  if (!vi || !*vi || AZGetHandleSize(vi) < kInstrRecSizeBytes) return nullptr;
  return reinterpret_cast<const InstrRec *>(*vi);
}
}  // namespace

// Without a usable record the state is 0, which leaves the run-mode bit clear; EditMode therefore
// answers true for such a heap.
uInt32 VIState(OHeap heap) {
  const InstrRec *r = VIRec(heap);
  return r ? r->state : 0;
}
int32 VIKind(OHeap heap) {
  const InstrRec *r = VIRec(heap);
  return r ? r->viType : 0;
}
// The VI's run-mode bit (the execution engine sets it when a panel opens
// to run) is clear in edit mode.
bool EditMode(OHeap heap) { return !(VIState(heap) & kVIStateRunMode); }

bool IsPanelHeap(OHeap heap) {
  return heap && *heap && OHeapKind(heap) == kOHeapKindFPHP;
}

// The argument counts 4-byte words from the start of the root object, not bytes: word 3 is read at
// byte 12.
int32 RootWord(OHeap heap, int32 word) {
  int32 root = heap && *heap ? OHeapRoot(heap) : 0;
  return root ? Word(heap, root, 4 * word) : 0;
}

// Both the class and the full record size are checked, so a nonzero answer can be used as a
// FrontPanelRec without testing again.
int32 FrontPanelOf(OHeap heap) {
  int32 top = RootWord(heap, kRootTopWord);
  return ClassOf(heap, top) == kClassFrontPanel && ObjBodyFits(heap, top, sizeof(FrontPanelRec)) ? top : 0;
}

bool IsCosmKind(OHeap heap, int32 obj) { return KindOf(heap, obj) == FourCC("COSM"); }
bool IsDDOKind(OHeap heap, int32 obj) { return KindOf(heap, obj) == FourCC("DDO "); }

int32 Parts(OHeap heap, int32 obj) { return ObjPartsList(heap, obj); }

// Three classes keep this list at the same offset. The class is tested first because the same word
// in another class would be unrelated data taken for a list.
int32 ZPlane(OHeap heap, int32 obj) {
  int32 cls = ClassOf(heap, obj);
  if (cls != kClassFrontPanel && cls != kClassCluster && cls != kClassVariant) return 0;
  int32 list = Word(heap, obj, kClusterZPlaneList);
  return ObjListIsValid(heap, list) ? list : 0;
}

DColor PanelColour(OHeap heap) {
  if (int32 fp = FrontPanelOf(heap)) return static_cast<DColor>(Word(heap, fp, kFPBgColor));
  return kDColorWhite;
}

Wind PanelWindow(OHeap heap) { return ::HeapWindow(heap); }

// An open window's port gives the area; without one the bounds stored in the root object serve.
// With neither, the rectangle stays all zero.
Rect HeapDrawingArea(OHeap heap) {
  Rect area{};
  if (Wind w = PanelWindow(heap)) {
    WGetPortRect(w, &area);
  } else if (const int32 root = OHeapRoot(heap)) {
    std::memcpy(&area, *heap + root + kRootBoundsByte, sizeof area);
  }
  return area;
}

// The text record's address is kept in the heap as a 32-bit word. Going through uInt32 before
// widening stops sign extension, which would turn 0x80001000 into 0xFFFFFFFF80001000 where
// pointers are 64 bits wide.
TRec TextRecOf(OHeap heap, int32 label) {
  return reinterpret_cast<TRec>(static_cast<uintptr_t>(static_cast<uInt32>(Word(heap, label, kLabelText))));
}

// The stored word may outlive the text it names, so it is accepted only if the DS or the AZ check
// knows it as a handle. Code that will change the text should come through here, as OffsetObj
// does.
TRec LiveTextRecOf(OHeap heap, int32 label) {
  TRec te = TextRecOf(heap, label);
  UHandle h = reinterpret_cast<UHandle>(te);
  return te && (DSIsValidHandle(h) || AZIsValidHandle(h)) ? te : nullptr;
}

}  // namespace kx::panel

namespace kx::panel {

namespace {
// Kept per thread, so recursion in one thread doesn't use up the depth allowed to another.
thread_local int32 tNesting = 0;
}
Nesting::Nesting() { ++tNesting; }
Nesting::~Nesting() { --tNesting; }
// The constructor has already counted this level, so exactly kMaxNesting live guards still pass
// and the next one fails.
bool Nesting::Ok() const { return tNesting <= kMaxNesting; }

// Shifts an object and everything it owns by dv and dh, recursing through its lists. Only the
// outermost call hands over to a class's own Offset method; at deeper levels the bounds are moved
// directly.
void OffsetObj(OHeap heap, int32 obj, int32 dv, int32 dh, int32 depth) {
  // The depth limit also ends the walk if damaged lists lead back to an object already visited.
  if (depth > 32 || !HasHdr(heap, obj)) return;
  // A class that answers Offset moves what it owns itself; the plain walk
  // serves the others (and the walk's own steps below).
  if (depth == 0 && !ObjSlotIsErrorMethod(ClassOf(heap, obj), kMsgOffset)) {
    OffsetObjNoBkup(heap, obj, Point{static_cast<int16>(dv), static_cast<int16>(dh)});
    return;
  }
  // A label's text is drawn where its record says: it moves along.
  if (ObjIsA(heap, obj, kClassLabel) && ClassOf(heap, obj) != kClassLinearScale &&
      ClassOf(heap, obj) != kClassRotationalScale)
    if (TRec te = LiveTextRecOf(heap, obj)) TOffsetRect(te, Point{static_cast<int16>(dv), static_cast<int16>(dh)});
  Rect &b = PartHdr(heap, obj)->bounds;
  b.top = static_cast<int16>(b.top + dv);
  b.bottom = static_cast<int16>(b.bottom + dv);
  b.left = static_cast<int16>(b.left + dh);
  b.right = static_cast<int16>(b.right + dh);
  for (int32 list : {Parts(heap, obj), ZPlane(heap, obj)}) {
    const int32 n = ObjListCount(heap, list);
    for (int32 i = 0; i < n; ++i) OffsetObj(heap, ObjListEntry(heap, list, i), dv, dh, depth + 1);
  }
  const int32 cls = ClassOf(heap, obj);
  // An array's element and a refnum's inner object hang from a word of their own rather than being
  // reached through the two lists above, so they need a separate step or they would stay behind.
  if (cls == kClassArray) OffsetObj(heap, Word(heap, obj, kArrayDdo), dv, dh, depth + 1);
  if (cls == kClassRefNum) OffsetObj(heap, Word(heap, obj, kRefNumDdo), dv, dh, depth + 1);
}

}  // namespace kx::panel

// ---- Support routines shared by the panel methods ----

namespace {

// Part-id sets written as ranges.
struct IdRange {
  // Both ends belong to the range; a single id is written with lo equal to hi.
  int32 lo, hi;
};
template <size_t N>
Bool32 InRanges(const IdRange (&ranges)[N], int32 id) {
  for (const IdRange &r : ranges)
    if (id >= r.lo && id <= r.hi) return 1;
  return 0;
}

}  // namespace

// A null rectangle counts as empty, so the minimums win. A rectangle 30 wide and 12 high with
// minimums of 20 and 16 gives h 30 and v 16.
void SetMinSizeFromRect(Point *size, const Rect *r, int32 minWidth, int32 minHeight) {
  const int32 w = r ? r->right - r->left : 0, h = r ? r->bottom - r->top : 0;
  size->h = static_cast<int16>(w > minWidth ? w : minWidth);
  size->v = static_cast<int16>(h > minHeight ? h : minHeight);
}

// Besides asking the object to invalidate itself, this marks its bounds in the window, one pixel
// larger at the right and bottom to take in an outline there. Without a window only the message is
// sent.
void InvalObjAndOutline(OHeap heap, int32 obj) {
  using namespace kx::panel;
  if (!HasHdr(heap, obj)) return;
  ObjSendInval(heap, obj, kInvalWhole);
  Wind w = PanelWindow(heap);
  if (!w) return;
  Rect r = kx::PartHdr(heap, obj)->bounds;
  r.right = static_cast<int16>(r.right + 1);
  r.bottom = static_cast<int16>(r.bottom + 1);
  WInvalRect(w, &r);
}

// This set and the next two overlap but differ, so a new id has to be weighed for each. Id 10 is
// only in this one, 15 only in the operable set, 16 takes text and keys but isn't always operable,
// and 8009 is operable and takes keys but isn't listed here.
Bool32 PartAlwaysTakesText(int32 id) {
  static constexpr IdRange k[] = {{10, 11}, {16, 19}, {27, 27}, {65, 65}, {68, 68}, {71, 73},
                                  {77, 78}, {8001, 8002}, {8010, 8011}, {8014, 8014}};
  return InRanges(k, id);
}

Bool32 PartAlwaysOperable(int32 id) {
  static constexpr IdRange k[] = {{15, 15}, {17, 19}, {26, 26}, {34, 40}, {68, 68},
                                  {74, 78}, {8002, 8002}, {8009, 8011}, {8014, 8014}};
  return InRanges(k, id);
}

Bool32 PartAcceptsKeysAlways(int32 id) {
  static constexpr IdRange k[] = {{16, 19}, {65, 65}, {68, 68}, {71, 73}, {77, 78}, {8002, 8002}, {8009, 8011}, {8014, 8014}};
  return InRanges(k, id);
}

// Maps a key to its index in the panel's key mapping list, or -1 for none. Return is 0, Escape 1,
// the five navigation keys 2 to 6 whatever the modifiers, and F1 to F12 start at 7. Shift adds 12
// and control 24, so control with F3 gives 7 + 2 + 24 = 33, and both with F12 give 54, the highest
// slot.
int32 KeySlotOf(int32 vk, int32 ch, int32 mods, Bool32 focusOnBoolean) {
  constexpr int32 kExtended = 0x400, kShift = 0x2, kControlBit = 0x20;
  // The extended bit only blocks the match by key code; a character of 10 or 13 still counts as
  // Return. With a Boolean in focus the key gets no slot, so FindKeyMappedCtl finds no control for
  // it.
  if ((vk == vkEnter && !(mods & kExtended)) || ch == 10 || ch == 13) return focusOnBoolean ? -1 : 0;
  if (ch == 27) return 1;
  switch (vk) {
    case vkHome: return 2;
    case vkEnd: return 3;
    case vkPageUp: return 4;
    case vkPageDown: return 5;
    case vkClear: return 6;
    default: break;
  }
  if (vk < vkF1 || vk > vkF12) return -1;
  int32 slot = 7 + (vk - vkF1);
  if (mods & kShift) slot += 12;
  if (mods & kControlBit) slot += 24;
  return slot;
}

// Answers the control bound to a key event, or 0. Bindings apply only on a panel heap outside edit
// mode, and not for a VI of kind 3.
int32 FindKeyMappedCtl(OHeap heap, const WEvent *e) {
  using namespace kx::panel;
  if (!e || !IsPanelHeap(heap) || EditMode(heap) || VIKind(heap) == 3) return 0;
  if (e->kind != weKey && e->kind != weKeyRepeat) return 0;
  const int32 focus = RootWord(heap, kRootFocusWord);
  const bool onBoolean = ClassOf(heap, focus) == kClassBoolean;
  const int32 slot = KeySlotOf(e->data[kEvWordKey] & 0xFFFF, e->data[kEvWordChar], e->data[kEvWordModifiers], onBoolean);
  const int32 fp = FrontPanelOf(heap);
  const int32 list = Word(heap, fp, kFPKeyMappingList);
  // The list may be shorter than the highest slot, so the slot is checked against its count before
  // it is used as an index.
  if (slot < 0 || !fp || !ObjListIsValid(heap, list) || slot >= ObjListCount(heap, list)) return 0;
  return ObjListEntry(heap, list, slot);
}

// Only action 15, the key action, can be refused. A hidden control refuses it in either mode,
// while a greyed or disabled one refuses it only outside edit mode.
Bool32 CanPassKeyToContents(OHeap heap, int32 control, int32 action) {
  using namespace kx::panel;
  if (action != 15) return 1;
  if (!HasHdr(heap, control)) return 0;
  const int32 flags = kx::PartHdr(heap, control)->flags;
  if (flags & kPFlagHidden) return 0;
  return (flags & (kPFlagGreyed | kPFlagDisabled)) && !EditMode(heap) ? 0 : 1;
}

// A built-in image is marked by a negative upper half, and its number is that half negated:
// 0xFFFB0000 has an upper half of -5 and answers 5. The lower half is ignored, and other images
// answer 0.
int32 BuiltInImageOf(int32 image) {
  const int32 high = static_cast<int16>(static_cast<uInt32>(image) >> 16);
  return high < 0 ? -high : 0;
}

// Don't pass 0 as the glyph to mean none: BuiltInImageOf answers 0 for an image that isn't built
// in, so it would match any such part.
bool HasGlyphFrame(OHeap heap, int32 control, int32 partId, int32 glyph) {
  const int32 part = ObjFindPart(heap, control, partId, 0);
  return kx::panel::HasHdr(heap, part) && kx::panel::IsCosmKind(heap, part) &&
         BuiltInImageOf(kx::panel::Word(heap, part, kCosmImage)) == glyph;
}

// True only when every image of the face lies in the standard button range; one custom picture is
// enough to fail it.
bool BoolPartHasStdGlyphs(OHeap heap, int32 boolean) {
  using namespace kx::panel;
  const int32 face = ObjFindPart(heap, boolean, kPartBoolFace, 0);
  if (!HasHdr(heap, face) || ClassOf(heap, face) != kClassMultiCosmetic ||
      !kx::ObjBodyFits(heap, face, sizeof(MultiCosmeticRec)))
    return false;
  const int32 n = kx::ObjRec<MultiCosmeticRec>(heap, face)->count;
  // The image words trail the fixed record, so the object must be long enough for all n of them
  // before the loop reads any.
  if (n <= 0 || !kx::ObjBodyFits(heap, face, kBigMultiEntries + 4 * n)) return false;
  for (int32 i = 0; i < n; ++i) {
    const int32 glyph = BuiltInImageOf(Word(heap, face, kBigMultiEntries + 4 * i));
    if (glyph < kGlyphButtonFirst || glyph > kGlyphButtonLast) return false;
  }
  return true;
}

// The search starts at the owner, so an array counts as inside an array only when nested in
// another. It stops at the first owner that isn't of the DDO kind, or after kMaxNesting steps if
// the owners form a loop.
Bool32 IsInArray(OHeap heap, int32 obj) {
  using namespace kx::panel;
  int32 owner = HasHdr(heap, obj) ? kx::PartHdr(heap, obj)->owner : 0;
  for (int32 depth = 0; owner && depth < kMaxNesting && IsDDOKind(heap, owner); ++depth) {
    if (ClassOf(heap, owner) == kClassArray) return 1;
    owner = kx::PartHdr(heap, owner)->owner;
  }
  return 0;
}

// Answers which corners of the current cell, the one at oRC, lie on the array's selection, as
// bits: 1 top left, 2 top right, 4 bottom left, 8 bottom right. 15 means the cell is selected
// whole, two bits name an edge, one bit a corner, and 0 nothing to draw.
int32 ArrayCellSelectionEdges(OHeap heap, int32 array, UPtr ds) {
  using namespace kx::panel;
  const int32 at = Word(heap, array, kArrayDsOffset);
  if (!ds || at <= 0 || !kx::ObjBodyFits(heap, array, sizeof(ArrayRec))) return 0;
  UHandle h[3];
  // Three handles lie side by side in the data space: the index of the first shown cell, the
  // selection's start and its end. Each block is an int32 count followed by one int32 per
  // dimension.
  std::memcpy(h, ds + at, sizeof h);
  for (UHandle x : h)
    if (!x || !*x || AZGetHandleSize(x) < 4) {
      DBAssert(__FILE__, __LINE__, "an array's index data is missing");
      return 0;
    }
  auto get = [&](int32 which, int32 dim, int32 *v) {
    int32 n = 0;
    std::memcpy(&n, *h[which], 4);
    if (dim >= n || AZGetHandleSize(h[which]) < 4 + 4 * (dim + 1)) return false;
    std::memcpy(v, *h[which] + 4 + 4 * dim, 4);
    return true;
  };
  int32 dims = 0;
  std::memcpy(&dims, *h[0], 4);
  if (dims <= 0 || dims > 64) return 0;
  const Point orc = kx::ObjRec<ArrayRec>(heap, array)->oRC;
  int32 mask = 15;
  for (int32 d = 0; d < dims; ++d) {
    int32 idx = 0, s = 0, e = 0;
    if (!get(0, d, &idx) || !get(1, d, &s) || !get(2, d, &e)) return 0;
    const bool columns = d == dims - 1, rows = d == dims - 2;
    // The last dimension runs along the columns and the one before it along the rows. A
    // one-dimensional array may be laid out either way, so whichever of v and h is nonzero gives
    // the cell.
    if (columns) idx += dims == 1 ? (orc.v ? orc.v : orc.h) : orc.h;
    if (rows) idx += orc.v;
    // The end is exclusive, and a selection made backwards has its start above its end. When the
    // two are equal the selection is an insertion point between cells, marked on the cell after it
    // or the one before. With rows 2 to 2 and columns 1 to 4, the cell at row 2, column 3 keeps
    // bits 1 and 2, its top edge.
    if (s < e) {
      if (idx < s || idx > e - 1) return 0;
    } else if (s > e) {
      if (idx < e || idx > s - 1) return 0;
    } else if (idx == s) {
      if (columns) mask &= 5;  // the left edge
      if (rows) mask &= 3;     // the top edge
    } else if (idx == s - 1) {
      if (columns) mask &= 10;  // the right edge
      if (rows) mask &= 12;     // the bottom edge
    } else {
      return 0;
    }
  }
  return mask;
}

// Handles the nine masks ArrayCellSelectionEdges can build. The rectangle's right and bottom lie
// just outside the cell, so the last pixel is one less; the helpers add that one back when they
// form a rectangle to paint.
void DrawCellSelectionEdges(int32 mask, const Rect *r) {
  const int16 t = r->top, l = r->left, b = static_cast<int16>(r->bottom - 1), rt = static_cast<int16>(r->right - 1);
  auto px = [](int16 v, int16 h) {
    const Rect p{v, h, static_cast<int16>(v + 1), static_cast<int16>(h + 1)};
    DPaintRect(&p);
  };
  auto line = [](int16 v0, int16 h0, int16 v1, int16 h1) {
    const Rect p{v0, h0, static_cast<int16>(v1 + 1), static_cast<int16>(h1 + 1)};
    DPaintRect(&p);
  };
  switch (mask) {
    case 1: px(t, l); break;
    case 2: px(t, rt); break;
    case 4: px(b, l); break;
    case 8: px(b, rt); break;
    case 3: line(t, l, t, rt); break;
    case 5: line(t, l, b, l); break;
    case 10: line(t, rt, b, rt); break;
    case 12: line(b, l, b, rt); break;
    case 15: DFrameRect(r); break;
    default: break;
  }
}

namespace {

// Paints the rows of a bar from the bottom up in runs of one colour.
template <class ColourOfRow>
void PaintRows(const Rect &in, ColourOfRow colourOf) {
  DPenSave pen{};
  DSavePen(&pen);
  int16 runEnd = in.bottom;
  DColor run = 0;
  // The bottom row's colour opens the first run, and a run is painted only when a different colour
  // turns up above it. With bottom 20 and top 10, a change at row 14 paints rows 15 to 19 and
  // moves runEnd to 15.
  for (int16 y = static_cast<int16>(in.bottom - 1); y >= in.top; --y) {
    const DColor c = colourOf(y);
    if (y == in.bottom - 1) run = c;
    if (c != run) {
      DSelectNormPen(run, run);
      const Rect r{static_cast<int16>(y + 1), in.left, runEnd, in.right};
      DPaintRect(&r);
      runEnd = static_cast<int16>(y + 1);
      run = c;
    }
  }
  // The topmost run has no colour change to end it, so it is painted here. For an empty bar runEnd
  // is not above top and nothing is drawn.
  if (runEnd > in.top) {
    DSelectNormPen(run, run);
    const Rect r{in.top, in.left, runEnd, in.right};
    DPaintRect(&r);
  }
  DRestorePen(&pen);
}

// Frames the bar in its fore colour and answers its inside.
bool FrameBar(OHeap heap, int32 bar, Rect *in) {
  using namespace kx::panel;
  if (!HasHdr(heap, bar) || (kx::PartHdr(heap, bar)->flags & kPFlagHidden)) return false;
  *in = kx::PartHdr(heap, bar)->bounds;
  DPenSave pen{};
  DSavePen(&pen);
  const DColor fg = static_cast<DColor>(Word(heap, bar, kCosmFgColor));
  DSelectNormPen(fg, fg);
  DFrameRect(in);
  DRestorePen(&pen);
  // The inset keeps the colour rows painted afterwards from covering the frame.
  DInsetRect(in, 1, 1);
  return true;
}

float64 RowValue(OHeap heap, int32 dsOffset, int16 y) {
  float64 v = 0;
  ScalePixelsToValues(heap, dsOffset, kNumF64, &y, 1, 1, &v, 8);
  return v;
}

}  // namespace

// Answers 0 only if the bar is missing or hidden. A scale with the intensity flag is passed on
// without a colour table, which draws just the frame.
int32 DrawRampBar(OHeap heap, int32 scale, int32 bar) {
  using namespace kx::panel;
  if (HasHdr(heap, scale) && (kx::PartHdr(heap, scale)->flags & kScaleFlagIntensity))
    return DrawIntensityRampBar(heap, scale, bar, nullptr, 0);
  Rect in;
  if (!FrameBar(heap, bar, &in)) return 0;
  const ScaleRec *s = kx::ObjBodyFits(heap, scale, sizeof(ScaleRec)) ? kx::ObjRec<ScaleRec>(heap, scale) : nullptr;
  if (!s) return 1;
  // Copied out first, so the row callback doesn't lean on a pointer into the heap across the scale
  // calls.
  const int32 at = s->dsOffset;
  PaintRows(in, [&](int16 y) { return ScaleValueToColor(heap, scale, RowValue(heap, at, y)); });
  return 1;
}

// Paints the bar from a caller's colour table, in marker steps or in 254 even bands depending on
// the scale's flag. Without scale data or colours the bar is still framed and the answer is 1.
int32 DrawIntensityRampBar(OHeap heap, int32 scale, int32 bar, const DColor *colours, int32 count) {
  using namespace kx::panel;
  Rect in;
  if (!FrameBar(heap, bar, &in)) return 0;
  const ScaleData *d = ScaleDataOf(heap, scale);
  if (!d || !colours || count <= 0) return 1;
  const ScaleData data = *d;
  const int32 at = kx::ObjRec<ScaleRec>(heap, scale)->dsOffset;
  auto colourAt = [&](int32 i) {
    // An index outside the table gives colour 0, and an entry of 0x1000000 or more, beyond 24 bits
    // of colour, is drawn white.
    const DColor c = i >= 0 && i < count ? colours[i] : 0;
    return c >= 0x1000000 ? kDColorWhite : c;
  };
  if (kx::PartHdr(heap, scale)->flags & kScaleFlagColorSteps) {
    int32 n = 0;
    UHandle list = data.List;
    if (list && *list && AZGetHandleSize(list) >= 4) std::memcpy(&n, *list, 4);
    // The list is an int32 count and then 12 bytes per marker, of which the first 8 are its value.
    // A count the block can't hold is taken as 0, and the rows then all get the low colour.
    if (n < 0 || !list || 4 + static_cast<int64>(n) * 12 > AZGetHandleSize(list)) n = 0;
    PaintRows(in, [&](int16 y) {
      const float64 v = RowValue(heap, at, y);
      // Becomes one more than the index of the last marker below the row's value. With markers 0,
      // 10 and 20, a value of 12 gives 2 and takes colours[2], -1 gives 0 and the low colour, and
      // 25 gives 3, the full count, and the high colour.
      int32 below = 0;
      for (int32 i = 0; i < n; ++i) {
        float64 mv = 0;
        std::memcpy(&mv, *list + 4 + 12 * i, 8);
        if (mv < v) below = i + 1;
      }
      if (below == 0) return data.loColor & 0xFFFFFF;
      if (below == n) return data.hiColor & 0xFFFFFF;
      return colourAt(below);
    });
    return 1;
  }
  // 254 bands between the ends, each band's edge mapped to a pixel.
  const float64 step = (data.dMax - data.dMin) * (1.0 / 254);
  DPenSave pen{};
  DSavePen(&pen);
  WClipSave clip{};
  // The mapped pixels of a band can fall outside the bar, so drawing is limited to its inside
  // until the clip is restored.
  WLimitClip(&in, &clip);
  for (int32 i = 0; i < 254; ++i) {
    const float64 ends[2] = {data.dMin + step * i, data.dMin + step * (i + 1)};
    int16 px[2] = {};
    ScaleValuesToPixels(heap, at, kNumF64, ends, 8, 2, px, 1);
    // On a scale that grows upwards the higher value has the smaller pixel, so the two are put in
    // order. The extra row at the bottom makes a band at least one pixel high and leaves no gap to
    // the next.
    const int16 top = px[0] < px[1] ? px[0] : px[1], bottom = px[0] < px[1] ? px[1] : px[0];
    // Band 0 takes entry 1 and band 253 entry 254; entry 0 isn't used by the bands.
    const DColor c = colourAt(i + 1);
    DSelectNormPen(c, c);
    const Rect r{top, in.left, static_cast<int16>(bottom + 1), in.right};
    DPaintRect(&r);
  }
  WRestoreClip(&clip);
  DRestorePen(&pen);
  return 1;
}

// Decodes into a temporary first because the final length is known only afterwards, an escape
// taking several characters for one byte. The output is untouched until its resize succeeds; false
// means that failed.
bool DecodeBackslashText(const uInt8 *text, int32 length, LStrHandle *out) {
  std::vector<uInt8> bytes;
  bytes.reserve(static_cast<size_t>(length));
  const uInt8 *cursor = text, *end = text + length;
  while (cursor < end) bytes.push_back(static_cast<uInt8>(ScanForBackslash(&cursor, end)));
  if (LStrResize(out, static_cast<int32>(bytes.size()))) return false;
  if (!bytes.empty()) std::memcpy((**out)->str, bytes.data(), bytes.size());
  (**out)->cnt = static_cast<int32>(bytes.size());
  return true;
}

// Commits the text typed into a string control to its value. Success sets bit 0x8 and clears 0x40,
// a failure after the text is fetched adds kDVMemFull, and a missing text or control returns the
// flags unchanged.
int32 StrTakeEditedText(OHeap heap, int32 stringCtl, int32 textPart, TRec text, int32 flags) {
  using namespace kx::panel;
  if (!text || !HasHdr(heap, stringCtl)) return flags;
  LStrHandle typed = TGetText(text);
  const int32 owner = kx::PartHdr(heap, stringCtl)->owner;
  const int32 answer = HasHdr(heap, owner) ? ObjSendGetDataPtr(heap, owner, stringCtl, 0, nullptr) : 0;
  auto *value = reinterpret_cast<LStrHandle *>(static_cast<uintptr_t>(static_cast<uInt32>(answer)));
  if (!value) return flags | kDVMemFull;
  // The undo copy has to be taken before the value is overwritten; if it fails, the value is left
  // as it was.
  if (auto *backup = ObjDataHooks().undoBackupData)
    if (backup(heap, stringCtl)) return flags | kDVMemFull;
  const uInt8 *bytes = typed && *typed ? (*typed)->str : nullptr;
  const int32 n = typed && *typed ? (*typed)->cnt : 0;
  if (HasHdr(heap, textPart) && (kx::PartHdr(heap, textPart)->flags & 0x1000000)) {
    // The typed text sits in a relocatable block, and resizing the value may move memory, so the
    // bytes are copied out first.
    std::vector<uInt8> copy(bytes, bytes + n);
    if (!DecodeBackslashText(copy.data(), n, value)) return flags | kDVMemFull;
    // The text focus is set aside while the control shows its new value.
    const int32 root = OHeapRoot(heap);
    const int32 focusText = RootWord(heap, kRootFocusTextWord);
    if (root) kx::OHeapWord(heap, root + 4 * kRootFocusTextWord) = 0;
    if (Wind w = PanelWindow(heap)) {
      ObjSendInval(heap, stringCtl, kInvalWhole);
      WUpdate(w);
      ObjSendSetBounds(heap, textPart, nullptr, 0);
      ObjSendSetBounds(heap, stringCtl, nullptr, 0);
    } else {
      kx::DisplayValNoBkup(heap, stringCtl, nullptr, value);
    }
    // The root is looked up again because the update and the bounds messages may have moved it
    // since the word was cleared.
    if (root) kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootFocusTextWord) = focusText;
  } else {
    std::vector<uInt8> copy(bytes, bytes + n);
    if (LStrResize(value, n)) return flags | kDVMemFull;
    if (n) std::memcpy((**value)->str, copy.data(), static_cast<size_t>(n));
    (**value)->cnt = n;
  }
  return (flags | 0x8) & ~0x40;
}

// The owner answers the address of the array's data handle, and the element hook finds the cell
// within it. Null means that the owner, its method, the hook or the data is missing, so callers
// must test for it.
UPtr ArrayCellDatum(OHeap heap, int32 array) {
  using namespace kx::panel;
  const int32 owner = HasHdr(heap, array) ? kx::PartHdr(heap, array)->owner : 0;
  auto *eltPtr = ObjDataHooks().arrayEltPtr;
  if (!HasHdr(heap, owner) || !eltPtr || ObjSlotIsErrorMethod(ClassOf(heap, owner), kMsgGetDataPtr)) return nullptr;
  const int32 answer = ObjSendGetDataPtr(heap, owner, array, 0, nullptr);
  auto *data = reinterpret_cast<UHandle *>(static_cast<uintptr_t>(static_cast<uInt32>(answer)));
  return data && *data ? eltPtr(heap, array, *data, 0) : nullptr;
}

// Carries out an action in one cell by bringing the shared element there, showing that cell's
// datum in it and then forwarding the action. Container elements are neither moved nor refilled
// here.
int32 ArrayCellAction(OHeap heap, int32 array, Point cell, const ObjPathStep *next, int32 action, HitReply *reply) {
  using namespace kx::panel;
  const int32 elem = Word(heap, array, kArrayDdo);
  if (!HasHdr(heap, elem) || !kx::ObjBodyFits(heap, array, sizeof(ArrayRec))) {
    DBAssert(__FILE__, __LINE__, "an array acted on without its element");
    return 0;
  }
  const Point orc = kx::ObjRec<ArrayRec>(heap, array)->oRC;
  const bool same = orc.v == cell.v && orc.h == cell.h;
  const int32 cls = ClassOf(heap, elem);
  const bool container = cls == kClassArray || cls == kClassCluster || cls == kClassVariant || cls == kClassRefNum;
  // A key sent to the cell the element already occupies, with no text in focus, needs neither a
  // move nor a redisplay.
  if (!container && !(same && action == 15 && !RootWord(heap, kRootFocusTextWord))) {
    if (!same) {
      Rect b = kx::PartHdr(heap, elem)->bounds;
      if (kx::PartHdr(heap, array)->flags & kPFlagEltBorder) DInsetRect(&b, -1, -1);
      // The element moves by whole cells, and a border adds a pixel on each side to the pitch. An
      // element 50 wide with a border has a pitch of 52, so going from column 1 to 3 shifts it by
      // 104. oRC must be updated with it, since the next move is measured from there.
      OffsetObj(heap, elem, (cell.v - orc.v) * (b.bottom - b.top), (cell.h - orc.h) * (b.right - b.left));
      kx::ObjRec<ArrayRec>(heap, array)->oRC = cell;
    }
    if (RootWord(heap, kRootStashWord)) DBAssert(__FILE__, __LINE__, "a stashed text left while an array cell moves");
    if (UPtr datum = ArrayCellDatum(heap, array)) kx::DisplayValNoBkup(heap, elem, nullptr, datum);
  }
  // Display is forced only for the length of the action. The former setting is put back rather
  // than cleared, so nested calls keep their caller's choice.
  const bool force = DisplayFlags().forceDisplay;
  DisplayFlags().forceDisplay = true;
  const int32 r = ObjSendDoit(heap, elem, action, const_cast<ObjPathStep *>(next), reply);
  DisplayFlags().forceDisplay = force;
  return r;
}

// ---- Keyboard focus inside composite controls ----

namespace {
constexpr int32 kKindDDOCode = kx::FourCC("DDO ");
constexpr int32 kPartIndexDisplay = 8002;
}  // namespace

// The caller's step array needs room for two entries, the second being a blank one that ends the
// path. Bit 0x1 survives only if the focus was taken; 0x800 and 0x100000 are cleared either way.
int32 CtlTakeKbdFocus(OHeap heap, int32 control, ObjPathStep *step, int32 flags) {
  using namespace kx::panel;
  if (step) {
    step[0] = ObjPathStep{control, kKindDDOCode, kSelf, 0};
    step[1] = ObjPathStep{};
  }
  const bool taken = kx::HeapSetKbdFocus(heap, control, 0, nullptr) == 0;
  InvalObjAndOutline(heap, control);
  if (HasHdr(heap, control)) kx::PartHdr(heap, control)->flags |= kPFlagFocusFrame;
  flags &= ~(0x800 | 0x100000);
  return taken ? flags : flags & ~0x1;
}

// Answers 0 when the part or the step array is missing, which SlideFocusThumbDisplay reads like a
// part that didn't take the key.
int32 SendKeyToPart(OHeap heap, int32 control, int32 partId, int32 partOrder, ObjPathStep *step, HitReply *reply) {
  using namespace kx::panel;
  const int32 part = ObjFindPart(heap, control, partId, partOrder);
  if (!part || !step) return 0;
  step[0] = ObjPathStep{part, kKindDDOCode, kSelf, ObjListFind(heap, Parts(heap, control), part)};
  step[1] = ObjPathStep{};
  return ObjSendDoit(heap, part, 15, step, reply);
}

// Moves the focus one stop through an array's index displays and cells, in either direction. The
// step tells where the walk stands: kSelf on entering, kParts on an index display, otherwise a
// cell. It must have room for three entries, as a cell target writes the array, its element and an
// ending blank.
int32 ArrayTabNav(OHeap heap, int32 array, ObjPathStep *step, int32 flags, HitReply *reply, int32 action) {
  using namespace kx::panel;
  if (action != 15 || !step || !kx::ObjBodyFits(heap, array, sizeof(ArrayRec))) {
    DBAssert(__FILE__, __LINE__, "the array's tab walk without a key action");
    return flags | 0x1;
  }
  if (reply) {
    reply->selStart = 0;
    reply->selEnd = 0x7FFFFFFF;
  }
  const Point last = kx::ObjRec<ArrayRec>(heap, array)->nRC;
  const bool displays = !ObjPartsAllHidden(heap, array, kPartIndexStack);
  int32 count = 0;
  for (int32 list = Parts(heap, array), i = 0, n = ObjListCount(heap, list); i < n; ++i)
    count += kx::PartHdr(heap, ObjListEntry(heap, list, i))->partID == kPartIndexDisplay;
  const bool back = reply && reply->event && (reply->event->data[kEvWordKey] & 0xFFFF) == 39;
  // Where the walk goes: an index display (order) or a cell.
  int32 display = -1;
  Point cell{-1, -1};
  bool amongCells = false;
  if (step->link == kSelf) {
    // On entry the key's low half is replaced by 38, so a handler further down doesn't see the 39
    // that means backwards.
    if (reply && reply->event) reply->event->data[kEvWordKey] = (reply->event->data[kEvWordKey] & ~0xFFFF) | 38;
    if (displays && count > 0) display = 0;
    else cell = Point{0, 0};
  } else if (step->link == kParts) {
    const int32 part = ObjListEntry(heap, Parts(heap, array), step->index);
    const int32 order = HasHdr(heap, part) ? kx::PartHdr(heap, part)->partOrder : 0;
    // Stepping past either end of the displays leads into the cells: backwards to the last cell,
    // forwards to the first.
    const int32 next = back ? order - 1 : order + 1;
    if (next >= 0 && next < count) display = next;
    else cell = back ? last : Point{0, 0};
  } else {
    amongCells = true;
    // A cell is packed with its row in the low half and its column in the high half, so row 1,
    // column 2 is 0x20001. The step written for a cell target below uses the same packing.
    Point at{static_cast<int16>(step->index & 0xFFFF), static_cast<int16>(step->index >> 16)};
    if (back) {
      if (--at.h < 0) {
        at.h = last.h;
        --at.v;
      }
    } else if (++at.h > last.h) {
      at.h = 0;
      ++at.v;
    }
    // Running off the cells leads to the index displays if they are shown, else around to the
    // other end. With last at row 1, column 2, going on from row 0, column 2 gives row 1, column
    // 0, and going on from the last cell leaves the grid.
    if (at.v < 0 || at.v > last.v) {
      if (displays && count > 0) display = back ? count - 1 : 0;
      else at = back ? last : Point{0, 0};
    }
    if (display < 0) cell = at;
  }
  int32 r = 0;
  if (display >= 0) {
    step[0] = ObjPathStep{array, kKindDDOCode, kParts, 0};
    r = SendKeyToPart(heap, array, kPartIndexDisplay, display, step, reply);
    if (!(r & 0x1)) amongCells = true;
  }
  if (display < 0) {
    const int32 elem = Word(heap, array, kArrayDdo);
    step[0] = ObjPathStep{array, kKindDDOCode, kHierarch,
                          static_cast<int32>(static_cast<uInt16>(cell.v)) | (static_cast<int32>(cell.h) << 16)};
    step[1] = ObjPathStep{elem, kKindDDOCode, kSelf, 0};
    step[2] = ObjPathStep{};
    r = ArrayCellAction(heap, array, cell, &step[1], action, reply);
    amongCells = true;
  }
  if (amongCells) r &= ~0x800;
  return flags | r | 0x1;
}

// ---- Slides, knobs and dialog focus ----

int32 SlideThumbCount(OHeap heap, int32 slide) {
  using namespace kx::panel;
  if (!kx::ObjBodyFits(heap, slide, sizeof(DataDisplayObjectRec))) return 1;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, slide)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  // A slide with several thumbs has a cluster type with one element per thumb. Anything else, an
  // empty cluster included, counts as one thumb, so the answer is never below 1.
  return td && TDCode(td) == kTDCluster && TDCount(td) > 0 ? TDCount(td) : 1;
}

void SlideSetActiveThumb(OHeap heap, int32 slide, int32 n) {
  using namespace kx::panel;
  if (!kx::ObjBodyFits(heap, slide, sizeof(SlideRec))) return;
  // An index out of range goes to the nearest thumb: 5 of 3 thumbs becomes 2. The clamp needs its
  // upper bound not to fall below 0, which the count's minimum of 1 ensures.
  n = std::clamp(n, 0, SlideThumbCount(heap, slide) - 1);
  const int32 former = kx::ObjRec<SlideRec>(heap, slide)->activeThumb;
  kx::ObjRec<SlideRec>(heap, slide)->activeThumb = n;
  auto inval = [&](int32 id, int32 order) {
    const int32 part = ObjFindPart(heap, slide, id, order);
    if (HasHdr(heap, part)) ObjSendInval(heap, part, kInvalWhole);
  };
  if (BlinkWhichList(heap, slide)) {
    inval(kPartDigitalOf, former);
    inval(kPartFill, former);
  }
  // Both the thumb that was active and the new one are redrawn, as each changes its state.
  inval(kPartThumb, former);
  inval(kPartThumb, n);
}

// Offers the thumb's digital display the key action first and sets the focus directly only if that
// answers 0. Thumb n becomes the active one even when the focus fails, which bit 0x1 reports.
int32 SlideFocusThumbDisplay(OHeap heap, int32 slide, int32 n, ObjPathStep *step, HitReply *reply, Bool32 invalOutline) {
  using namespace kx::panel;
  int32 flags = 0;
  if (reply) {
    reply->selStart = 0;
    reply->selEnd = 0x7FFFFFFF;
  }
  if (!SendKeyToPart(heap, slide, kPartDigitalOf, n, step, reply)) {
    // Not taken by the display's own key action: the focus goes to it.
    const int32 display = ObjFindPart(heap, slide, kPartDigitalOf, n);
    TRec te = HasHdr(heap, display) ? TextRecOf(heap, display) : nullptr;
    if (!display || kx::HeapSetKbdFocus(heap, display, 0, reinterpret_cast<UHandle>(te)) != 0) {
      flags |= 0x1;
    } else {
      flags &= ~0x800;
      if (invalOutline) InvalObjAndOutline(heap, slide);
    }
  }
  SlideSetActiveThumb(heap, slide, n);
  return flags;
}

// Takes the needle's length from its part's bounds: the diagonal when it slants, so 30 by 40 gives
// 50, or the longer side when the box is at most one pixel thin. The length is stored in outerR
// before the housing's image flag is updated.
int32 KnobRecalcNeedle(OHeap heap, int32 knob, int32 thumb) {
  using namespace kx::panel;
  const int32 part = ObjFindPart(heap, knob, kPartThumb, thumb);
  if (!HasHdr(heap, part) || !kx::ObjBodyFits(heap, knob, sizeof(KnobRec))) return 0;
  const Rect b = kx::PartHdr(heap, part)->bounds;
  const int32 w = b.right - b.left, h = b.bottom - b.top;
  int32 length;
  if (w <= 1) length = h;
  else if (h < 2) length = w;
  else length = static_cast<int32>(std::sqrt(static_cast<float64>(w) * w + static_cast<float64>(h) * h));
  kx::ObjRec<KnobRec>(heap, knob)->outerR = length;
  UpdatePartImageFlag(heap, knob, ObjFindPart(heap, knob, kPartHousing, 0));
  return length;
}

// Acts only when the root's dialog word is set and the panel isn't in edit mode. A visible digital
// display has its whole text selected and made the focus text; a hidden or missing one leaves the
// control focused without text.
void DlgFocusDigitalDisplay(OHeap heap, int32 control, ObjPathStep *step) {
  using namespace kx::panel;
  if (!RootWord(heap, kRootDialogWord) || EditMode(heap)) return;
  if (step) {
    step[0] = ObjPathStep{control, kKindDDOCode, kSelf, 0};
    step[1] = ObjPathStep{};
  }
  const int32 display = ObjFindPart(heap, control, kPartDigital, 0);
  TRec te = nullptr;
  if (HasHdr(heap, display) && !(kx::PartHdr(heap, display)->flags & kPFlagHidden)) {
    te = TextRecOf(heap, display);
    if (te) {
      TSelectText(te, 0, 0x7FFFFFFF);
      TActivate(te, 0);
    }
  }
  kx::HeapSetKbdFocus(heap, control, 0, reinterpret_cast<UHandle>(te));
  // The focus frame of a dialog's control is drawn with the panel.
  InvalObjAndOutline(heap, control);
}

// ---- The radix menu ----

bool PrepareRadixMenu(int32 type, int32 format, RadixMenuLook *look) {
  *look = RadixMenuLook{};
  // Types with a unit lie 0x10 above their plain counterparts, so both are folded onto one range
  // before the tests.
  const int32 plain = type >= kTDF32Unit && type <= kTDCExtUnit ? type - 0x10 : type;
  if (type < 1 || type > 30 || plain < kNumI8 || plain > kNumCExt) {
    DBAssert(__FILE__, __LINE__, "the radix menu of a numeric without a numeric type");
    return false;
  }
  look->enabled = 0x1;
  if (plain <= kNumU64) {
    // Integers offer all four items, other numerics only the first. Formats 64 and 65 both check
    // item 1, while 66 to 68 check items 2 to 4; another integer format checks none.
    look->enabled = 0xF;
    look->checked = format == 64 ? 1 : (format > 64 && format <= 68 ? format - 64 : 0);
  } else {
    look->checked = format == -2 ? 1 : 0;
  }
  return true;
}

// Turns a chosen item back into a format, the reverse of the check mark above. Item 1 depends on
// the type: 64 for signed integers, 65 for unsigned ones and the default float format otherwise.
// Items 2 to 4 give 66 to 68, and an item out of range is treated as 2.
int32 RadixFormatOfItem(int32 type, int32 item) {
  const int32 plain = type >= kTDF32Unit && type <= kTDCExtUnit ? type - 0x10 : type;
  if (item < 1 || item > 4) {
    DBPrintf("what the heck was selected");
    item = 2;
  }
  if (item == 1) {
    if (plain >= kNumI8 && plain <= kNumI64) return 64;
    if (plain >= kNumU8 && plain <= kNumU64) return 65;
    return kFormatFloatDefault;
  }
  return 64 + item;
}

int32 PreparePathMenu(Bool32 validPath) { return validPath ? 1 : 2; }
