// The text code's link to the window's drawing port.
#include "textpaint.h"

#include "teimpl.h"
#include "wport.h"

namespace kx {

Wind CurrentPaintWindow() { return WPortWindow(); }

void ToggleHilite(TRec te, Wind window) {
  R(te)->state ^= kTEHiliteDrawn;
  if (!window) return;
  // The caret or selection covers the record's view at most: have it
  // painted again in its new state.
  Rect view = R(te)->view;
  WInvalRect(window, &view);
}

void InvalidateRecord(TRec te) {
  const Wind w = WPortWindow();
  if (!w) return;
  Rect outer;
  TGetRect(te, &outer, nullptr);
  WInvalRect(w, &outer);
  WUpdate(w);
}

void Redraw(TRec te) {
  if (R(te)->state & kTENoRoom) return;
  UpdateLayout(te);
  InvalidateRecord(te);
}

}  // namespace kx
