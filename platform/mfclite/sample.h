// A sample single-document program on the frame side of the class layer,
// registered as the module "MfcSample.dll": a frame with a menu bar, two
// tool bars (one shown at a time), a status bar with the key indicators,
// and a static splitter with a tree of boards and channels on the left and
// a drawn view on the right. The show tool shows it ("sample"), tests
// drive it, and the configuration utility is built the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "afxext.h"

namespace kxmfc {

// Resources of the sample: menu, accelerators, title string and tool bar A
// share 128; tool bar B is 129; image strips 130 (tree) and 151 (states).
constexpr UINT kSampleResource = 128, kSampleToolBarB = 129, kSampleTreeImages = 130, kSampleStateImages = 151;
// Commands of the sample.
enum SampleCommand : UINT {
  kCmdSnap = 501, kCmdGrab = 502, kCmdHistograph = 503, kCmdDiagnostic = 504, kCmdAutoSnap = 32797,
  kCmdRefresh = 32805, kCmdHueSnap = 32807, kCmdMultiSnap = 32808, kCmdCameraFirst = 9500, kCmdCameraLast = 9999
};

// Registers the module and its resources (once; the handle after that).
HINSTANCE RegisterSample();

// A packed 24-bit device-independent bitmap drawn pixel by pixel.
std::vector<std::uint8_t> PackedDib(int width, int height, COLORREF (*pixel)(int x, int y, int width));
// The same from `width` x `height` colour values, top row first.
std::vector<std::uint8_t> PackedDib(int width, int height, const std::vector<COLORREF> &pixels);

class CSampleDoc : public CDocument {};

class CSampleFrame;

// The right pane: draws the selected item's text on a window background.
class CSampleView : public CView {
 public:
  void OnDraw(CDC *dc) override;
  std::string shown = "My Computer";
};

// The left pane: "My Computer" with two boards and their channels; item
// data is the item's kind (0 root, 1 board, 16 channel). Selection
// changes and the right button's menu go to the frame.
class CSampleTreeView : public CTreeView {
 public:
  CSampleTreeView();
  BOOL PreCreateWindow(CREATESTRUCTA &cs) override;
  void OnInitialUpdate() override;
  HTREEITEM Root() const { return root_; }
  // (old, new) of every selection-changed notice.
  std::vector<std::pair<HTREEITEM, HTREEITEM>> changes;
  std::vector<UINT> cameraCommands;

 private:
  CImageList images_, states_;
  HTREEITEM root_ = 0;
};

class CSampleFrame : public CFrameWnd {
 public:
  CSampleFrame();
  BOOL PreCreateWindow(CREATESTRUCTA &cs) override;
  int OnCreate(CREATESTRUCTA *cs) override;
  BOOL OnCreateClient(CREATESTRUCTA *cs, CCreateContext *context) override;
  // Shows tool bar B instead of A when `second` is set.
  void ShowColorToolbar(BOOL second);

  CSplitterWnd m_wndSplitter;
  CToolBar m_toolA, m_toolB;
  CStatusBar m_status;
  CSampleTreeView *m_pTree = nullptr;
  CSampleView *m_pView = nullptr;
  // The state the commands change and the update handlers show.
  bool channelSelected = false, acquiring = false, autoSnap = false, histogramOpen = false, modified = false;
  std::vector<std::string> log;  // the commands that ran, in order
};

// Makes the frame (hidden) with its own document through the sample's
// single-document template; null when that fails. The template and the
// document live until the frame's window is destroyed.
CSampleFrame *StartSampleProgram(BOOL makeVisible);

}  // namespace kxmfc
