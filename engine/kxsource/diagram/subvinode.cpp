// The subVI node's Draw method (see kxsubvinode.h).
#include "kxsubvinode.h"

#include <cstring>

#include "mainchain.h"
#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxgrownode.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxvirecord.h"
#include "mgdraw.h"
#include "mgimage.h"
#include "mgrect.h"

namespace {

constexpr int32 kDiagramBackColour = 20;  // a Diagram's bkgnd color word
constexpr int32 kNodeBody = kNodeBounds + 8;

// An image drawn whole into r, black on white.
void DrawWhole(ImageID image, const Rect &r) {
  Rect src{};
  IGetRect(image, &src);
  IDraw(image, &src, &r, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
}

int32 Word(OHeap heap, int32 obj, int32 at) {
  return kx::ObjBodyFits(heap, obj, at + 4) ? kx::OHeapWord(heap, obj + at) : 0;
}

// The image the node shows: the callee's icon, or the default VI icon of
// the main resource file for an unlinked node (which the caller releases).
ImageID NodeIcon(UHandle callee, bool *release) {
  *release = false;
  if (callee && *callee) return static_cast<ImageID>(reinterpret_cast<InstrRec *>(*callee)->icon);
  const ResFileRefNum chain = MainResChain();
  ImageID icon = 0;
  if (chain && IGet(chain, kIconGroupImage, kDefaultVIIcon, &icon, 1) == mgNoErr && icon) *release = true;
  return icon;
}

}  // namespace

int32 SubVIODraw(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  if (!kx::ObjBodyFits(heap, node, kNodeBody)) return 0;
  const uInt32 flags = uInt32(kx::OHeapWord(heap, node));
  Rect icon;
  std::memcpy(&icon, *heap + node + kNodeBounds, sizeof icon);
  // In the datalog-access form the icon stands inside the node's frame, and
  // its first four terminals belong to that frame, not to the icon.
  int32 firstTerm = 0;
  if (flags & kSubVINodeDatalog) {
    icon.top = int16(icon.top + 19);
    icon.left = int16(icon.left + 9);
    icon.bottom = int16(icon.bottom - 18);
    icon.right = int16(icon.right - 18);
    firstTerm = 4;
  }
  // The frame of a breakpoint lies just outside the icon.
  Rect frame = icon;
  DInsetRect(&frame, -kBreakpointFrameMargin, -kBreakpointFrameMargin);
  DrawObjBreakpointFrame(heap, node, &frame);

  const UHandle callee = ObjGetLinkedVI(heap, node);
  if (!(flags & kSubVINodeHideIcon)) {
    bool release = false;
    if (ImageID image = NodeIcon(callee, &release)) {
      DrawWhole(image, icon);
      if (release) IRelease(image);
    }
    const int32 terms = Word(heap, node, kNodeTermList);
    const int32 n = terms ? ObjListCount(heap, terms) : 0;
    for (int32 i = firstTerm; i < n; ++i) {
      const int32 term = ObjListEntry(heap, terms, i);
      if (!(Word(heap, term, 0) & kSubVITermHighlighted)) continue;
      const int32 dco = Word(heap, term, 12);
      if (!kx::ObjBodyFits(heap, dco, kDCOTermBounds + 8)) continue;
      Rect r;
      std::memcpy(&r, *heap + dco + kDCOTermBounds, sizeof r);
      DInvertRect(&r);
    }
  }
  // The label is drawn with the node's other parts.
  if (const int32 label = Word(heap, node, kNodeLabel))
    if (!(Word(heap, label, 0) & kObjFlagHidden)) ObjSendDraw(heap, label);

  // A node that cannot run is dimmed in the colour of the diagram it
  // stands on.
  if (flags & kSubVINodeDimmed) {
    const int32 diagram = Word(heap, node, 4);
    const DColor ground = OHeapObjClass(heap, diagram) == kClassDiagram && kx::ObjBodyFits(heap, diagram, kDiagramBackColour + 4)
                              ? DColor(kx::OHeapWord(heap, diagram + kDiagramBackColour))
                              : kDColorWhite;
    DGrayOutRect(&icon, ground);
  }
  if (callee) {
    DrawSubVINodeGlyph(&icon, SubVINodeGlyphOf(heap, node, callee));
    if (reinterpret_cast<InstrRec *>(*callee)->flags2 & kCalleeMarked)
      if (ImageID mark = GlyphByIndex(kCalleeMarkImage))
        DrawWhole(mark, icon);
  }
  return 0;
}

void RegisterSubVIMethods() { ObjSetMethod<kMsgDraw>(kClassSubVI, SubVIODraw); }
