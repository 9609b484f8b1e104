// The text code's link to the window: the current window and invalidation.
#include "textpaint.h"

#include "teimpl.h"
#include "wport.h"

namespace kx {

Wind CurrentPaintWindow() { return WPortWindow(); }

void InvalidateRecord(TRec te) {
  const Wind w = WPortWindow();
  if (!w) return;
  Rect outer;
  TGetRect(te, &outer, nullptr);
  WInvalRect(w, &outer);
  WUpdate(w);
}

}  // namespace kx
