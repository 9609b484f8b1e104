// Drawing text-edit records on a window port: the record line by line with
// its runs on each line's baseline, the plain one-line shortcut TBox, the
// background below the text, and the highlight (caret or selection), drawn
// by inverting.
#include <algorithm>
#include <cstring>
#include <vector>

#include "drawport.h"
#include "fontimpl.h"
#include "sbar.h"
#include "teimpl.h"
#include "textout.h"
#include "textpaint.h"
#include "windrec.h"
#include "wport.h"

namespace kx {
namespace {

using namespace kxplat;

// One above the largest 24-bit colour, so it can't equal a real RGB value. Fill paints nothing for
// it.
constexpr TEColor kTransparent = 0x1000000;
constexpr TEColor kDimmed = 0xCCCCCC;
const char kHex[] = "0123456789ABCDEF";

// Swaps the outer bytes, because a TEColor keeps red in its high byte and a COLORREF keeps red in
// its low byte: 0x112233 becomes 0x332211. Bits above the low 24 are dropped.
COLORREF ColorRefOf(TEColor c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// The current window port's device context and the offset from port-local
// coordinates to device units.
struct Port {
  HDC dc = 0;
  int32 ox = 0, oy = 0;
  explicit operator bool() const { return dc != 0; }
};

// With no current window the result has a zero dc and tests false, so callers must check it before
// drawing. The origin is the corner of portRect, which the drawing helpers subtract from port
// coordinates.
Port CurrentPort() {
  Port p;
  const Wind w = WPortWindow();
  if (!w) return p;
  p.dc = WPortDC();
  p.ox = (**w).portRect.left;
  p.oy = (**w).portRect.top;
  return p;
}

// Transparent colours and empty rectangles return before the brush is made. The brush lives for
// this one call and must be deleted here, or each fill would leak a GDI object.
void Fill(const Port &p, const Rect &r, TEColor colour) {
  if (colour == kTransparent || r.left >= r.right || r.top >= r.bottom) return;
  const HBRUSH b = CreateSolidBrush(ColorRefOf(colour));
  const RECT d{r.left - p.ox, r.top - p.oy, r.right - p.ox, r.bottom - p.oy};
  FillRect(p.dc, &d, b);
  DeleteObject(b);
}

// Inverting the same rectangle twice brings the old pixels back, so one routine both draws and
// removes the highlight.
void Invert(const Port &p, const Rect &r) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  const RECT d{r.left - p.ox, r.top - p.oy, r.right - p.ox, r.bottom - p.oy};
  InvertRect(p.dc, &d);
}

// The bytes as shown: hex digits with a space after every second byte,
// asterisks, or the text with tabs and zero bytes as spaces and line breaks
// left out.
void Shown(const uInt8 *p, int32 first, int32 a, int32 b, uInt32 mode, std::vector<char> &out) {
  out.clear();
  for (int32 i = a; i < b; ++i) {
    const uInt8 c = p[i];
    // Hex is tested before line breaks, so a break byte still shows as two digits in hex mode,
    // while the other modes leave it out.
    if (mode & kTEHex) {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      // The spacing counts from `first`, the start of the line, and not from `a`, so a run that
      // begins mid-line keeps the grouping: three bytes 41 42 43 give "4142 43" however they are
      // split.
      if ((i - first) & 1) out.push_back(' ');
    } else if (IsLineBreak(c)) {
      continue;
    } else if (mode & kTEPassword) {
      out.push_back('*');
    } else {
      out.push_back(c == 0 || c == '\t' ? ' ' : static_cast<char>(c));
    }
  }
}

// Draws text in a font with the top of the font's cell at `top`.
void DrawPiece(const Port &p, const std::vector<char> &text, FontID font, TEColor colour, int32 h, int32 top) {
  if (text.empty()) return;
  // EntryOrApp gets the address of a copy, so a font it substitutes doesn't reach the caller's
  // variable.
  FontID f = font;
  FontEntry *e = EntryOrApp(&f);
  if (!e) return;
  const HFONT previous = SelectFont(p.dc, e->font);
  SetTextColor(p.dc, ColorRefOf(colour));
  SetBkMode(p.dc, TRANSPARENT);
  TextOutA(p.dc, h - p.ox, top + e->baselineShift - p.oy, text.data(), static_cast<int>(text.size()));
  // Puts the earlier font back, so the device context doesn't keep the entry's font selected after
  // the call.
  if (previous) SelectFont(p.dc, previous);
}

// One line of the record, every run piece on the line's baseline.
void DrawLine(TRec te, const Port &p, int32 line, int32 top, bool fillBehind) {
  const TELine l = Lines(te)[line];
  const int32 end = LineEnd(te, line);
  const Rect v = R(te)->view;
  // The fill spans the whole view width but is cut to the view's top and bottom, since a scrolled
  // line may stick out at either edge.
  if (fillBehind) Fill(p, Rect{static_cast<int16>(std::max<int32>(top, v.top)), v.left,
                               static_cast<int16>(std::min<int32>(top + l.height, v.bottom)), v.right},
                       R(te)->background);
  int32 h = R(te)->doc.left + JustShift(te, line);
  std::vector<char> shown;
  const int32 n = R(te)->runCount;
  int32 i = n ? RunIndexAt(te, l.start) : 0;
  for (int32 a = l.start; a < end;) {
    // A piece ends where the next run starts or where the line ends, whichever comes first. A line
    // [10, 30) with runs at 0, 15 and 22 is drawn as [10, 15), [15, 22) and [22, 30). With no runs
    // the whole line is one piece in the current style.
    const int32 b = n && i + 1 < n ? std::min(end, Runs(te)[i + 1].offset) : end;
    const TERun run = n ? Runs(te)[i] : R(te)->current;
    Shown(TextBytes(te), l.start, a, b, R(te)->mode, shown);
    int16 ascent = 0;
    TGetFontMetrics(run.font, &ascent, nullptr, nullptr);
    // top + l.ascent is the line's baseline, and taking off the run's own ascent gives the top of
    // its cell. In a line of ascent 14, a run of ascent 10 starts 4 pixels lower.
    DrawPiece(p, shown, run.font, run.colour, h, top + l.ascent - ascent);
    h += RangeWidth(te, a, b);
    a = b;
    ++i;
  }
}

// The rectangles that highlight [a, b): a one-pixel caret when they meet.
std::vector<Rect> HiliteRects(TRec te) {
  std::vector<Rect> out;
  if (!UpdateLayout(te)) return out;
  TRecordPtr r = R(te);
  // One affinity bit belongs to the anchor and one to the moving end. When the start is the end
  // that moves, selStart takes the moving bit and selEnd the anchor's; mixing them up could put an
  // end on the wrong line at a line boundary.
  const bool aa = (r->state & kTEAnchorAffinity) != 0, ma = (r->state & kTEMovingAffinity) != 0;
  const bool movingStart = Layout(te)->movingEnd == 1;
  const int32 a = r->selStart, b = r->selEnd;
  const Point pa = PointOf(te, a, movingStart ? ma : aa, false);
  const Point pb = PointOf(te, b, movingStart ? aa : ma, false);
  const int32 la = LineOf(te, a, movingStart ? ma : aa), lb = LineOf(te, b, movingStart ? aa : ma);
  const Rect v = R(te)->view;
  auto clipped = [&](int32 top, int32 left, int32 bottom, int32 right) {
    Rect c{static_cast<int16>(std::max<int32>(top, v.top)), static_cast<int16>(std::max<int32>(left, v.left)),
           static_cast<int16>(std::min<int32>(bottom, v.bottom)), static_cast<int16>(std::min<int32>(right, v.right))};
    if (c.left < c.right && c.top < c.bottom) out.push_back(c);
  };
  // PointOf gives a baseline, so subtracting the line's ascent yields the top of the line.
  const int32 topA = pa.v - Lines(te)[la].ascent, topB = pb.v - Lines(te)[lb].ascent;
  if (a == b) {
    // The caret fills the pixel column left of the position, so position 50 gives [49, 50).
    // Clamping to the document keeps it from running past the text area, and `clipped` drops it
    // when it is outside the view.
    const int32 h = std::clamp<int32>(pa.h, R(te)->doc.left, R(te)->doc.right);
    clipped(topA, h - 1, topA + Lines(te)[la].height, h);
    return out;
  }
  // A selection that starts at the left edge of the text also covers the margin, out to the edge
  // of the view.
  const int32 startH = pa.h == R(te)->doc.left ? v.left : pa.h;
  if (la == lb) {
    clipped(topA, startH, topA + Lines(te)[la].height, pb.h);
    return out;
  }
  // Over several lines, the first is highlighted to the right edge of the view, those between in
  // full width, and the last up to the selection's end.
  clipped(topA, startH, topA + Lines(te)[la].height, v.right);
  int32 top = topA + Lines(te)[la].height;
  for (int32 i = la + 1; i < lb; ++i) {
    clipped(top, v.left, top + Lines(te)[i].height, v.right);
    top += Lines(te)[i].height;
  }
  if (pb.h != R(te)->doc.left) clipped(topB, v.left, topB + Lines(te)[lb].height, pb.h);
  return out;
}

void InvertHilite(TRec te, const Port &p) {
  for (const Rect &r : HiliteRects(te)) Invert(p, r);
}

// One line of text in a rectangle, for TBox's kinds 0 and 8.
void BoxLine(const Port &p, const Rect &rect, uInt32 mode, const uInt8 *text, int32 len, FontID font, TEColor colour,
             TEColor background) {
  // The background is painted even when there is no text, so a zero length serves to clear the
  // box.
  Fill(p, rect, background);
  if (len <= 0) return;
  std::vector<char> shown;
  Shown(text, 0, 0, len, mode, shown);
  // Trailing spaces go before the width is measured; otherwise they would push centred text to the
  // left.
  if ((mode & kTEJustMask) == kTEJustCentre)
    while (!shown.empty() && (shown.back() == ' ')) shown.pop_back();
  const int32 width =
      TTextWidth(reinterpret_cast<const uInt8 *>(shown.data()), static_cast<int32>(shown.size()), font);
  const int32 right = (mode & kTEKindMask) == kTEKindBoxLine ? rect.right - 1 : rect.right;
  int32 h = rect.left + 1;
  if ((mode & kTEJustMask) == kTEJustRight) h = right - width;
  // In a box from 10 to 110 of the box-line kind, `right` is 109, so text 40 wide starts at 39
  // when centred, 69 when right-justified and 11 otherwise.
  if ((mode & kTEJustMask) == kTEJustCentre) h = (rect.left + right - width) / 2;
  const TEColor ink = (mode & kTEEditMask) == 0x0100 ? kDimmed : colour;
  WClipSave save;
  // DrawPiece doesn't clip by itself, so text wider than the box would run over its surroundings
  // without this limit.
  WLimitClip(&rect, &save);
  DrawPiece(p, shown, font, ink, h, rect.top);
  WRestoreClip(&save);
}

}  // namespace

// The result is a snapshot that later edits or scrolling don't alter, so passing the same vector
// to InvertRectsIn a second time undoes the first inversion.
std::vector<Rect> HiliteRectsOf(TRec te) { return HiliteRects(te); }

void InvertRectsIn(Wind window, const std::vector<Rect> &rects) {
  if (!window || rects.empty()) return;
  Wind saved = nullptr;
  // WRestore must follow on every path, also when the window yields no usable port.
  WSetup(window, &saved);
  if (const Port p = CurrentPort()) {
    for (const Rect &r : rects) Invert(p, r);
  }
  WRestore(saved);
}

void ToggleHilite(TRec te, Wind window) {
  // The flag flips even if nothing can be drawn, because HostTextDraw reads it after repainting to
  // decide whether the highlight goes back on.
  R(te)->state ^= kTEHiliteDrawn;
  if (!window || (R(te)->state & kTENoRoom)) return;
  Wind saved = nullptr;
  WSetup(window, &saved);
  if (const Port p = CurrentPort()) InvertHilite(te, p);
  WRestore(saved);
}

// Drawing needs a current window port; without one there is nothing to draw on.
void Redraw(TRec te) {
  if (CurrentPaintWindow()) TDraw(te);
}

// The host drawing of a record on a window port (the drawing manager's
// text-record slot).
int32 HostTextDraw(void *record) {
  const TRec te = static_cast<TRec>(record);
  if (!te || !*te) {
    DBAssert(__FILE__, __LINE__, "a text record is given");
    return 0;
  }
  const Port p = CurrentPort();
  if (!p) return 0;
  TRecordPtr r = R(te);
  const Rect v = r->view;
  if (r->state & kTENoRoom) {
    Fill(p, v, r->background);
    return 0;
  }
  const int32 kind = Kind(te);
  // A one-line record in a single style that is neither active nor keeping its highlight can be
  // drawn without a layout, so none is built for it here.
  if (kind != kTEKindSingle || r->runCount > 1 || (r->mode & kTEKeepHilite) || (r->state & kTEActive))
    UpdateLayout(te);
  r = R(te);
  const bool singleLine = !r->layout || (Layout(te)->lineCount == 1 && kind != kTEKindFit);
  // The shortcut fits only text at its unscrolled place, one pixel inside the view's left edge,
  // which is where BoxLine puts left-justified text.
  if (singleLine && !(r->state & kTEActive) && r->runCount <= 1 && !(r->mode & kTEKeepHilite) &&
      r->doc.left == v.left + 1 && r->doc.top == v.top) {
    const FontID f = r->runCount == 1 ? Runs(te)[0].font : r->current.font;
    BoxLine(p, v, (r->mode & ~static_cast<uInt32>(kTEKindMask)) | kTEKindBoxLine, TextBytes(te), TextLen(te), f,
            r->current.colour, r->background);
    return 0;
  }
  if (!UpdateLayout(te)) return 0;
  r = R(te);
  const bool active = (r->state & kTEActive) != 0;
  TEColor background = r->background;
  if (background == kTransparent && active) {
    // A dark text colour gets white behind it, a light one black.
    const TEColor c = r->current.colour;
    // The weights add up to 100, so the sum runs to 25500 and the limit sits near the middle. Pure
    // red gives 7650 and gets white behind it; pure green gives 15045 and gets black.
    const int32 lum = ((c >> 16) & 0xFF) * 30 + ((c >> 8) & 0xFF) * 59 + (c & 0xFF) * 11;
    background = lum < 12800 ? 0xFFFFFF : 0x000000;
  }
  const bool fillBehind = background != kTransparent;
  const TEColor saved = R(te)->background;
  // DrawLine takes its background from the record, so the substitute is stored there for the loop.
  // It must be put back before returning, or the record would stop being transparent.
  R(te)->background = background;
  WClipSave clip;
  WLimitClip(&v, &clip);
  int32 top = R(te)->doc.top;
  const int32 n = Layout(te)->lineCount;
  for (int32 i = 0; i < n && top < v.bottom; ++i) {
    const int32 h = Lines(te)[i].height;
    // Lines wholly above the view aren't drawn but still add their height, and the loop ends at
    // the first line that starts at or below the view's bottom.
    if (top + h > v.top) DrawLine(te, p, i, top, fillBehind);
    top += h;
  }
  if (fillBehind && top < v.bottom) Fill(p, Rect{static_cast<int16>(std::max<int32>(top, v.top)), v.left, v.bottom, v.right}, background);
  R(te)->background = saved;
  // This has to follow the text and fills, since inverting acts on the pixels already there, and
  // it stays inside the clip set above.
  if (R(te)->state & kTEHiliteDrawn) InvertHilite(te, p);
  WRestoreClip(&clip);
  // The bars in their strips beside and below the view.
  int32 vw = 0, hh = 0;
  TBarSizesOf(te, &vw, &hh);
  r = R(te);
  if (r->mode & kTEVScroll) {
    const Rect bar{v.top, v.right, v.bottom, static_cast<int16>(v.right + vw)};
    // The values are the distance scrolled, the visible height and the full text height. With the
    // view's top at 20 and the document's top at -80, the first is 100.
    DrawSBar(&bar, v.top - r->doc.top, v.bottom - v.top, r->doc.bottom - r->doc.top, nullptr, nullptr, 1);
  }
  r = R(te);
  if (r->mode & kTEHScroll) {
    const Rect bar{v.bottom, v.left, static_cast<int16>(v.bottom + hh), v.right};
    DrawSBar(&bar, v.left - r->doc.left, v.right - v.left, r->doc.right - r->doc.left, nullptr, nullptr, 0);
  }
  return 0;
}

// The host text box (the drawing manager's text-box slot).
int32 HostTextBox(const Rect *rect, int32 mode, const uInt8 *text, int32 len, int32 font, DColor colour,
                  DColor background, DColor bwText, DColor bwBackground) {
  if (!rect) return 0;
  const Port p = CurrentPort();
  if (!p) return 0;
  if (mode & 0x00C0) DBAssert(__FILE__, __LINE__, "TBox modes have no bits 0x00C0");
  const int32 kind = mode & kTEKindMask;
  if (kind == kTEKindFit) DBAssert(__FILE__, __LINE__, "TBox does not size itself to its text");
  if (kind == kTEKindSingle || kind == kTEKindBoxLine || len <= 0) {
    BoxLine(p, *rect, static_cast<uInt32>(mode), text, len, font, static_cast<TEColor>(colour),
            static_cast<TEColor>(background));
    return 0;
  }
  // Other kinds need line layout, so a temporary record is made, drawn once and disposed. The
  // scroll bits are removed, so no bars are drawn for it.
  TRec te = TNew(rect, mode & ~(kTEVScroll | kTEHScroll), text, len, font, static_cast<TEColor>(colour),
                 static_cast<TEColor>(background));
  if (!te) return 0;
  HostTextDraw(te);
  TDispose(te);
  return 0;
}

}  // namespace kx

using namespace kx;

extern "C" {

void TXInstallTextDrawing(void) {
  // The hook table is taken by reference, so the assignments change the shared table and not a
  // copy.
  DrawNeighbours &h = DrawNeighbourHooks();
  h.textBox = HostTextBox;
  h.textDraw = HostTextDraw;
}

void TBoxShadowed(const Rect *rect, int32 mode, const uInt8 *text, int32 len, FontID font, DColor colour,
                  DColor background, DColor bwText, DColor bwBackground, DColor shadow, int32 withShadow) {
  if (!rect) return;
  if (withShadow) {
    // The background first, then the shadow and the text over it.
    TBox(rect, mode & ~kTEKindMask, nullptr, 0, font, colour, background, bwText, bwBackground);
    // The shadow box is shifted one pixel down and right as a whole, so the shadow may reach one
    // pixel past the original rectangle. Both text passes are transparent, because a filled
    // background in the second would wipe out the shadow.
    const Rect moved{static_cast<int16>(rect->top + 1), static_cast<int16>(rect->left + 1),
                     static_cast<int16>(rect->bottom + 1), static_cast<int16>(rect->right + 1)};
    TBox(&moved, mode, text, len, font, shadow, static_cast<DColor>(kTransparent), bwText,
         static_cast<DColor>(kTransparent));
    TBox(rect, mode, text, len, font, colour, static_cast<DColor>(kTransparent), bwText,
         static_cast<DColor>(kTransparent));
    return;
  }
  TBox(rect, mode, text, len, font, colour, background, bwText, bwBackground);
}

}  // extern "C"
