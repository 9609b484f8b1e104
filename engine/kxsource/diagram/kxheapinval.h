// Invalidation of a heap's window by heap coordinates: what drawing,
// tracking and the debugger call to have a part of a panel or diagram
// drawn again. Only the part inside the heap's visible rectangle is
// invalidated; a heap without a window invalidates nothing.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// The rectangle (null: the whole visible rectangle), clipped to the heap's
// visible rectangle, invalidated in its window.
void HeapInvalRect(OHeap heap, const Rect *r);
// Four strips of `width` along the inside of the rectangle's edges (top,
// bottom, left, right; the corners twice), each through HeapInvalRect.
void HeapInvalFrame(OHeap heap, const Rect *r, int32 width);
// The strips HeapInvalFrame invalidates, in that order.
void HeapFrameStrips(const Rect &r, int32 width, Rect out[4]);
// The heap's visible rectangle: the part of it its window shows, in the
// heap's coordinates; false when the heap has no window.
bool HeapVisibleRect(OHeap heap, Rect *out);
