// Drawing diagrams, nodes, structures, terminals and wires (kxdiagdraw.h).
#include "kxdiagdraw.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxdiagbounds.h"
#include "diagcheck.h"
#include "kxdiagrecs.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxsignal.h"
#include "kxtypemgr.h"
#include "kxwirestyle.h"
#include "kxwiretable.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgrect.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "wport.h"

using namespace kx::bd;

const uInt8 kBrokenWirePattern[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
const uInt8 kSelectFramePattern[8] = {0x33, 0x55, 0xAA, 0xCC, 0x33, 0x55, 0xAA, 0xCC};
const uInt8 kSelectFramePattern2[8] = {0x77, 0x77, 0xDD, 0xDD, 0xBB, 0xBB, 0xEE, 0xEE};

// Every draw method here reads and writes this one shared object. DiagramDraw sets greyOutColor
// for each object it draws, and DrawVisibleDiagram changes execHiliteState for the nested draw and
// then puts it back.
DiagDrawState &DiagDrawing() {
  static DiagDrawState state;
  return state;
}

namespace {

using namespace diagcheck;
// Serves only as a tag that gives this file's walk its own depth counter. DiagramDraw,
// TerminalDraw, DrawVisibleDiagram and DrawNodeParts share that counter, so one structure nested
// in another uses up two levels, one for DrawVisibleDiagram and one for DiagramDraw.
struct DrawWalk;
using Deeper = diagcheck::WalkDepth<DrawWalk>;

// Sends the draw message only when the object's class really answers it, so callers may pass 0 or
// a bad offset read from a list and nothing is drawn. The z list and mode go on to the method
// unchanged.
void Draw(OHeap heap, int32 obj, int32 zList = 0, int32 mode = 0) {
  if (Answers(heap, obj, kMsgDraw)) ObjSendDraw(heap, obj, 0, zList, mode);
}

// Keeps the low 16 bits without clamping: 40000 would become -25536. Callers do their arithmetic
// in 32 bits and narrow only here.
int16 S(int32 v) { return static_cast<int16>(v); }
Rect R(int32 t, int32 l, int32 b, int32 r) { return Rect{S(t), S(l), S(b), S(r)}; }

// Creates the pen on first use and keeps it in the slot, where 0 means not made yet. The pattern
// is fixed at that moment; later calls return the same pen whatever pattern they pass.
int32 PatternPen(int32 *slot, const uInt8 pattern[8]) {
  if (*slot) return *slot;
  PenState p{};
  p.fore = kDColorBlack;
  p.back = kDColorWhite;
  std::memcpy(p.pattern, pattern, 8);
  p.width = 1;
  *slot = DNewPen(-1, kPenFore | kPenBack | kPenPattern | kPenWidth, &p);
  return *slot;
}

// Selects a patterned pen with its fore colour.
void SelectPatterned(int32 pen, DColor fore) {
  // Only the field named by kPenFore is applied, so the pen keeps its pattern, back colour and
  // width. The colour stays with the shared pen, which is why it is set again at each selection.
  PenState p{};
  p.fore = fore;
  DSetPenState(pen, kPenFore, &p);
  DSelectPen(pen, kDColorBlack, kDColorWhite);
}

// A glyph of the diagram glyph table; 0 (nothing drawn) for a number
// outside it, as a stored glyph word may be.
ImageID Glyph(int32 n) {
  // The hook may be unset. The resulting 0 makes DrawImage return at once, so callers need no test
  // of their own.
  auto *f = WireHooks().diagramGlyph;
  return f && n >= 0 ? f(n) : 0;
}

void DrawImage(ImageID image, const Rect &dst, DColor fore, DColor back) {
  if (!image) return;
  Rect src{};
  IGetRect(image, &src);
  IDraw(image, &src, &dst, fore, back, kDColorBlack, kDColorWhite);
}

// The result points into the handle's block, so read what is needed at once and don't keep it
// across calls that may move memory.
const InstrRec *VIOf(OHeap heap) {
  UHandle h = kx::HeapVI(heap);
  return h && *h ? reinterpret_cast<const InstrRec *>(*h) : nullptr;
}

constexpr uInt32 kVIStateExecHilite = 0x100;

// Needs both the highlight flag and a run state other than 0 and 1 in the low four bits of
// execState: 0x12 gives 2 and counts, 0x21 gives 1 and does not.
bool HighlightingRun(OHeap heap) {
  const InstrRec *vi = VIOf(heap);
  if (!vi || !(vi->state & kVIStateExecHilite)) return false;
  const uInt32 run = vi->execState & 0xF;
  return run != 0 && run != 1;
}

// Climbs the owner links, starting with the object itself, so a diagram yields itself. The guard
// ends the climb after 64 steps should stored owners form a ring; 0 means no diagram was found.
int32 DiagramOf(OHeap heap, int32 obj) {
  for (int guard = 0; guard < kMaxDepth && obj > 0; ++guard) {
    if (ClassOf(heap, obj) == kClassDiagram) return obj;
    const StandardNodeRec *n = Rec<StandardNodeRec>(heap, obj);
    if (!n) return 0;
    obj = n->owner;
  }
  return 0;
}

// Returns -1 when the node has no debug byte, which keeps that case apart from a byte of 0.
int DebugByte(OHeap heap, int32 node) {
  const uInt8 *b = NodeDebugBytePtr(heap, DiagramOf(heap, node), node);
  return b ? *b : -1;
}

// True only when both hooks are set, the heap takes part in a compare and this object is reported
// as a difference.
bool DimmedInCompare(OHeap heap, int32 obj) {
  auto *inCompare = ObjNeighbourHooks().isHeapInCompare;
  auto *diff = WireHooks().isCompareDifference;
  return inCompare && inCompare(heap) && diff && diff(heap, obj);
}

bool IsStructure(OHeap heap, int32 obj) { return ObjIsA(heap, obj, kClassStructureNode); }

// A shown-frame index outside the list gives object 0, whose class is -1, so the colour falls back
// to white.
DColor VisibleDiagramColour(OHeap heap, const StructureNodeRec *s) {
  const int32 d = s->visDiagram >= 0 && s->visDiagram < Count(heap, s->diagramList) ? Entry(heap, s->diagramList, s->visDiagram) : 0;
  const DiagramRec *rec = ClassOf(heap, d) == kClassDiagram ? Rec<DiagramRec>(heap, d) : nullptr;
  return rec ? DColor(rec->bkgndColor) : DColor(kDColorWhite);
}

DColor FrameColour(OHeap heap, int32 s, const StructureNodeRec *rec) {
  return DimmedInCompare(heap, s) ? DColor(kFrameColourDimmed) : DColor(rec->bkgndColor);
}

// The count handed to DPolyLine is one less than the number of points: three points give 2.
void Line(std::initializer_list<Point> pts) {
  const Point *p = pts.begin();
  DPolyLine(p, static_cast<int32>(pts.size()) - 1);
}
Point P(int32 v, int32 h) { return Point{S(v), S(h)}; }

// The wizard mark: glyph 176 in the 16 x 16 square at the top right.
void WizardMark(OHeap heap, int32 s, const Rect &at, DColor fore) {
  const StandardNodeRec *n = Rec<StandardNodeRec>(heap, s);
  if (!n || !(n->flags & kNodeFlagWizard)) return;
  DrawImage(Glyph(176), R(at.top, at.right - 16, at.top + 16, at.right), fore, kDColorWhite);
}

// ---- Structures ----

int32 ForLoopDraw(OHeap heap, int32 s, ObjArg, ObjArg zList, ObjArg) {
  const StructureNodeRec *rec = Rec<StructureNodeRec>(heap, s);
  if (!rec) return 0;
  // A copy, because rec points into the heap block and drawing the inner diagram may move it. For
  // the same reason rec is fetched again after DrawVisibleDiagram, here and in the other
  // structures.
  const Rect b = rec->bounds;
  // DrawNodeParts stays outside this test because the node's label is drawn even when the bounds
  // themselves need no drawing.
  if (WNeedsDraw(&b)) {
    DrawVisibleDiagram(heap, s, zList.Int());
    rec = Rec<StructureNodeRec>(heap, s);
    // The front sheet gives up 4 pixels at the bottom and right for the two sheets behind it.
    // Bounds ending at row 100 put the front sheet's last row at 95.
    const Rect p = R(b.top, b.left, b.bottom - 4, b.right - 4);
    DSelectNormPen(VisibleDiagramColour(heap, rec), kDColorWhite);
    const Rect corner = R(p.bottom - 8, p.right - 8, p.bottom, p.right);
    DPaintRect(&corner);
    Line({P(p.bottom - 1, p.right - 8), P(p.bottom - 1, p.right - 1), P(p.bottom - 8, p.right - 1)});
    // Fills the gaps between the sheets in the inner diagram's colour. With p.bottom at 96 these
    // are rows 96 and 98, while the frame colour below takes rows 97 and 99.
    for (int32 d : {0, 2}) Line({P(p.bottom + d, p.left + 3 + d), P(p.bottom + d, p.right + d), P(p.top + 3 + d, p.right + d)});
    DSelectNormPen(FrameColour(heap, s, rec), kDColorBlack);
    for (int32 d : {4, 2}) {
      const Rect q = R(p.top + d, p.left + d, p.bottom + d, p.right + d);
      Line({P(q.top, q.right - 3), P(q.top, q.right - 1), P(q.bottom - 1, q.right - 1), P(q.bottom - 1, q.left),
            P(q.bottom - 3, q.left)});
    }
    // One stroke draws the front outline with its bottom right corner cut off, then the slanted
    // edge, then the two sides of the folded corner.
    Line({P(p.bottom - 1, p.right - 9), P(p.bottom - 1, p.left), P(p.top, p.left), P(p.top, p.right - 1),
          P(p.bottom - 9, p.right - 1), P(p.bottom - 1, p.right - 9), P(p.bottom - 9, p.right - 9),
          P(p.bottom - 9, p.right - 1)});
    WizardMark(heap, s, p, rec->bkgndColor);
  }
  DrawNodeParts(heap, s);
  return 0;
}

int32 WhileLoopDraw(OHeap heap, int32 s, ObjArg, ObjArg zList, ObjArg) {
  const StructureNodeRec *rec = Rec<StructureNodeRec>(heap, s);
  if (!rec) return 0;
  const Rect b = rec->bounds;
  if (WNeedsDraw(&b)) {
    DrawVisibleDiagram(heap, s, zList.Int());
    rec = Rec<StructureNodeRec>(heap, s);
    // In black and white both keep these values and the patterned pen takes the place of the frame
    // colour.
    DColor frame = 0, gap = kDColorWhite;
    if (DIsBW()) {
      SelectPatterned(BrokenWirePen(), kDColorBlack);
    } else {
      frame = FrameColour(heap, s, rec);
      gap = VisibleDiagramColour(heap, rec);
      DSelectNormPen(frame, kDColorBlack);
    }
    // Four bands 6 pixels thick, each stopping 6 pixels short of the corners, which the arcs fill.
    // For bounds 0, 0, 100, 200 the left band covers rows 6 to 94.
    const Rect bands[4] = {R(b.top + 6, b.left, b.bottom - 6, b.left + 6), R(b.top + 6, b.right - 6, b.bottom - 6, b.right),
                           R(b.top, b.left + 6, b.top + 6, b.right - 6), R(b.bottom - 6, b.left + 6, b.bottom, b.right - 6)};
    for (const Rect &band : bands) DPaintRect(&band);
    const Rect corners[4] = {R(b.top, b.left, b.top + 12, b.left + 12), R(b.top, b.right - 12, b.top + 12, b.right),
                             R(b.bottom - 12, b.right - 12, b.bottom, b.right), R(b.bottom - 12, b.left, b.bottom, b.left + 12)};
    // Start angles in the order of the corners above: top left, top right, bottom right, bottom
    // left. Each 90 degree sweep fills the outer quarter of a 12 pixel box, which joins two bands.
    const int32 starts[4] = {270, 0, 90, 180};
    for (int i = 0; i < 4; ++i) DPaintArc(&corners[i], starts[i], 90);
    // The loop-back arrow head at the bottom right corner.
    const int32 h = b.right, v = b.bottom;
    DMoveTo(h - 8, v - 8);
    DLineTo(h - 7, v - 8);
    DSetPixel(h - 7, v - 7);
    // Each column starts at v - 6 and gets longer towards the right edge: for k = 4 it ends at v -
    // 4, for k = 1 at v - 1, which gives the slanted side of the head.
    for (int32 k = 1; k <= 4; ++k) {
      DMoveTo(h - k, v - 6);
      DLineTo(h - k, v - k);
    }
    WizardMark(heap, s, b, frame);
    DSelectNormPen(gap, kDColorWhite);
    // Cuts a gap 2 pixels high through the right band just above the arrow head. It must come
    // after the bands, which would otherwise paint over it.
    const Rect gapRect = R(b.bottom - 10, b.right - 6, b.bottom - 8, b.right);
    DPaintRect(&gapRect);
  }
  DrawNodeParts(heap, s);
  return 0;
}

// Tiles a glyph downwards from top to bottom in the columns of r, its
// source trimmed on one side; the last copy is cut to what remains.
void TileGlyph(ImageID g, const Rect &r, bool trimRight, DColor fore, DColor back) {
  if (!g) return;
  Rect src{};
  IGetRect(g, &src);
  const int32 gh = src.bottom - src.top;
  // A height of zero would keep y from advancing and the loop below would not end.
  if (gh <= 0) return;
  if (trimRight) src.right = S(src.right - 1);
  else src.left = S(src.left + 1);
  for (int32 y = r.top; y < r.bottom; y += gh) {
    Rect s = src, d = R(y, r.left, y + gh, r.right);
    if (d.bottom > r.bottom) {
      // Source and destination are cut by the same amount, so the last copy is cropped and not
      // squeezed. A glyph 10 high in 24 rows is drawn at 0, 10 and 20, the last with 4 rows.
      s.bottom = S(s.top + (r.bottom - y));
      d.bottom = r.bottom;
    }
    IDraw(g, &s, &d, fore, back, kDColorBlack, kDColorWhite);
  }
}

void DrawFrameLabel(OHeap heap, int32 s) {
  const StructureNodeRec *rec = Rec<StructureNodeRec>(heap, s);
  const int32 frames = rec ? Count(heap, rec->diagramList) : 0;
  // With a single frame there is nothing to step through, so neither label nor arrows are drawn.
  if (frames < 2) return;
  Rect dec, text, inc;
  FrameLabelRects(heap, s, &dec, &text, &inc);
  const Rect whole = R(dec.top, dec.left, inc.bottom, inc.right);
  if (!WNeedsDraw(&whole)) return;
  uInt8 label[256];
  // No type is passed, so the label is in the numeric form: frame 1 of 3 reads " 1 [0..2] ".
  FrameLabelText(rec->visDiagram, frames, nullptr, 0, label);
  Rect inner = text;
  inner.top = S(inner.top + 1);
  inner.bottom = S(inner.bottom - 1);
  TBox(&inner, 0x20, label + 1, label[0], gAppFont, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRect(&text);
  DrawImage(static_cast<ImageID>(GlyphByIndex(kImageDecrement)), dec, kDColorBlack, kDColorWhite);
  DrawImage(static_cast<ImageID>(GlyphByIndex(kImageIncrement)), inc, kDColorBlack, kDColorWhite);
}

int32 SequenceDraw(OHeap heap, int32 s, ObjArg, ObjArg zList, ObjArg) {
  const SequenceRec *rec = Rec<SequenceRec>(heap, s);
  if (!rec) return 0;
  const Rect b = rec->bounds;
  if (WNeedsDraw(&b)) {
    DrawVisibleDiagram(heap, s, zList.Int());
    rec = Rec<SequenceRec>(heap, s);
    const bool dim = DimmedInCompare(heap, s);
    const DColor k = dim ? DColor(kFrameColourDimmed) : DColor(rec->bkgndColor);
    DSelectNormPen(k, kDColorWhite);
    // The bottom strip stops one row short of the bounds because the last row is left to the black
    // edge line.
    const Rect top = R(b.top, b.left, b.top + 9, b.right), bottom = R(b.bottom - 9, b.left, b.bottom - 1, b.right);
    DPaintRect(&top);
    DPaintRect(&bottom);
    const DColor glyphFore = dim ? DColor(kFrameColourDimmed) : kDColorBlack;
    TileGlyph(Glyph(124), R(b.top, b.left, b.bottom - 1, b.left + 5), true, glyphFore, k);
    TileGlyph(Glyph(123), R(b.top, b.right - 5, b.bottom - 1, b.right), false, glyphFore, k);
    // The pen selection is shared by all drawing calls, so the outline pen must be chosen again
    // after each white fill below.
    const auto ink = [&] {
      if (dim) SelectPatterned(BrokenWirePen(), kDColorBlack);
      else DSelectNormPen(kDColorBlack, kDColorBlack);
    };
    ink();
    Line({P(b.top, b.left), P(b.top, b.right - 1)});
    Line({P(b.bottom - 1, b.left), P(b.bottom - 1, b.right - 1)});
    const Rect film = R(b.top + 9, b.left + 5, b.bottom - 9, b.right - 5);
    DFrameRect(&film);
    // Start rows of the two lines of film holes, each 6 high, inside the upper and the lower
    // strip.
    for (int32 y : {int32(b.top + 2), int32(b.bottom - 8)}) {
      const Rect notch = R(y, b.left + 1, y + 6, b.left + 3), notchIn = R(y + 1, b.left + 1, y + 5, b.left + 2);
      DFrameRect(&notch);
      DSelectNormPen(kDColorWhite, kDColorWhite);
      DPaintRect(&notchIn);
      ink();
      const Rect band = R(y, b.left, y + 6, b.right);
      if (!WNeedsDraw(&band)) continue;
      int32 x = b.left + 9;
      // Holes are 6 wide and 12 apart. The bound keeps a full hole clear of the right edge: with
      // left 0 and right 100 they start at 9, 21 and so on up to 81, and x leaves the loop at 93.
      for (; x < b.right - 7; x += 12) {
        const Rect hole = R(y, x, y + 6, x + 6), inside = R(y + 1, x + 1, y + 5, x + 5);
        DSelectNormPen(kDColorWhite, kDColorWhite);
        DPaintRect(&inside);
        ink();
        DFrameRect(&hole);
      }
      // A last hole, cut off by the right edge, is drawn only if more than 3 pixels remain. With
      // left 0 and right 100, x is 93 and a hole runs to 99; with right at 96 only 3 remain and
      // none is drawn.
      if (b.right - x > 3) {
        const Rect hole = R(y, x, y + 6, b.right - 1), inside = R(y + 1, x + 1, y + 5, b.right - 1);
        DFrameRect(&hole);
        DSelectNormPen(kDColorWhite, kDColorWhite);
        DPaintRect(&inside);
        // Leaves the outline pen selected, since the next strip begins by framing its notch.
        ink();
      }
    }
    WizardMark(heap, s, b, kDColorBlack);
    DrawFrameLabel(heap, s);
    // The locals: their terminals in the shown frame lose the shadow bit.
    rec = Rec<SequenceRec>(heap, s);
    const int32 locals = rec->seqLocDCOList;
    for (int32 i = 0, n = Count(heap, locals); i < n; ++i) {
      const DataControllerRec *c = Rec<DataControllerRec>(heap, Entry(heap, locals, i));
      // The shown frame's number indexes each local's own terminal list, so it is checked against
      // every list separately.
      if (!c || rec->visDiagram < 0 || rec->visDiagram >= Count(heap, c->termList)) continue;
      if (TerminalRec *t = Rec<TerminalRec>(heap, Entry(heap, c->termList, rec->visDiagram))) t->flags &= ~kBDFlagShadow;
    }
    // Runs backwards so that the first local is drawn last, and fetches the list offset again each
    // time because a draw may change the heap.
    for (int32 i = Count(heap, locals) - 1; i >= 0; --i) Draw(heap, Entry(heap, Rec<SequenceRec>(heap, s)->seqLocDCOList, i));
  }
  DrawNodeParts(heap, s);
  return 0;
}

int32 SelectDraw(OHeap heap, int32 s, ObjArg, ObjArg zList, ObjArg) {
  const SelectRec *rec = Rec<SelectRec>(heap, s);
  if (!rec) return 0;
  const Rect b = rec->bounds;
  if (WNeedsDraw(&b)) {
    DrawVisibleDiagram(heap, s, zList.Int());
    rec = Rec<SelectRec>(heap, s);
    const DColor k = DimmedInCompare(heap, s) ? DColor(kFrameColourDimmed) : DColor(rec->bkgndColor);
    // The flag picks which of the two frame patterns is used; the colour is set on the pen at the
    // same time.
    SelectPatterned(rec->flags & kSelectFlagAltBorder ? SelectFramePen2() : SelectFramePen(), k);
    const Rect border[4] = {R(b.top, b.left, b.top + 6, b.right), R(b.bottom - 6, b.left, b.bottom, b.right),
                            R(b.top + 6, b.left, b.bottom - 6, b.left + 6), R(b.top + 6, b.right - 6, b.bottom - 6, b.right)};
    for (const Rect &r : border) DPaintRect(&r);
    WizardMark(heap, s, b, rec->bkgndColor);
    Rect dec, inc;
    // The text rectangle isn't asked for: a select's value is an object of its own, selString,
    // which draws itself after the arrows.
    FrameLabelRects(heap, s, &dec, nullptr, &inc);
    const Rect whole = R(dec.top, dec.left, inc.bottom, inc.right);
    if (WNeedsDraw(&whole)) {
      DrawImage(static_cast<ImageID>(GlyphByIndex(kImageDecrement)), dec, kDColorBlack, kDColorWhite);
      DrawImage(static_cast<ImageID>(GlyphByIndex(kImageIncrement)), inc, kDColorBlack, kDColorWhite);
    }
    Draw(heap, Rec<SelectRec>(heap, s)->selString, 0, 8);
  }
  DrawNodeParts(heap, s);
  return 0;
}

// ---- Diagram ----

int32 DiagramDraw(OHeap heap, int32 d, ObjArg, ObjArg, ObjArg) {
  // Counts this call until it returns. A stored diagram linked into its own content therefore
  // stops after kMaxDepth levels instead of recursing without end.
  Deeper depth;
  const DiagramRec *rec = Rec<DiagramRec>(heap, d);
  if (!rec || depth.TooDeep()) return 0;
  // Only a diagram without an owner, the top one, runs the overlap check. The record is fetched
  // again afterwards, as that call is given the whole heap.
  if (!rec->owner) CheckDiagramOverlap(heap);
  rec = Rec<DiagramRec>(heap, d);
  const DColor ground = rec->bkgndColor;
  DSelectNormPen(ground, kDColorWhite);
  if (rec->owner) {
    // A nested diagram paints the whole bounds of its structure. When it is reached through
    // DrawVisibleDiagram, the clip set there keeps the paint inside the content rectangle.
    if (const StandardNodeRec *s = Rec<StandardNodeRec>(heap, rec->owner)) DPaintRect(&s->bounds);
  } else if (DiagDrawing().drawTarget != kDrawClipboard) {
    Rect area{};
    if (DiagDrawing().drawTarget == kDrawPrinting) {
      ObjSendGetBounds(heap, d, &area, 0);
    } else {
      const int32 root = OHeapRoot(heap);
      // The size test comes before the copy: the rectangle takes 8 bytes starting at word
      // kRootViewWord of the root object. If the object is too short, area stays empty.
      if (kx::ObjBodyFits(heap, root, 4 * kRootViewWord + 8)) std::memcpy(&area, *heap + root + 4 * kRootViewWord, sizeof area);
    }
    // Ends the whole draw, wires and nodes included, when the area needs none. The clipboard
    // target skips this test along with the ground.
    if (!WNeedsDraw(&area)) return 0;
    DPaintRect(&area);
  }
  rec = Rec<DiagramRec>(heap, d);
  // Wires come before the z plane, so nodes lie on top of them.
  for (int32 i = Count(heap, rec->signalList) - 1; i >= 0; --i) Draw(heap, Entry(heap, Rec<DiagramRec>(heap, d)->signalList, i));
  const int32 z = Rec<DiagramRec>(heap, d)->zPlaneList;
  // A separate pass, so that the shadow bit is off in every listed object before the first one
  // draws. The first word of each object is taken as its flags.
  for (int32 i = 0, n = Count(heap, z); i < n; ++i)
    if (int32 *flags = Rec<int32>(heap, Entry(heap, z, i))) *flags &= ~kBDFlagShadow;
  // Drawn from the end to the start, which puts entry 0 on top. DrawVisibleDiagram relies on the
  // same order.
  for (int32 i = Count(heap, z) - 1; i >= 0; --i) {
    // Set before each object, because a structure drawn just before may hold a diagram that left
    // its own colour here.
    DiagDrawing().greyOutColor = Rec<DiagramRec>(heap, d)->bkgndColor;
    Draw(heap, Entry(heap, z, i), z, 4);
  }
  if (Rec<DiagramRec>(heap, d)->flags & kDiagFlagBreakpoint) {
    Rect r{};
    ObjSendGetBounds(heap, d, &r, kBoundsContent);
    DrawObjBreakpointFrame(heap, d, &r);
  }
  return 0;
}

// ---- Terminals and controllers ----

int32 TerminalDraw(OHeap heap, int32 t, ObjArg, ObjArg zList, ObjArg) {
  Deeper depth;
  const TerminalRec *rec = Rec<TerminalRec>(heap, t);
  if (!rec || depth.TooDeep()) return 0;
  // For these owners the second terminal of a pair draws nothing; in other classes it goes on like
  // the first.
  if (rec->flags & kTermFlagSecond) {
    switch (ClassOf(heap, rec->owner)) {
      case kClassBundle:
      case kClassUnbundleByName:
      case kClassCodeInterfaceNode:
      case kClassExternalFunctionNode:
      case kClassScanFromString:
        return 0;
      default:
        break;
    }
  }
  // A terminal has no look of its own here and passes the draw to its controller. The test keeps
  // one that names itself as controller from drawing itself over and over.
  if (rec->dco != t) Draw(heap, rec->dco, zList.Int());
  return 0;
}

// Falls back to black when there is no controller, no type descriptor or no resolved type. Only
// the low byte of the wire style, the type code, chooses the colour.
DColor TypeColourOf(OHeap heap, int32 dco) {
  const DataControllerRec *c = Rec<DataControllerRec>(heap, dco);
  if (!c || !c->typeDesc) return kDColorBlack;
  ConstTDPtr td = TMGetTypeDesc(heap, c->typeDesc);
  return td ? DColor(TypeCodeColor(GetTDWireStyle(td) & 0xFF)) : kDColorBlack;
}

bool Highlighted(OHeap heap, int32 term) {
  const TerminalRec *t = Rec<TerminalRec>(heap, term);
  return t && (t->flags & 0x8);
}

// A structure terminal: its glyph, in the colours of its outer terminal.
int32 BDDCODraw(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  const BDDataControllerRec *c = Rec<BDDataControllerRec>(heap, dco);
  if (!c || !WNeedsDraw(&c->termBounds)) return 0;
  const int32 n = Count(heap, c->dco.termList);
  // The last terminal in the list decides the highlight. An empty list gives 0, which Highlighted
  // answers with false.
  const int32 last = n ? Entry(heap, c->dco.termList, n - 1) : 0;
  const DColor colour = TypeColourOf(heap, dco);
  const bool hi = Highlighted(heap, last);
  const DColor back = kDColorWhite;
  // Highlighting swaps the two colours, so the glyph shows white on the type's colour.
  DrawImage(Glyph(c->termBMPs), c->termBounds, hi ? back : colour, hi ? colour : back);
  if (DimmedInCompare(heap, dco)) DGrayOutRect(&c->termBounds, DiagDrawing().greyOutColor);
  return 0;
}

int32 TunnelDraw(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  const BDDataControllerRec *c = Rec<BDDataControllerRec>(heap, dco);
  if (!c || !WNeedsDraw(&c->termBounds)) return 0;
  const int32 n = Count(heap, c->dco.termList);
  const bool hi = n && Highlighted(heap, Entry(heap, c->dco.termList, n - 1));
  const DColor solid = hi ? kDColorWhite : kDColorBlack, other = hi ? kDColorBlack : kDColorWhite;
  // The hollow form needs both the flag and more than two terminals; with two or fewer the tunnel
  // is filled even if the flag is set.
  if (n > 2 && (c->dco.flags & kTunnelFlagHollow)) {
    DSelectNormPen(other, other);
    DPaintRect(&c->termBounds);
    DSelectNormPen(solid, solid);
    DFrameRect(&c->termBounds);
  } else {
    DSelectNormPen(solid, solid);
    DPaintRect(&c->termBounds);
  }
  if (DimmedInCompare(heap, dco)) DGrayOutRect(&c->termBounds, DiagDrawing().greyOutColor);
  return 0;
}

int32 SequenceLocalDraw(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  const SequenceLocalRec *c = Rec<SequenceLocalRec>(heap, dco);
  if (!c || !WNeedsDraw(&c->termBounds)) return 0;
  // The glyph depends on the owner's content rectangle and shown frame, so a local whose owner is
  // not a sequence draws nothing.
  const SequenceRec *seq = ClassOf(heap, c->dco.owner) == kClassSequence ? Rec<SequenceRec>(heap, c->dco.owner) : nullptr;
  if (!seq) return 0;
  const int32 visible = seq->visDiagram;
  const int32 glyph = SequenceLocalGlyph(c->termBounds, seq->contRect, c->writer, visible);
  const int32 term = visible >= 0 && visible < Count(heap, c->dco.termList) ? Entry(heap, c->dco.termList, visible) : 0;
  const DColor colour = TypeColourOf(heap, dco);
  const bool hi = Highlighted(heap, term);
  DrawImage(Glyph(glyph), c->termBounds, hi ? kDColorWhite : colour, hi ? colour : kDColorWhite);
  return 0;
}

// ---- Wires ----

int32 SignalDraw(OHeap heap, int32 s, ObjArg, ObjArg, ObjArg) {
  const SignalRec *sig = Rec<SignalRec>(heap, s);
  if (!sig || ClassOf(heap, sig->wireTable) != kClassWireTable) return 0;
  Rect b{};
  WTGetBounds(heap, sig->wireTable, &b);
  // Widened by 4 pixels so that the thickness of the line, which is drawn up to w + 2 wide, counts
  // in the visibility test too.
  DInsetRect(&b, -4, -4);
  if (!WNeedsDraw(&b)) return 0;
  // Copied out of the record now, as sig may no longer point to it after the calls below.
  const int32 table = sig->wireTable, kind = sig->signalKind, w = WireStyleWidth(kind);
  const DiagramRec *d = Rec<DiagramRec>(heap, sig->owner);
  const DColor ground = d ? DColor(d->bkgndColor) : DColor(kDColorWhite);
  // Not yet valid: during execution highlighting the source node has not
  // finished.
  bool notValid = false;
  const int32 first = Count(heap, sig->termList) ? Entry(heap, sig->termList, 0) : 0;
  if (DiagDrawing().execHiliteState == 2 && HighlightingRun(heap))
    if (const TerminalRec *t = Rec<TerminalRec>(heap, first)) {
      const int byte = DebugByte(heap, t->owner);
      notValid = byte == 1 || byte == 2;
    }
  bool sourceMarked = false;
  if (const TerminalRec *t = Rec<TerminalRec>(heap, first); t && ClassOf(heap, first) != kClassFPTerminal)
    if (const DataControllerRec *c = Rec<DataControllerRec>(heap, t->dco)) sourceMarked = c->dsw & 0x1000;
  const bool dimmed = DimmedInCompare(heap, s);
  // A first pass in the diagram's colour, 2 wider than the wire, clears a margin so that this wire
  // stands apart from those it crosses.
  DSelectNormPen(ground, kDColorWhite);
  WTDraw(heap, table, w + 2, 0, 1);
  // The ground pen is still selected, so the first call clears a wider strip and the second lays
  // the patterned line in it.
  if (Rec<SignalRec>(heap, s)->state & kx::bd::kSigStateLooseKept) {
    WTDraw(heap, table, w + 2, 1, 4);
    SelectPatterned(BrokenWirePen(), kDColorBlack);
    WTDraw(heap, table, w, 1, 4);
  }
  // Any of the three reasons gives the broken pattern in place of the type's style. A marked
  // source counts only while kDisplayMarkedSources is set.
  if (notValid || (sourceMarked && (DiagDrawing().displayFlags & kDisplayMarkedSources)) || dimmed) {
    SelectPatterned(BrokenWirePen(), kDColorBlack);
    WTDraw(heap, table, w, 0, 4);
    return 0;
  }
  DrawWireStyled(heap, table, w, kind, DColor(TypeCodeColor(kind & 0xFF)), ground);
  return 0;
}

}  // namespace

// Gives a glyph from 10 to 16. The left and right edges are tested before top and bottom, so a
// corner counts as a side edge. At the left edge with writer 1, frame 0 gives 15, frame 1 gives 14
// and frame 2 gives 12; a negative writer gives 16.
int32 SequenceLocalGlyph(const Rect &t, const Rect &k, int32 writer, int32 visible) {
  int32 side = 0;
  if (t.left <= k.left) side = 4;
  else if (t.right >= k.right) side = 2;
  else if (t.top <= k.top) side = 1;
  else if (t.bottom >= k.bottom) side = 3;
  // A frame after the writer reads the local: its arrow points the other way.
  static constexpr int32 kOpposite[5] = {2, 3, 4, 1, 2};
  int32 state = side;
  if (writer < 0) state = 6;
  else if (writer < visible) state = kOpposite[side];
  else if (writer > visible) state = 5;
  return 10 + state;
}

// Names are stripped before the code is read. For 0x40 and 0x4F the glyph follows the number of
// dimensions and stops at five: two give 89, five or more give 92. No type, or code 0, gives 119.
int32 TypeBoxGlyph(ConstTDPtr type) {
  ConstTDPtr td = type ? TDStripNames(type) : nullptr;
  if (!td) return 119;
  const int32 code = TDCode(td);
  if (code == 0x40 || code == 0x4F) {
    const int32 dims = TDCount(td);
    return 87 + (dims < 5 ? dims : 5);
  }
  if (code == 0) return 119;
  if (code >= 0x15 && code <= 0x17) return 137;
  return 92 + TypeCodeColorIndex(GetTDWireStyle(td) & 0xFF);
}

// The terminal may be 0 or invalid; the box is then drawn from the type alone, without highlight.
void DrawTypeTermBox(OHeap heap, int32 terminal, ConstTDPtr type, const Rect &r) {
  const TerminalRec *t = Rec<TerminalRec>(heap, terminal);
  const int32 dcoClass = t ? ClassOf(heap, t->dco) : -1;
  const int32 dcoFlags = t && Rec<DataControllerRec>(heap, t->dco) ? Rec<DataControllerRec>(heap, t->dco)->flags : 0;
  const bool second = t && (t->flags & kTermFlagSecond);
  // Each external function parameter has one flag for its first terminal and another for its
  // second. For a code interface node parameter only the first terminal can be unused.
  const bool unused = (dcoClass == kClassEFNParameter &&
                       (((dcoFlags & 0x10000) && !second) || ((dcoFlags & 0x20000) && second))) ||
                      (dcoClass == kClassCINParameter && (dcoFlags & 0x10000) && !second);
  const DColor colour = type ? DColor(TypeCodeColor(GetTDWireStyle(TDStripNames(type)) & 0xFF)) : kDColorBlack;
  const bool hi = t && (t->flags & 0x8);
  DrawImage(Glyph(unused ? 120 : TypeBoxGlyph(type)), r, hi ? kDColorWhite : colour, hi ? colour : kDColorWhite);
  Rect frame = r;
  // The frame reaches one row below the glyph's rectangle.
  frame.bottom = S(frame.bottom + 1);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRect(&frame);
}

// One pen serves broken and dimmed wires, the while loop in black and white and the dimmed
// sequence outline, so select it through SelectPatterned, which sets the colour each time.
int32 BrokenWirePen() {
  static int32 pen = 0;
  return PatternPen(&pen, kBrokenWirePattern);
}
int32 SelectFramePen() {
  static int32 pen = 0;
  return PatternPen(&pen, kSelectFramePattern);
}
int32 SelectFramePen2() {
  static int32 pen = 0;
  return PatternPen(&pen, kSelectFramePattern2);
}

namespace {

// The wire pens: a fore colour and an 8x8 pattern each.
struct WirePen {
  int32 code;  // the type code whose colour the pen takes
  uInt8 pattern[8];
  int32 pen;
};
WirePen gWirePens[] = {
    {0x21, {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA}, 0},  // Boolean
    {0x30, {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD}, 0},  // string
    {0x32, {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD}, 0},  // path
    {0x50, {0xCC, 0x99, 0x33, 0x66, 0xCC, 0x99, 0x33, 0x66}, 0},  // cluster
    {0x00, {0x66, 0xCC, 0x99, 0x33, 0x66, 0xCC, 0x99, 0x33}, 0},  // void
    {0xFF, {0xF0, 0xE1, 0xC3, 0x87, 0x0F, 0x1E, 0x3C, 0x78}, 0},  // striped
};
// Indexes into gWirePens; the two lists must keep the same order.
enum { kBoolPen, kStringPen, kPathPen, kClusterPen, kVoidPen, kStripedPen };

// Selects wire pen i in fore colour `fore` (its type's colour when -1).
void SelectWirePen(int i, int64_t fore = -1) {
  WirePen &w = gWirePens[i];
  PatternPen(&w.pen, w.pattern);
  // The 0xFF entry takes black instead of asking TypeCodeColor for a colour.
  const DColor colour = fore < 0 ? (w.code == 0xFF ? kDColorBlack : DColor(TypeCodeColor(w.code))) : DColor(fore);
  SelectPatterned(w.pen, colour);
}

}  // namespace

// Draws in one pass for the patterned types. Other types get a solid line, and if it is wider than
// 2, a second, narrower pass over its middle. Only the low byte of appearance is looked at.
void DrawWireStyled(OHeap heap, int32 table, int32 w, int32 appearance, DColor colour, DColor inner) {
  const auto draw = [&](int32 width) { WTDraw(heap, table, width, 0, 4); };
  switch (appearance & 0xFF) {
    case 0x00:
      SelectWirePen(kVoidPen);
      draw(w);
      return;
    case 0x21:
      SelectWirePen(kBoolPen);
      draw(w);
      return;
    case 0x30:
    case 0x33:
    case 0x37:
      // These codes take the caller's colour, while the other single-pass styles use the colour
      // tied to their pen.
      SelectWirePen(kStringPen, colour);
      draw(w);
      return;
    case 0x32:
      SelectWirePen(kPathPen);
      draw(w);
      return;
    case 0xFF:
      SelectWirePen(kStripedPen);
      draw(w);
      return;
    default:
      break;
  }
  DSelectNormPen(colour, kDColorBlack);
  draw(w);
  // A wire of 2 or less has no room for an inside and stays solid.
  if (w <= 2) return;
  switch (appearance & 0xFF) {
    case 0x50:
      SelectWirePen(kClusterPen);
      break;
    case 0x51:
      SelectWirePen(kBoolPen, TypeCodeColor(0x51));
      break;
    case 0x52:
      SelectWirePen(kStripedPen, 0xFF6699);
      break;
    default:
      // Wider wires are double lines: the inside in the diagram's colour.
      DSelectNormPen(inner, kDColorWhite);
      break;
  }
  // Two narrower leaves one pixel of the solid line on each side: a wire 4 wide gets an inside of
  // 2.
  draw(w - 2);
}

namespace {

constexpr int32 kPathMax = 255;
constexpr int32 kClusterCode = 0x50;

// Appends as much as fits: deep or long-named clusters stop the path at
// 255 bytes instead of running past it.
void AppendPath(uInt8 path[256], const uInt8 *text, int32 len) {
  // path[0] holds the length, so it must be set before the first append. With 250 bytes in place
  // and 10 to add, only 5 are copied.
  const int32 room = kPathMax - path[0];
  const int32 n = len < room ? len : room;
  if (n <= 0) return;
  std::memcpy(path + 1 + path[0], text, static_cast<size_t>(n));
  path[0] = static_cast<uInt8>(path[0] + n);
}

// Walks the elements depth first, counting each one before those inside it, and leaves in path the
// names of the clusters around the one found. For a cluster holding a, B with c and d, then e,
// index 3 is d with path "B." and index 4 is e with nothing added.
int32 ElementPath(ConstTDPtr cluster, uInt8 path[256], int32 *left, int depth) {
  ConstTDPtr td = cluster ? TDStripNames(cluster) : nullptr;
  if (!td || TDCode(td) != kClusterCode || depth > kMaxDepth) return 0;
  for (int32 i = 0, n = TDCount(td); i < n; ++i) {
    if (*left == 0) return 1;
    --*left;
    ConstTDPtr elem = TDElem(td, i);
    ConstTDPtr inner = elem ? TDStripNames(elem) : nullptr;
    // Elements that are not clusters have been counted already and have nothing to descend into.
    if (!inner || TDCode(inner) != kClusterCode) continue;
    const uInt8 saved = path[0];
    // The name is read from elem and not from inner, whose names have been stripped.
    if (ConstPStr name = TDName(elem); name && name[0]) {
      AppendPath(path, name + 1, name[0]);
      AppendPath(path, reinterpret_cast<const uInt8 *>("."), 1);
    } else {
      char pos[16];
      // An unnamed cluster goes by its position: the one at index 3 adds "03.".
      const int len = std::snprintf(pos, sizeof pos, "%02ld.", static_cast<long>(i));
      AppendPath(path, reinterpret_cast<const uInt8 *>(pos), len > 0 ? len : 0);
    }
    if (ElementPath(inner, path, left, depth + 1)) return 1;
    // Putting the length back drops this cluster's name before the next element is tried.
    path[0] = saved;
  }
  return 0;
}

}  // namespace

// Appends to what path already holds, so the caller sets its length byte first. Returns 0 for a
// negative index or one past the last element.
int32 ClusterElementPath(ConstTDPtr cluster, uInt8 path[256], int32 index) {
  int32 left = index;
  return index >= 0 ? ElementPath(cluster, path, &left, 0) : 0;
}

void FrameLabelText(int32 index, int32 count, const uInt8 *type, int32 typeSize, uInt8 out[256]) {
  out[0] = 0;
  // The code is the low byte of the second big-endian 16-bit word, so at least 4 bytes are needed;
  // without them -1 selects the numeric label.
  const int32 code = type && typeSize >= 4 ? (type[2] << 8 | type[3]) & 0xFF : -1;
  // Only frames 0 and 1 have Boolean names, and the string list counts from 1. Any other index
  // falls through to the numeric form.
  if (code == 0x21 && (index == 0 || index == 1)) {
    // A missing name leaves the label empty.
    if (RGetIndString(MainResChain(), out, kFrameLabelNames, index + 1) != mgNoErr) out[0] = 0;
    return;
  }
  char text[64];
  const int n = std::snprintf(text, sizeof text, " %ld [0..%ld] ", static_cast<long>(index), static_cast<long>(count - 1));
  out[0] = static_cast<uInt8>(n > 0 ? (n < 255 ? n : 255) : 0);
  std::memcpy(out + 1, text, out[0]);
}

// Puts the label at the top centre of the structure with an arrow on each side. An invalid
// structure gives empty rectangles, and each output may be null.
void FrameLabelRects(OHeap heap, int32 s, Rect *decOut, Rect *textOut, Rect *incOut) {
  const StructureNodeRec *rec = Rec<StructureNodeRec>(heap, s);
  const Rect b = rec ? rec->bounds : Rect{};
  int32 width = 0, height = 0;
  if (rec && ClassOf(heap, s) == kClassSelect) {
    const SelectRec *sel = Rec<SelectRec>(heap, s);
    Rect lb{};
    // If the string object doesn't answer the bounds message, the size stays zero and no arrows
    // are laid out.
    if (sel && Answers(heap, sel->selString, kMsgGetBounds)) ObjSendGetBounds(heap, sel->selString, &lb, 0);
    width = lb.right - lb.left;
    height = lb.bottom - lb.top;
  } else if (rec && Count(heap, rec->diagramList) >= 2) {
    // Always as wide as the widest value: the count less one in both places.
    const int32 frames = Count(heap, rec->diagramList);
    uInt8 text[256];
    FrameLabelText(frames - 1, frames, nullptr, 0, text);
    Point size{};
    TTextSize(text + 1, text[0], gAppFont, &size);
    width = size.h + 4;
    height = size.v + 2;
  }
  // Centres the text. Bounds from 0 to 200 and a width of 60 give 70 to 130, with the arrows at 62
  // to 71 and 129 to 138, each sharing one pixel column with the text frame.
  Rect text = R(b.top, (b.right - width + b.left) / 2, b.top + height, 0);
  text.right = S(text.left + width);
  // Both arrows start with no width, and remain so when there is no label.
  Rect dec = R(b.top, text.left, b.top + height, text.left), inc = dec;
  if (width) {
    // Keeps 8 pixels free on each side for the arrows when the structure is narrow.
    if (text.left < b.left + 8) text.left = S(b.left + 8);
    if (text.right > b.right - 8) text.right = S(b.right - 8);
    dec.left = S(text.left - 8);
    dec.right = S(text.left + 1);
    inc.left = S(text.right - 1);
    inc.right = S(text.right + 8);
  }
  if (decOut) *decOut = dec;
  if (textOut) *textOut = text;
  if (incOut) *incOut = inc;
}

void DrawVisibleDiagram(OHeap heap, int32 s, int32 zList) {
  Deeper depth;
  const StructureNodeRec *rec = Rec<StructureNodeRec>(heap, s);
  if (!rec || depth.TooDeep() || !WNeedsDraw(&rec->contRect)) return;
  // The node's own debug byte stands in for the state while its content is drawn, so nested nodes
  // and wires follow this structure's progress. This happens only if the state was 2 and the node
  // has a byte.
  const int8 saved = DiagDrawing().execHiliteState;
  if (saved == 2 && HighlightingRun(heap)) {
    const int byte = DebugByte(heap, s);
    if (byte >= 0) DiagDrawing().execHiliteState = static_cast<int8>(byte);
  }
  WClipSave clip{};
  const Rect content = rec->contRect;
  WLimitClip(&content, &clip);
  rec = Rec<StructureNodeRec>(heap, s);
  if (rec->visDiagram >= 0 && rec->visDiagram < Count(heap, rec->diagramList))
    Draw(heap, Entry(heap, rec->diagramList, rec->visDiagram));
  // Objects listed before s lie in front of it, so those touching the content must be drawn again
  // over what was just painted. The walk stops at s because later entries lie behind.
  if (zList) {
    DSelectNormPen(kDColorBlack, kDColorBlack);
    for (int32 i = 0, n = Count(heap, zList); i < n; ++i) {
      const int32 obj = Entry(heap, zList, i);
      if (obj == s) break;
      if (Answers(heap, obj, kMsgInvalInRect)) ObjSendInvalInRect(heap, obj, &content);
    }
  }
  WRestoreClip(&clip);
  // The clip and state are shared with whoever draws next, so a new early return after they are
  // changed must restore both.
  DiagDrawing().execHiliteState = saved;
}

void DrawNodeParts(OHeap heap, int32 node) {
  Deeper depth;
  const StandardNodeRec *n = Rec<StandardNodeRec>(heap, node);
  if (!n || depth.TooDeep()) return;
  const int32 cls = ClassOf(heap, node);
  // Structures and formula boxes get their breakpoint frame here; growable nodes draw theirs in
  // GrowNodeODrawMethod.
  const bool framed = IsStructure(heap, node) || cls == kClassFormulaBox;
  if ((n->flags & kBDFlagBreakpoint) && framed) {
    Rect r = n->bounds;
    DInsetRect(&r, -2, -2);
    DrawObjBreakpointFrame(heap, node, &r);
  }
  n = Rec<StandardNodeRec>(heap, node);
  const Rect b = n->bounds;
  if (WNeedsDraw(&b)) {
    // Last terminal first, so the first one ends on top.
    for (int32 i = Count(heap, n->termList) - 1; i >= 0; --i) Draw(heap, Entry(heap, Rec<StandardNodeRec>(heap, node)->termList, i));
    if (DiagDrawing().execHiliteState == 2 && HighlightingRun(heap) && DebugByte(heap, node) == 1)
      DGrayOutRect(&b, DiagDrawing().greyOutColor);
    // Framed nodes are left out, so a compare difference does not grey over a structure's whole
    // content; the loops, sequence and select show it in their frame colour.
    if (!framed && DimmedInCompare(heap, node)) DGrayOutRect(&b, DiagDrawing().greyOutColor);
  }
  // Outside the bounds test, since a label may lie beyond its node.
  const int32 label = Rec<StandardNodeRec>(heap, node)->label;
  if (const ObjPartHeader *h = Rec<ObjPartHeader>(heap, label); h && !(h->flags & kObjFlagHidden)) Draw(heap, label, 0, 4);
}

int32 GrowNodeODrawMethod(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  const StandardNodeRec *n = Rec<StandardNodeRec>(heap, node);
  if (!n) return 0;
  if (n->flags & kBDFlagBreakpoint) {
    Rect r = n->bounds;
    DInsetRect(&r, -2, -2);
    DrawObjBreakpointFrame(heap, node, &r);
  }
  DrawNodeParts(heap, node);
  n = Rec<StandardNodeRec>(heap, node);
  const Rect b = n->bounds;
  if (!WNeedsDraw(&b)) return 0;
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRect(&b);
  // The label stays above the frame.
  if (const ObjPartHeader *h = Rec<ObjPartHeader>(heap, n->label); h && !(h->flags & kObjFlagHidden)) {
    // DrawNodeParts has already drawn the label, but the frame was painted after it, so a label
    // that meets the node is drawn once more.
    Rect meet;
    if (DSectRect(&h->bounds, &b, &meet)) Draw(heap, n->label, 0, 4);
  }
  return 0;
}

// Draw looks methods up through the class table, so these classes draw with the code above only
// once this has run.
void RegisterDiagDrawMethods() {
  ObjSetMethod<kMsgDraw>(kClassDiagram, DiagramDraw);
  ObjSetMethod<kMsgDraw>(kClassForLoop, ForLoopDraw);
  ObjSetMethod<kMsgDraw>(kClassWhileLoop, WhileLoopDraw);
  ObjSetMethod<kMsgDraw>(kClassSequence, SequenceDraw);
  ObjSetMethod<kMsgDraw>(kClassSelect, SelectDraw);
  for (int32 c : {kClassGrowableNode, kClassBundle, kClassUnbundle, kClassBuildArray, kClassBuildClusterArray,
                  kClassConcatenateStrings, kClassIndexArray, kClassReplaceArrayElement, kClassArraySubset,
                  kClassUnbundleByName})
    ObjSetMethod<kMsgDraw>(c, GrowNodeODrawMethod);
  ObjSetMethod<kMsgDraw>(kClassTerminal, TerminalDraw);
  ObjSetMethod<kMsgDraw>(kClassBlockDiagDataController, BDDCODraw);
  for (int32 c : {kClassLoopTunnel, kClassSequenceTunnel, kClassSelectTunnel}) ObjSetMethod<kMsgDraw>(c, TunnelDraw);
  ObjSetMethod<kMsgDraw>(kClassSequenceLocal, SequenceLocalDraw);
  ObjSetMethod<kMsgDraw>(kClassSignal, SignalDraw);
}
