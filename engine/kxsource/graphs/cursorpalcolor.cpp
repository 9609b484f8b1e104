// The colour of a cursor as the colouring tool sees it: the face of a
// row's style button stands for the colour of the cursor in that row.
#include "kxcursordraw.h"
#include "kxcursorpal.h"
#include "kxgraphact.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanel.h"
#include "mgerrors.h"

namespace {

constexpr int32 kFacePart = 21;
constexpr int32 kColourLink = 2;
constexpr int32 kColourOne = 0x900;

GraphCursorRec *CursorAt(OHeap heap, int32 graph, int32 index) {
  int32 n = 0;
  GraphCursorRec *c = GraphCursorsOf(heap, graph, &n);
  return c && index >= 0 && index < n ? c + index : nullptr;
}

// The face of the style button of the cursor's row, invalidated when the
// row is in view.
void InvalFace(OHeap heap, int32 graph, int32 index) {
  const int32 display = CursorDisplayOf(heap, graph);
  int32 previous = 0;
  if (!display || !CursorPaletteSelectRow(heap, display, index, &previous)) return;
  const int32 row = CursorDisplayRow(heap, display);
  const int32 style = row ? CursorRowControl(heap, row, kRowStyle) : 0;
  const int32 face = style ? ObjFindPart(heap, style, kFacePart, 0) : 0;
  if (face || style) InvalObjAndOutline(heap, face ? face : style);
  CursorPaletteSelectRow(heap, display, previous, nullptr);
}

}  // namespace

int32 CursorPaletteHitTest(OHeap heap, int32 graph, ObjPathStep *path, int32 depth, HitReply *reply, int32 hit) {
  if (hit != kHRColorCopy && hit != kHRColorPick) return hit;
  if (!path || !reply || depth < 5 || path[0].obj != graph) return hit;
  const int32 display = CursorDisplayOf(heap, graph);
  const int32 row = display ? CursorDisplayRow(heap, display) : 0;
  const int32 style = row ? CursorRowControl(heap, row, kRowStyle) : 0;
  const int32 face = style ? ObjFindPart(heap, style, kFacePart, 0) : 0;
  if (!face || path[1].obj != display || path[2].obj != row || path[3].obj != style || path[4].obj != face)
    return hit;
  // The cursor of the row the element stands in.
  const ArrayRec &a = *kx::ObjRec<ArrayRec>(heap, display);
  const int32 cell = a.nRC.h == 0 ? a.oRC.v : a.oRC.h;
  const int32 index = CursorDisplayFirst(heap, display) + cell;
  path[1].kind = kGraphStepCursorColour;
  path[1].link = kColourLink;
  path[1].index = index;
  const GraphCursorRec *c = CursorAt(heap, graph, index);
  if (!c) return kHRHit;
  reply->colorMask = kColourOne;
  reply->colors[0] = reply->colors[1] = static_cast<DColor>(c->color);
  return hit;
}

Bool32 CursorPaletteCurrentColor(OHeap heap, int32 graph, int32 index, DColor *color) {
  const GraphCursorRec *c = CursorAt(heap, graph, index);
  if (!c || !color) return 0;
  *color = static_cast<DColor>(c->color);
  return 1;
}

MgErr CursorPaletteSetColor(OHeap heap, int32 graph, int32 index, DColor color, Bool32 redraw) {
  GraphCursorRec *c = CursorAt(heap, graph, index);
  if (!c) return mgArgErr;
  if (c->color == static_cast<uInt32>(color)) return mgNoErr;
  // The old colour's marks go first so a transparent colour leaves none.
  if (redraw) EraseCursor(heap, graph, *c, 0);
  c->color = static_cast<uInt32>(color);
  InvalFace(heap, graph, index);
  if (redraw) {
    c = CursorAt(heap, graph, index);
    if (c) EraseCursor(heap, graph, *c, 1);
  }
  return mgNoErr;
}
