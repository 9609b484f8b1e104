// The sample single-document program: its resources, frame, tree and view.
#include "sample.h"

#include <cstring>
#include <mutex>

#include "show.h"

namespace kxmfc {

namespace {

// Tool-bar glyphs: a coloured square per button on the bars' grey.
COLORREF ToolPixel(int x, int y, int) {
  static const COLORREF colours[] = {RGB(0, 0, 128), RGB(0, 128, 0), RGB(128, 0, 0), RGB(128, 128, 0), RGB(0, 128, 128),
                                     RGB(128, 0, 128)};
  // The strip holds 16-pixel images side by side: x = 20 is column 4 of image 1.
  const int image = x / 16, ix = x % 16;
  // The square covers columns 3 to 12 and rows 2 to 12; its outermost pixels become the black
  // border below.
  if (ix < 3 || ix > 12 || y < 2 || y > 12) return RGB(192, 192, 192);
  if (ix == 3 || ix == 12 || y == 2 || y == 12) return RGB(0, 0, 0);
  // The remainder keeps the index inside the six colours however many images the strip has.
  return colours[image % 6];
}

// Tree images on white: 0 blank, 1 a board, 2 a camera, 3 a computer.
COLORREF TreePixel(int x, int y, int) {
  const int image = x / 16, ix = x % 16;
  switch (image) {
    case 1:
      return (ix >= 1 && ix <= 14 && y >= 4 && y <= 11) ? (y == 4 || y == 11 ? RGB(0, 64, 0) : RGB(0, 160, 0))
                                                        : RGB(255, 255, 255);
    case 2:
      // A filled disc about (8, 8), tested on the squared distance: (12, 10) gives 16 + 4 = 20 and
      // is blue, (12, 11) gives 25 and is white.
      return (ix - 8) * (ix - 8) + (y - 8) * (y - 8) <= 20 ? RGB(0, 0, 200) : RGB(255, 255, 255);
    case 3:
      if (ix >= 2 && ix <= 13 && y >= 2 && y <= 10) return (ix == 2 || ix == 13 || y == 2 || y == 10) ? RGB(64, 64, 64) : RGB(0, 128, 192);
      // Row 11 stays white and so parts the screen above from its base in rows 12 and 13.
      return (y >= 12 && y <= 13 && ix >= 4 && ix <= 11) ? RGB(64, 64, 64) : RGB(255, 255, 255);
    default:
      return RGB(255, 255, 255);
  }
}

// State images (13 pixels): 1 an empty box, 2 a box with a dot (the default).
COLORREF StatePixel(int x, int y, int) {
  const int image = x / 13, ix = x % 13;
  // Image 0 is left blank because a tree item with state index 0 shows no state image; usable
  // boxes start at 1.
  if (image == 0 || ix < 1 || ix > 11 || y < 1 || y > 11) return RGB(255, 255, 255);
  if (ix == 1 || ix == 11 || y == 1 || y == 11) return RGB(0, 0, 0);
  if (image == 2 && ix >= 4 && ix <= 8 && y >= 4 && y <= 8) return RGB(0, 0, 0);
  return RGB(255, 255, 255);
}

std::vector<MenuResourceItem> SampleMenu() {
  auto item = [](UINT id, const char *text, UINT flags = MF_STRING) { return MenuResourceItem{flags, id, text, {}}; };
  auto separator = [] { return MenuResourceItem{MF_SEPARATOR, 0, "", {}}; };
  // Top-level entries have id 0 and carry their items in the nested list. Text after a tab only
  // shows the key; the key itself works through the accelerator table in RegisterSample, so the
  // two must be changed together.
  return {
      MenuResourceItem{MF_STRING, 0, "&File",
                       {item(ID_FILE_NEW, "&New"), item(ID_FILE_OPEN, "&Open..."), item(ID_FILE_SAVE, "&Save\tCtrl+S"),
                        separator(), item(ID_APP_EXIT, "E&xit")}},
      MenuResourceItem{MF_STRING, 0, "&Acquire",
                       {item(kCmdSnap, "&Snap"), item(kCmdGrab, "&Grab"), separator(), item(kCmdAutoSnap, "AutoSnap"),
                        item(kCmdHistograph, "&Histograph"), item(kCmdRefresh, "Refresh\tF5")}},
      MenuResourceItem{MF_STRING, 0, "&Help", {item(ID_APP_ABOUT, "&About...")}},
  };
}

std::once_flag once;
// Set only inside the call_once in RegisterSample and read after it, so callers on several threads
// get the finished value.
HINSTANCE module = 0;

}  // namespace

// Samples the function from the top row down into a flat array, pixel (x, y) at y * width + x,
// which is the layout the other overload expects.
std::vector<std::uint8_t> PackedDib(int width, int height, COLORREF (*pixel)(int x, int y, int width)) {
  std::vector<COLORREF> pixels(std::size_t(width) * std::size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = pixel(x, y, width);
  return PackedDib(width, height, pixels);
}

// The caller must pass at least width * height pixels, top row first; the size is not checked
// here.
std::vector<std::uint8_t> PackedDib(int width, int height, const std::vector<COLORREF> &pixels) {
  // DIB rows are padded to a multiple of four bytes. A width of 39 takes 117 bytes and is rounded
  // up to 120; a width of 80 takes 240 and needs no padding.
  const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
  std::vector<std::uint8_t> dib(sizeof(BITMAPINFOHEADER) + stride * std::size_t(height));
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;  // bottom-up
  h.biPlanes = 1;
  h.biBitCount = 24;
  std::memcpy(dib.data(), &h, sizeof h);
  for (int y = 0; y < height; ++y) {
    // A positive biHeight means the bottom row is stored first, so with height 15 the top row y =
    // 0 lands in stored row 14.
    std::uint8_t *row = dib.data() + sizeof h + stride * std::size_t(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const COLORREF c = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
      // 24-bit DIB pixels are stored blue, green, red.
      row[x * 3] = static_cast<std::uint8_t>(GetBValue(c));
      row[x * 3 + 1] = static_cast<std::uint8_t>(GetGValue(c));
      row[x * 3 + 2] = static_cast<std::uint8_t>(GetRValue(c));
    }
  }
  return dib;
}

HINSTANCE RegisterSample() {
  std::call_once(once, [] {
    module = AfxRegisterModule("MfcSample.dll");
    // This return still completes the call_once, so after a failed registration later calls return
    // 0 without trying again.
    if (!module) return;
    // The document template string has seven fields split by line feeds; empty ones must keep
    // their line feed or the later fields shift.
    AfxAddStringResource(module, kSampleResource, "Vyra Sample\n\nSample\n\n\nSample.Document\nSample Document");
    AfxAddMenuResource(module, kSampleResource, SampleMenu());
    AfxAddAcceleratorResource(module, kSampleResource,
                              {{FVIRTKEY, static_cast<WORD>(VK_F1 + 4), static_cast<WORD>(kCmdRefresh)},
                               {FVIRTKEY | FCONTROL, 'S', static_cast<WORD>(ID_FILE_SAVE)}});
    // Separators use no image: each bar has seven entries but five buttons, hence the bitmaps five
    // images wide below. Adding a button means widening its bitmap too.
    AfxAddToolBarResource(module, kSampleResource,
                          ToolBarResource{16, 15, {ID_FILE_SAVE, ID_SEPARATOR, kCmdSnap, kCmdGrab, ID_SEPARATOR, kCmdHistograph, kCmdDiagnostic}});
    AfxAddToolBarResource(module, kSampleToolBarB,
                          ToolBarResource{16, 15, {ID_FILE_SAVE, ID_SEPARATOR, kCmdHueSnap, kCmdMultiSnap, ID_SEPARATOR, kCmdHistograph, kCmdDiagnostic}});
    AfxAddBitmapResource(module, kSampleResource, PackedDib(5 * 16, 15, ToolPixel));
    AfxAddBitmapResource(module, kSampleToolBarB, PackedDib(5 * 16, 15, ToolPixel));
    AfxAddBitmapResource(module, kSampleTreeImages, PackedDib(4 * 16, 16, TreePixel));
    AfxAddBitmapResource(module, kSampleStateImages, PackedDib(3 * 13, 13, StatePixel));
    static AFX_EXTENSION_MODULE state;
    AfxInitExtensionModule(state, module);
    new CDynLinkLibrary(state);  // in the search of every thread from now on
    RegisterShowable("sample", [] {
      CSampleFrame *frame = StartSampleProgram(TRUE);
      // The show tool owns what it shows: the frame is handed over whole.
      if (frame) frame->m_bAutoDelete = FALSE;
      return std::unique_ptr<CWnd>(frame);
    });
  });
  return module;
}

// --- The view and the tree -------------------------------------------------------------------

void CSampleView::OnDraw(CDC *dc) {
  RECT r;
  GetClientRect(&r);
  dc->FillSolidRect(r, GetSysColor(COLOR_WINDOW));
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
  dc->TextOut(10, 10, "Vyra Properties");
  // The text is set by the tree's selection handler, which then invalidates this view to have it
  // drawn.
  dc->TextOut(10, 30, shown.c_str());
}

CSampleTreeView::CSampleTreeView() {
  MapNotifyReflect(TVN_SELCHANGEDA, [this](NMHDR *h, LRESULT *) {
    const auto *nm = reinterpret_cast<const NMTREEVIEWA *>(h);
    // Recorded before the frame is looked up, so changes are kept even when no sample frame is
    // found.
    changes.emplace_back(nm->itemOld.hItem, nm->itemNew.hItem);
    auto *frame = dynamic_cast<CSampleFrame *>(GetParentFrame());
    if (!frame) return;
    // 16 is the item data OnInitialUpdate gives to channels; the root has 0 and boards have 1. The
    // frame's Snap and Grab states depend on this flag.
    frame->channelSelected = nm->itemNew.hItem && nm->itemNew.lParam == 16;
    if (frame->m_pView) {
      frame->m_pView->shown = GetTreeCtrl().GetItemText(nm->itemNew.hItem).str();
      frame->m_pView->Invalidate();
    }
  });
  MapMessage(WM_RBUTTONDOWN, [this](WPARAM, LPARAM l) {
    Default();
    // Both halves are signed 16-bit values, and the casts keep the sign: 0xFFF60005 gives x = 5, y
    // = -10.
    const POINT p{static_cast<short>(l & 0xFFFF), static_cast<short>((static_cast<std::uint32_t>(l) >> 16) & 0xFFFF)};
    UINT flags = 0;
    const HTREEITEM item = GetTreeCtrl().HitTest(p, &flags);
    if (!item || !(flags & TVHT_ONITEM)) return 0;
    // Selecting before the menu opens runs the selection handler first, so the frame's state
    // already fits the clicked item.
    GetTreeCtrl().SelectItem(item);
    CMenu menu, cameras;
    menu.CreatePopupMenu();
    cameras.CreatePopupMenu();
    cameras.AppendMenu(MF_STRING, kCmdCameraFirst, "rs170");
    cameras.AppendMenu(MF_STRING, kCmdCameraFirst + 1, "ccir");
    // Detach gives the submenu's handle to the outer menu, which destroys it; otherwise the
    // destructor of cameras would destroy it as well.
    menu.AppendMenu(MF_POPUP, cameras.Detach(), "Camera");
    menu.AppendMenu(MF_STRING, ID_FILE_NEW, "New ...");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, ID_FILE_SAVE, "Save ...");
    POINT screen = p;
    // The hit test needs client coordinates but the popup menu needs screen ones, so a copy is
    // converted.
    ClientToScreen(m_hWnd, &screen);
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, AfxGetMainWnd() ? AfxGetMainWnd() : GetParentFrame());
    return 0;
  });
  MapCommandRange(kCmdCameraFirst, kCmdCameraLast, [this](UINT id) { cameraCommands.push_back(id); });
}

BOOL CSampleTreeView::PreCreateWindow(CREATESTRUCTA &cs) {
  cs.style |= static_cast<LONG>(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS);
  return CTreeView::PreCreateWindow(cs);
}

void CSampleTreeView::OnInitialUpdate() {
  CTreeCtrl &tree = GetTreeCtrl();
  // The guard keeps a repeated initial update from building the tree twice.
  if (root_) return;
  images_.Create(kSampleTreeImages, 16, 1, RGB(255, 255, 255));
  states_.Create(kSampleStateImages, 13, 1, RGB(255, 255, 255));
  tree.SetImageList(&images_, TVSIL_NORMAL);
  tree.SetImageList(&states_, TVSIL_STATE);
  root_ = tree.InsertItem("My Computer", 3, 3, TVI_ROOT, TVI_FIRST);
  tree.SetItemData(root_, 0);
  // Boards go in first, so the last board of the table is listed first.
  const char *boards[] = {"VYRA PCI-2852 : img0.iid", "VYRA PCI-2874 : img1.iid"};
  // Runs parallel to boards: the first gets Channel 0 to 3, the second only Channel 0. The loop
  // bound 2 must match both arrays.
  const int channels[] = {4, 1};
  for (int b = 0; b < 2; ++b) {
    const HTREEITEM board = tree.InsertItem(boards[b], 1, 1, root_, TVI_FIRST);
    tree.SetItemData(board, 1);
    for (int c = 0; c < channels[b]; ++c) {
      const std::string label = "Channel " + std::to_string(c) + " : rs170.icd";
      const HTREEITEM channel = tree.InsertItem(label.c_str(), 2, 2, board, TVI_LAST);
      tree.SetItemData(channel, 16);
      // The macro moves the index into the state bits, 2 becoming 0x2000. Channel 0 gets the
      // dotted box as its board's default, the others the empty one.
      tree.SetItemState(channel, INDEXTOSTATEIMAGEMASK(c == 0 ? 2 : 1), TVIS_STATEIMAGEMASK);
    }
    // Expanded only now because a tree item without children cannot be expanded.
    tree.Expand(board, TVE_EXPAND);
  }
  tree.Expand(root_, TVE_EXPAND);
  tree.SelectItem(root_);
}

// --- The frame --------------------------------------------------------------------------------

CSampleFrame::CSampleFrame() {
  // Wraps a command so that its name goes into log before its action runs; a null action only
  // logs. The inner lambda captures by value because it outlives this constructor.
  auto logged = [this](const char *what, std::function<void()> then) {
    return [this, what, then = std::move(then)] {
      log.push_back(what);
      if (then) then();
    };
  };
  MapCommand(0, ID_FILE_SAVE, logged("save", [this] { modified = false; }));
  MapCommand(0, kCmdSnap, logged("snap", nullptr));
  MapCommand(0, kCmdGrab, logged("grab", [this] { acquiring = !acquiring; }));
  MapCommand(0, kCmdAutoSnap, logged("autosnap", [this] { autoSnap = !autoSnap; }));
  MapCommand(0, kCmdHistograph, logged("histograph", [this] { histogramOpen = true; }));
  MapCommand(0, kCmdRefresh, logged("refresh", nullptr));
  MapCommand(0, ID_FILE_NEW, logged("new", nullptr));
  // Posted, not sent, so the command handler returns before the frame starts to close.
  MapCommand(0, ID_APP_EXIT, logged("exit", [this] { PostMessage(WM_CLOSE); }));
  MapUpdateCommandUI(ID_FILE_SAVE, [this](CCmdUI *ui) { ui->Enable(modified); });
  // Snap is off during a grab, while Grab below stays enabled so that the same command can end it.
  MapUpdateCommandUI(kCmdSnap, [this](CCmdUI *ui) { ui->Enable(channelSelected && !acquiring); });
  MapUpdateCommandUI(kCmdGrab, [this](CCmdUI *ui) {
    ui->Enable(channelSelected);
    ui->SetCheck(acquiring);
  });
  MapUpdateCommandUI(kCmdAutoSnap, [this](CCmdUI *ui) {
    ui->Enable(!acquiring);
    ui->SetCheck(autoSnap);
  });
  MapUpdateCommandUI(kCmdHistograph, [this](CCmdUI *ui) { ui->Enable(!histogramOpen); });
}

BOOL CSampleFrame::PreCreateWindow(CREATESTRUCTA &cs) {
  cs.cx = 585;
  cs.cy = 418;
  // Without the sizing border and maximize box the user cannot resize the frame, and without
  // FWS_ADDTOTITLE the document name stays out of its title.
  cs.style &= ~static_cast<LONG>(WS_THICKFRAME | WS_MAXIMIZEBOX | FWS_ADDTOTITLE);
  return CFrameWnd::PreCreateWindow(cs);
}

int CSampleFrame::OnCreate(CREATESTRUCTA *cs) {
  // The base class goes first, as it creates the client area through OnCreateClient; returning -1
  // here or below makes window creation fail.
  if (CFrameWnd::OnCreate(cs) == -1) return -1;
  if (!m_toolA.CreateEx(this) || !m_toolA.LoadToolBar(kSampleResource)) return -1;
  if (!m_toolB.CreateEx(this) || !m_toolB.LoadToolBar(kSampleToolBarB)) return -1;
  // The fourth button of each bar (Grab, MultiSnap) becomes a check button.
  for (CToolBar *bar : {&m_toolA, &m_toolB}) {
    TBBUTTON b{};
    // Separators count in the index: Save 0, separator 1, Snap 2, Grab 3. Putting the copied
    // button back at the same index keeps its command and image.
    bar->GetToolBarCtrl().GetButton(3, &b);
    b.fsStyle |= TBSTYLE_CHECK;
    bar->GetToolBarCtrl().DeleteButton(3);
    bar->GetToolBarCtrl().InsertButton(3, &b);
  }
  static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
  if (!m_status.Create(this) || !m_status.SetIndicators(indicators, 4)) return -1;
  // Starts with the first bar shown and the second hidden.
  ShowColorToolbar(FALSE);
  return 0;
}

BOOL CSampleFrame::OnCreateClient(CREATESTRUCTA *, CCreateContext *context) {
  if (!m_wndSplitter.CreateStatic(this, 1, 2)) return FALSE;
  if (!m_wndSplitter.CreateView(0, 0, [] { return new CSampleTreeView; }, SIZE{250, 0}, context)) return FALSE;
  if (!m_wndSplitter.CreateView(0, 1, [] { return new CSampleView; }, SIZE{0, 0}, context)) return FALSE;
  // The casts hold only because the CreateView calls above put these very classes in columns 0 and
  // 1; swap the panes and the casts must follow.
  m_pTree = static_cast<CSampleTreeView *>(m_wndSplitter.GetPane(0, 0));
  m_pView = static_cast<CSampleView *>(m_wndSplitter.GetPane(0, 1));
  return TRUE;
}

// Shows exactly one of the two bars. Both changes are delayed so that the layout is worked out
// once, at the end.
void CSampleFrame::ShowColorToolbar(BOOL second) {
  ShowControlBar(&m_toolB, second, TRUE);
  ShowControlBar(&m_toolA, !second, TRUE);
  RecalcLayout();
}

CSampleFrame *StartSampleProgram(BOOL makeVisible) {
  // The resources must be registered before the template below looks them up by kSampleResource.
  RegisterSample();
  // The view factory gives null because the frame's OnCreateClient makes both views itself.
  auto *docTemplate = new CSingleDocTemplate(
      kSampleResource, [] { return new CSampleDoc; }, [] { return new CSampleFrame; },
      [] { return static_cast<CView *>(nullptr); });
  CDocument *doc = docTemplate->OpenDocumentFile(nullptr, makeVisible);
  if (!doc) {
    // The template is not yet in the application's list at this point, so it has to be deleted
    // here.
    delete docTemplate;
    return nullptr;
  }
  auto *frame = static_cast<CSampleFrame *>(docTemplate->Frame());
  // The template goes with the frame: it is kept by the application's list.
  AfxAddDocTemplate(docTemplate);
  return frame;
}

}  // namespace kxmfc
