// Where the text code meets the window's drawing: the current window, the
// highlight's drawn state, and invalidation.
#pragma once

#include <vector>

#include "mgtextedit.h"
#include "wevent.h"

namespace kx {

// The window of the current drawing port, or null.
Wind CurrentPaintWindow();
// Draws the highlight (caret or selection) once more in the window: it is
// drawn by inverting, so drawing it twice removes it. Flips kTEHiliteDrawn.
void ToggleHilite(TRec te, Wind window);
// The rectangles of the record's highlight as it would be drawn now (a
// one-pixel caret for an empty selection), clipped to the view.
std::vector<Rect> HiliteRectsOf(TRec te);
// Inverts rectangles in the window (nothing without one).
void InvertRectsIn(Wind window, const std::vector<Rect> &rects);
// Invalidates the record's outer rectangle in the current window and has
// the window updated (its owner redraws the record).
void InvalidateRecord(TRec te);

}  // namespace kx
