// Invalidation by heap coordinates (kxheapinval.h).
#include "kxheapinval.h"

#include "kxinstr.h"
#include "kxwiretable.h"
#include "mgrect.h"
#include "wport.h"

bool HeapVisibleRect(OHeap heap, Rect *out) {
  Wind w = heap && *heap ? HeapWindow(heap) : nullptr;
  if (!w) return false;
  // The window's port rectangle is the part of the heap it shows, in the
  // heap's coordinates: it follows the window's size and scroll origin.
  WGetPortRect(w, out);
  return true;
}

void HeapInvalRect(OHeap heap, const Rect *r) {
  if (!heap) return;
  // While a drag is active its snapshot serves the invalidation.
  if (r)
    if (auto *drag = WireHooks().dragInvalRect)
      if (drag(heap, r)) return;
  Rect visible{};
  if (!HeapVisibleRect(heap, &visible)) return;
  Wind w = HeapWindow(heap);
  Rect clipped{};
  if (!r) clipped = visible;
  else if (!DSectRect(r, &visible, &clipped)) return;
  if (DEmptyRect(&clipped)) return;
  WInvalRect(w, &clipped);
}

void HeapFrameStrips(const Rect &r, int32 width, Rect out[4]) {
  const auto c = [](int32 v) { return static_cast<int16>(v); };
  out[0] = Rect{r.top, r.left, c(r.top + width), r.right};
  out[1] = Rect{c(r.bottom - width), r.left, r.bottom, r.right};
  out[2] = Rect{r.top, r.left, r.bottom, c(r.left + width)};
  out[3] = Rect{r.top, c(r.right - width), r.bottom, r.right};
}

void HeapInvalFrame(OHeap heap, const Rect *r, int32 width) {
  if (!r) return;
  Rect strips[4];
  HeapFrameStrips(*r, width, strips);
  for (const Rect &s : strips) HeapInvalRect(heap, &s);
}
