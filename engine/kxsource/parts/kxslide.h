// Showing a slide's or knob's values by moving its thumbs and fills.
#pragma once

#include "hooktable.h"

#include "mgobjheap.h"
#include "mgtypes.h"

// What the slide display needs from the scales and the drawing platform.
struct SlideNeighbours {
  // ScaleValueToPixel (clamped to the scale's pixel range) and
  // ScaleValueToPoint (on a knob's arc), installed by the controls' wiring.
  // Empty: pixel 0, the point (0, 0).
  int32 (*scaleValueToPixel)(OHeap heap, int32 scale, double value) = nullptr;
  void (*scaleValueToPoint)(OHeap heap, int32 scale, double value, Point *out) = nullptr;
  // The scale's two limits, in either order. Empty: 0 and 0.
  void (*scaleRange)(OHeap heap, int32 scale, double *low, double *high) = nullptr;
  // A knob whose needle is a procedural image (procedure kind 2): the new
  // geometry goes to the image procedure; true when it did. Empty: false.
  Bool32 (*needleProc)(OHeap heap, int32 knob, int32 needle, double value) = nullptr;
  // BlinkResolveKind. Empty: 1.
  int32 (*blinkResolveKind)(OHeap heap, int32 obj, int32 kind) = nullptr;
  // Invalidates a rectangle in the VI's window. Empty: nothing.
  void (*invalRect)(OHeap heap, const Rect *r) = nullptr;
  // ObjDrawInClip from a part id with a draw mode. Empty: nothing is drawn.
  void (*drawInClip)(OHeap heap, int32 obj, const Rect *clip, int32 firstPartId, int32 mode) = nullptr;
  // Drawing set up in the panel's window (or the default window) and ended.
  // Empty: nothing to set up.
  void (*setupPort)(OHeap heap, Bool32 on) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("scaleValueToPixel", kxplat::kHookRequired, scaleValueToPixel);
    v("scaleValueToPoint", kxplat::kHookRequired, scaleValueToPoint);
    v("scaleRange", kxplat::kHookRequired, scaleRange);
    v("needleProc", kxplat::kHookOptional, needleProc);
    v("blinkResolveKind", kxplat::kHookOptional, blinkResolveKind);
    v("invalRect", kxplat::kHookOptional, invalRect);
    v("drawInClip", kxplat::kHookOptional, drawInClip);
    v("setupPort", kxplat::kHookOptional, setupPort);
  }
};
SlideNeighbours &SlideHooks();

// Flags: 1 redraw the changed area, 2 also the digital displays (part
// 8001), 4 set up drawing for the duration. The DisplayVal results of the
// digital displays, with 0x20000 when the area was invalidated instead.
int32 SlideDisplayValues(OHeap heap, int32 slide, const void *oldData, const void *newData, int32 flags);
