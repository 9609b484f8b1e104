// The camera view through the explorer host on a simulated 2852: the image
// of a snap and of a grab drawn zoomed and scrolled (pixels read back, PNGs
// beside the test), the zoom menu and commands, the notifications the
// sheets and workers send, and the image dragged out to a scripted drop
// target (the bitmap, the file and the text, the file read back by a reader
// of its own).
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "afxmenu.h"
#include "clock.h"
#include "cameranode.h"
#include "cfmobjects.h"
#include "hostpath.h"
#include "imagedrag.h"
#include "interfaceenum.h"
#include "interfacenode.h"
#include "modulefixture.h"
#include "qvrootimports.h"
#include "videoview.h"
#include "vissvc.h"
#include "winserver.h"

namespace {

using kxplat::DWORD;
using kxplat::HWND;
using qvvyra::CQvceVyraCamera;
using qvvyra::CVidWin;

// Reads a bitmap file as any viewer would: the pixel rows bottom-up, padded
// to 4 bytes, 8 bits through the grey table or 24 bits; each pixel as
// 0x00RRGGBB, top row first.
struct ReadBitmap {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};
// Gives false for data that is too short, lacks the "BM" mark, has a size that is not positive or
// a depth other than 8 or 24, or whose rows would run past the end. The width and height may
// already be set by then, so `out` counts only after true.
bool ReadBmpFile(const std::string &path, ReadBitmap *out) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Puts the number together byte by byte, low byte first, so neither the host's byte order nor
  // alignment matters. It checks no bounds; the size test on the next line has to come before its
  // first use.
  auto u32 = [&](std::size_t at) { return std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24); };
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  // In the standard layout the offset of the pixels is at byte 10, the width at 18, the height at
  // 22 and the bits per pixel at 28.
  const std::uint32_t offset = u32(10), bits = b[28] | b[29] << 8;
  out->width = static_cast<std::int32_t>(u32(18));
  out->height = static_cast<std::int32_t>(u32(22));
  // A negative height would mean rows stored from the top. Refusing it lets the loop below take
  // the rows as bottom-up.
  if (out->width <= 0 || out->height <= 0 || (bits != 8 && bits != 24)) return false;
  // Rows are rounded up to a multiple of 4 bytes: 5 pixels take 5 bytes at 8 bits and 8 with
  // padding, or 15 and 16 at 24 bits.
  const std::size_t stride = (std::size_t(out->width) * bits / 8 + 3) & ~std::size_t{3};
  // With the last row known to end inside the data, the loop can index pixels without further
  // checks.
  if (offset + stride * std::size_t(out->height) > b.size()) return false;
  out->pixels.clear();
  // The last row in the file is the top of the picture, so going backwards yields the pixels from
  // the top.
  for (std::int32_t row = out->height - 1; row >= 0; --row)
    for (std::int32_t x = 0; x < out->width; ++x) {
      const std::uint8_t *p = b.data() + offset + stride * std::size_t(row) + std::size_t(x) * bits / 8;
      if (bits == 8) {
        // The colour table follows the 14-byte and 40-byte headers directly, at 54, with four
        // bytes an entry: blue, green, red and one unused.
        const std::uint8_t *q = b.data() + 54 + 4 * p[0];
        out->pixels.push_back(std::uint32_t(q[2]) << 16 | q[1] << 8 | q[0]);
      } else {
        out->pixels.push_back(std::uint32_t(p[2]) << 16 | p[1] << 8 | p[0]);
      }
    }
  return true;
}

// A drop target that pulls every format it is interested in on the drop.
struct PullingTarget final : kxplat::IDropTarget {
  // Holds the bytes of the latest drop by format. A format the source refused has no entry.
  std::map<kxplat::UINT, std::vector<std::uint8_t>> got;
  std::vector<std::string> files;
  // Only counted: the object lives on the test's stack, so Release never deletes it, even at 0.
  int references = 1;
  kxplat::HRESULT QueryInterface(const kxplat::IID &, void **out) override {
    *out = nullptr;
    return kxplat::E_NOINTERFACE;
  }
  kxplat::ULONG AddRef() override { return kxplat::ULONG(++references); }
  kxplat::ULONG Release() override { return kxplat::ULONG(--references); }
  kxplat::HRESULT DragEnter(kxplat::IDataObject *, DWORD, kxplat::POINTL, DWORD *effect) override {
    *effect = kxplat::DROPEFFECT_COPY;
    return kxplat::S_OK;
  }
  kxplat::HRESULT DragOver(DWORD, kxplat::POINTL, DWORD *effect) override {
    *effect = kxplat::DROPEFFECT_COPY;
    return kxplat::S_OK;
  }
  kxplat::HRESULT DragLeave() override { return kxplat::S_OK; }
  kxplat::HRESULT Drop(kxplat::IDataObject *data, DWORD, kxplat::POINTL, DWORD *effect) override {
    got.clear();
    files.clear();
    for (kxplat::UINT format : {kxplat::CF_DIB, kxplat::CF_HDROP, kxplat::CF_TEXT}) {
      kxplat::FORMATETC f{static_cast<kxplat::WORD>(format), nullptr, kxplat::DVASPECT_CONTENT, -1, kxplat::TYMED_HGLOBAL};
      kxplat::STGMEDIUM m{};
      // A refused format is skipped, and the others are still pulled.
      if (data->GetData(&f, &m) != kxplat::S_OK) continue;
      // The whole block is copied, including the text's terminator, because its memory is gone
      // once the medium is released.
      const auto *p = static_cast<const std::uint8_t *>(kxplat::GlobalLock(m.hGlobal));
      got[format].assign(p, p + kxplat::GlobalSize(m.hGlobal));
      kxplat::GlobalUnlock(m.hGlobal);
      if (format == kxplat::CF_HDROP) {
        char name[600];
        // The index 0xFFFFFFFF asks for the number of files instead of a name. The names are read
        // here, before the release below frees the list.
        for (kxplat::UINT i = 0; i < kxplat::DragQueryFileA(m.hGlobal, 0xFFFFFFFFu, nullptr, 0); ++i)
          if (kxplat::DragQueryFileA(m.hGlobal, i, name, sizeof name)) files.push_back(name);
      }
      kxplat::ReleaseStgMedium(&m);
    }
    *effect = kxplat::DROPEFFECT_COPY;
    return kxplat::S_OK;
  }
};

class VideoViewTest : public moduletest::ModuleTest {
 protected:
  // Leaves node_ at the channel 0 camera of the one plugged board. The camera file is saved and
  // the board plugged before the module starts, and binding category 0 then builds the nodes that
  // are searched.
  void BindCamera() {
    IMGR_OBJECT *camera = nullptr;
    ASSERT_EQ(imgrNewCamera(&camera, 15, 0), 0u);
    ASSERT_EQ(imgrSaveCamera(camera, "rs170.icd"), 0u);
    imgrDispose(camera);
    Plug(vyraboard::BoardFor(0x2852, 2, 1));
    ASSERT_NO_FATAL_FAILURE(StartModule());
    BindTop(0);
    kxnodefw::CQvceNode *top = qvvyra::CategoryMap()[0].node;
    // The camera nodes lie two levels down, below an interface node, which is a child of the
    // devices node. The cast passes over children of other kinds.
    for (kxnodefw::CQvceNode *child : Children(top))
      for (kxnodefw::CQvceNode *grand : Children(child))
        if (auto *c = dynamic_cast<CQvceVyraCamera *>(grand); c && c->GetChannel() == 0) node_ = c;
    ASSERT_NE(node_, nullptr);
  }
  // The child nodes of a parent, empty if the enumeration fails. The ids serve only to find the
  // nodes and are freed here; the nodes are merely borrowed.
  static std::vector<kxnodefw::CQvceNode *> Children(kxnodefw::CQvceNode *parent) {
    std::vector<kxnodefw::CQvceNode *> out;
    DWORD count = 0;
    kxplat::LPITEMIDLIST *ids = nullptr;
    if (parent->EnumChildren(kxhost::SHCONTF_FOLDERS | kxhost::SHCONTF_NONFOLDERS, &count, &ids) != kxplat::S_OK)
      return out;
    for (DWORD i = 0; i < count; ++i) {
      out.push_back(parent->FindChild(ids[i]));
      kxplat::CoTaskMemFree(ids[i]);
    }
    kxplat::CoTaskMemFree(ids);
    return out;
  }
  // A camera view of the node, `width` x `height` in the explorer's pane.
  CVidWin *OpenView(int width, int height) {
    // The pane is made by the first call and kept, so its size is that of the first view opened.
    if (!pane_.m_hWnd) {
      EXPECT_TRUE(pane_.CreateEx(0, nullptr, "pane", kxplat::WS_POPUP | kxplat::WS_VISIBLE,
                                 kxplat::RECT{0, 0, width, height}, nullptr, 0));
    }
    HWND window = 0;
    void *browser = nullptr;
    // The entry for the browser may be unset; the view is then created with a null browser.
    if (kxnodefw::QvRoot().browser) kxnodefw::QvRoot().browser(&browser);
    auto *object = static_cast<kxplat::IUnknown *>(browser);
    EXPECT_EQ(node_->CreateView(kxplat::RECT{0, 0, width, height}, pane_.m_hWnd, object, nullptr, nullptr, &window), kxplat::S_OK);
    if (object) object->Release();  // the view holds its own
    return qvvyra::CameraViewOf(window);
  }
  // Frames are fed only around the snap, and the image is fetched after feeding has stopped.
  // image_ points into the acquisition's own memory and is the reference for the pixel checks. On
  // failure the message boxes shown so far are printed.
  void Snap() {
    StartFeeding();
    EXPECT_EQ(node_->OnSnap(), kxplat::S_OK);
    StopFeeding();
    image_ = static_cast<const std::uint8_t *>(node_->Acquisition().GetCurrentImage(&size_, &width_, &height_));
    ASSERT_NE(image_, nullptr) << ::testing::PrintToString(Boxes());
  }
  // Some of this thread's messages (a grab keeps bringing new ones).
  static void Pump() {
    kxplat::MSG msg;
    // Peeking does not wait for messages, and the limit of 50 returns control to the callers'
    // loops, which check their deadline between calls.
    for (int i = 0; i < 50 && kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE); ++i)
      kxplat::DispatchMessageA(&msg);
  }
  // The grey level of a window pixel, or -1 if its three parts differ. As -1 equals no image byte,
  // a coloured pixel fails the comparison. Red is the low byte of the colour value.
  static int GreyAt(HWND window, int x, int y) {
    const kxplat::HDC dc = kxplat::GetDC(window);
    const kxplat::COLORREF c = kxplat::GetPixel(dc, x, y);
    kxplat::ReleaseDC(window, dc);
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return r == g && g == b ? r : -1;
  }
  // The image has one byte a pixel and no padding between rows: in one 640 wide, column 3 of row 2
  // is byte 1283.
  int ImageAt(std::int64_t x, std::int64_t y) const { return image_[std::size_t(y) * width_ + std::size_t(x)]; }

  // Destroying the pane takes any view still inside it along, and that has to happen before the
  // base class detaches the provider.
  void TearDown() override {
    if (pane_.m_hWnd) pane_.DestroyWindow();
    ModuleTest::TearDown();
  }

  kxmfc::CWnd pane_;
  CQvceVyraCamera *node_ = nullptr;
  const std::uint8_t *image_ = nullptr;
  std::uint32_t size_ = 0, width_ = 0, height_ = 0;
};

TEST(CameraViewZoom, CommandsAndMenu) {
  // Commands from 9000 to 9032 stand for the zooms -16 to 16, so 9019 gives 3 and 9013 gives -3.
  // 9015 and 9016 would be -1 and 0, which both become 1. 9033 and 9034 step in and out; as -1, 0
  // and 1 all mean 1:1, a step from there lands on 2 or -2, and the steps stop at 16 and -16. 9500
  // is no zoom command and changes nothing.
  struct Case {
    std::int32_t zoom;
    kxplat::UINT command;
    std::int32_t after;
  } cases[] = {{1, 9019, 3},  {1, 9013, -3}, {4, 9015, 1},   {4, 9016, 1},  {-1, 9033, 2}, {0, 9033, 2},
               {16, 9033, 16}, {1, 9034, -2}, {0, 9034, -2}, {-15, 9034, -16}, {-16, 9034, -16}, {3, 9500, 3}};
  for (const Case &c : cases)
    EXPECT_EQ(qvvyra::ZoomAfter(c.zoom, c.command), c.after) << c.zoom << " " << c.command;
  // The menu of a view at -3: 1:3 checked, the labels in order.
  const kxplat::HMENU menu = qvvyra::MakeZoomMenu(-3, true);
  const std::string text = kxhost::ExplorerHost::DescribeMenu(menu);
  EXPECT_NE(text.find("  1:3 [0x2335] (checked)\n"), std::string::npos) << text;
  // The first and the last match are the same one, so exactly one item is checked.
  EXPECT_EQ(text.find("(checked)"), text.rfind("(checked)"));
  EXPECT_EQ(text.substr(0, text.find("\n", text.find("1:15"))), "Zoom\n  1:16 [0x2328]\n  1:15 [0x2329]");
  // The ids jump from 0x2338 to 0x233A because the one between stands for zoom 1, which is 1:1
  // again and has no item of its own.
  EXPECT_NE(text.find("  1:1 [0x2338]\n  2:1 [0x233A]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  16:1 [0x2348]\nZoom in [0x2349]\nZoom out [0x234A]\n-\nSave Image [0x251C]\n"),
            std::string::npos)
      << text;
  kxmfc::DestroyMenu(menu);
  // Zoom 1 and -1 check 1:1; without an image every item is grey.
  for (std::int32_t zoom : {-1, 1}) {
    const kxplat::HMENU m = qvvyra::MakeZoomMenu(zoom, false);
    const std::string t = kxhost::ExplorerHost::DescribeMenu(m);
    EXPECT_NE(t.find("1:1 [0x2338] (grey) (checked)"), std::string::npos) << t;
    EXPECT_NE(t.find("Save Image [0x251C] (grey)"), std::string::npos) << t;
    kxmfc::DestroyMenu(m);
  }
}

TEST_F(VideoViewTest, ASnapShowsZoomedAndScrolledToTheFarEdge) {
  ASSERT_NO_FATAL_FAILURE(BindCamera());
  CVidWin *view = OpenView(200, 150);
  ASSERT_NE(view, nullptr);
  char title[64] = {};
  kxplat::GetWindowTextA(view->m_hWnd, title, sizeof title);
  EXPECT_EQ(std::string(title), "Camera View");
  EXPECT_EQ(view->GetDlgCtrlID(), 5102);
  ASSERT_NO_FATAL_FAILURE(Snap());
  kxplat::UpdateWindow(view->m_hWnd);
  EXPECT_EQ(std::make_pair(view->ImageWidth(), view->ImageHeight()), std::make_pair(width_, height_));
  EXPECT_EQ(view->DisplayKind(), 0u);
  kxplat::RECT client{};
  kxplat::GetClientRect(view->m_hWnd, &client);
  struct Case {
    std::int32_t zoom;
    const char *png;
  } cases[] = {{1, "cameraview_zoom1.png"}, {4, "cameraview_zoom4.png"}, {-4, "cameraview_zoom-4.png"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zoom);
    // The command is 9016 plus the zoom, so -4 sends 9012. Sent rather than posted, it has been
    // handled by the time Zoom() is read.
    view->SendMessage(kxplat::WM_COMMAND, qvvyra::kFirstZoomCommand + 16 + c.zoom, 0);
    EXPECT_EQ(view->Zoom(), c.zoom);
    view->ScrollTo(0, 0);
    // Paints at once; the pixels read below would otherwise still be those of the previous zoom.
    kxplat::UpdateWindow(view->m_hWnd);
    // The image pixel expected under a window pixel at scroll 0. Window pixel (17, 9) shows image
    // pixel (4, 2) at zoom 4 and (68, 36) at zoom -4.
    auto source = [&](int x, int y) {
      return c.zoom > 1 ? ImageAt(x / c.zoom, y / c.zoom) : c.zoom < -1 ? ImageAt(x * -c.zoom, y * -c.zoom) : ImageAt(x, y);
    };
    // A reduced image can end before the window does: 640 pixels at -4 fill 160 columns. The
    // fourth point tests the last column that still shows the image.
    const int shown = c.zoom < -1 ? int(width_) / -c.zoom : int(client.right);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{3, 2}, std::pair{17, 9}, std::pair{shown - 1, 20}}) {
      EXPECT_EQ(GreyAt(view->m_hWnd, x, y), source(x, y)) << x << "," << y;
    }
    EXPECT_TRUE(kxplat::SaveWindowPng(pane_.m_hWnd, c.png));
  }
  // Magnified, position 49 shows the image's right and bottom edges exactly.
  view->SetZoom(4);
  view->ScrollTo(49, 49);
  kxplat::UpdateWindow(view->m_hWnd);
  // Read again because scroll bars that come with a new zoom change the client area.
  kxplat::GetClientRect(view->m_hWnd, &client);
  // At the far end the offset is the magnified size less the visible part: 640 pixels at zoom 4 in
  // a client 200 wide give 2560 - 200 = 2360.
  EXPECT_EQ(view->XOffset(), static_cast<int>(width_ * 4 - client.right));
  EXPECT_EQ(view->YOffset(), static_cast<int>(height_ * 4 - client.bottom));
  EXPECT_EQ(GreyAt(view->m_hWnd, client.right - 1, client.bottom - 1), ImageAt(width_ - 1, height_ - 1));
  // Each image pixel covers four window pixels, so the last four columns show the last image pixel
  // and the fifth from the edge the one before it.
  EXPECT_EQ(GreyAt(view->m_hWnd, client.right - 5, client.bottom - 5), ImageAt(width_ - 2, height_ - 2));
  // Scrolling is clamped.
  view->SendMessage(kxplat::WM_HSCROLL, kxplat::SB_PAGEDOWN, 0);
  // 49 is the far end of the bar, so paging on stays there, while one line back gives 48.
  EXPECT_EQ(kxplat::GetScrollPos(view->m_hWnd, kxplat::SB_HORZ), 49);
  view->SendMessage(kxplat::WM_HSCROLL, kxplat::SB_LINEUP, 0);
  EXPECT_EQ(kxplat::GetScrollPos(view->m_hWnd, kxplat::SB_HORZ), 48);
  EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
  view->DestroyWindow();
  // A destroyed view takes itself off the node's list.
  EXPECT_TRUE(node_->Views().empty());
}

TEST_F(VideoViewTest, NotificationsReachTheNodeNibbleByNibble) {
  ASSERT_NO_FATAL_FAILURE(BindCamera());
  CVidWin *view = OpenView(100, 80);
  ASSERT_NE(view, nullptr);
  const std::uint32_t id = node_->NodeId();
  // The state of the Save command is the visible effect by which the cases are judged.
  auto saveEnabled = [&] { return node_->IsCommandEnabled(qvvyra::kCmdSave) == kxplat::S_OK; };
  // The cases build on each other, since the node keeps its state. Nibbles count from the low end,
  // so 0x100 is nibble 2 and 0x80 is nibble 1 with the value 8. The third case sends the enabling
  // value with a foreign id and must leave Save off; the fourth turns it on so that the fifth has
  // something to turn off.
  struct Case {
    const char *what;
    kxplat::WPARAM w;
    std::uint32_t l;
    bool save;
  } cases[] = {
      {"save enabled for this node", 0x100, id, true},    {"disabled by nibble 1 = 8", 0x80, id, false},
      {"another node's id", 0x100, id + 1, false},        {"applied and disabled", 0x100, id, true},
      {"nibble 1 = 4 saves", 0x40, id, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    view->SendMessage(1034, c.w, static_cast<kxplat::LPARAM>(c.l));
    EXPECT_EQ(saveEnabled(), c.save);
  }
  // The sheet closed at (120, 70): the position is kept.
  view->SendMessage(1034, 0x4, static_cast<kxplat::LPARAM>(120u << 16 | 70u));
  // The message packs x into the high word and y into the low one: 120 and 70 make 0x00780046.
  // Loading the stored position gives both back in that order.
  int x = 0, y = 0;
  ASSERT_TRUE(qvvyra::LoadPosition(qvvyra::kPropPagesPosition, &x, &y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(120, 70));
  // Stop everything: the run mode goes back to 0.
  node_->SetRunMode(1);
  // The last argument is 0 and not the node's id, and the node is stopped all the same.
  view->SendMessage(1034, 0x1000000, 0);
  EXPECT_EQ(node_->RunMode(), 0u);
  EXPECT_EQ(view->SendMessage(1025, 0, 0), 0);
  view->DestroyWindow();
}

TEST_F(VideoViewTest, AGrabShowsFramesAndItsTitleAndTheLastViewStopsIt) {
  ASSERT_NO_FATAL_FAILURE(BindCamera());
  CVidWin *view = OpenView(160, 120);
  ASSERT_NE(view, nullptr);
  StartFeeding();
  EXPECT_EQ(node_->OnGrab(), kxplat::S_OK);
  ASSERT_TRUE(node_->Acquisition().Grabbing()) << ::testing::PrintToString(Boxes());
  EXPECT_EQ(node_->RunMode(), 1u);
  // The worker's title reaches the host's status pane 2 through the view.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The text of pane 2, or an empty string while the status bar has fewer than three panes, so it
  // can be polled before a title arrives.
  auto title = [&] { return host_->StatusBar().size() > 2 ? host_->StatusBar()[2] : std::string(); };
  // A frame drawn, then a second on the test clock for the rate.
  while (view->ImageWidth() == 0 && std::chrono::steady_clock::now() < end) Pump();
  kxplat::AdvanceFakeClock(1001000);
  while (title().find("fps:") == std::string::npos && std::chrono::steady_clock::now() < end) Pump();
  // The text is matched only up to "fps:", because the rate itself depends on how many frames got
  // through.
  EXPECT_NE(title().find("[channel:0 fps:"), std::string::npos) << title();
  EXPECT_GT(view->ImageWidth(), 0u);
  EXPECT_TRUE(kxplat::SaveWindowPng(pane_.m_hWnd, "cameraview_grab.png"));
  // The last view going stops the grab and gives the ring back.
  view->DestroyWindow();
  // Frames keep coming until the view is gone, so the grab is stopped while it is really running
  // and not after it has run dry.
  StopFeeding();
  EXPECT_FALSE(node_->Acquisition().Grabbing());
  EXPECT_EQ(node_->Acquisition().BufferList(), 0u);
  EXPECT_EQ(node_->RunMode(), 0u);
  EXPECT_TRUE(node_->Views().empty());
  EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
}

TEST_F(VideoViewTest, GrabOnAHueLockInterfaceMultiSnapsUntilGrabAgain) {
  // With HueLock on, Grab runs the multi-snap worker: snaps drawn in the
  // view, run mode 2; Grab again stops it and keeps the last snap.
  ASSERT_NO_FATAL_FAILURE(BindCamera());
  // The node hands out its interface's record itself, so a change made through this pointer is
  // what OnGrab sees. HueLockMode must be set before that call, which picks the worker by it.
  PCI_VYRA_INTERFACE *record = node_->GetInterfaceRecord();
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->AnalogData, nullptr);
  record->AnalogData->HueLockMode = 1;
  CVidWin *view = OpenView(160, 120);
  ASSERT_NE(view, nullptr);
  StartFeeding();
  EXPECT_EQ(node_->OnGrab(), kxplat::S_OK);
  // Exactly one of the two workers may run: the multi-snap worker is up and the plain grab is not.
  ASSERT_TRUE(node_->Acquisition().MultiSnapping()) << ::testing::PrintToString(Boxes());
  EXPECT_FALSE(node_->Acquisition().Grabbing());
  EXPECT_EQ(node_->RunMode(), 2u);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (view->ImageWidth() == 0 && std::chrono::steady_clock::now() < end) Pump();
  EXPECT_GT(view->ImageWidth(), 0u) << "a snap of the worker drawn";
  // The same command that started the worker ends it. Feeding continues until then, so the worker
  // is stopped in the midst of its snaps.
  EXPECT_EQ(node_->OnGrab(), kxplat::S_OK);
  StopFeeding();
  EXPECT_FALSE(node_->Acquisition().MultiSnapping());
  EXPECT_EQ(node_->RunMode(), 0u);
  std::uint32_t size = 0, w = 0, h = 0;
  // Unlike the grab test, which gives its buffers back, an image is still there after the stop.
  EXPECT_NE(node_->Acquisition().GetCurrentImage(&size, &w, &h), nullptr) << "the last snap kept";
  EXPECT_EQ(node_->Acquisition().LeftWorkers(), 0u);
  EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());
}

TEST_F(VideoViewTest, TheImageDragsOutAsBitmapFileAndText) {
  ASSERT_NO_FATAL_FAILURE(BindCamera());
  CVidWin *view = OpenView(120, 90);
  ASSERT_NE(view, nullptr);
  ASSERT_NO_FATAL_FAILURE(Snap());
  // The drop target: a window beside the view.
  kxmfc::CWnd target;
  // The target covers x 300 to 400 and y 0 to 100, so the scripted point (350, 50) falls inside it
  // and outside the view, which is 120 wide.
  ASSERT_TRUE(target.CreateEx(0, nullptr, "target", kxplat::WS_POPUP | kxplat::WS_VISIBLE,
                              kxplat::RECT{300, 0, 400, 100}, nullptr, 0));
  // OLE must be initialised on this thread before a window can be registered as a drop target.
  ASSERT_EQ(kxplat::OleInitialize(nullptr), kxplat::S_OK);
  PullingTarget pull;
  // The registration refers to `pull` on the stack, so it is revoked below before the window and
  // the object go.
  ASSERT_EQ(kxplat::RegisterDragDrop(target.m_hWnd, &pull), kxplat::S_OK);
  // Starts the file numbers at 0 whatever ran before; the two passes then expect "(0)" and "(1)"
  // in the names.
  qvvyra::ResetDragNumbers();
  for (int drag = 0; drag < 2; ++drag) {
    SCOPED_TRACE(drag);
    kxplat::ClearDragEffects();
    // The steps are queued before the button goes down, because the drag runs its own loop inside
    // that message and the call returns only when the drop is over.
    kxplat::QueueInput({kxplat::OleDragAt(0, kxplat::DragStep::Over, 350, 50, nullptr),
                        kxplat::OleDragAt(0, kxplat::DragStep::Drop, 350, 50, nullptr)});
    view->SendMessage(kxplat::WM_LBUTTONDOWN, kxplat::MK_LBUTTON, 0);
    EXPECT_EQ(kxplat::DragEffects(), (std::vector<DWORD>{kxplat::DROPEFFECT_COPY, kxplat::DROPEFFECT_COPY}));
    // The text.
    const std::vector<std::uint8_t> &text = pull.got[kxplat::CF_TEXT];
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string("Drag And Drop Test") + '\0');
    // The bitmap: header, table, padded rows bottom-up.
    const std::vector<std::uint8_t> &dib = pull.got[kxplat::CF_DIB];
    const std::size_t stride = (width_ + 3) & ~3u;
    // 1064 is the 40-byte header plus a grey table of 256 entries of 4 bytes. The padded rows
    // follow.
    ASSERT_EQ(dib.size(), 1064 + stride * height_);
    kxplat::BITMAPINFOHEADER header;
    std::memcpy(&header, dib.data(), sizeof header);
    EXPECT_EQ(std::make_tuple(header.biWidth, header.biHeight, header.biBitCount),
              std::make_tuple(std::int32_t(width_), std::int32_t(height_), kxplat::WORD(8)));
    // The first, a middle and the last row are compared. Stored bottom-up, image row 0 is the last
    // row of the block.
    for (std::uint32_t row : {0u, height_ / 2, height_ - 1})
      EXPECT_EQ(0, std::memcmp(dib.data() + 1064 + stride * (height_ - 1 - row), image_ + std::size_t(row) * width_, width_));
    // The file: one name, counted from 0, private, read back.
    ASSERT_EQ(pull.files.size(), 1u);
    std::string host;
    // The drop names the file the way Windows programs do; it is turned into a path of the host so
    // that stat and the reader can open it.
    ASSERT_TRUE(kxplat::HostPathOf(pull.files[0], &host));
    EXPECT_EQ(host, view->LastDragFile());
    EXPECT_EQ(host.substr(host.rfind('/') + 1), "New Bitmap Image (" + std::to_string(drag) + ").bmp");
    struct stat st{}, folder{};
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    ASSERT_EQ(::stat(host.substr(0, host.rfind('/')).c_str(), &folder), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    ReadBitmap read;
    ASSERT_TRUE(ReadBmpFile(host, &read));
    ASSERT_EQ(std::make_pair(read.width, read.height), std::make_pair(std::int32_t(width_), std::int32_t(height_)));
    // A grey level v reads back as v in all three parts, 0x12 as 0x121212. The three indexes are
    // the first pixel, one in the second row and the last, so a wrong stride or row order shows.
    for (std::uint32_t i : {0u, width_ + 7, size_ - 1})
      EXPECT_EQ(read.pixels[i], std::uint32_t(image_[i]) * 0x010101u) << i;
  }
  EXPECT_EQ(kxplat::RevokeDragDrop(target.m_hWnd), kxplat::S_OK);
  target.DestroyWindow();
  kxplat::OleUninitialize();
  view->DestroyWindow();
}

TEST(ImageDrag, DataObjectAnswersAndDeepImagesDoNotDrag) {
  kxplat::OleInitialize(nullptr);
  const std::uint8_t pixels[3 * 2] = {1, 2, 3, 4, 5, 6};
  // Created with one reference that belongs to the test. The Release near the end gives it up, so
  // the object must not be deleted directly.
  auto *object = new qvvyra::CDataObjectImage();
  ASSERT_TRUE(object->SetImage(3, 2, 8, pixels, false));
  object->SetText(qvvyra::kDragText);
  using kxplat::FORMATETC;
  // Query and get agree except for the file list: CF_HDROP is announced as available, but getting
  // it fails until the object has a path.
  struct Case {
    kxplat::UINT format;
    kxplat::HRESULT query, get;
  } cases[] = {{kxplat::CF_TEXT, 0, 0}, {kxplat::CF_DIB, 0, 0}, {kxplat::CF_HDROP, 0, kxplat::DV_E_FORMATETC},
               {kxplat::CF_BITMAP, kxplat::DV_E_FORMATETC, kxplat::DV_E_FORMATETC},
               {0xC123, kxplat::DV_E_FORMATETC, kxplat::DV_E_FORMATETC}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    FORMATETC f{static_cast<kxplat::WORD>(c.format), nullptr, 1, -1, 1};
    kxplat::STGMEDIUM m{};
    EXPECT_EQ(object->QueryGetData(&f), c.query);
    EXPECT_EQ(object->GetData(&f, &m), c.get);  // no path yet: no file list
    if (c.get == kxplat::S_OK) kxplat::ReleaseStgMedium(&m);
    EXPECT_EQ(object->GetDataHere(&f, &m), kxplat::DV_E_FORMATETC);
    EXPECT_EQ(object->SetData(&f, &m, 0), kxplat::DV_E_FORMATETC);
  }
  // Rows of 3 bytes are padded to 4 in the bitmap.
  FORMATETC dib{kxplat::CF_DIB, nullptr, 1, -1, 1};
  kxplat::STGMEDIUM m{};
  ASSERT_EQ(object->GetData(&dib, &m), kxplat::S_OK);
  const auto *p = static_cast<const std::uint8_t *>(kxplat::GlobalLock(m.hGlobal));
  ASSERT_EQ(kxplat::GlobalSize(m.hGlobal), 1064u + 8u);
  // The second row comes first, and each row of 3 bytes ends in one zero of padding, which makes 8
  // bytes after the 1064 of header and table.
  EXPECT_EQ(std::vector<std::uint8_t>(p + 1064, p + 1072), (std::vector<std::uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
  kxplat::GlobalUnlock(m.hGlobal);
  kxplat::ReleaseStgMedium(&m);
  FORMATETC out{};
  EXPECT_EQ(object->GetCanonicalFormatEtc(&dib, &out), kxplat::DATA_S_SAMEFORMATETC);
  // Starts at 7 so that the 0 checked below must have been written by the refusing call.
  DWORD connection = 7;
  EXPECT_EQ(object->DAdvise(&dib, 0, nullptr, &connection), kxplat::OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(connection, 0u);
  EXPECT_EQ(object->DUnadvise(1), kxplat::OLE_E_ADVISENOTSUPPORTED);
  kxplat::IEnumSTATDATA *advises = nullptr;
  EXPECT_EQ(object->EnumDAdvise(&advises), kxplat::OLE_E_ADVISENOTSUPPORTED);
  // The enumerator: the two formats, S_FALSE when fewer than asked.
  kxplat::IEnumFORMATETC *formats = nullptr;
  // Only the formats that can be fetched are listed; asking for those that can be set is an
  // invalid argument.
  EXPECT_EQ(object->EnumFormatEtc(kxplat::DATADIR_SET, &formats), kxplat::E_INVALIDARG);
  ASSERT_EQ(object->EnumFormatEtc(kxplat::DATADIR_GET, &formats), kxplat::S_OK);
  FORMATETC records[3] = {};
  kxplat::ULONG fetched = 0;
  EXPECT_EQ(formats->Next(3, records, &fetched), kxplat::S_FALSE);
  EXPECT_EQ(fetched, 2u);
  // 8 is CF_DIB and 15 is CF_HDROP. The text is not listed, although GetData gives it when asked.
  EXPECT_EQ(std::make_pair(records[0].cfFormat, records[1].cfFormat), std::make_pair(kxplat::WORD(8), kxplat::WORD(15)));
  // The enumerator stands at its end after the first call and yields nothing more until Reset
  // takes it back to the start.
  EXPECT_EQ(formats->Next(1, records, &fetched), kxplat::S_FALSE);
  EXPECT_EQ(formats->Reset(), kxplat::S_OK);
  EXPECT_EQ(formats->Next(1, records, &fetched), kxplat::S_OK);
  EXPECT_EQ(formats->Skip(1), kxplat::E_NOTIMPL);
  kxplat::IEnumFORMATETC *clone = nullptr;
  EXPECT_EQ(formats->Clone(&clone), kxplat::E_NOTIMPL);
  formats->Release();
  // The text through the clipboard and back.
  EXPECT_EQ(object->CopyTextToClipboard(0), kxplat::S_OK);
  // The text is emptied between copy and paste, so the text found afterwards can only have come
  // from the clipboard.
  object->SetText("");
  EXPECT_EQ(object->PasteTextFromClipboard(0), kxplat::S_OK);
  EXPECT_EQ(object->Text(), qvvyra::kDragText);
  object->Release();
  // Only 8, 24 and 32 bits drag; nothing is written for others.
  qvvyra::ResetDragNumbers();
  const std::uint16_t deep[4] = {1, 2, 3, 4};
  EXPECT_EQ(qvvyra::DragImage(2, 2, 16, deep, false), kxplat::DROPEFFECT_NONE);
  EXPECT_EQ(qvvyra::DragImage(2, 2, 8, nullptr, false), kxplat::DROPEFFECT_NONE);
  // The two refused drags used up no number; the first one handed out is still 0.
  EXPECT_EQ(qvvyra::NextDragNumber(), 0);
  kxplat::OleUninitialize();
  qvvyra::RemoveDragFolder();
}

TEST(ImageDrag, BitmapFilesRoundTripAndAreNeverWrittenOverOrThroughALink) {
  const std::string folder = qvvyra::DragFolder();
  ASSERT_FALSE(folder.empty());
  // 5 x 3 colour pixels (blue, green, red, unused) and 5 x 3 grey ones.
  std::vector<std::uint8_t> colour(5 * 3 * 4), grey(5 * 3);
  // The 15 grey levels run from 0 to 238 in steps of 17 and are all different, so a misplaced
  // pixel is noticed. The colour parts i, 3i and 255 - i differ from each other, which exposes
  // swapped channels. A width of 5 makes padding necessary.
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = static_cast<std::uint8_t>(i * 17);
    colour[4 * i] = static_cast<std::uint8_t>(i), colour[4 * i + 1] = static_cast<std::uint8_t>(i * 3);
    colour[4 * i + 2] = static_cast<std::uint8_t>(255 - i);
  }
  struct Case {
    std::uint32_t bits;
    const std::uint8_t *pixels;
    bool colour;
  } cases[] = {{8, grey.data(), false}, {32, colour.data(), true}};
  // The reader takes only 8 and 24 bits, so the 32-bit image passes only if it is saved as 24
  // bits, without its unused fourth byte.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    qvvyra::CDIB dib;
    ASSERT_TRUE(dib.Create(5, 3, c.bits, c.pixels, c.colour));
    const std::string path = folder + "/round-" + std::to_string(c.bits) + ".bmp";
    ::unlink(path.c_str());
    ASSERT_EQ(dib.SaveBmp(path), 0);
    ReadBitmap read;
    ASSERT_TRUE(ReadBmpFile(path, &read));
    ASSERT_EQ(read.pixels.size(), 15u);
    for (std::size_t i = 0; i < 15; ++i) {
      const std::uint32_t expected = c.colour ? std::uint32_t(colour[4 * i + 2]) << 16 | colour[4 * i + 1] << 8 | colour[4 * i]
                                              : std::uint32_t(grey[i]) * 0x010101u;
      EXPECT_EQ(read.pixels[i], expected) << i;
    }
    // A second save to the same name is refused and the file stays.
    std::string message;
    // The refusal is reported twice, by -1 and by the text in the optional last argument. Reading
    // the file again afterwards shows that it is still whole.
    EXPECT_EQ(dib.SaveBmp(path, 0600, &message), -1);
    EXPECT_EQ(message, "Can't open file " + path + "\n");
    ASSERT_TRUE(ReadBmpFile(path, &read));
    ::unlink(path.c_str());
  }
  // A link planted under the name is not followed.
  const std::string aim = folder + "/aim", link = folder + "/planted.bmp";
  ::unlink(link.c_str());
  // Nothing exists at the link's aim. Following the link would create a file there, so the failing
  // stat below proves that the save stopped at the link.
  ASSERT_EQ(::symlink(aim.c_str(), link.c_str()), 0);
  qvvyra::CDIB dib;
  ASSERT_TRUE(dib.Create(5, 3, 8, grey.data(), false));
  EXPECT_EQ(dib.SaveBmp(link), -1);
  struct stat st{};
  EXPECT_NE(::stat(aim.c_str(), &st), 0);
  qvvyra::RemoveDragFolder();
}

}  // namespace
