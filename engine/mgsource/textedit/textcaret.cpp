// The interactive life of a text-edit record: activation and the engine's
// one blinking caret, the highlight's drawn state, scrolling by codes and to
// lines, and keeping a position visible. The blink is an occurrence served
// on the user-interface thread: solid for a second after every edit, then
// phases of 500 ms.
#include <algorithm>

#include "mgdate.h"
#include "mgerrors.h"
#include "mgoccur.h"
#include "sbar.h"
#include "teimpl.h"
#include "textpaint.h"

namespace kx {
namespace {

// Length of each later blink phase, so a full on and off cycle takes one second. The first phase
// after a restart uses the delay given to RestartBlink instead.
constexpr int32 kBlinkMs = 500;

// The window is kept beside the owner because the blink runs from an occurrence, where the current
// window may be another one. An owner without the 0x01 flag is normal: its caret or selection is
// simply steady.
struct CaretState {
  TRec owner = nullptr;
  Wind window = nullptr;
  int16 flags = 0;  // 0x01: the blink handler is armed
  Occurrence blink = 0;
  OccurrenceHandler handler = 0;
};

CaretState &Caret() {
  static CaretState *c = new CaretState;  // lives until the process ends
  return *c;
}

// Each firing toggles the caret and then arms the next one, so returning early ends the chain. The
// next time counts from now, so a late firing delays the following phases instead of bunching
// them.
int32 BlinkStep(int32) {
  CaretState &c = Caret();
  if (!c.owner || !(c.flags & 0x01)) return 0;
  if (R(c.owner)->selStart != R(c.owner)->selEnd) DBPrintf("### Text flashing with non-empty selection!!");
  ToggleHilite(c.owner, c.window);
  OnOccurrence(c.handler, 1);
  OccurAtTime(c.blink, MilliSecs() + kBlinkMs);
  return 0;
}

// Clears ownership without cancelling the handler, so callers disarm the blink first. A record
// that is not the owner leaves another owner's caret alone.
void DropCaret(TRec te) {
  CaretState &c = Caret();
  if (c.owner && c.owner != te) {
    DBPrintf("### Trying to remove caret from wrong text!");
    return;
  }
  if (c.owner == te && (c.flags & 0x01)) DBPrintf("### Trying to remove flashing caret!");
  c.owner = nullptr;
  c.flags = 0;
}

void RemoveWithErasing(TRec te) {
  const bool keep = R(te)->mode & kTEKeepHilite;
  // With kTEKeepHilite the drawn bit is inverted, so the toggle below runs just when the highlight
  // is not on screen. It therefore ends up drawn, where without the mode it ends up erased. The
  // bit is set again further down to match the screen.
  if (keep) R(te)->state ^= kTEHiliteDrawn;
  if (R(te)->state & kTEHiliteDrawn) ToggleHilite(te, CurrentPaintWindow());
  CaretState &c = Caret();
  if (c.owner == te && (c.flags & 0x01)) {
    CancelOnOccur(c.handler);
    c.flags &= ~0x01;
  }
  if (keep) R(te)->state |= kTEHiliteDrawn;
  DropCaret(te);
}

int32 DocHeight(TRec te) { return R(te)->doc.bottom - R(te)->doc.top; }
int32 ViewHeight(TRec te) { return R(te)->view.bottom - R(te)->view.top; }

// The line at a distance below the document's top, and that line's top.
int32 LineAtDepth(TRec te, int64 depth, int32 *top) {
  const int32 n = Layout(te)->lineCount;
  int32 t = 0, i = 0;
  while (i + 1 < n && t + Lines(te)[i].height <= depth) t += Lines(te)[i++].height;
  *top = t;
  return i;
}

int32 WidthOfM(TRec te) {
  return TTextWidth(reinterpret_cast<const uInt8 *>("M"), 1, R(te)->current.font);
}

}  // namespace

// Taking over from another record cancels its blink but leaves its highlight on screen. The window
// is recorded when ownership changes; a repeated call by the same owner keeps the old one.
void InstallCaret(TRec te) {
  CaretState &c = Caret();
  if (c.owner && c.owner != te) {
    DBPrintf("Some other text is still flashing in Install caret");
    StopBlink(false);
    c.owner = nullptr;
    c.flags = 0;
  }
  if (!c.owner) {
    c.owner = te;
    c.window = CurrentPaintWindow();
    c.flags = 0;
  }
}

// The owner stays installed, so a later RestartBlink can resume without InstallCaret.
void StopBlink(bool erase) {
  CaretState &c = Caret();
  if (!c.owner) return;
  if ((R(c.owner)->state & kTEHiliteDrawn) && erase) ToggleHilite(c.owner, c.window);
  if (c.flags & 0x01) {
    CancelOnOccur(c.handler);
    c.flags &= ~0x01;
  }
}

void RestartBlink(int32 delayMs) {
  CaretState &c = Caret();
  if (!c.owner) return;
  // The highlight is shown before the blink is armed, so the delay is spent with the caret
  // visible.
  if (!(R(c.owner)->state & kTEHiliteDrawn)) ToggleHilite(c.owner, c.window);
  const int32 mode = EditMode(c.owner);
  if (R(c.owner)->selStart == R(c.owner)->selEnd && (mode == 4 || mode == 5) && c.handler) {
    OnOccurrence(c.handler, 1);
    OccurAtTime(c.blink, MilliSecs() + static_cast<uInt32>(delayMs));
    c.flags |= 0x01;
  } else if (c.flags & 0x01) {
    CancelOnOccur(c.handler);
    c.flags &= ~0x01;
  }
}

// Scrolling moves the document rectangle while the view stays put: positive dv moves the text
// down, towards its start. The offsets are not limited here, so callers clamp them first.
void ApplyScroll(TRec te, int32 dv, int32 dh, bool draw) {
  if (dv == 0 && dh == 0) return;
  TRecordPtr r = R(te);
  r->doc.top += dv;
  r->doc.bottom += dv;
  r->doc.left += dh;
  r->doc.right += dh;
  if (!draw || (r->state & kTENoRoom)) return;
  if ((r->state & kTEActive) || !(r->mode & kTEOwnerDraws))
    Redraw(te);
  else
    InvalidateRecord(te);
}

}  // namespace kx

using namespace kx;

extern "C" {

MgErr TXInitText(void) {
  CaretState &c = Caret();
  c.owner = nullptr;
  c.flags = 0;
  // Existing occurrences are reused on a second call. If allocation fails, the remaining setup
  // still runs and RestartBlink leaves the caret steady because there is no handler.
  if (!c.blink) c.blink = AllocOccur();
  if (c.blink && !c.handler) c.handler = AllocOccurHdlr(c.blink, BlinkStep, 0);
  TXInitFonts();
  TXInstallTextDrawing();
  SBarMakePatternPen();
  return c.blink && c.handler ? mgNoErr : mFullErr;
}

void TXFinishText(void) {
  CaretState &c = Caret();
  SBarDisposePatternPen();
  TXFinishFonts();
  if (c.handler) {
    CancelOnOccur(c.handler);
    DeallocOccurHdlr(c.handler);
  }
  if (c.blink) DeallocOccur(c.blink);
  // Clearing the handles lets a later TXInitText allocate new ones.
  c = CaretState{};
}

TRec TCaretOwner(void) { return Caret().owner; }
int32 TCaretBlinking(void) { return (Caret().flags & 0x01) != 0; }

void TActivate(TRec te, int32 redraw) {
  if (!te || !*te || (R(te)->state & kTEActive)) return;
  R(te)->state |= kTEActive;
  if (redraw) Redraw(te);
  UpdateLayout(te);
  InstallCaret(te);
  RestartBlink(1000);
}

void TDeactivate(TRec te, int32 redraw) {
  if (!te || !*te || !(R(te)->state & kTEActive)) return;
  if (redraw) {
    RemoveWithErasing(te);
  } else {
    // Without redraw the caret is detached but nothing is erased, and the drawn bit keeps its
    // value.
    CaretState &c = Caret();
    if (c.owner == te && (c.flags & 0x01)) {
      CancelOnOccur(c.handler);
      c.flags &= ~0x01;
    }
    DropCaret(te);
  }
  R(te)->state &= ~static_cast<uInt32>(kTEActive);
  if (!(R(te)->state & kTENoRoom) && redraw && (R(te)->background == 0x1000000 || (R(te)->mode & kTEOwnerDraws)))
    InvalidateRecord(te);
}

int32 TIsActive(TRec te) { return te && *te && (R(te)->state & kTEActive) ? 1 : 0; }

// The active bit stays set, so a suspended record still counts as active in TIsActive.
void TSuspend(TRec te) {
  if (!te || !*te) return;
  R(te)->state |= kTESuspended;
  RemoveWithErasing(te);
}

void TResume(TRec te) {
  if (!te || !*te) return;
  R(te)->state &= ~static_cast<uInt32>(kTESuspended);
  UpdateLayout(te);
  InstallCaret(te);
  RestartBlink(1000);
}

// Returns 0 outside the record, 1 over the vertical bar, 2 over the horizontal bar, 3 over text in
// edit modes other than 0 and 1, and 4 over other text. The vertical bar is tested first, so it
// wins the corner between the two.
int32 TIdle(TRec te, Point pt) {
  if (!te || !*te || (R(te)->state & kTENoRoom)) return 0;
  Rect outer;
  TGetRect(te, &outer, nullptr);
  if (pt.h < outer.left || pt.h >= outer.right || pt.v < outer.top || pt.v >= outer.bottom) return 0;
  const Rect v = R(te)->view;
  if ((R(te)->mode & kTEVScroll) && pt.h >= v.right) return 1;
  if ((R(te)->mode & kTEHScroll) && pt.v >= v.bottom) return 2;
  const int32 mode = EditMode(te);
  return mode != 0 && mode != 1 ? 3 : 4;
}

// Codes 2 and 3 step a line up and down, 6 and 7 a page; 4 and 5 step left and right by the width
// of an M, 8 and 9 by a view width. A negative code is an absolute position: bit 30 selects
// horizontal and the low 30 bits hold the distance.
int32 TScroll(TRec te, int32 code) {
  if (!te || !*te) return 0;
  if (code == 0 || code == 1) return 0;
  if (code > 9) {
    DBAssert(__FILE__, __LINE__, "a scroll code is at most 9");
    return 0;
  }
  if (!UpdateLayout(te)) return 0;
  TRecordPtr r = R(te);
  const int64 t = static_cast<int64>(r->view.top) - r->doc.top;
  const int64 u = static_cast<int64>(r->view.bottom) - r->doc.top;
  const int64 H = static_cast<int64>(DocHeight(te)) - ViewHeight(te);
  // The extra 1 matches the resting place of the text, one pixel inside the view's left edge.
  // Position 0 puts doc.left at view.left + 1, and position W puts doc.right exactly at
  // view.right.
  const int64 W = static_cast<int64>(r->doc.right - r->doc.left) - (r->view.right - r->view.left) + 1;
  int64 dv = 0, dh = 0;
  if (code < 0) {
    const int64 value = static_cast<int64>(static_cast<uInt32>(code) & 0x3FFFFFFFu);
    if (static_cast<uInt32>(code) & 0x40000000u) {
      if (W >= 0) dh = (static_cast<int64>(r->view.left) - std::min(value, W) + 1) - r->doc.left;
    } else if (H >= 0) {
      dv = (static_cast<int64>(r->view.top) - std::min(value, H)) - r->doc.top;
    }
  } else if (code <= 3 || code == 6 || code == 7) {
    if (H < 0) return 0;
    int32 top = 0;
    const int32 k = LineAtDepth(te, t, &top);
    const int32 hk = Lines(te)[k].height;
    const int64 into = t - top;
    const int32 hPrev = k > 0 ? Lines(te)[k - 1].height : hk;
    const int32 hNext = k + 1 < Layout(te)->lineCount ? Lines(te)[k + 1].height : hk;
    const int64 up = into != 0 ? into : hPrev;
    const int64 down = into == 0 ? -static_cast<int64>(hk) : -((hk - into) + hNext);
    int32 uTop = 0;
    const int32 k2 = LineAtDepth(te, u, &uTop);
    const int64 pageBase = Lines(te)[k2].height + (u - uTop) % std::max<int32>(1, Lines(te)[k2].height);
    r = R(te);
    const int64 bottomRoom = static_cast<int64>(r->view.bottom) - r->doc.bottom;
    switch (code) {
      case 2: dv = std::min(up, t); break;
      case 3: dv = std::max(down, bottomRoom); break;
      // Adding the negative line step leaves the first whole line of the old view as the last line
      // of the new one.
      case 6: dv = std::min(down + ViewHeight(te), t); break;
      case 7: dv = std::max(pageBase - ViewHeight(te), bottomRoom); break;
    }
  } else {
    if (W < 0) return 0;
    const int64 leftRoom = static_cast<int64>(r->view.left) - r->doc.left + 1;
    const int64 rightRoom = static_cast<int64>(r->view.right) - r->doc.right;
    const int32 viewWidth = r->view.right - r->view.left;
    switch (code) {
      case 4: dh = std::min<int64>(WidthOfM(te), leftRoom); break;
      case 5: dh = std::max<int64>(-WidthOfM(te), rightRoom); break;
      case 8: dh = std::min<int64>(viewWidth, leftRoom); break;
      case 9: dh = std::max<int64>(-viewWidth, rightRoom); break;
    }
  }
  if (dh != 0) ForgetColumn(te);
  ApplyScroll(te, static_cast<int32>(dv), static_cast<int32>(dh), true);
  return 0;
}

// how 1 aligns the line with the view's top and 2 with its bottom; 3 scrolls just when the line is
// not wholly visible, choosing one of those. The result is the signed distance moved, 0 if none.
int32 TScrollToLine(TRec te, int32 line, int32 how, int32 redraw) {
  if (!te || !*te || !UpdateLayout(te)) return 0;
  const int32 n = Layout(te)->lineCount;
  line = std::clamp(line, 0, n - 1);
  TRecordPtr r = R(te);
  if (DocHeight(te) <= ViewHeight(te)) return 0;
  const int64 top = static_cast<int64>(r->doc.top) + LinesHeight(te, line);
  const int64 bottom = top + Lines(te)[line].height;
  int64 dv = 0;
  if (how == 3) {
    if (top >= r->view.top && bottom <= r->view.bottom) return 0;
    how = top < r->view.top ? 1 : 2;
  }
  if (how == 1) dv = r->view.top - top;
  if (how == 2) dv = r->view.bottom - bottom;
  // Neither document edge moves inside the view.
  dv = std::min<int64>(dv, static_cast<int64>(r->view.top) - r->doc.top);
  // A 500-pixel document at rest in a 100-pixel view, asked to put depth 480 on top, moves by -400
  // rather than -480.
  dv = std::max<int64>(dv, static_cast<int64>(r->view.bottom) - r->doc.bottom);
  if (dv == 0) return 0;
  ApplyScroll(te, static_cast<int32>(dv), 0, redraw != 0);
  return static_cast<int32>(dv);
}

// The result is minus the height of the top line still showing: a line ending 8 pixels below the
// view's top gives -8.
int32 TGetTopLine(TRec te, int32 *line) {
  if (!te || !*te || !UpdateLayout(te)) return 0;
  const int32 n = Layout(te)->lineCount;
  int32 bottom = R(te)->doc.top, i = 0;
  for (; i < n; ++i) {
    bottom += Lines(te)[i].height;
    if (bottom > R(te)->view.top) break;
  }
  if (i == n) i = n - 1;
  if (line) *line = i;
  return R(te)->view.top - bottom;
}

int32 TMakePosVisible(TRec te, int32 offset, int32 redraw) {
  if (!te || !*te || !UpdateLayout(te)) return 0;
  offset = std::clamp(offset, 0, TextLen(te));
  const bool aff = (R(te)->state & kTEMovingAffinity) != 0;
  const int32 line = LineOf(te, offset, aff);
  TRecordPtr r = R(te);
  const bool horizontal = Kind(te) == kTEKindBreaks && (r->doc.right - r->doc.left) >= (r->view.right - r->view.left);
  const int64 top = static_cast<int64>(r->doc.top) + LinesHeight(te, line);
  const int64 bottom = top + Lines(te)[line].height;
  int64 dv = 0, dh = 0;
  if (bottom > r->view.bottom) dv = r->view.bottom - bottom;
  // Tested after the bottom, so a line taller than the view shows its top.
  if (top + dv < r->view.top) dv = r->view.top - top;
  if (horizontal) {
    const int32 s = Lines(te)[line].start;
    const int64 base = static_cast<int64>(r->doc.left) + JustShift(te, line);
    // The range runs from one position before the offset to one after it, clipped to the line, so
    // the neighbouring text is visible too.
    const int64 left = base + RangeWidth(te, s, std::max(s, offset - 1));
    const int64 right = base + RangeWidth(te, s, std::min(LineEnd(te, line), offset + 1));
    // r is a raw pointer read out of a handle, so it is fetched again after the measuring calls.
    r = R(te);
    if (right > r->view.right) dh = r->view.right - right;
    if (left + dh < r->view.left + 1) {
      // If everything from the document's left edge to the wanted right edge fits in the view, the
      // scroll goes all the way back.
      if (right - r->doc.left <= r->view.right - r->view.left)
        dh = static_cast<int64>(r->view.left) + 1 - r->doc.left;  // back to the document's start
      else
        dh = static_cast<int64>(r->view.left) - left;
    }
  }
  if (dv == 0 && dh == 0) return 0;
  if (dh != 0) ForgetColumn(te);
  ApplyScroll(te, static_cast<int32>(dv), static_cast<int32>(dh), redraw != 0);
  return 1;
}

}  // extern "C"
