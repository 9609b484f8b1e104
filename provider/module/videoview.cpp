/*
 * Displays a node's images in a window and turns window messages into calls on the node. A new
 * image size arrives through ShowViewImage or ShowImage, is posted to the window's own thread if
 * need be, and leads through RecomputeLayout, SizeChanged and Offsets to fresh scroll ranges. The
 * pixels themselves are fetched during WM_PAINT, when Draw plots them with the current zoom and
 * offsets and the waiting worker is released through its event. Both window classes share
 * SharedViewMessage, which clears the owner pointer when the node goes, so code that uses the
 * owner has to expect null.
 */
#include "videoview.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "afxext.h"
#include "afxmenu.h"
#include "imagedrag.h"
#include "interfaceenum.h"
#include "qvcenode.h"
#include "thread.h"
#include "vissvc.h"
#include "vyrarecords.h"

namespace qvvyra {

using kxplat::FALSE;
using kxplat::HWND;
using kxplat::TRUE;
using kxplat::LPARAM;
using kxplat::LRESULT;
using kxplat::RECT;
using kxplat::WPARAM;

namespace {
constexpr UINT kShowImageMessage = kxplat::WM_USER + 0x120;  // a frame from another thread
constexpr char kCameraViewClass[] = "QvVyraCameraView", kRightViewClass[] = "QvVyraRightView";

bool OnOwnThread(HWND window) {
  return kxplat::GetWindowThreadProcessId(window, nullptr) == static_cast<kxplat::DWORD>(kxplat::CurrentThreadId());
}

// Compares the window's class name, which can be read from any thread, whereas the window objects
// are found on their own thread.
bool CameraViewClass(HWND window) {
  char name[64] = {};
  return kxplat::GetClassNameA(window, name, sizeof name) > 0 && std::string(name) == kCameraViewClass;
}

// Nibble 0 is the lowest four bits: for 0x40, nibble 1 is 4 and the others are 0.
std::uint32_t Nibble(WPARAM w, int n) { return static_cast<std::uint32_t>((w >> (4 * n)) & 0xF); }
}  // namespace

// --- Zoom -----------------------------------------------------------------------------

std::int32_t ZoomAfter(std::int32_t zoom, UINT command) {
  // The id less 9016 is the zoom: 9000 gives -16 (1:16), 9018 gives 2 (2:1). 9015 would give -1
  // and 9016 gives 0, and both are stored as 1.
  if (command >= kFirstZoomCommand && command <= kLastZoomCommand) {
    const std::int32_t z = static_cast<std::int32_t>(command) - 9016;
    return z == -1 || z == 0 ? 1 : z;
  }
  if (command == kZoomInCommand) {
    // The values -1, 0 and 1 all mean 1:1, so the step starts from 1 and reaches 2 at once. From
    // -2 a step gives -1, which is already 1:1.
    if (zoom == -1 || zoom == 0) zoom = 1;
    return zoom < kLargestZoom ? zoom + 1 : zoom;
  }
  if (command == kZoomOutCommand) {
    // The mirror of zooming in: 1:1 counts as -1 here, so the next step is -2, or 1:2. The last
    // step goes from -15 to -16, and -16 stays.
    if (zoom == 1 || zoom == 0) zoom = -1;
    return zoom >= -15 ? zoom - 1 : zoom;
  }
  return zoom;
}

kxplat::HMENU MakeZoomMenu(std::int32_t zoom, bool image) {
  const UINT grey = image ? 0u : kxplat::MF_GRAYED;
  const kxplat::HMENU zooms = kxmfc::CreatePopupMenu();
  // The three spellings of 1:1 become 0, the value of entry 9016, so that its check mark is found
  // whichever of them the view holds.
  const std::int32_t checked = zoom >= -1 && zoom <= 1 ? 0 : zoom;
  for (UINT id = kFirstZoomCommand; id <= kLastZoomCommand; ++id) {
    const std::int32_t z = static_cast<std::int32_t>(id) - 9016;
    if (z == -1 || z == 1) continue;  // 1:1 is listed once, as 9016
    char label[16];
    if (z < 0) std::snprintf(label, sizeof label, "%d:%d", 1, -z);
    else std::snprintf(label, sizeof label, "%d:%d", z == 0 ? 1 : z, 1);
    kxmfc::AppendMenuA(zooms, kxmfc::MF_STRING | grey | (z == checked ? kxmfc::MF_CHECKED : 0u), id, label);
  }
  const kxplat::HMENU menu = kxmfc::CreatePopupMenu();
  // As a popup entry the zoom list belongs to the outer menu, and destroying the outer menu
  // destroys it too.
  kxmfc::AppendMenuA(menu, kxmfc::MF_POPUP | grey, zooms, "Zoom");
  kxmfc::AppendMenuA(menu, kxmfc::MF_STRING | grey, kZoomInCommand, "Zoom in");
  kxmfc::AppendMenuA(menu, kxmfc::MF_STRING | grey, kZoomOutCommand, "Zoom out");
  kxmfc::AppendMenuA(menu, kxplat::MF_SEPARATOR, 0, nullptr);
  kxmfc::AppendMenuA(menu, kxmfc::MF_STRING | grey, kViewSaveImageCommand, "Save Image");
  return menu;
}

// --- Notifications ----------------------------------------------------------------------

void HandleFrameNotify(CVyraQvceNode *node, kxplat::IUnknown *browser, WPARAM w, LPARAM l) {
  if (!node) return;
  // Several requests can travel in one notification, one per nibble, and they are served in the
  // order below. Steps that compare `param` with this id are meant for the node itself; views of
  // other nodes ignore them.
  const std::uint32_t id = node->SheetBlock().nodeId;
  const auto param = static_cast<std::uint32_t>(l);
  vyraacquire::CVYRAAcquisition &acquisition = node->Acquisition();
  // Starts the acquisition again with the node's present record, camera and channel. Without an
  // interface record it does nothing.
  auto reacquire = [&] {
    if (PCI_VYRA_INTERFACE *record = node->GetInterfaceRecord())
      acquisition.Reacquire(*record, node->GetCameraInfo(), node->GetChannel());
  };
  // The stop comes first, so that a notification which also asks for a new acquisition further
  // down ends with it running.
  if (Nibble(w, 6) == 1) {
    acquisition.StopAll();
    node->SetRunMode(0);
  }
  if (Nibble(w, 3) == 1 && param == id) node->RestoreCamera();
  if (Nibble(w, 0) == 8) node->OnHistogramClosed(param);
  if (Nibble(w, 2) == 1 && param == id) node->EnableCommand(kCmdSave, 1, 1);
  if (Nibble(w, 6) == 4 && browser) {
    const std::string title = acquisition.GrabBlock().Title();
    // The browser gets a bare pointer to the title's text, so the string has to live until this
    // call returns.
    static_cast<kxhost::IQvceBrowser *>(browser)->SendControlMsg(
        kxhost::FCW_STATUS, kxhost::SB_SETTEXT, 2, reinterpret_cast<std::intptr_t>(title.c_str()), nullptr);
  }
  if (Nibble(w, 0) == 4) {
    // Here `param` is a position, x in the high word and y in the low one: 0x00640032 stores 100
    // and 50.
    SavePosition(kPropPagesPosition, static_cast<int>((param >> 16) & 0xFFFF), static_cast<int>(param & 0xFFFF));
    reacquire();
  }
  if (Nibble(w, 1) == 4) {
    // The settings are applied for whichever node `param` names, but Save is greyed just for this
    // one. With nibble value 8 Save is greyed without applying anything.
    node->ApplySheetSettings(param);
    if (param == id) node->EnableCommand(kCmdSave, 0, 1);
  } else if (Nibble(w, 1) == 8 && param == id) {
    node->EnableCommand(kCmdSave, 0, 1);
  }
  // This step is last so that the new acquisition starts after the settings above have been
  // applied.
  if (Nibble(w, 1) == 1) reacquire();
}

// --- Explorer objects ---------------------------------------------------------------------

ExplorerObjects::ExplorerObjects(kxplat::IUnknown *browser, kxplat::IUnknown *second, kxplat::IUnknown *third)
    : objects_{browser, second, third} {
  for (kxplat::IUnknown *o : objects_)
    if (o) o->AddRef();
}
ExplorerObjects::~ExplorerObjects() {
  for (kxplat::IUnknown *o : objects_)
    if (o) o->Release();
}
void ExplorerObjects::ViewActive(HWND) const {
  if (objects_[0]) static_cast<kxhost::IQvceBrowser *>(objects_[0])->OnViewWindowActive(nullptr);
}

namespace {

// What both views answer alike: true when the message is taken (with its
// result).
bool SharedViewMessage(kxmfc::CWnd &view, CVyraQvceNode *&owner, const ExplorerObjects &explorer, UINT message,
                       WPARAM wParam, LPARAM lParam, LRESULT *result) {
  *result = 0;
  switch (message) {
    // `owner` is a reference to the view's own pointer. Clearing it here keeps later messages,
    // WM_DESTROY among them, from reaching a node that is gone.
    case kForgetNodeMessage: owner = nullptr; return true;
    case kxplat::WM_SETFOCUS: explorer.ViewActive(view.m_hWnd); return true;
    case kxplat::WM_CLOSE: view.DestroyWindow(); return true;
    case kxplat::WM_DESTROY:
      if (owner) owner->OnUnSelected(view.m_hWnd);
      return false;  // the class layer's own handling goes on
    case vyraacquire::kFrameNotifyCode: HandleFrameNotify(owner, explorer.Browser(), wParam, lParam); return true;
    case kxhost::SB_SETTEXT: return true;
    default: return false;
  }
}

}  // namespace

// --- The camera view --------------------------------------------------------------------

CVidWin::CVidWin(CVyraQvceNode *owner, kxplat::IUnknown *browser, kxplat::IUnknown *second, kxplat::IUnknown *third)
    : explorer_(browser, second, third), owner_(owner) {}

kxmfc::BOOL CVidWin::Create(const RECT &rect, HWND parent) {
  if (!kxmfc::RegisterClassOnce(kCameraViewClass, kxmfc::AfxWndProc, kxplat::CS_HREDRAW | kxplat::CS_VREDRAW))
    return FALSE;
  const kxplat::DWORD kind = parent ? kxplat::WS_CHILD : kxplat::WS_POPUP;
  if (!CreateEx(0, kCameraViewClass, kCameraViewTitle,
                kind | kxplat::WS_VISIBLE | kxplat::WS_HSCROLL | kxplat::WS_VSCROLL, rect,
                parent ? kxmfc::CWnd::FromHandle(parent) : nullptr, kCameraViewId))
    return FALSE;
  hPos_ = vPos_ = 0;
  page_ = kScrollPage;
  SetScrollRange(kxplat::SB_HORZ, 0, kScrollSteps, FALSE);
  SetScrollRange(kxplat::SB_VERT, 0, kScrollSteps, FALSE);
  return TRUE;
}

void CVidWin::ShowImage(std::uint32_t width, std::uint32_t height) {
  if (!m_hWnd) return;
  if (!OnOwnThread(m_hWnd)) {
    // Only the size travels with the message. The pixels are fetched when the window paints, so no
    // image pointer has to stay valid while the message waits.
    PostMessage(kShowImageMessage, width, height);
    return;
  }
  if (width == imageWidth_ && height == imageHeight_) {
    RECT covered{};
    // With an unchanged size the layout still holds, and repainting just the image's rectangle
    // without erasing avoids flicker during a grab.
    if (kxplat::Gen_GetImageClientPos(zoom_, width, height, xOffset_, yOffset_, &covered) == 0)
      kxplat::InvalidateRect(m_hWnd, &covered, FALSE);
    return;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    imageWidth_ = width;
    imageHeight_ = height;
  }
  RecomputeLayout();
  Invalidate(FALSE);
}

void CVidWin::SetZoom(std::int32_t zoom) {
  // Limits the zoom to -16 to 16. A 0 may pass, and SizeChanged treats it as 1:1.
  zoom_ = std::clamp(zoom, -kLargestZoom, kLargestZoom);
  RecomputeLayout();
  // The background is erased here because a smaller image leaves parts of the old one uncovered.
  Invalidate(TRUE);
}

void CVidWin::Offsets() {
  // position x (zoomed size - client) / 49, truncated: position 49 is the
  // far edge exactly, whatever the rounding of the step.
  xOffset_ = static_cast<int>(std::int64_t(hPos_) * hRange_ / kScrollSteps);
  // With a range of 1000 pixels, position 10 gives 10000 / 49 = 204 and position 49 gives 1000.
  // The product is taken in 64 bits so that a large zoomed image can't overflow it.
  yOffset_ = static_cast<int>(std::int64_t(vPos_) * vRange_ / kScrollSteps);
}

void CVidWin::SizeChanged(int clientWidth, int clientHeight) {
  // Turns the zoom into a factor: 2 gives 2.0, -4 gives 0.25, and -1 and 0 give 1.0. An image 640
  // wide at -4 is then 160 wide.
  const double z = zoom_ >= 1 ? zoom_ : 1.0 / -std::min(zoom_, -1);
  const double w = zoomedWidth_ * z, h = zoomedHeight_ * z;
  // A bar shown or hidden changes the client area and comes back here.
  if (!sizing_) {
    // ShowScrollBar can send WM_SIZE, which calls this method again. The flag keeps those nested
    // calls from switching bars; they set ranges for sizes in between, and the outer call
    // overwrites them with the final ones.
    sizing_ = true;
    // Two rounds are needed because one bar can make the other necessary. With a client of 640 by
    // 470 and an image of 630 by 480, the vertical bar comes first; at 17 pixels wide it leaves
    // 623, so the second round adds the horizontal bar.
    for (int round = 0; round < 2; ++round) {
      const bool wide = clientWidth < w, high = clientHeight < h;
      if (((GetStyle() & kxplat::WS_HSCROLL) != 0) != wide) ShowScrollBar(kxplat::SB_HORZ, wide);
      if (((GetStyle() & kxplat::WS_VSCROLL) != 0) != high) ShowScrollBar(kxplat::SB_VERT, high);
      RECT client{};
      GetClientRect(&client);
      clientWidth = client.right - client.left;
      clientHeight = client.bottom - client.top;
    }
    sizing_ = false;
  }
  // The range is what doesn't fit into the client area. It is 0 when the image fits, and Offsets
  // then gives 0 for any position.
  hRange_ = std::max<std::int64_t>(0, static_cast<std::int64_t>(w) - clientWidth);
  vRange_ = std::max<std::int64_t>(0, static_cast<std::int64_t>(h) - clientHeight);
  hStep_ = static_cast<double>(hRange_) / kScrollSteps;
  vStep_ = static_cast<double>(vRange_) / kScrollSteps;
  Offsets();
}

void CVidWin::RecomputeLayout() {
  scrollHeight_ = kxplat::GetSystemMetrics(kxplat::SM_CYHSCROLL);
  scrollWidth_ = kxplat::GetSystemMetrics(kxplat::SM_CXVSCROLL);
  // These two take the unzoomed image size; SizeChanged multiplies by the zoom. They must be set
  // before that call, which works from them and not from imageWidth_.
  zoomedWidth_ = imageWidth_;
  zoomedHeight_ = imageHeight_;
  RECT client{};
  GetClientRect(&client);
  SizeChanged(client.right - client.left, client.bottom - client.top);
  layoutValid_ = true;
}

void CVidWin::Scroll(int bar, UINT code, UINT pos) {
  // Positions are steps from 0 to 49, not pixels: a line moves by 1, a page by page_, and a
  // released thumb sets the position directly. Offsets turns the result into pixels.
  int &position = bar == kxplat::SB_HORZ ? hPos_ : vPos_;
  switch (code) {
    case kxplat::SB_LINEUP: position -= 1; break;
    case kxplat::SB_LINEDOWN: position += 1; break;
    case kxplat::SB_PAGEUP: position -= page_; break;
    case kxplat::SB_PAGEDOWN: position += page_; break;
    case kxplat::SB_THUMBPOSITION: position = static_cast<int>(pos); break;
    default: return;  // end-scroll and thumb-track
  }
  position = std::clamp(position, 0, kScrollSteps);
  SetScrollPos(bar, position);
  Offsets();
  // During a grab the next frame is painted with the new offsets anyway, so a repaint is requested
  // just when no grab runs.
  if (!owner_ || !owner_->Acquisition().Grabbing()) Invalidate(FALSE);
}

void CVidWin::ScrollTo(int horizontal, int vertical) {
  Scroll(kxplat::SB_HORZ, kxplat::SB_THUMBPOSITION, static_cast<UINT>(horizontal));
  Scroll(kxplat::SB_VERT, kxplat::SB_THUMBPOSITION, static_cast<UINT>(vertical));
}

void CVidWin::OnHScroll(UINT code, UINT pos, kxmfc::CWnd *) { Scroll(kxplat::SB_HORZ, code, pos); }
void CVidWin::OnVScroll(UINT code, UINT pos, kxmfc::CWnd *) { Scroll(kxplat::SB_VERT, code, pos); }

void CVidWin::Draw(kxplat::HDC dc, const void *pixels, std::uint32_t width, std::uint32_t height,
                   std::uint32_t bits) {
  // The frame found while painting can differ in size from the last one announced. The layout is
  // brought up to date first, since the plot below uses the offsets.
  if (width != imageWidth_ || height != imageHeight_) {
    {
      std::lock_guard<std::mutex> g(lock_);
      imageWidth_ = width;
      imageHeight_ = height;
    }
    RecomputeLayout();
  }
  pixels_ = pixels;
  bitsPerPixel_ = bits;
  displayKind_ = kxplat::DisplayKindOfBits(bits);
  kxplat::Gen_PlotZoomedImage(m_hWnd, pixels, zoom_, width, height, xOffset_, yOffset_, displayKind_, dc);
}

void CVidWin::Paint() {
  // The paint context is made before the owner is tested: it validates the window's update region,
  // and without that an ownerless view would get WM_PAINT again and again.
  kxmfc::CPaintDC dc(this);
  if (!owner_) return;
  vyraacquire::CVYRAAcquisition &acquisition = owner_->Acquisition();
  vyraacquire::GrabThreadBlock &grab = acquisition.GrabBlock();
  vyraacquire::MultiSnapBlock &multi = acquisition.MultiBlock();
  // The sources are tried in order: the frame of a running grab, the picture of a running
  // multi-snap, then the acquisition's current image.
  if (const void *frame = acquisition.Grabbing() ? grab.currentFrame.load() : nullptr) {
    Draw(dc.m_hDC, frame, grab.width, grab.height, grab.bitsPerPixel);
    kxplat::SetEvent(grab.paintEvent);  // the worker may take the next frame
  } else if (const void *snap = acquisition.MultiSnapping() ? multi.pixels.load() : nullptr) {
    Draw(dc.m_hDC, snap, multi.width, multi.height, 8 * multi.bytesPerPixel);
    // As with the grab, the event is set after the drawing, since the buffer is read until then.
    kxplat::SetEvent(multi.event);
  } else {
    std::uint32_t size = 0, width = 0, height = 0;
    const void *pixels = acquisition.GetCurrentImage(&size, &width, &height);
    if (pixels) Draw(dc.m_hDC, pixels, width, height, acquisition.BitsPerPixel());
    else Draw(dc.m_hDC, nullptr, 0, 0, 8);
  }
}

void CVidWin::DragImageOut() {
  if (!owner_) return;
  vyraacquire::CVYRAAcquisition &acquisition = owner_->Acquisition();
  const std::uint32_t bits = acquisition.BitsPerPixel();
  // Images of other depths are not dragged out; the mouse press then has no effect.
  if (bits != 8 && bits != 24 && bits != 32) return;
  std::uint32_t size = 0, width = 0, height = 0;
  const void *pixels = acquisition.GetCurrentImage(&size, &width, &height);
  if (!pixels) return;
  DragImage(width, height, bits, pixels, acquisition.Colour(), &lastDragFile_);
}

kxmfc::BOOL CVidWin::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = static_cast<UINT>(wParam & 0xFFFF);
  if (id == kViewSaveImageCommand) {
    if (owner_) owner_->OnSaveImage();
    return TRUE;
  }
  if ((id >= kFirstZoomCommand && id <= kLastZoomCommand) || id == kZoomInCommand || id == kZoomOutCommand) {
    SetZoom(ZoomAfter(zoom_, id));
    return TRUE;
  }
  return kxmfc::CWnd::OnCommand(wParam, lParam);
}

LRESULT CVidWin::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kxplat::WM_PAINT:
      Paint();
      return 0;
    case kxplat::WM_SIZE:
      SizeChanged(static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF));
      return 0;
    case kShowImageMessage:
      ShowImage(static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
      return 0;
    case kxplat::WM_GETMINMAXINFO:
      // Windows sends this message while the window is still being created, before there is a
      // layout; until then the default handling answers. Afterwards equal minimum and maximum
      // sizes fix the tracking size to the image's size.
      if (layoutValid_) {
        auto *info = reinterpret_cast<kxplat::MINMAXINFO *>(lParam);
        info->ptMinTrackSize = kxplat::POINT{static_cast<kxplat::LONG>(zoomedWidth_), static_cast<kxplat::LONG>(zoomedHeight_)};
        info->ptMaxTrackSize = info->ptMinTrackSize;
        return 0;
      }
      break;
    case kxplat::WM_RBUTTONUP: {
      std::uint32_t size = 0, width = 0, height = 0;
      const bool image = owner_ && owner_->Acquisition().GetCurrentImage(&size, &width, &height) != nullptr;
      const kxplat::HMENU menu = MakeZoomMenu(zoom_, image);
      // The casts to short keep the sign: 0xFFFF is -1, a point just outside the client area, and
      // not 65535.
      kxplat::POINT at{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
      kxplat::ClientToScreen(m_hWnd, &at);
      // The chosen entry comes back to this window as WM_COMMAND and is handled in OnCommand, so
      // the menu can be destroyed right after the call.
      kxmfc::TrackPopupMenu(menu, 0, at.x, at.y, 0, m_hWnd, nullptr);
      kxmfc::DestroyMenu(menu);
      return 0;
    }
    case kxplat::WM_LBUTTONDOWN:
      DragImageOut();
      return 0;
    default:
      break;
  }
  LRESULT result = 0;
  if (SharedViewMessage(*this, owner_, explorer_, message, wParam, lParam, &result)) return result;
  return kxmfc::CWnd::WindowProc(message, wParam, lParam);
}

// The object frees itself here, after the window's last message. It therefore has to be created
// with new, and pointers to it are dead once the window is gone.
void CVidWin::PostNcDestroy() { delete this; }

// --- The right view ----------------------------------------------------------------------

CRightView::CRightView(CVyraQvceNode *owner, kxplat::IUnknown *browser, kxplat::IUnknown *second,
                       kxplat::IUnknown *third)
    : explorer_(browser, second, third), owner_(owner) {}

kxmfc::BOOL CRightView::Create(const RECT &rect, HWND parent) {
  if (!kxmfc::RegisterClassOnce(kRightViewClass, kxmfc::AfxWndProc)) return FALSE;
  const kxplat::DWORD kind = parent ? kxplat::WS_CHILD : kxplat::WS_POPUP;
  if (!CreateEx(0, kRightViewClass, kRightViewTitle, kind | kxplat::WS_CLIPSIBLINGS, rect,
                parent ? kxmfc::CWnd::FromHandle(parent) : nullptr, kRightViewId))
    return FALSE;
  // The two calls on the explorer's objects after creation.
  kxplat::IUnknown *probe = nullptr;
  if (explorer_.Second()) explorer_.Second()->QueryInterface(kxplat::IID_IUnknown, reinterpret_cast<void **>(&probe));
  if (probe) probe->Release();
  // Cleared so that a failing second query can't lead to a second Release of the first object.
  probe = nullptr;
  if (explorer_.Third()) explorer_.Third()->QueryInterface(kxplat::IID_IUnknown, reinterpret_cast<void **>(&probe));
  if (probe) probe->Release();
  return TRUE;
}

LRESULT CRightView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (SharedViewMessage(*this, owner_, explorer_, message, wParam, lParam, &result)) return result;
  return kxmfc::CWnd::WindowProc(message, wParam, lParam);
}

void CRightView::PostNcDestroy() { delete this; }

CVidWin *CameraViewOf(HWND window) { return dynamic_cast<CVidWin *>(kxmfc::CWnd::FromHandlePermanent(window)); }

void ShowViewImage(HWND view, std::uint32_t width, std::uint32_t height) {
  // The window objects are found on the window's own thread.
  if (!OnOwnThread(view)) {
    // The message number lies in the range where each window class gives its own meaning, so it is
    // posted to camera views and to no other window.
    if (CameraViewClass(view)) kxplat::PostMessageA(view, kShowImageMessage, width, height);
    return;
  }
  if (CVidWin *camera = CameraViewOf(view)) camera->ShowImage(width, height);
}

}  // namespace qvvyra
