// Object parts drawn in the current port through the drawing manager's
// primitives, the text manager's record and box drawing and the image
// manager's images.
#include "kxpartdraw.h"

#include "drawport.h"
#include "kxclasses.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "mgdraw.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgrect.h"
#include "kxparts.h"

namespace {

// A part that may be drawn: a live object of the heap with the part
// header, not hidden.
bool Drawable(OHeap heap, int32 part) {
  if (!heap || !part || !kx::ObjLive(heap, part, static_cast<int32>(sizeof(ObjPartHeader)))) return false;
  return !(kx::PartHdr(heap, part)->flags & kObjFlagHidden);
}

// The normal pen in a colour for the duration of a drawing, restored after.
class PenIn {
 public:
  PenIn() { DSavePen(&saved_); }
  ~PenIn() { DRestorePen(&saved_); }
  PenIn(const PenIn &) = delete;
  PenIn &operator=(const PenIn &) = delete;
  static void Select(DColor c) { DSelectNormPen(c, c == kDColorWhite ? kDColorWhite : kDColorBlack); }

 private:
  DPenSave saved_{};
};

}  // namespace

void ObjDrawTextRecord(TRec te, Bool32 greyed, DColor colour) {
  if (!te || !*te) return;
  TDraw(te);
  if (greyed) {
    const Rect view = (*te)->view;
    DGrayOutRect(&view, colour);
  }
}

int32 ObjDrawTextPart(OHeap heap, int32 part, Bool32 greyed, DColor colour) {
  if (!Drawable(heap, part)) return 0;
  TRec te = kx::TextPartRecord(heap, part);
  if (!te) return 0;
  ObjDrawTextRecord(te, greyed, colour);
  return 1;
}

int32 ObjDrawPartRect(OHeap heap, int32 part, DColor fill, DColor frame) {
  if (!Drawable(heap, part)) return 0;
  const Rect r = kx::PartHdr(heap, part)->bounds;
  if (DEmptyRect(&r)) return 0;
  PenIn pen;
  if (fill != kDColorTransparent) {
    PenIn::Select(fill);
    DPaintRect(&r);
  }
  if (frame != kDColorTransparent) {
    PenIn::Select(frame);
    DFrameRect(&r);
  }
  return 1;
}

void ObjDrawTextBox(const Rect &r, ConstPStr text, int32 font) {
  if (DEmptyRect(&r)) return;
  {
    PenIn pen;
    PenIn::Select(kDColorWhite);
    DPaintRect(&r);
    PenIn::Select(kDColorBlack);
    DFrameRect(&r);
  }
  if (!text || !text[0]) return;
  // The text inside the frame.
  Rect inside = r;
  DInsetRect(&inside, 1, 1);
  TBox(&inside, kTEKindSingle | kTEJustCentre, text + 1, text[0], font > 0 ? font : gAppFont, kDColorBlack,
       kDColorTransparent, kDColorBlack, kDColorTransparent);
}

void ObjDrawImageArea(OHeap, int32 image, const Rect *area) {
  if (!image || !area || DEmptyRect(area)) return;
  IDraw(image, area, area, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
}

void ObjImageRect(int32 image, Rect *out) {
  *out = Rect{};
  // IGetRect leaves the rectangle as it is for an image without one.
  if (image) IGetRect(image, out);
}
