// The toolbar module of the window manager: the tip window that names the
// button or palette item under the mouse, and the developer's window
// monitor that lists every window with its state.
#include "toolbar.h"

#include <algorithm>
#include <cstring>

#include "mgdraw.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgprintf.h"
#include "mgrect.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "windrec.h"
#include "winneighbours.h"
#include "winput.h"
#include "wport.h"

namespace {

// Shows a single tip window and a developer's list of windows, each painted by its own event
// procedure. The tip's whole state lives in gTip: WShowTip fills it, chooses a place and creates
// the window, TipProc paints from it, WSetTipText changes it, and WHideTip resets it before the
// next tip. The monitor is driven from the window manager through the hooks WInstallToolbar sets:
// a change in the window list invalidates gMonitor, and the draw event that follows makes
// MonitorProc walk the list afresh.
struct TipState {
  bool shown = false;
  uInt8 text[256] = {0};
  int16 height = 0, width = 0;
  Wind window = nullptr;
};
TipState gTip;
DColor gTipColour = 0xFFFF80;
Wind gMonitor = nullptr;

// The result holds the height in v and the width in h, with 2 and 4 pixels of margin: text 12 high
// and 60 wide needs a window of 14 by 64.
Point Measure(ConstPStr text) {
  Point size{};
  TTextSize(text + 1, text[0], gAppFont, &size);
  return Point{static_cast<int16>(size.v + 2), static_cast<int16>(size.h + 4)};
}

int32 TipProc(WEvent *e, int32) {
  if (e->kind == weKey) {
    // A key that reaches the tip is passed on to the active document, in a copy that names the new
    // target. The comparison with gTip.window keeps the tip from sending the key to itself without
    // end.
    Wind doc = WActiveDocWind();
    if (doc && doc != gTip.window) {
      WEvent copy = *e;
      copy.window = doc;
      WSendEvent(&copy);
    }
    return 0;
  }
  // While WCreate is still running gTip.window is null, so a draw event sent that early paints
  // nothing; WShowTip calls WUpdate once the field is set.
  if (e->kind == weWindDraw && gTip.shown && gTip.window) {
    Wind saved = nullptr;
    WSetup(gTip.window, &saved);
    Rect r;
    WGetPortRect(gTip.window, &r);
    TBox(&r, kTEJustCentre, gTip.text + 1, gTip.text[0], gAppFont, kDColorBlack, gTipColour, kDColorBlack,
         kDColorWhite);
    DSelectNormPen(kDColorBlack, kDColorBlack);
    DFrameRect(&r);
    WRestore(saved);
  }
  return 0;
}

bool Overlaps(const Rect &a, const Rect &b) {
  Rect x;
  return DSectRect(&a, &b, &x) != 0;
}

}  // namespace

void WSetTipColour(DColor colour) { gTipColour = colour; }

MgErr WShowTip(ConstPStr text, const Rect *anchor) {
  // The old tip goes before the arguments are checked, so a call that returns mgArgErr still
  // leaves no tip on the screen.
  if (gTip.shown) WHideTip();
  if (!text || !anchor) return mgArgErr;
  gTip.shown = true;
  PStrCpy(gTip.text, text);
  const Point size = Measure(text);
  gTip.height = size.v;
  gTip.width = size.h;
  Point centre;
  RectCentroid(anchor, &centre);
  Rect tip;
  DSetRectCtr(&tip, centre.h, centre.v, size.h, size.v);
  Rect allowed;
  WGetWorkAreaRect(centre, &allowed);
  DInsetRect(&allowed, 3, 3);
  // Each place keeps a gap of 10 pixels and takes its other axis from the tip centred on the
  // anchor. With an anchor bottom of 40 and a tip 14 high, the first one spans 50 to 64.
  const Rect candidates[4] = {
      // below, above, right, left
      Rect{static_cast<int16>(anchor->bottom + 10), tip.left, static_cast<int16>(anchor->bottom + 10 + size.v),
           tip.right},
      Rect{static_cast<int16>(anchor->top - 10 - size.v), tip.left, static_cast<int16>(anchor->top - 10), tip.right},
      Rect{tip.top, static_cast<int16>(anchor->right + 10), tip.bottom, static_cast<int16>(anchor->right + 10 + size.h)},
      Rect{tip.top, static_cast<int16>(anchor->left - 10 - size.h), tip.bottom, static_cast<int16>(anchor->left - 10)},
  };
  // The fallback when all four places overlap the anchor: the tip lies centred over it, moved
  // inside the allowed area.
  Rect place = tip;
  PinRectInRect(&allowed, &place);
  for (Rect c : candidates) {
    // Pinning comes before the overlap test because it can push a place back over the anchor. With
    // an allowed bottom of 597 and an anchor from 570 to 590, a tip 14 high below it moves from
    // 600 to 583 and overlaps, so the place above, 546 to 560, is taken.
    PinRectInRect(&allowed, &c);
    if (!Overlaps(c, *anchor)) {
      place = c;
      break;
    }
  }
  static const uInt8 kEmpty[] = {0};
  gTip.window = WCreate(kWFloating, kEmpty, TipProc, &place, 0, true, 0);
  if (!gTip.window) {
    gTip = TipState{};
    return mFullErr;
  }
  WUpdate(gTip.window);
  return mgNoErr;
}

int32 WHideTip() {
  if (!gTip.shown) return 0;
  Wind w = gTip.window;
  // The state is cleared before the window is destroyed, so an event sent during WDestroy finds no
  // tip to paint.
  gTip = TipState{};
  if (w) WDestroy(w);
  return 1;
}

MgErr WSetTipText(ConstPStr text) {
  // No tip, no text or an unchanged text counts as success and causes no redraw.
  if (!gTip.shown || !text || PStrCmp(text, gTip.text) == 0) return mgNoErr;
  PStrCpy(gTip.text, text);
  const Point size = Measure(text);
  if (size.v > gTip.height || size.h > gTip.width) {
    // Each dimension grows by itself: a 14 by 64 tip whose new text needs 14 by 80 becomes 14 by
    // 80, and a later, shorter text keeps that width.
    gTip.height = std::max(gTip.height, size.v);
    gTip.width = std::max(gTip.width, size.h);
    Rect now;
    WGetGlobalRect(gTip.window, &now);
    Point centre;
    RectCentroid(&now, &centre);
    Rect r;
    DSetRectCtr(&r, centre.h, centre.v, gTip.width, gTip.height);
    WSize(gTip.window, &r);
  }
  WInvalRect(gTip.window, nullptr);
  WUpdate(gTip.window);
  return mgNoErr;
}

Wind WTipWindow() { return gTip.window; }

void WSwallowMessage() { WSetMessageConsumed(); }

// --- The window monitor -------------------------------------------------------------------------

void WMonitorLine(Wind w, char *out, int32 size) {
  std::string line;
  char buf[512];
  const int32 style = (**w).style;
  // Event handlers and the root are listed by address and by which global holds them, without the
  // place and title the other windows get.
  if (style & (kWEventHandler | kWRoot)) {
    const char *name = w == gAppWind ? "gAppWind"
                       : w == gWindowManager ? "gWindowManager"
                       : w == gRootWindow ? "gRootWindow"
                                          : "????";
    SPrintf(buf, " %lx event handler (%s)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w)), name);
  } else {
    Rect r;
    WGetGlobalRect(w, &r);
    uInt8 title[256];
    WGetTitle(w, title);
    // The four flags stand for active, visible, focused and zoomed, with an underscore for each
    // that is off. This SPrintf takes a pointer to a Rect for %r and a Pascal string for %p.
    SPrintf(buf, " %c%c%c%c %2ld %r %lx(%lx) nm:%lx st:%lx rc:%lx '%p'", (**w).active ? 'A' : '_',
            (**w).visible ? 'V' : '_', WGetFocus() == w ? 'F' : '_', ((**w).sysWindow && kxplat::IsZoomed((**w).sysWindow)) ? 'Z' : '_',
            static_cast<long>((**w).depth), &r, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w)),
            static_cast<unsigned long>((**w).sysWindow),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>((**w).nextModal)),
            static_cast<unsigned long>(style), static_cast<unsigned long>((**w).refCon), title);
  }
  std::strncpy(out, buf, size - 1);
  // strncpy leaves no terminator when the text fills the buffer, so the last byte is set here;
  // size must be at least 1.
  out[size - 1] = 0;
}

namespace {

int32 MonitorProc(WEvent *e, int32 refCon) {
  if (e->kind != weWindDraw) return WDefEventProc(e, refCon);
  Wind saved = nullptr;
  WSetup(gMonitor, &saved);
  Point size{};
  TTextSize(reinterpret_cast<const uInt8 *>("W"), 1, gAppFont, &size);
  // At least 1, so that the lines still advance if the font measures as zero.
  const int32 lineHeight = std::max<int32>(1, size.v);
  Rect port;
  WGetPortRect(gMonitor, &port);
  int32 top = 0;
  for (Wind w = WWindowListHead(); w; w = (**w).next) {
    char line[512];
    WMonitorLine(w, line, sizeof line);
    const Rect r{static_cast<int16>(top), port.left, static_cast<int16>(top + lineHeight), port.right};
    TBox(&r, 0, reinterpret_cast<const uInt8 *>(line), static_cast<int32>(std::strlen(line)), gAppFont,
         kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
    top += lineHeight;
  }
  // Painting white below the last line wipes the lines left over from a longer list.
  const Rect rest{static_cast<int16>(top), port.left, 1000, port.right};
  DSelectNormPen(kDColorWhite, kDColorWhite);
  DPaintRect(&rest);
  WRestore(saved);
  return 0;
}

void CreateMonitor() {
  // The first byte is the length in octal: 016 is 14, the number of characters in the title, and
  // must change with it.
  static const uInt8 kTitle[] = "\016Window monitor";
  const Rect r{50, 5, 150, 400};
  gMonitor = WCreate(kWDocFrame | kWCloseable | kWResizable | kWMinimisable, kTitle, MonitorProc, &r, 0, false, 0);
}

void DestroyMonitor() {
  if (gMonitor) WDestroy(gMonitor);
  gMonitor = nullptr;
}

void Changed() {
  if (gMonitor) WRefreshMonitor(gMonitor);
}

}  // namespace

void WRefreshMonitor(Wind window) {
  // A hidden monitor is not invalidated, so list changes cost next to nothing until it is shown.
  if (!window || WIsDestroyed(window) || !WIsVisible(window)) return;
  WInvalRect(window, nullptr);
}

Wind WWindowMonitor() { return gMonitor; }

void WInstallToolbar() {
  WinNeighbours &h = WinNeighbourHooks();
  h.createWindowMonitor = CreateMonitor;
  h.destroyWindowMonitor = DestroyMonitor;
  h.windowsChanged = Changed;
}
