// The launch window, automatic launch and public services (see kxpubfun.h).
#include "kxpubfun.h"

#include <cstring>
#include <string>

#include "bigendian.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxcode.h"
#include "kxclasses.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxload.h"
#include "kxstartdlg.h"
#include "kxtypemgr.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "wport.h"
#include "wservices.h"
#include "wtimer.h"
#include "kxparts.h"

using kx::FourCC;

namespace {

constexpr int32 kLaunchStyle = 263, kLaunchWidth = 560, kLaunchHeight = 430;
constexpr int32 kColourPicture = 4997, kBWPicture = 4996, kLaunchText = 5200, kRoutineAlertText = 2002;
// In the flags of OpenVIDocument, 12 is 4 + 8: show the loading dialog and run the VI.
constexpr int32 kAutoLaunchList = 200, kAutoLaunchOption = 12;
constexpr int32 kStatusHeight = 16, kPictureTop = 10;
// Distance from the bottom of the content to the top of a text line, indexed by line number;
// StatusBox sends numbers outside 1 to 4 to entry 0.
constexpr int32 kLineOffsets[5] = {25, 50, 25, 75, 100};  // line 0 the bottom line
constexpr MgErr kUnsupported = 53;

// Assigning a fresh LaunchState is how the window is forgotten: the handle, the kept text and the
// paint count go together.
struct LaunchState {
  Wind window = nullptr;
  uInt8 status[256] = {};  // the bottom line's text, kept for redraws
  int32 paints = 0;        // weWindDraw events the window has had
};
LaunchState gLaunch;

// The About box: the launch picture with the version, memory and server
// lines, and a credits band whose second line scrolls sideways.
constexpr int32 kAboutList = 316, kCreditsList = 121, kAboutDrop = 25, kAboutTimer = 1;
constexpr int32 kCreditsPause = 3000, kCreditsStep = 20, kCloseKeyCode = 2, kCancelChar = 27;
// The box is open exactly while window is set; closing replaces the whole record, so the next box
// starts with its scroll at 0.
struct AboutState {
  Wind window = nullptr;
  std::string fixedCredit, scrollingCredit;
  int32 scroll = 0;  // pixels the scrolling line has moved
};
AboutState gAbout;

int32 LaunchEventProc(WEvent *e, int32 refCon) {
  if (e->kind == weWindDraw) {
    // Paints that arrive while WCreate is still running are not counted, because gLaunch.window is
    // set after it returns.
    if (e->window == gLaunch.window) ++gLaunch.paints;
    // The 1 asks for the kept status line as well, since the repaint has just whitened the area it
    // stood in.
    DrawLaunchPicture(e->window, 1);
    return 0;
  }
  // However the window goes (the window manager's stop included), it is
  // forgotten with it.
  if (e->kind == weWindDestroy && e->window == gLaunch.window) gLaunch = LaunchState{};
  return WDefEventProc(e, refCon);
}

// Texts are drawn once the text manager has its fonts (start-up's first
// status lines come before them; the window's next paint shows the kept
// one).
bool FontsReady() { return gAppFont >= 0 && gSystemFont >= 0; }

// Draws into the window between WSetup and WRestore.
template <typename F>
void InWindow(Wind w, F draw) {
  // The previous drawing target is held here so that InWindow calls can follow or nest in one
  // another. The draw function has to return normally, as an exception would skip WRestore.
  Wind saved = nullptr;
  WSetup(w, &saved);
  draw();
  WRestore(saved);
}

Rect ContentRect(Wind w) {
  Rect r{};
  WGetPortRect(w, &r);
  return r;
}

// A 'STR ' resource of the main chain into out (empty when missing).
bool MainString(int32 id, PStr out) {
  // Emptied first, so that an early return still leaves a valid empty Pascal string for callers
  // that ignore the result.
  out[0] = 0;
  UHandle h = nullptr;
  const ResFileRefNum chain = MainResChain();
  if (!chain || RGet(chain, FourCC("STR "), id, &h) != mgNoErr || !h) return false;
  const int32 size = AZGetHandleSize(h);
  const uInt8 *p = reinterpret_cast<const uInt8 *>(*h);
  // A length byte that claims more than the resource holds is cut to it.
  const int32 n = size > 0 ? std::min<int32>(p[0], size - 1) : 0;
  // With a length byte of 200 in a resource of 51 bytes, n is min(200, 50) = 50. It cannot exceed
  // 255, so a buffer of 256 bytes is enough.
  out[0] = static_cast<uInt8>(n);
  if (n) std::memcpy(out + 1, p + 1, static_cast<size_t>(n));
  // Released after the copy, because p points into the resource's own memory.
  RRelease(h);
  // A resource that is there but holds an empty string counts as found; one of zero bytes does
  // not.
  return size > 0;
}

Rect StatusBox(const Rect &content, int32 line, int32 extra) {
  const int32 width = content.right - content.left;
  const int32 offset = (line >= 1 && line <= 4 ? kLineOffsets[line] : kLineOffsets[0]) + extra;
  const int32 top = content.bottom - offset, left = line >= 1 && line <= 4 ? 10 : 15;
  return Rect{static_cast<int16>(top), static_cast<int16>(content.left + left),
              static_cast<int16>(top + kStatusHeight), static_cast<int16>(content.left + left + width - 20)};
}

}  // namespace

// The window is drawn at once by painting what its showing left to paint:
// drawn directly, it would be drawn a second time by the first status
// line's update. A window that had no paint to make is drawn directly.
void OpenLaunchWindow() {
  Wind w = CreateLaunchWindow();
  if (!w) return;
  // Read before WUpdate: if the count is unchanged afterwards, the update had nothing to paint and
  // the picture must be drawn here.
  const int32 paints = gLaunch.paints;
  WUpdate(w);
  // The window is compared again because events handled during WUpdate may have destroyed it,
  // which resets gLaunch.
  if (gLaunch.window == w && gLaunch.paints == paints) DrawLaunchPicture(w, 0);
}

// Without a launch window the text is dropped, not kept for a window opened later.
void ShowLaunchWindowStatus(ConstPStr text) {
  if (gLaunch.window) ShowLaunchStatus(gLaunch.window, text, 0, 0);
}

Wind LaunchWindow() { return gLaunch.window; }

namespace {

// The launch rectangle: 560 x 430 centred on the monitor nearest (0, 0).
Rect LaunchBounds() {
  Rect work{};
  WGetWorkAreaRect(Point{0, 0}, &work);
  // On a work area 1920 wide starting at 0, left is (1920 - 560) / 2 = 680. On one narrower than
  // the window the difference is negative and the window overhangs both sides about equally.
  const int32 left = work.left + (work.right - work.left - kLaunchWidth) / 2;
  const int32 top = work.top + (work.bottom - work.top - kLaunchHeight) / 2;
  return Rect{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(top + kLaunchHeight),
              static_cast<int16>(left + kLaunchWidth)};
}

// White, the picture and the text of 'STR ' 5200 (the launch window and the
// About box both show them).
void DrawPictureAndText(Wind window) {
  const Rect content = ContentRect(window);
  InWindow(window, [&] {
    // The white fill comes first because it covers the whole content; anything drawn earlier would
    // be lost, which is why both windows draw their lines after this function.
    DSelectNormPen(kDColorWhite, kDColorWhite);
    DPaintRect(&content);
    const ResFileRefNum chain = MainResChain();
    ImageID picture = 0;
    // A window of depth 1 gets the picture for black and white.
    const int32 id = WGetDepth(window) == 1 ? kBWPicture : kColourPicture;
    const MgErr err = chain ? IGet(chain, kKXPictImageKind, id, &picture, 1) : rFNotFound;
    // A missing picture is logged and leaves that area white; the text below is still drawn.
    if (err) {
      DBPrintf("can't load the launch picture, err %ld", static_cast<long>(err));
    } else {
      Rect frame{};
      IGetRect(picture, &frame);
      const int32 w = frame.right - frame.left, h = frame.bottom - frame.top;
      // The picture is centred sideways at a fixed distance from the top: one 500 wide in content
      // of 560 starts at 30.
      const int32 left = content.left + (content.right - content.left - w) / 2;
      const Rect dest{static_cast<int16>(content.top + kPictureTop), static_cast<int16>(left),
                      static_cast<int16>(content.top + kPictureTop + h), static_cast<int16>(left + w)};
      IDraw(picture, nullptr, &dest, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
      // The picture is fetched and released within one paint, so nothing of it has to be freed
      // when the window closes.
      IRelease(picture);
    }
    uInt8 text[256];
    if (FontsReady() && MainString(kLaunchText, text) && text[0]) {
      // The left half of the window, from 135 to 75 pixels above the bottom. The credits start at
      // the same height in the right half, so moving one box means checking the other.
      const Rect box{static_cast<int16>(content.bottom - 135), static_cast<int16>(content.left + 10),
                     static_cast<int16>(content.bottom - 75),
                     static_cast<int16>((content.left + content.right) / 2)};
      TBox(&box, kTEKindWrapWord, text + 1, text[0], gAppFont, kDColorBlack, kDColorTransparent, kDColorBlack,
           kDColorTransparent);
    }
  });
}

}  // namespace

Wind CreateLaunchWindow() {
  // Calling again while the window is open returns the same window, with its status text
  // untouched.
  if (gLaunch.window) return gLaunch.window;
  const Rect bounds = LaunchBounds();
  static const uInt8 kNoTitle[1] = {0};
  gLaunch.window = WCreate(kLaunchStyle, kNoTitle, LaunchEventProc, &bounds, 0, 1, 0);
  gLaunch.status[0] = 0;
  return gLaunch.window;
}

void DrawLaunchPicture(Wind window, Bool32 redrawStatus) {
  if (!window) return;
  DrawPictureAndText(window);
  // Passes the kept buffer itself; ShowLaunchStatus recognises the pointer and does not copy it
  // onto itself.
  if (redrawStatus && gLaunch.status[0]) ShowLaunchStatus(window, gLaunch.status, 0, 0);
}

void ShowLaunchStatus(Wind window, ConstPStr text, int32 line, int32 extraOffset) {
  if (!window || !text) return;
  // Pending paints are made before the new text is drawn; made later, they would paint over it.
  // Such a paint of the launch window still shows the previous status, as the new text is stored
  // below.
  WUpdate(window);
  const bool bottom = line < 1 || line > 4;
  // The About box draws through this function too, so the window is compared to keep its lines out
  // of the launch window's status. The pointer test avoids a memcpy between overlapping buffers.
  if (bottom && window == gLaunch.window && text != gLaunch.status)
    std::memcpy(gLaunch.status, text, static_cast<size_t>(text[0]) + 1);
  // Tested after the text is stored, so a status given before the fonts exist appears with a later
  // paint.
  if (!FontsReady()) return;
  const Rect box = StatusBox(ContentRect(window), line, extraOffset);
  InWindow(window, [&] {
    // The bottom line changes while the window stands, so its box is whitened first. The other
    // lines are drawn transparently over a fresh background; drawing one twice with different
    // texts would leave both visible.
    const DColor back = bottom ? kDColorWhite : kDColorTransparent;
    if (bottom) {
      DSelectNormPen(kDColorWhite, kDColorWhite);
      DPaintRect(&box);
    }
    TBox(&box, kTEKindSingle, text + 1, text[0], gSystemFont, kDColorBlack, back, kDColorBlack, back);
  });
}

void CloseLaunchWindow() {
  Wind w = gLaunch.window;
  // Cleared before WDestroy, so the weWindDestroy event no longer matches gLaunch.window, and code
  // run during the destruction finds no launch window.
  gLaunch = LaunchState{};
  if (w) WDestroy(w);
}

void CloseLaunchAndStartDialog() {
  CloseLaunchWindow();
  CloseStartDialog();
}

namespace {

// Item n of 'LST#' list of the main chain as text ("" when missing).
std::string LongListItem(int32 list, int32 n) {
  UHandle h = nullptr;
  const ResFileRefNum chain = MainResChain();
  if (!chain || RGetIndListEntry(chain, &h, list, n) != mgNoErr || !h) return {};
  int32 len = 0;
  std::memcpy(&len, *h, 4);
  std::string text(reinterpret_cast<const char *>(*h) + 4, static_cast<size_t>(len));
  // The entry is disposed of as a handle of our own, unlike the resource in MainString, which is
  // released.
  AZDisposeHandle(h);
  return text;
}

// For content of 560 x 430 at (0, 0), row 0 is top 295, left 290, right 550, and row 1 lies 16
// pixels lower; each is 260 wide.
Rect CreditsBand(const Rect &content, int32 row) {
  const int32 top = content.bottom - 135 + row * kStatusHeight;
  return Rect{static_cast<int16>(top), static_cast<int16>((content.left + content.right) / 2 + 10),
              static_cast<int16>(top + kStatusHeight), static_cast<int16>(content.right - 10)};
}

void DrawCredits(Wind w) {
  if (!FontsReady()) return;
  const Rect content = ContentRect(w);
  const Rect fixed = CreditsBand(content, 0), band = CreditsBand(content, 1);
  InWindow(w, [&] {
    const std::string &line = gAbout.fixedCredit;
    TBox(&fixed, kTEKindSingle, reinterpret_cast<const uInt8 *>(line.data()), static_cast<int32>(line.size()),
         gSystemFont, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
    // The scrolling text is drawn transparently, so the band has to be whitened at each step or
    // the earlier positions would show through.
    DSelectNormPen(kDColorWhite, kDColorWhite);
    DPaintRect(&band);
    // The scrolling line, moved left by the scroll, clipped to its band.
    const std::string &text = gAbout.scrollingCredit;
    const int32 width = TTextWidth(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()),
                                   gSystemFont);
    // At scroll 0 the text starts at the band's left edge. The box is as wide as the text plus 4
    // pixels, not as the band, so the text can run past the right edge.
    const Rect at{band.top, static_cast<int16>(band.left - gAbout.scroll), band.bottom,
                  static_cast<int16>(band.left - gAbout.scroll + width + 4)};
    WClipSave clip{};
    // Without the clip, text scrolled to the left would run over the launch text in the other half
    // of the window.
    WLimitClip(&band, &clip);
    TBox(&at, kTEKindSingle, reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()),
         gSystemFont, kDColorBlack, kDColorTransparent, kDColorBlack, kDColorTransparent);
    WRestoreClip(&clip);
  });
}

void DrawAbout(Wind w) {
  DrawPictureAndText(w);
  uInt8 format[256], line[256];
  const ResFileRefNum chain = MainResChain();
  // The strings share one buffer, so a returned pointer holds until the next call of item; each is
  // used up by its PPrintf before another is fetched.
  auto item = [&](int32 n) {
    format[0] = 0;
    if (chain) RGetIndString(chain, format, kAboutList, n);
    // The Pascal string becomes a C string in place: a length of 10 puts the terminator at index
    // 11. A length of 255 would need index 256, so the terminator takes index 255 and the last
    // character is lost.
    format[format[0] + 1 > 255 ? 255 : format[0] + 1] = 0;
    return reinterpret_cast<const char *>(format + 1);
  };
  PPrintf(line, item(1), EngineVersionText());
  ShowLaunchStatus(w, line, 0, 0);
  MemStatRec ds{}, az{};
  // The memory lines add up both zones, so they are left out when either one gives no statistics.
  if (DSMemStats(&ds) != mgNoErr || AZMemStats(&az) != mgNoErr) {
    DBPrintf("Can't create handle for Memory Stats");
  } else {
    PPrintf(line, item(5), static_cast<long>((ds.totFreeSize + az.totFreeSize) / 1024));
    ShowLaunchStatus(w, line, 1, 0);
    const int32 used = ds.totAllocSize + az.totAllocSize;
    if (used) {
      PPrintf(line, item(3), static_cast<long>(used / 1024));
      ShowLaunchStatus(w, line, 2, 0);
    }
  }
  uInt8 server[256] = {0};
  // The server line needs an installed hook, a true result and a text that is not empty.
  if (auto *status = AppNeighbourHooks().tcpServerStatus; status && status(server) && server[0])
    ShowLaunchStatus(w, server, 3, 0);
  DrawCredits(w);
}

void CloseAbout() {
  Wind w = gAbout.window;
  // Cleared before the timer and window go, so that a timer or destroy event arriving meanwhile
  // matches no About window. The local w keeps the handle for the two calls below.
  gAbout = AboutState{};
  if (w) {
    WKillTimer(w, kAboutTimer);
    WDestroy(w);
  }
}

// One step of the credits band: one pixel while it scrolls; once through,
// back to the start after the pause.
void ScrollCredits(Wind w) {
  const Rect band = CreditsBand(ContentRect(w), 1);
  const std::string &text = gAbout.scrollingCredit;
  // Before the fonts are ready the width counts as 0: the scroll still advances, but DrawCredits
  // draws nothing.
  const int32 width = FontsReady() ? TTextWidth(reinterpret_cast<const uInt8 *>(text.data()),
                                                static_cast<int32>(text.size()), gSystemFont)
                                   : 0;
  ++gAbout.scroll;
  // With a text 1000 wide and a band of 260, the line has left the band at scroll 1000, the band
  // stays blank for another 260 steps, and step 1261 starts it again from 0.
  const bool through = gAbout.scroll > width + (band.right - band.left);
  if (through) gAbout.scroll = 0;
  DrawCredits(w);
  // The timer is started anew at each step because the delay changes: short while scrolling, long
  // when the line is back at its start.
  WStartTimer(w, through ? kCreditsPause : kCreditsStep, kAboutTimer);
}

int32 AboutEventProc(WEvent *e, int32 refCon) {
  switch (e->kind) {
    case weWindDraw:
      DrawAbout(e->window);
      return 0;
    case weTimer:
      // The window test ignores a timer event left over from a box that has since been closed.
      if (e->data[0] == kAboutTimer && e->window == gAbout.window) ScrollCredits(e->window);
      return 0;
    case weMouseDown:
    case weCloseRequest:
      // The window is gone after this call, so the event ends here and is not passed to the
      // default procedure.
      CloseAbout();
      return 0;
    case weKey:
      // Either the key code or the character, 27 being Escape in ASCII, closes the box; other keys
      // are swallowed.
      if ((e->data[4] & 0xFFFF) == kCloseKeyCode || e->data[3] == kCancelChar) CloseAbout();
      return 0;
    case weWindDestroy:
      // Reached when something other than CloseAbout destroys the window; the default procedure
      // still sees the event.
      if (e->window == gAbout.window) gAbout = AboutState{};
      break;
    default:
      break;
  }
  return WDefEventProc(e, refCon);
}

}  // namespace

Wind AboutBoxWindow() { return gAbout.window; }
int32 AboutCreditsScroll() { return gAbout.scroll; }

void ShowAboutBox() {
  // There is one About box at a time, since its credits and scroll live in gAbout; a second
  // request beeps and leaves the open one as it is.
  if (gAbout.window) {
    WBeep();
    return;
  }
  Rect bounds = LaunchBounds();
  bounds.top = static_cast<int16>(bounds.top + kAboutDrop);
  bounds.bottom = static_cast<int16>(bounds.bottom + kAboutDrop);
  static const uInt8 kNoTitle[1] = {0};
  gAbout.fixedCredit = LongListItem(kCreditsList, 1);
  // Keeps the first line of the entry. Without a line break find_first_of gives npos, and substr
  // then keeps the whole text.
  gAbout.fixedCredit = gAbout.fixedCredit.substr(0, gAbout.fixedCredit.find_first_of("\r\n"));
  gAbout.scrollingCredit = LongListItem(kCreditsList, 2);
  gAbout.window = WCreate(kLaunchStyle, kNoTitle, AboutEventProc, &bounds, 0, 1, 0);
  if (!gAbout.window) return;
  DrawAbout(gAbout.window);
  // The first delay is the pause, so the start of the scrolling line can be read before it moves.
  WStartTimer(gAbout.window, kCreditsPause, kAboutTimer);
}

void CloseAboutBox() { CloseAbout(); }

void AutoLaunchVIs() {
  const ResFileRefNum chain = MainResChain();
  if (!chain) return;
  auto *open = AppNeighbourHooks().openVIDocument;
  // Entries count from 1 and the first one that cannot be read ends the list, so entries behind a
  // gap are not opened.
  for (int32 n = 1;; ++n) {
    Path p = nullptr;
    if (RGetIndPath(chain, &p, kAutoLaunchList, n) != mgNoErr || !p) break;
    if (FIsAbsPath(p)) {
      // The path is expanded in place, so this has to come before the open.
      ExpandFolderToken(p);
      if (open) open(p, kAutoLaunchOption);
    } else {
      DBPrintf("AutoLaunch VI %z has a bad path type", p);
    }
    // Each path belongs to this loop and is disposed of whether it was opened or rejected. The
    // result of the open is not looked at, so one failing VI does not hold up the next.
    FDisposePath(p);
  }
}

// Refuses whatever is asked: the result is 53 with or without a reply record, and the message is
// added when the reply carries a valid string handle.
extern "C" MgErr LocalVIServer(const void *, VIServerReply *reply) {
  if (reply) {
    reply->status = 0;
    if (reply->text && DSIsValidHandle(reinterpret_cast<UHandle>(reply->text)))
      AppendTextToLStr(kTextKindCString, reply->text, "VI Server: Unsupported operation.");
  }
  return kUnsupported;
}

// Returns 1 for a null argument or an unknown kind, and the memory manager's error when the string
// cannot grow; in both cases the count is left as it was.
MgErr AppendTextToLStr(int32 kind, LStrHandle h, const void *text) {
  if (!h || !text || (kind != kTextKindCString && kind != kTextKindPString)) return 1;
  const uInt8 *bytes = static_cast<const uInt8 *>(text);
  int32 n = 0;
  if (kind == kTextKindCString) {
    n = static_cast<int32>(std::strlen(static_cast<const char *>(text)));
  } else {
    n = bytes[0];
    ++bytes;
  }
  const int32 had = (*h)->cnt;
  // The size covers the count word as well: adding 3 bytes to a string of 5 asks for 4 + 5 + 3 =
  // 12.
  if (MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(h), static_cast<int32>(sizeof(int32)) + had + n))
    return err;
  // The handle is dereferenced again because resizing may have moved its block. For the same
  // reason text must not point into the string being extended.
  if (n) std::memcpy((*h)->str + had, bytes, static_cast<size_t>(n));
  (*h)->cnt = had + n;
  return mgNoErr;
}

// Gives the index of the first direct element with exactly this name, or -1, and its byte offset
// in the cluster's data. Offset 0 is also the first element's, so test the result and not the
// offset.
int32 FindClusterElementByName(ConstTDPtr clusterType, ConstPStr name, int32 *offsetOut) {
  if (offsetOut) *offsetOut = 0;
  if (!clusterType || !name || TDCode(clusterType) != kTDCluster) return -1;
  int32 offset = 0;
  for (int32 i = 0; i < TDCount(clusterType); ++i) {
    const ConstTDPtr elem = TDElem(clusterType, i);
    if (!elem) return -1;
    // Aligned before the name is compared, so that the reported offset is where the element itself
    // starts. After a 1-byte element, one that needs 4-byte alignment moves from 1 to 4.
    offset = AlignDatum(elem, offset);
    const ConstPStr elemName = TDName(elem);
    if (elemName && elemName[0] == name[0] && std::memcmp(elemName + 1, name + 1, name[0]) == 0) {
      if (offsetOut) *offsetOut = offset;
      return i;
    }
    offset += DataSize(elem);
  }
  return -1;
}

namespace {

// The Front Panel's control list; 0 when the heap has none.
int32 PanelControlList(OHeap heap) {
  if (!heap) return 0;
  const int32 top = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
  // The body must reach past the list word before that word is read, so a shorter object gives 0,
  // not foreign bytes.
  if (!top || !kx::ObjBodyFits(heap, top, kClusterDdoList + 4)) return 0;
  return kx::OHeapWord(heap, top + kClusterDdoList);
}

bool IsControl(OHeap heap, int32 obj) {
  // The size is checked before the class, so callers may read the DataDisplayObjectRec fields of
  // whatever passes.
  if (!obj || !kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(DataDisplayObjectRec)))) return false;
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  return rec && rec->kindCode == FourCC("DDO ");
}

bool LabelIs(OHeap heap, int32 control, LStrHandle name) {
  // A null name counts as empty and matches an empty label, but a control without a label matches
  // nothing. A label holds at most 255 characters, so a longer name finds no control.
  const ConstPStr label = ObjGetLabelText(heap, control);
  const int32 n = name ? (*name)->cnt : 0;
  return label && label[0] == n && (n == 0 || std::memcmp(label + 1, (*name)->str, static_cast<size_t>(n)) == 0);
}

// A control is an indicator when its front-panel data controller says so.
bool IsIndicator(OHeap heap, int32 control) {
  // A control with no owner, or whose owner is not such a controller, is taken as not being an
  // indicator.
  const int32 owner = kx::PartHdr(heap, control)->owner;
  if (!owner || OHeapObjClass(heap, owner) != kClassFPDataController ||
      !kx::ObjBodyFits(heap, owner, static_cast<int32>(sizeof(DataControllerRec))))
    return false;
  return (kx::ObjRec<DataControllerRec>(heap, owner)->flags & 1) != 0;
}

// The control an entry of the panel's list stands for: a compiled panel
// lists its front-panel data controllers (the control is the controller's
// display object), a panel being built may list the controls themselves.
int32 ListedControl(OHeap heap, int32 entry) {
  if (entry && kx::ObjBodyFits(heap, entry, static_cast<int32>(sizeof(FrontPanelDataControllerRec))) &&
      OHeapObjClass(heap, entry) == kClassFPDataController) {
    // The controller's ddo is checked like a direct entry, so a reference to something that is no
    // control gives 0.
    const int32 control = kx::ObjRec<FrontPanelDataControllerRec>(heap, entry)->ddo;
    return IsControl(heap, control) ? control : 0;
  }
  return IsControl(heap, entry) ? entry : 0;
}

// The defaults mean nothing found: -1 because 0 is a valid place in the list, 0 because no object
// has that offset here.
struct Found {
  int32 index = -1;
  int32 control = 0;
};

// The first control of the list that matches, with its place in the list.
Found FindIndex(OHeap heap, LStrHandle name, ConstTDPtr type, Bool32 isIndicator, bool anyTypeAndDirection) {
  const int32 list = PanelControlList(heap);
  const int32 count = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  // The index counts skipped entries too: with a non-control at 0 and another label at 1, a match
  // right after them has index 2.
  for (int32 i = 0; i < count; ++i) {
    const int32 control = ListedControl(heap, ObjListEntry(heap, list, i));
    if (!control || !LabelIs(heap, control, name)) continue;
    if (anyTypeAndDirection) return {i, control};
    // Comparing with 0 first lets a nonzero isIndicator other than 1 still mean true.
    if (IsIndicator(heap, control) != (isIndicator != 0)) continue;
    const ConstTDPtr own = TMGetTypeDesc(heap, kx::ObjRec<DataDisplayObjectRec>(heap, control)->typeDesc);
    // On a different type the search goes on, so a later control with the same label can still
    // match. A null type matches nothing.
    if (own && type && TDCompare(own, type) == 0) return {i, control};
  }
  return {};
}

}  // namespace

int32 FindControlByLabel(OHeap panelHeap, LStrHandle name) {
  return FindIndex(panelHeap, name, nullptr, 0, true).control;
}

int32 FindPanelControlOfType(OHeap panelHeap, LStrHandle name, ConstTDPtr type, Bool32 isIndicator, int32 *indexOut) {
  const Found f = FindIndex(panelHeap, name, type, isIndicator, false);
  if (indexOut) *indexOut = f.index;
  return f.control;
}

Bool32 CheckControlOfType(OHeap panelHeap, LStrHandle name, ConstTDPtr type, Bool32 isIndicator, int32 *offsetOut) {
  int32 index = -1;
  const int32 control = FindPanelControlOfType(panelHeap, name, type, isIndicator, &index);
  // What offsetOut receives is the control's offset in the panel heap, 0 when none matches, and
  // not its place in the list.
  if (offsetOut) *offsetOut = control;
  return control != 0;
}

extern "C" int32 ShowRoutineAlert(int32) {
  uInt8 text[256];
  if (MainString(kRoutineAlertText, text)) WAlert(text);
  return 0;
}

void InstallLaunchWiring() {
  // The table takes a plain pointer, so the compiler cannot check the signature: a change to
  // ShowRoutineAlert's parameters or result must be matched by whoever calls it through this
  // index.
  KXRTSetRoutine(kShowRoutineAlertIndex, reinterpret_cast<void *>(&ShowRoutineAlert));
}
