// The views the provider puts into the explorer's right pane: the camera
// view (CVidWin), which shows the images of its node's acquisition zoomed
// and scrolled and lets the user drag the image out, and the plain right
// view (CRightView) of nodes without images. Both pass the notifications of
// the property sheets and the acquisition's workers (message 1034) on to
// their node.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "afxwin.h"
#include "ole.h"
#include "vyranode.h"

namespace qvvyra {

constexpr UINT kCameraViewId = 5102, kRightViewId = 5103;
constexpr char kCameraViewTitle[] = "Camera View", kRightViewTitle[] = "Right View";
constexpr UINT kFirstZoomCommand = 9000, kLastZoomCommand = 9032, kZoomInCommand = 9033, kZoomOutCommand = 9034,
               kViewSaveImageCommand = 9500;
// A view is told that its node is going.
constexpr UINT kForgetNodeMessage = kxplat::WM_USER + 0x121;
constexpr int kScrollSteps = 49, kScrollPage = 5, kLargestZoom = 16;

// The camera view's zoom after a command: 9000 to 9032 set it (1:1 for
// 9015 and 9016), "Zoom in" and "Zoom out" step it; other ids keep it.
std::int32_t ZoomAfter(std::int32_t zoom, UINT command);
// The zoom menu of a view at that zoom: "Zoom" (1:16 .. 16:1, the current
// one checked), "Zoom in", "Zoom out", a separator and "Save Image", every
// item greyed without an image. The caller destroys it.
kxplat::HMENU MakeZoomMenu(std::int32_t zoom, bool image);

// What a notification (message 1034) asks of a view's node, nibble by
// nibble; `browser` (may be null) shows the grab's title.
void HandleFrameNotify(CVyraQvceNode *node, kxplat::IUnknown *browser, kxplat::WPARAM wparam,
                       kxplat::LPARAM lparam);

// The explorer's three objects, held with a reference each.
class ExplorerObjects {
 public:
  ExplorerObjects(kxplat::IUnknown *browser, kxplat::IUnknown *second, kxplat::IUnknown *third);
  ~ExplorerObjects();
  ExplorerObjects(const ExplorerObjects &) = delete;
  ExplorerObjects &operator=(const ExplorerObjects &) = delete;
  kxplat::IUnknown *Browser() const { return objects_[0]; }
  kxplat::IUnknown *Second() const { return objects_[1]; }
  kxplat::IUnknown *Third() const { return objects_[2]; }
  // Tells the browser that this view has the focus.
  void ViewActive(kxplat::HWND view) const;

 private:
  kxplat::IUnknown *objects_[3];
};

class CVidWin : public kxmfc::CWnd {
 public:
  CVidWin(CVyraQvceNode *owner, kxplat::IUnknown *browser, kxplat::IUnknown *second, kxplat::IUnknown *third);
  // A visible child of `parent` (a pop-up without one) with both scroll
  // bars; the object deletes itself when its window goes.
  kxmfc::BOOL Create(const kxplat::RECT &rect, kxplat::HWND parent);

  // A new frame or image of that size: only the part the image covers is
  // repainted when the size is the last one drawn. Another thread's call is
  // passed to the window's own.
  void ShowImage(std::uint32_t width, std::uint32_t height);
  void SetZoom(std::int32_t zoom);
  // The scroll positions, as the scroll bars would set them.
  void ScrollTo(int horizontal, int vertical);

  std::int32_t Zoom() const { return zoom_; }
  std::uint32_t ImageWidth() const { return imageWidth_; }
  std::uint32_t ImageHeight() const { return imageHeight_; }
  std::uint32_t DisplayKind() const { return displayKind_; }
  int XOffset() const { return xOffset_; }
  int YOffset() const { return yOffset_; }
  double HorizontalStep() const { return hStep_; }
  CVyraQvceNode *Owner() const { return owner_; }
  // The file the last drag wrote (host path).
  const std::string &LastDragFile() const { return lastDragFile_; }

  kxplat::LRESULT WindowProc(UINT message, kxplat::WPARAM wParam, kxplat::LPARAM lParam) override;
  void OnHScroll(UINT code, UINT pos, kxmfc::CWnd *bar) override;
  void OnVScroll(UINT code, UINT pos, kxmfc::CWnd *bar) override;
  kxmfc::BOOL OnCommand(kxplat::WPARAM wParam, kxplat::LPARAM lParam) override;
  void PostNcDestroy() override;

 private:
  void Paint();
  void Draw(kxplat::HDC dc, const void *pixels, std::uint32_t width, std::uint32_t height, std::uint32_t bits);
  void SizeChanged(int clientWidth, int clientHeight);
  void RecomputeLayout();
  void Scroll(int bar, UINT code, UINT pos);
  void Offsets();
  void DragImageOut();

  std::mutex lock_;  // guards what the paint and the size changes share
  std::uint32_t imageWidth_ = 0, imageHeight_ = 0;
  std::uint32_t zoomedWidth_ = 0, zoomedHeight_ = 0;
  std::uint32_t bitsPerPixel_ = 8;
  const void *pixels_ = nullptr;
  int hPos_ = 0, vPos_ = 0, page_ = kScrollPage;
  double hStep_ = 0, vStep_ = 0;  // pixels per scroll step
  std::int64_t hRange_ = 0, vRange_ = 0;  // zoomed size less the client's
  int xOffset_ = 0, yOffset_ = 0;
  std::uint32_t displayKind_ = 0;
  std::int32_t zoom_ = 1;
  int scrollHeight_ = 0, scrollWidth_ = 0;
  ExplorerObjects explorer_;
  CVyraQvceNode *owner_;
  bool layoutValid_ = false;
  bool sizing_ = false;
  std::string lastDragFile_;
};

class CRightView : public kxmfc::CWnd {
 public:
  CRightView(CVyraQvceNode *owner, kxplat::IUnknown *browser, kxplat::IUnknown *second, kxplat::IUnknown *third);
  // A hidden child of `parent` (a pop-up without one) clipping its
  // siblings; the object deletes itself when its window goes.
  kxmfc::BOOL Create(const kxplat::RECT &rect, kxplat::HWND parent);
  kxplat::LRESULT WindowProc(UINT message, kxplat::WPARAM wParam, kxplat::LPARAM lParam) override;
  void PostNcDestroy() override;

 private:
  ExplorerObjects explorer_;
  CVyraQvceNode *owner_;
};

// The camera view of a window handle, null for any other window.
CVidWin *CameraViewOf(kxplat::HWND window);
// A view shows its node's image at that size (nothing for windows that are
// not camera views).
void ShowViewImage(kxplat::HWND view, std::uint32_t width, std::uint32_t height);

}  // namespace qvvyra
