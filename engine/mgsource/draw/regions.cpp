// Regions: system regions in device coordinates, made and destroyed by
// their users, combined, tested, framed and painted with the current pen.
#include "drawport.h"
#include "mgdebug.h"

using namespace kxplat;
using namespace kx::draw;

namespace {

// Gates the handle parameters: a null handle is reported through DBAssert and answers false, so
// the caller returns before the system call. File and line are always this function's own, so only
// the text in who tells the callers apart.
bool Need(DRgnHandle rgn, const char *who) {
  if (rgn) return true;
  DBAssert(__FILE__, __LINE__, who);
  return false;
}

// Rectangles as the system takes them.
RECT Sys(const Rect &r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// The system's combine modes for the engine's operations 0 to 3; any other
// operation is exclusive or.
constexpr int kCombine[4] = {RGN_AND, RGN_COPY, RGN_DIFF, RGN_OR};

}  // namespace

extern "C" {

// A null rectangle gives an empty region, not a null handle. The caller owns the result and ends
// it with DDestroyRgn.
DRgnHandle DRectRgn(const Rect *r) {
  if (!r) return CreateRectRgn(0, 0, 0, 0);
  const RECT s = Sys(*r);
  return CreateRectRgnIndirect(&s);
}

// The oval sizes are the full width and height of the corner ellipse, not radii: 20 by 10 rounds
// 10 across and 5 down.
DRgnHandle DRoundRectRgn(const Rect *r, int32 ovalWidth, int32 ovalHeight) {
  if (!r) return CreateRectRgn(0, 0, 0, 0);
  return CreateRoundRectRgn(r->left, r->top, r->right, r->bottom, ovalWidth, ovalHeight);
}

DRgnHandle DOvalRgn(const Rect *r) {
  if (!r) return CreateRectRgn(0, 0, 0, 0);
  const RECT s = Sys(*r);
  return CreateEllipticRgnIndirect(&s);
}

// Reshapes the existing region, so handles held elsewhere stay valid and see the new shape.
void DSetRectRgn(DRgnHandle rgn, const Rect *r) {
  if (!Need(rgn, "DSetRectRgn without a region")) return;
  if (!r) {
    SetRectRgn(rgn, 0, 0, 0, 0);
    return;
  }
  SetRectRgn(rgn, r->left, r->top, r->right, r->bottom);
}

void DSetEmptyRgn(DRgnHandle rgn) {
  if (Need(rgn, "DSetEmptyRgn without a region")) SetRectRgn(rgn, 0, 0, 0, 0);
}

void DDestroyRgn(DRgnHandle rgn) {
  if (!Need(rgn, "DDestroyRgn without a region")) return;
  if (!DeleteObject(rgn)) DBAssert(__FILE__, __LINE__, "DDestroyRgn: the region could not be deleted");
}

Bool32 DPtInRgn(int32 pt, DRgnHandle rgn) {
  if (!rgn) return 0;
  // The low word is vertical and the high word horizontal, each sign-extended: 0x000AFFFE is h =
  // 10, v = -2.
  const int32 v = static_cast<int16>(pt & 0xFFFF), h = static_cast<int16>(static_cast<uInt32>(pt) >> 16);
  return PtInRegion(rgn, h, v) ? 1 : 0;
}

Bool32 DRectInRgn(const Rect *r, DRgnHandle rgn) {
  if (!rgn || !r) return 0;
  const RECT s = Sys(*r);
  // True as soon as some part of the rectangle overlaps the region; it need not lie wholly inside.
  return RectInRegion(rgn, &s) ? 1 : 0;
}

Bool32 DEmptyRgn(DRgnHandle rgn) {
  if (!Need(rgn, "DEmptyRgn without a region")) return 1;
  RECT box{};
  // A failed query returns ERROR, not NULLREGION, and so answers "not empty".
  return GetRgnBox(rgn, &box) == NULLREGION ? 1 : 0;
}

int32 DCombineRgn(DRgnHandle dst, DRgnHandle a, DRgnHandle b, int32 op) {
  if (!Need(dst, "DCombineRgn without a destination") || !Need(a, "DCombineRgn without a region")) return 0;
  const int mode = op >= 0 && op < 4 ? kCombine[op] : RGN_XOR;
  if (mode != RGN_COPY && !Need(b, "DCombineRgn without a second region")) return 0;
  // The answer is the system's region type; the 0 returned above for a missing handle equals its
  // ERROR. Copying reads only the first source, so b may be null for operation 1 and a stands in
  // for it.
  return CombineRgn(dst, a, mode == RGN_COPY ? a : b, mode);
}

void DOffsetRgn(DRgnHandle rgn, int32 dh, int32 dv) {
  if (Need(rgn, "DOffsetRgn without a region")) OffsetRgn(rgn, dh, dv);
}

DRgnHandle DInsetRgn(DRgnHandle rgn) { return rgn; }

void DFrameRgn(DRgnHandle rgn) {
  if (!Need(rgn, "DFrameRgn without a region")) return;
  // Recording is tested before the drawing checks, so the call is recorded even with no device
  // context.
  if (gPort.recording) {
    Record(26, {static_cast<int32>(rgn)});
    return;
  }
  if (gPort.noDrawing || !gPort.dc) return;
  const int32 w = CurrentPenWidth();
  const HBRUSH brush = CurrentPenBrush();
  if (!brush) return;
  FrameRgn(gPort.dc, rgn, brush, w, w);
}

void DPaintRgn(DRgnHandle rgn) {
  if (!Need(rgn, "DPaintRgn without a region")) return;
  if (gPort.recording) {
    Record(27, {static_cast<int32>(rgn)});
    return;
  }
  if (gPort.noDrawing || !gPort.dc) return;
  const HBRUSH brush = CurrentPenBrush();
  if (!brush) return;
  FillRgn(gPort.dc, rgn, brush);
}

}  // extern "C"

namespace kx::draw {

// The result is zeroed first, so a missing region yields an empty rectangle.
void DRgnBox(DRgnHandle rgn, Rect *out) {
  if (!out) return;
  *out = Rect{};
  if (!Need(rgn, "DRgnBox without a region")) return;
  RECT box{};
  GetRgnBox(rgn, &box);
  *out = Rect{static_cast<int16>(box.top), static_cast<int16>(box.left), static_cast<int16>(box.bottom),
              static_cast<int16>(box.right)};
}

}  // namespace kx::draw
