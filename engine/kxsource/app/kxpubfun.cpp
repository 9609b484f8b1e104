// The launch window, automatic launch and public services (see kxpubfun.h).
#include "kxpubfun.h"

#include <cstring>

#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxcode.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "wport.h"

using kx::FourCC;

namespace {

constexpr int32 kLaunchStyle = 263, kLaunchWidth = 560, kLaunchHeight = 430;
constexpr int32 kColourPicture = 4997, kBWPicture = 4996, kLaunchText = 5200, kRoutineAlertText = 2002;
constexpr int32 kAutoLaunchList = 200, kAutoLaunchOption = 12;
constexpr int32 kStatusHeight = 16, kPictureTop = 10;
constexpr int32 kLineOffsets[5] = {25, 50, 25, 75, 100};  // line 0 the bottom line
constexpr MgErr kUnsupported = 53;

struct LaunchState {
  Wind window = nullptr;
  uInt8 status[256] = {};  // the bottom line's text, kept for redraws
};
LaunchState gLaunch;

int32 LaunchEventProc(WEvent *e, int32 refCon) {
  if (e->kind == weWindDraw) {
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
  out[0] = 0;
  UHandle h = nullptr;
  const ResFileRefNum chain = MainResChain();
  if (!chain || RGet(chain, FourCC("STR "), id, &h) != mgNoErr || !h) return false;
  const int32 size = AZGetHandleSize(h);
  const uInt8 *p = reinterpret_cast<const uInt8 *>(*h);
  // A length byte that claims more than the resource holds is cut to it.
  const int32 n = size > 0 ? std::min<int32>(p[0], size - 1) : 0;
  out[0] = static_cast<uInt8>(n);
  if (n) std::memcpy(out + 1, p + 1, static_cast<size_t>(n));
  RRelease(h);
  return size > 0;
}

Rect StatusBox(const Rect &content, int32 line, int32 extra) {
  const int32 width = content.right - content.left;
  const int32 offset = (line >= 1 && line <= 4 ? kLineOffsets[line] : kLineOffsets[0]) + extra;
  const int32 top = content.bottom - offset, left = line >= 1 && line <= 4 ? 10 : 15;
  return Rect{static_cast<int16>(top), static_cast<int16>(content.left + left),
              static_cast<int16>(top + kStatusHeight), static_cast<int16>(content.left + left + width - 20)};
}

void OpenLaunchHook() {
  if (Wind w = CreateLaunchWindow()) DrawLaunchPicture(w, 0);
}

void StatusHook(ConstPStr text) {
  if (gLaunch.window) ShowLaunchStatus(gLaunch.window, text, 0, 0);
}

}  // namespace

Wind LaunchWindow() { return gLaunch.window; }

Wind CreateLaunchWindow() {
  if (gLaunch.window) return gLaunch.window;
  Rect work{};
  WGetWorkAreaRect(Point{0, 0}, &work);
  const int32 left = work.left + (work.right - work.left - kLaunchWidth) / 2;
  const int32 top = work.top + (work.bottom - work.top - kLaunchHeight) / 2;
  const Rect bounds{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(top + kLaunchHeight),
                    static_cast<int16>(left + kLaunchWidth)};
  static const uInt8 kNoTitle[1] = {0};
  gLaunch.window = WCreate(kLaunchStyle, kNoTitle, LaunchEventProc, &bounds, 0, 1, 0);
  gLaunch.status[0] = 0;
  return gLaunch.window;
}

void DrawLaunchPicture(Wind window, Bool32 redrawStatus) {
  if (!window) return;
  const Rect content = ContentRect(window);
  InWindow(window, [&] {
    DSelectNormPen(kDColorWhite, kDColorWhite);
    DPaintRect(&content);
    const ResFileRefNum chain = MainResChain();
    ImageID picture = 0;
    const int32 id = WGetDepth(window) == 1 ? kBWPicture : kColourPicture;
    const MgErr err = chain ? IGet(chain, kKXPictImageKind, id, &picture, 1) : rFNotFound;
    if (err) {
      DBPrintf("can't load the launch picture, err %ld", static_cast<long>(err));
    } else {
      Rect frame{};
      IGetRect(picture, &frame);
      const int32 w = frame.right - frame.left, h = frame.bottom - frame.top;
      const int32 left = content.left + (content.right - content.left - w) / 2;
      const Rect dest{static_cast<int16>(content.top + kPictureTop), static_cast<int16>(left),
                      static_cast<int16>(content.top + kPictureTop + h), static_cast<int16>(left + w)};
      IDraw(picture, nullptr, &dest, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
      IRelease(picture);
    }
    uInt8 text[256];
    if (FontsReady() && MainString(kLaunchText, text) && text[0]) {
      const Rect box{static_cast<int16>(content.bottom - 135), static_cast<int16>(content.left + 10),
                     static_cast<int16>(content.bottom - 75),
                     static_cast<int16>((content.left + content.right) / 2)};
      TBox(&box, kTEKindWrapWord, text + 1, text[0], gAppFont, kDColorBlack, kDColorTransparent, kDColorBlack,
           kDColorTransparent);
    }
  });
  if (redrawStatus && gLaunch.status[0]) ShowLaunchStatus(window, gLaunch.status, 0, 0);
}

void ShowLaunchStatus(Wind window, ConstPStr text, int32 line, int32 extraOffset) {
  if (!window || !text) return;
  WUpdate(window);
  const bool bottom = line < 1 || line > 4;
  if (bottom && window == gLaunch.window && text != gLaunch.status)
    std::memcpy(gLaunch.status, text, static_cast<size_t>(text[0]) + 1);
  if (!FontsReady()) return;
  const Rect box = StatusBox(ContentRect(window), line, extraOffset);
  InWindow(window, [&] {
    const DColor back = bottom ? kDColorWhite : kDColorTransparent;
    if (bottom) {
      DSelectNormPen(kDColorWhite, kDColorWhite);
      DPaintRect(&box);
    }
    TBox(&box, kTEKindSingle, text + 1, text[0], gSystemFont, kDColorBlack, back, kDColorBlack, back);
  });
}

void CloseLaunchAndStartDialog() {
  Wind w = gLaunch.window;
  gLaunch = LaunchState{};
  if (w) WDestroy(w);
}

void AutoLaunchVIs() {
  const ResFileRefNum chain = MainResChain();
  if (!chain) return;
  auto *open = AppNeighbourHooks().openVIDocument;
  for (int32 n = 1;; ++n) {
    Path p = nullptr;
    if (RGetIndPath(chain, &p, kAutoLaunchList, n) != mgNoErr || !p) break;
    if (FIsAbsPath(p)) {
      if (open) open(p, kAutoLaunchOption);
    } else {
      DBPrintf("AutoLaunch VI %z has a bad path type", p);
    }
    FDisposePath(p);
  }
}

extern "C" MgErr LocalVIServer(const void *, VIServerReply *reply) {
  if (reply) {
    reply->status = 0;
    if (reply->text && DSIsValidHandle(reinterpret_cast<UHandle>(reply->text)))
      AppendTextToLStr(kTextKindCString, reply->text, "VI Server: Unsupported operation.");
  }
  return kUnsupported;
}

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
  if (MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(h), static_cast<int32>(sizeof(int32)) + had + n))
    return err;
  if (n) std::memcpy((*h)->str + had, bytes, static_cast<size_t>(n));
  (*h)->cnt = had + n;
  return mgNoErr;
}

int32 FindClusterElementByName(ConstTDPtr clusterType, ConstPStr name, int32 *offsetOut) {
  if (offsetOut) *offsetOut = 0;
  if (!clusterType || !name || TDCode(clusterType) != kTDCluster) return -1;
  int32 offset = 0;
  for (int32 i = 0; i < TDCount(clusterType); ++i) {
    const ConstTDPtr elem = TDElem(clusterType, i);
    if (!elem) return -1;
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

extern "C" int32 ShowRoutineAlert(int32) {
  uInt8 text[256];
  if (MainString(kRoutineAlertText, text)) WAlert(text);
  return 0;
}

void InstallLaunchWiring() {
  AppNeighbours &h = AppNeighbourHooks();
  h.openLaunchWindow = OpenLaunchHook;
  h.closeLaunchWindow = CloseLaunchAndStartDialog;
  h.launchStatus = StatusHook;
  h.openAutoLaunchVIs = AutoLaunchVIs;
  KXRTSetRoutine(kShowRoutineAlertIndex, reinterpret_cast<void *>(&ShowRoutineAlert));
}
