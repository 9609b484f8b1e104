// The engine's scroll bars: geometry from value, visible amount and total
// (in 64-bit arithmetic, so large totals neither overflow nor divide by a
// zero range), drawing in the system's colours or a caller's face colour,
// the tracking state machine, and the bevels and edges that share the
// colours. Drawn with the drawing manager's primitives into the current
// port, so that pictures and offscreen ports record and draw them too.
#include "sbar.h"

#include <algorithm>
#include <cstring>
#include <pthread.h>

#include "mgcolor.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgrect.h"
#include "points.h"
#include "textout.h"
#include "windrec.h"
#include "winput.h"
#include "wport.h"

namespace kx {
namespace {

using namespace kxplat;

constexpr SBarColor kTransparent = kDColorTransparent;
constexpr int32 kTrackWaitMs = 100;

// GetSysColor answers with red in the low byte, while the engine's colours hold red in the high
// one, so the outer two bytes change places: 0x112233 becomes 0x332211.
SBarColor Sys(int index) {
  const COLORREF c = GetSysColor(index);
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The two-colour pattern pen of the tracks (the grey checkerboard), made
// when the text manager starts.
int32 gPatternPen = 0;

// Transparent colours and empty rectangles are dropped here, so callers can pass parts of a very
// small bar, or a transparent face, without testing first.
void Paint(const Rect &r, SBarColor c) {
  if (c == kTransparent || r.left >= r.right || r.top >= r.bottom) return;
  DSelectNormPen(c, c);
  DPaintRect(&r);
}

// A line including both end points, as the engine's lines are.
void Line(int32 h0, int32 v0, int32 h1, int32 v1, SBarColor c, SBarColor bw) {
  if (c == kTransparent) return;
  DSelectNormPen(c, bw);
  DMoveTo(h0, v0);
  DLineTo(h1, v1);
}
void Line(int32 h0, int32 v0, int32 h1, int32 v1, SBarColor c) { Line(h0, v0, h1, v1, c, c); }

void Frame(const Rect &r, SBarColor c) {
  if (r.left >= r.right || r.top >= r.bottom || c == kTransparent) return;
  DSelectNormPen(c, c);
  DFrameRect(&r);
}

// Light and dark companions of a face colour on a deep screen.
void Hilites(SBarColor c, SBarColor *light, SBarColor *dark) {
  // Transparent companions make Line and Frame skip the edges too. For a real colour each channel
  // is halved, the mask dropping the bit that the shift carries in from the channel above, and the
  // light one gets 0x80 added per channel: 0xC0C0C0 gives light 0xE0E0E0 and dark 0x606060.
  if (c == kTransparent) {
    *light = *dark = kTransparent;
    return;
  }
  *light = ((c >> 1) & 0x7F7F7F) + 0x808080;
  *dark = (c >> 1) & 0x7F7F7F;
}

// The style is 1 for the system's colours and 2 for a caller's face colour. It picks the button
// bevel in SBarButton and decides whether TrackAndThumb also draws lines along the track's near
// side.
struct Colours {
  SBarColor face, track, light, dark, glyph;
  int style;
};
// With a caller's face the track takes the same colour, so the checkerboard comes out plain, and a
// transparent face leaves the track undrawn. The glyph is chosen independently of the face.
Colours ColoursOf(const SBarColor *glyph, const SBarColor *face) {
  Colours c{};
  if (face) {
    c.face = c.track = *face;
    Hilites(*face, &c.light, &c.dark);
    c.style = 2;
  } else {
    c.face = Sys(COLOR_BTNFACE);
    c.track = Sys(COLOR_SCROLLBAR);
    c.light = Sys(COLOR_BTNHIGHLIGHT);
    c.dark = Sys(COLOR_BTNSHADOW);
    c.style = 1;
  }
  c.glyph = glyph ? *glyph : Sys(COLOR_BTNTEXT);
  return c;
}

// An arrow button is as long as the system's bar is thick, which makes it square on a bar of
// standard thickness; the floor of 6 covers very small metrics.
int32 ArrowLength(bool vertical) {
  return std::max(6, GetSystemMetrics(vertical ? SM_CXVSCROLL : SM_CYHSCROLL));
}

// The track is the whole stretch between the two buttons, the part under the thumb included. Step
// and UpdateSBar compare these rectangles bytewise to decide whether to redraw.
struct Geometry {
  Rect up, down, track, thumb;
};

struct Colours;
void ButtonOf(const Rect &r, const Colours &c, SBarColor state, int32 dir, SBarColor glyph);

// Works along the bar in L and across it in T. For a vertical bar from 0 to 200, 16 thick with 16
// pixel arrows, and value 50, visible 25, total 100: t is 168, the thumb is 168 * 25 / 100 = 42
// long, its offset is (168 - 42) * 50 / 75 = 84, so it covers 100 to 142. At value 75 it ends at
// 184, exactly where the track ends.
Geometry Parts(const Rect &r, int64 v, int64 s, int64 n, bool vertical) {
  const int32 L = vertical ? r.bottom - r.top : r.right - r.left;
  const int32 T = vertical ? r.right - r.left : r.bottom - r.top;
  int32 a = ArrowLength(vertical);
  // On a short bar the arrows shrink to a quarter of the length each, leaving about half for the
  // track: length 40 with 16 pixel arrows gives 10, 20 and 10. Only here are they also held to the
  // bar's thickness.
  if (L < 4 * a) {
    a = L / 4;
    if (T < a) a = T;
  }
  const int32 t = L - 2 * a;
  int64 u = n > 0 ? static_cast<int64>(t) * s / n : t;
  // A thumb shorter than the bar is thick is made square so that it can still be grabbed; if the
  // track has no room for that, it becomes half the track, which leaves it space to move.
  if (u < T) u = T < t ? T : t / 2;
  const int64 range = n - s;
  // The thumb's travel is the track less the thumb, and clamping the value keeps it inside the
  // track. A range of zero or less puts it at the start instead of dividing.
  const int64 offset = range > 0 ? (t - u) * std::clamp<int64>(v, 0, range) / range : 0;
  const int32 axis = vertical ? r.top : r.left;
  const int32 start = axis + a + static_cast<int32>(offset);
  const int32 thumbEnd = start + static_cast<int32>(u);
  Geometry g;
  if (vertical) {
    g.up = Rect{r.top, r.left, static_cast<int16>(r.top + a), r.right};
    g.down = Rect{static_cast<int16>(r.bottom - a), r.left, r.bottom, r.right};
    g.track = Rect{static_cast<int16>(r.top + a), r.left, static_cast<int16>(r.bottom - a), r.right};
    g.thumb = Rect{static_cast<int16>(start), r.left, static_cast<int16>(thumbEnd), r.right};
  } else {
    g.up = Rect{r.top, r.left, r.bottom, static_cast<int16>(r.left + a)};
    g.down = Rect{r.top, static_cast<int16>(r.right - a), r.bottom, r.right};
    g.track = Rect{r.top, static_cast<int16>(r.left + a), r.bottom, static_cast<int16>(r.right - a)};
    g.thumb = Rect{r.top, static_cast<int16>(start), r.bottom, static_cast<int16>(thumbEnd)};
  }
  return g;
}

// The bar's effective triple: disabled bars show value 0 of 1 in 2.
bool Effective(int32 *v, int32 *s, int32 *n) {
  // The numbers are replaced in place, so two disabled bars always compare equal in UpdateSBar
  // whatever they were given, and Parts gets a range it can divide by.
  if (*s >= *n) {
    *v = 0, *s = 1, *n = 2;
    return false;
  }
  *v = static_cast<int32>(std::clamp<int64>(*v, 0, static_cast<int64>(*n) - *s));
  return true;
}

// The checkerboard of the track, in the face and track colours.
void Checker(const Rect &r, SBarColor f, SBarColor k) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (!gPatternPen) {
    // The text manager has not started: the track in its own colour.
    Paint(r, k);
    return;
  }
  PenState colours{};
  colours.fore = f;
  colours.back = k;
  // Only the two colours are flagged as changed, so the pen keeps the pattern it was made with and
  // one pen serves bars of every colour.
  DSetPenState(gPatternPen, kPenFore | kPenBack, &colours);
  DSelectPen(gPatternPen, f, k);
  DPaintRect(&r);
}

// Draws the track first and the thumb over it, because the track's checkerboard and lines run
// across the thumb's place as well. A disabled bar passes false for the thumb and shows a bare
// track.
void TrackAndThumb(const Geometry &g, const Colours &c, bool vertical, bool thumb) {
  if (c.track != kTransparent) {
    // The checkerboard stops one pixel short on the far side, since that last row or column is
    // covered by the dark line drawn below.
    Rect t = g.track;
    if (vertical)
      t.right = static_cast<int16>(t.right - 1);
    else
      t.bottom = static_cast<int16>(t.bottom - 1);
    Checker(t, c.face, c.track);
    const Rect &r = g.track;
    if (vertical) {
      if (c.style == 2) {
        Line(r.left, r.top, r.left, r.bottom - 1, c.dark);
        Line(r.left + 1, r.top, r.left + 1, r.bottom - 1, c.light);
      }
      Line(r.right - 1, r.top, r.right - 1, r.bottom - 1, c.dark);
      Line(r.right - 2, r.top, r.right - 2, r.bottom - 1, c.light);
    } else {
      if (c.style == 2) {
        Line(r.left, r.top, r.right - 1, r.top, c.dark);
        Line(r.left, r.top + 1, r.right - 1, r.top + 1, c.light);
      }
      Line(r.left, r.bottom - 1, r.right - 1, r.bottom - 1, c.dark);
      Line(r.left, r.bottom - 2, r.right - 1, r.bottom - 2, c.light);
    }
  }
  if (thumb) {
    Paint(g.thumb, c.face);
    // Direction -1 asks for a button without an arrow.
    ButtonOf(g.thumb, c, 0xFFFFFF, -1, c.glyph);
  }
}

// SBarButton has no argument for the style, so ButtonOf leaves it here just before each call.
int gStyle = 1;  // the style of the button being drawn

// Tracking: one record for both entry points.
struct Tracking {
  // The bar's rectangle as of the last call that saw it move; Step measures further movement
  // against it.
  Rect bar{}, start{};
  Geometry parts{};
  // The arrow button that was pressed; it stays empty when the press was on the track or the
  // thumb.
  Rect pressed{};
  // Distance from the thumb's leading edge to the press, kept so that the thumb does not jump
  // under the pointer when a drag begins.
  int32 grab = 0;
  bool vertical = true;
  bool dragging = false;
  // What was pressed: 1 the thumb, 2 and 3 the arrows of a vertical bar, 4 and 5 those of a
  // horizontal one, 6 and 7 the track before and after a vertical thumb, 8 and 9 the same for a
  // horizontal one.
  int32 part = 0;
};
// Both entry points share this record and each new press overwrites it, so only one bar can be
// tracked at a time.
Tracking gTrack;
// Zero means no press is being followed; otherwise the part code from the press. Each entry point
// has its own.
int32 gStateTrack = 0, gStateEvent = 0;

// Right and bottom edges are outside, so neighbouring parts never both claim a point.
bool In(const Rect &r, Point p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }
int32 Axis(Point p, bool vertical) { return vertical ? p.v : p.h; }
int32 Lo(const Rect &r, bool vertical) { return vertical ? r.top : r.left; }
int32 Hi(const Rect &r, bool vertical) { return vertical ? r.bottom : r.right; }

// Turns a part code into the direction SBarArrow takes: 0 left, 1 right, 2 up, 3 down.
int32 ArrowDirection(int32 code) { return code == 2 ? 2 : code == 3 ? 3 : code == 4 ? 0 : 1; }

void DrawArrow(const Rect &r, const Colours &c, int32 code, bool pressed) {
  if (pressed)
    ButtonOf(r, c, 0, ArrowDirection(code), c.glyph);
  else
    ButtonOf(r, c, 0xFFFFFF, ArrowDirection(code), c.glyph);
}

// Advances one press by one event. The answer is 0 when tracking is over, 1 when it goes on with
// nothing to scroll, a part code from 2 to 9 when the caller should scroll by that part, or a
// flagged value while the thumb is dragged. The caller applies the scroll and passes the new value
// in the next call.
int32 Step(int32 &state, const Rect &bar, Point pt, int32 kind, int32 v, int32 s, int32 n, const Colours &c,
           bool vertical) {
  if (s >= n || s < 1) {
    state = 0;
    return 0;
  }
  Tracking &t = gTrack;
  // With state 0 the call is taken as the press, whatever its kind. Only the coordinate along the
  // bar picks the part. With arrows ending at 16 and starting at 184 and a thumb from 100 to 142,
  // 10 gives 2, 50 gives 6, 150 gives 7, and 120 grabs the thumb 20 pixels in.
  if (state == 0) {
    t = Tracking{};
    t.bar = t.start = bar;
    t.vertical = vertical;
    t.parts = Parts(bar, v, s, n, vertical);
    const int32 x = Axis(pt, vertical);
    const Geometry &g = t.parts;
    int32 code;
    if (x < Hi(g.up, vertical)) {
      code = vertical ? 2 : 4;
      t.pressed = g.up;
    } else if (x >= Lo(g.down, vertical)) {
      code = vertical ? 3 : 5;
      t.pressed = g.down;
    } else if (x < Lo(g.thumb, vertical)) {
      code = vertical ? 6 : 8;
    } else if (x >= Hi(g.thumb, vertical)) {
      code = vertical ? 7 : 9;
    } else {
      t.grab = x - Lo(g.thumb, vertical);
      t.dragging = true;
      t.part = 1;
      state = 1;
      return 1;
    }
    t.part = code;
    state = code;
    // Codes up to 5 are arrows, the only parts with a pressed look.
    if (code <= 5) DrawArrow(t.pressed, c, code, true);
    return code;
  }
  // The bar may have moved since the press: move what was kept with it.
  const int32 dh = bar.right - t.bar.right, dv = bar.top - t.bar.top;
  if (dh || dv) {
    // The pressed button has to move along with the parts, because later events are tested against
    // it.
    for (Rect *r : {&t.parts.up, &t.parts.down, &t.parts.track, &t.parts.thumb, &t.pressed}) {
      r->left = static_cast<int16>(r->left + dh), r->right = static_cast<int16>(r->right + dh);
      r->top = static_cast<int16>(r->top + dv), r->bottom = static_cast<int16>(r->bottom + dv);
    }
    t.bar = bar;
  }
  // The caller may have scrolled in answer to the last code, so the thumb is placed afresh from
  // the current value. A dragged thumb is left out: it follows the pointer, and the caller's value
  // may lag behind.
  if (!t.dragging) {
    const Geometry now = Parts(t.bar, v, s, n, vertical);
    if (std::memcmp(&now.thumb, &t.parts.thumb, sizeof(Rect)) != 0) {
      t.parts = now;
      TrackAndThumb(t.parts, c, vertical, true);
    }
  }
  const bool moving = kind == weMouseDown || kind == weMouseMove || kind == weMouseIdle || kind == 46;
  // Keys neither move nor end the tracking, so a held key cannot drop the thumb.
  if (kind == weKey || kind == weKeyRepeat) return 1;
  // Any other kind ends the press. A dragged thumb goes to the place of the value the caller
  // really holds, and a pressed arrow is raised again.
  if (!moving) {
    if (t.dragging) {
      t.parts = Parts(t.bar, v, s, n, vertical);
      TrackAndThumb(t.parts, c, vertical, true);
    } else if (t.part >= 2 && t.part <= 5) {
      DrawArrow(t.pressed, c, t.part, false);
    }
    state = 0;
    return 0;
  }
  const int32 x = Axis(pt, vertical);
  if (!t.dragging) {
    // The arrow looks pressed only while the pointer is over it. Leaving it pauses the scrolling
    // with answer 1, and coming back resumes it.
    if (t.part <= 5) {
      if (In(t.pressed, pt)) {
        DrawArrow(t.pressed, c, t.part, true);
        return t.part;
      }
      DrawArrow(t.pressed, c, t.part, false);
      return 1;
    }
    if (!In(t.parts.track, pt)) return 1;
    // Paging goes on only while the pointer is still beyond the thumb on the side first pressed.
    // It stops once the thumb reaches the pointer and never turns round, since the part stays as
    // it was at the press.
    const bool back = t.part == 6 || t.part == 8;
    if (back ? x < Lo(t.parts.thumb, vertical) : x >= Hi(t.parts.thumb, vertical)) return t.part;
    return 1;
  }
  // Dragging: 64-bit arithmetic, and no drag over an empty range.
  const int64 trackStart = Lo(t.parts.track, vertical), trackEnd = Hi(t.parts.track, vertical);
  const int64 thumbLen = Hi(t.parts.thumb, vertical) - Lo(t.parts.thumb, vertical);
  const int64 range = trackEnd - trackStart - thumbLen;
  const int64 span = static_cast<int64>(n) - s;
  // Both are divisors below.
  if (range <= 0 || span <= 0) return 1;
  const int64 pos = x - t.grab;
  int64 value = 0;
  // Half the range is added to round to the nearest value. With a track from 16 to 184, a thumb of
  // 42, a span of 75 and a grab of 20, a pointer at 141 gives position 121 and (105 * 75 + 63) /
  // 126 = 63. Positions before the track give 0, those past its end give the span.
  if (pos >= trackStart) value = std::min(((std::min(pos, trackEnd - thumbLen) - trackStart) * span + range / 2) / range, span);
  // The thumb is placed from the rounded value, not the pointer, with the same truncating division
  // as in Parts. So it already stands where Parts will put it at release if the caller took the
  // value: 16 + 126 * 63 / 75 = 121.
  const int64 place = trackStart + range * value / span;
  // The top bit marks a dragged value and makes the answer negative, unlike every part code; the
  // next bit tells a horizontal bar from a vertical one. That leaves 30 bits for a horizontal
  // value and 31 for a vertical one.
  const uInt32 flag = vertical ? 0x80000000u : 0xC0000000u;
  if (place != Lo(t.parts.thumb, vertical)) {
    if (vertical)
      t.parts.thumb = Rect{static_cast<int16>(place), t.parts.thumb.left, static_cast<int16>(place + thumbLen),
                           t.parts.thumb.right};
    else
      t.parts.thumb = Rect{t.parts.thumb.top, static_cast<int16>(place), t.parts.thumb.bottom,
                           static_cast<int16>(place + thumbLen)};
    TrackAndThumb(t.parts, c, vertical, true);
    return static_cast<int32>(flag + static_cast<uInt32>(value));
  }
  // With a large total several values share one pixel, so a thumb that has not moved can still
  // stand for a new value.
  if (value == v) return 1;
  return static_cast<int32>(flag + static_cast<uInt32>(value));
}

// The first colour goes on the left and top, the second on the bottom and right; the oval form
// splits its outline the same way.
struct EdgeKind {
  int32 kind;
  int first, second;  // system colour indexes
};
// Kinds 8 and 16 are the same pair swapped: highlight at the upper left looks raised, shadow there
// looks sunken.
constexpr EdgeKind kEdges[] = {{1, COLOR_BTNFACE, COLOR_WINDOWFRAME},   {2, COLOR_BTNHIGHLIGHT, COLOR_WINDOWFRAME},
                               {3, COLOR_WINDOWFRAME, COLOR_BTNHIGHLIGHT}, {4, COLOR_BTNFACE, COLOR_BTNSHADOW},
                               {5, COLOR_BTNSHADOW, COLOR_BTNFACE},      {8, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW},
                               {16, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT}, {32, COLOR_WINDOWFRAME, COLOR_BTNFACE}};

// An unknown kind asserts and leaves both outputs untouched, and the callers then draw nothing.
bool EdgeColours(int32 kind, SBarColor *first, SBarColor *second) {
  for (const EdgeKind &e : kEdges)
    if (e.kind == kind) {
      *first = Sys(e.first);
      *second = Sys(e.second);
      return true;
    }
  DBAssert(__FILE__, __LINE__, "an edge kind of the table");
  return false;
}

struct BevelStyle {
  int32 style, outer, inner;
};
// Each style is two nested edges by kind, the inner one a pixel further in; an inner kind of 0
// means a single edge. Style 64 is edge 1 around edge 8.
constexpr BevelStyle kBevels[] = {{64, 1, 8}, {65, 2, 4}, {66, 3, 5}, {67, 16, 32}, {68, 16, 0}, {69, 16, 8}};

// State 0xFFFFFF means raised. For any other state light and dark are swapped, so the frame of a
// pressed button comes out in the dark colour.
void ButtonOf(const Rect &r, const Colours &c, SBarColor state, int32 dir, SBarColor glyph) {
  const bool raised = state == 0xFFFFFF;
  gStyle = c.style;
  SBarButton(&r, raised ? c.light : c.dark, raised ? c.dark : c.light, state, dir, glyph, c.face);
}

}  // namespace
}  // namespace kx

using namespace kx;

extern "C" {

// The order is up or left arrow, down or right arrow, track, thumb. A disabled bar still gets a
// thumb rectangle, for 0 of 1 in 2, though DrawSBar draws none.
void SBarParts(const Rect *bar, int32 value, int32 visible, int32 total, int32 vertical, Rect parts[4]) {
  if (!bar || !parts) return;
  Effective(&value, &visible, &total);
  const Geometry g = Parts(*bar, value, visible, total, vertical != 0);
  parts[0] = g.up, parts[1] = g.down, parts[2] = g.track, parts[3] = g.thumb;
}

void DrawSBar(const Rect *bar, int32 v, int32 s, int32 n, const SBarColor *glyph, const SBarColor *face,
              int32 vertical) {
  if (!bar) return;
  Colours c = ColoursOf(glyph, face);
  const bool enabled = Effective(&v, &s, &n);
  const Geometry g = Parts(*bar, v, s, n, vertical != 0);
  if (c.track != kTransparent) Paint(*bar, c.track);
  // A disabled bar's arrows are greyed even when the caller gave a glyph colour.
  if (!enabled) c.glyph = Sys(COLOR_BTNSHADOW);
  Paint(g.up, c.face);
  Paint(g.down, c.face);
  TrackAndThumb(g, c, vertical != 0, enabled);
  ButtonOf(g.down, c, 0xFFFFFF, vertical ? 3 : 1, c.glyph);
  ButtonOf(g.up, c, 0xFFFFFF, vertical ? 2 : 0, c.glyph);
}

// Redraws only what differs between the old triple and the new one, so the old numbers must be
// those the bar on the screen was last drawn with.
void UpdateSBar(const Rect *bar, int32 v, int32 s, int32 n, int32 ov, int32 os, int32 on, const SBarColor *glyph,
                const SBarColor *face, int32 vertical) {
  if (!bar) return;
  Colours c = ColoursOf(glyph, face);
  const bool enabled = Effective(&v, &s, &n);
  const bool wasEnabled = Effective(&ov, &os, &on);
  if (v == ov && s == os && n == on && enabled == wasEnabled) return;
  const Geometry g = Parts(*bar, v, s, n, vertical != 0), old = Parts(*bar, ov, os, on, vertical != 0);
  // One pixel is left out all round, which keeps the buttons' outermost frame as it was drawn.
  auto inset = [](Rect r) {
    return Rect{static_cast<int16>(r.top + 1), static_cast<int16>(r.left + 1), static_cast<int16>(r.bottom - 1),
                static_cast<int16>(r.right - 1)};
  };
  // On becoming disabled the arrows' insides are blanked, and painting the whole track takes the
  // thumb away.
  if (!enabled) {
    if (wasEnabled) {
      Paint(inset(g.up), c.face);
      Paint(inset(g.down), c.face);
      Paint(g.track, c.track);
    }
    return;
  }
  if (!wasEnabled) {
    ButtonOf(inset(g.up), c, 0xFFFFFF, vertical ? 2 : 0, c.glyph);
    ButtonOf(inset(g.down), c, 0xFFFFFF, vertical ? 3 : 1, c.glyph);
  }
  // Between two enabled triples different numbers can fall on the same pixels: with 126 pixels of
  // travel over a range of 1000000, values 500000 and 500001 both give offset 63.
  if (std::memcmp(&g, &old, sizeof g) != 0) TrackAndThumb(g, c, vertical != 0, true);
}

// Meant to be called again and again until it answers 0. The first call handles the press at the
// given point; each later one fetches an event itself and advances the same press.
int32 TrackSBar(const Rect *bar, Point pt, int32 v, int32 s, int32 n, const SBarColor *glyph, const SBarColor *face,
                int32 vertical) {
  if (!bar) return 0;
  if (s >= n || s < 1) return 0;
  const Colours c = ColoursOf(glyph, face);
  int32 kind = weMouseDown;
  if (gStateTrack == 0) {
    // Paired with WEndTrack below, which runs once Step answers 0.
    WStartTrack();
  } else {
    WEvent e{};
    // The event itself says what happened (the answer is always 0).
    WGetTrackEvent(&e, kTrackWaitMs);
    // No event counts as idle, which Step treats like a move, so a held arrow keeps scrolling
    // under a still pointer.
    kind = e.kind ? e.kind : weMouseIdle;
    // The event's first word is the point in the tracked window.
    if (e.kind >= weMouseDown && e.kind <= weKeyRepeat && e.kind != weTrackEnded) pt = kx::Int32ToPoint(e.data[0]);
  }
  const int32 result = Step(gStateTrack, *bar, pt, kind, v, s, n, c, vertical != 0);
  if (result == 0) WEndTrack();
  return result;
}

// For callers that receive the events themselves: nothing is waited for, and WStartTrack and
// WEndTrack are not called here.
int32 TrackSBarEvent(const Rect *bar, Point pt, int32 kind, int32 v, int32 s, int32 n, const SBarColor *glyph,
                     const SBarColor *face, int32 vertical) {
  if (!bar) return 0;
  // A new press starts afresh even if the last one never saw its end.
  if (kind == weMouseDown) gStateEvent = 0;
  return Step(gStateEvent, *bar, pt, kind, v, s, n, ColoursOf(glyph, face), vertical != 0);
}

void SBarButton(const Rect *r, SBarColor light, SBarColor dark, SBarColor state, int32 direction, SBarColor glyph,
                SBarColor face) {
  if (!r || r->left >= r->right || r->top >= r->bottom) return;
  Paint(*r, face);
  const bool raised = state == 0xFFFFFF;
  if (!raised) {
    Frame(*r, light);
  } else if (gStyle == 1) {
    // The system style takes its colours from the bevel table; light and dark are not used here.
    DDrawBevel(r, 64);
  } else {
    DDrawEdge(r, 1, 0);
    Line(r->left + 1, r->top + 1, r->right - 2, r->top + 1, light);
    Line(r->left + 1, r->top + 1, r->left + 1, r->bottom - 2, light);
    // The dark lines come after the light ones and include their end points, so the bottom left
    // and top right corners end up dark.
    Line(r->left + 1, r->bottom - 2, r->right - 2, r->bottom - 2, dark);
    Line(r->right - 2, r->top + 1, r->right - 2, r->bottom - 2, dark);
  }
  // A pressed button's arrow moves one pixel right and down.
  if (direction != -1) SBarArrow(r, direction, glyph, raised ? 0 : 1);
}

void SBarArrow(const Rect *r, int32 dir, SBarColor colour, int32 pressed) {
  if (!r) return;
  const int32 W = r->right - r->left, H = r->bottom - r->top;
  const bool vertical = dir == 2 || dir == 3;
  // Too small a button gets no arrow, since the sizes below would shrink to nothing.
  if (vertical ? (W < 8 || H < 7) : (H < 8 || W < 7)) return;
  // In a 16 by 16 button f is 4, c is 2 and g is 1. At the origin a down arrow has its base from 5
  // to 11 on row 6 and its tip at 8 on row 9. An up arrow has its base on row 9 and its tip on row
  // 6; z is the one-pixel shift that makes both cover the same rows.
  const int32 m = std::min(W, H), f = (m - 4) / 3, c = (m - 4) / 6, g = (f - 1) / 2;
  const int32 d = (dir == 3 || dir == 1) ? 1 : -1, p = pressed ? 1 : 0, z = d == -1 ? 1 : 0;
  POINT pts[3];
  if (vertical) {
    const int32 hc = r->left + W / 2 + p, vc = r->bottom - H / 2 + p;
    const int32 base = vc - d * c - z;
    pts[0] = POINT{hc - f + 1, base};
    pts[1] = POINT{hc + f - 1, base};
    pts[2] = POINT{hc, vc + d * g - z};
  } else {
    const int32 vc = r->top + H / 2 + p, hc = r->right - W / 2 + p - z;
    const int32 base = hc - d * c;
    pts[0] = POINT{base, vc - f + 1};
    pts[1] = POINT{base, vc + f - 1};
    pts[2] = POINT{hc + d * g, vc};
  }
  // The triangle as a closed polygon of three segments.
  Point poly[4];
  // The index wraps so that the fourth point repeats the first, and x and y change places because
  // a Point holds the vertical coordinate first.
  for (int i = 0; i < 4; ++i)
    poly[i] = Point{static_cast<int16>(pts[i % 3].y), static_cast<int16>(pts[i % 3].x)};
  DSelectNormPen(colour, kDColorBlack);
  DPaintPoly(poly, 3, 0);
}

void DDrawEdge(const Rect *r, int32 kind, SBarColor bw) {
  SBarColor first = 0, second = 0;
  if (!r || !EdgeColours(kind, &first, &second)) return;
  // Two polylines with the normal pen: up the left side and along the top
  // in the first colour, along the bottom and up the right side in the
  // second.
  Line(r->left, r->bottom - 1, r->left, r->top, first, bw);
  Line(r->left, r->top, r->right - 1, r->top, first, bw);
  // Drawn last, the second colour takes the bottom left and top right corners, which both
  // polylines touch.
  Line(r->left, r->bottom - 1, r->right - 1, r->bottom - 1, second, bw);
  Line(r->right - 1, r->bottom - 1, r->right - 1, r->top, second, bw);
}

void DDrawOvalEdge(const Rect *r, int32 kind, SBarColor bw) {
  SBarColor first = 0, second = 0;
  if (!r || !EdgeColours(kind, &first, &second)) return;
  // The lower right half (from 45 degrees over 180) in the second colour,
  // the upper left half (from 225 degrees) in the first.
  if (second != kTransparent) {
    DSelectNormPen(second, bw);
    DFrameArc(r, 45, 180);
  }
  if (first != kTransparent) {
    DSelectNormPen(first, bw);
    DFrameArc(r, 225, 180);
  }
}

void DDrawBevel(const Rect *r, int32 style) {
  if (!r) return;
  if (style == 888) {
    DBAssert(__FILE__, __LINE__, "a bevel style of the table");
    return;
  }
  // These two styles are not in the table: a flat frame one pixel wide.
  if (style == 70 || style == 71) {
    Frame(*r, Sys(COLOR_BTNSHADOW));
    return;
  }
  // A style found neither above nor in the table draws nothing.
  for (const BevelStyle &b : kBevels)
    if (b.style == style) {
      DDrawEdge(r, b.outer, 0);
      if (b.inner) {
        const Rect in{static_cast<int16>(r->top + 1), static_cast<int16>(r->left + 1), static_cast<int16>(r->bottom - 1),
                      static_cast<int16>(r->right - 1)};
        DDrawEdge(&in, b.inner, 0xFFFFFF);
      }
    }
}

void DDrawOvalBevel(const Rect *r, int32 style) {
  if (!r) return;
  if (style == 888) {
    DBAssert(__FILE__, __LINE__, "a bevel style of the table");
    return;
  }
  // The flat styles 70 and 71 have no oval form and fall through here without drawing.
  for (const BevelStyle &b : kBevels)
    if (b.style == style) {
      DDrawOvalEdge(r, b.outer, 0);
      if (b.inner) {
        const Rect in{static_cast<int16>(r->top + 1), static_cast<int16>(r->left + 1), static_cast<int16>(r->bottom - 1),
                      static_cast<int16>(r->right - 1)};
        DDrawOvalEdge(&in, b.inner, 0xFFFFFF);
      }
    }
}

// Calling it again while the pen exists does nothing. Black and white are only starting colours,
// as Checker sets its own pair before each use.
void SBarMakePatternPen(void) {
  if (gPatternPen) return;
  PenState grey{};
  grey.fore = kDColorBlack;
  grey.back = kDColorWhite;
  std::memcpy(grey.pattern, StdPatterns[1], 8);
  grey.width = 1;
  grey.mode = kPenCopy;
  gPatternPen = DNewPen(kNormalPen, kPenFore | kPenBack | kPenPattern | kPenMode, &grey);
}

void SBarDisposePatternPen(void) {
  if (gPatternPen) DDestroyPen(gPatternPen);
  // Zero sends Checker back to plain painting and lets the pen be made again.
  gPatternPen = 0;
}

// Measures from a local variable of this call down to the low end of the thread's stack, so the
// answer is approximate. 0 also stands for a stack whose bounds could not be read.
int32 StackSpaceLeft(void) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void *base = nullptr;
  size_t size = 0;
  const int err = pthread_attr_getstack(&attr, &base, &size);
  // Released before the error test so that both outcomes free it.
  pthread_attr_destroy(&attr);
  if (err != 0) return 0;
  // The stack grows down from base + size towards base.
  const char here = 0;
  const auto *address = &here;
  const auto *low = static_cast<const char *>(base);
  // Below the base the subtraction would be negative and turn into a huge unsigned number.
  if (address < low) return 0;
  const uint64 left = static_cast<uint64>(address - low);
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32>(left);
}

}  // extern "C"
