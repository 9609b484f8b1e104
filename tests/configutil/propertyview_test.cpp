// The utility's property view in the started program on a simulated
// machine: the sheet each selection shows and what fills it, the picture of
// the root and the empty channels, the frame fitted around the sheet, the
// boards without sheets, the view without boards, and what the view writes
// back when it goes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cam2851.h"
#include "cam2861.h"
#include "camerainfo.h"
#include "campages.h"
#include "camresources.h"
#include "digcampages.h"
#include "imgr.h"
#include "programfixture.h"
#include "resources.h"
#include "show.h"
#include "sheets.h"

namespace {

using namespace vyraconfig;
using kxmfc::HTREEITEM;
using vyrapanels::CVyraSheet;

TEST(SheetKinds, FollowTheSelectionKind) {
  const std::pair<std::uint32_t, SheetKind> cases[] = {
      {1, SheetKind::kInterface2852},  {4, SheetKind::kInterface2852},  {5, SheetKind::kInterface2852},
      {6, SheetKind::kInterface2852},  {2, SheetKind::kInterface2874},  {9, SheetKind::kInterface2874},
      {10, SheetKind::kInterface2874}, {7, SheetKind::kInterface2861},  {8, SheetKind::kInterface2861},
      {16, SheetKind::kAnalogCamera},  {32, SheetKind::kCamera2851},    {48, SheetKind::kDigitalCamera},
      {112, SheetKind::kCamera2861},   {0, SheetKind::kNone},           {3, SheetKind::kNone},
      {11, SheetKind::kNone},          {12, SheetKind::kNone},          {64, SheetKind::kNone},
      {80, SheetKind::kNone},          {96, SheetKind::kNone},          {1000, SheetKind::kNone}};
  for (const auto &[kind, sheet] : cases) EXPECT_EQ(SheetKindOf(kind), sheet) << kind;
}

// What filled the open sheet: the record and channel of its first
// record-filled page, the camera of its first camera-filled page.
struct Fill {
  const void *record = nullptr;
  std::uint32_t channel = 0;
  const void *camera = nullptr;
  bool operator==(const Fill &) const = default;
};
Fill FillOf(CVyraSheet *sheet, SheetKind kind) {
  using namespace vyrapanels;
  const auto page = [](const CVyraPage *p) { return Fill{p->m_pRecord, p->m_nChannel, nullptr}; };
  switch (kind) {
    case SheetKind::kInterface2852: return page(static_cast<C2852PropSheet *>(sheet)->m_pDesc);
    case SheetKind::kInterface2861: return page(static_cast<C2861PropSheet *>(sheet)->m_pDesc);
    case SheetKind::kInterface2874: {
      auto *s = static_cast<C2874PropSheet *>(sheet);
      return Fill{s->m_pDesc->m_pRecord, s->m_pDesc->m_nChannel, s->m_pOpMode->m_pCamera};
    }
    case SheetKind::kAnalogCamera: return page(static_cast<CCamPropSheet *>(sheet)->m_pBasic);
    case SheetKind::kCamera2851: return page(static_cast<CCam2851PropSheet *>(sheet)->m_pBasic);
    case SheetKind::kCamera2861: return page(static_cast<CCam2861PropSheet *>(sheet)->m_pBasic);
    case SheetKind::kDigitalCamera: {
      auto *s = static_cast<CDigCamPropSheet *>(sheet);
      return Fill{s->m_pBasic->m_pRecord, s->m_pBasic->m_nChannel, s->m_pBasic->m_pCamera};
    }
    case SheetKind::kNone: break;
  }
  return {};
}

class PropertyViewTest : public utilitytest::UtilityProgramTest {
 protected:
  // A digital camera for the 2872 and the 2874, which their new interface
  // files take.
  void Prepare() override {
    if (!digitalCamera_) return;
    std::ofstream(DataPath("maker.icd"))
        << "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (Maker)\n   Model (M1)\n"
           "   InterfaceInfo (2872) {\n      BitDepth (8)\n   }\n   InterfaceInfo (2874) {\n      BitDepth (8)\n   }\n}\n";
  }
  // The first board item of that kind.
  HTREEITEM BoardOfKind(std::uint32_t kind) {
    for (HTREEITEM b : Children(Ctrl().GetRootItem()))
      if (tree_->RecordOf(b)->selection.kind == kind) return b;
    return 0;
  }
  bool digitalCamera_ = true;
  kxplat::COLORREF ViewPixel(int x, int y) {
    kxmfc::PaintPending();
    const kxplat::HDC dc = kxplat::GetDC(view_->m_hWnd);
    const kxplat::COLORREF c = kxplat::GetPixel(dc, x, y);
    kxplat::ReleaseDC(view_->m_hWnd, dc);
    return c;
  }
  kxplat::SIZE ViewSize() {
    kxplat::RECT r{};
    view_->GetClientRect(&r);
    return kxplat::SIZE{r.right - r.left, r.bottom - r.top};
  }
};

// A point of the picture on the board's green card (near its top, which a
// small view still shows).
constexpr int kCardX = 50, kCardY = 156;
constexpr kxplat::COLORREF kCardGreen = kxplat::RGB(0, 112, 52);

TEST_F(PropertyViewTest, EverySelectionShowsItsSheetFilledFromTheRecordOrCamera) {
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}, {0x2851, 2, 0x2851A2}, {0x2861, 4, 0x2861A3},
                                 {0x2872, 4, 0x2872A4}, {0x2874, 5, 0x2874A5}}));
  EXPECT_EQ(view_->Kind(), 0u) << "the root is selected last";
  EXPECT_EQ(view_->OpenSheet(), nullptr);
  EXPECT_EQ(ViewPixel(kCardX, kCardY), kCardGreen) << "the root shows the picture";

  struct Case {
    std::uint32_t boardKind;
    int channel;  // -1: the board item
    std::uint32_t kind;
    SheetKind sheet;
    bool record, camera;  // filled from the frame's record, camera object
  } const cases[] = {
      {1, -1, 1, SheetKind::kInterface2852, true, false},  {1, 2, 16, SheetKind::kAnalogCamera, true, false},
      {6, -1, 6, SheetKind::kInterface2852, true, false},  {6, 0, 32, SheetKind::kCamera2851, true, false},
      {7, -1, 7, SheetKind::kInterface2861, true, false},  {7, 0, 112, SheetKind::kCamera2861, true, false},
      {9, -1, 9, SheetKind::kInterface2874, true, true},   {9, 0, 48, SheetKind::kDigitalCamera, false, true},
      {2, -1, 2, SheetKind::kInterface2874, true, true},   {2, 0, 48, SheetKind::kDigitalCamera, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "board kind " << c.boardKind << " channel " << c.channel);
    const HTREEITEM board = BoardOfKind(c.boardKind);
    ASSERT_NE(board, 0u);
    const HTREEITEM item = c.channel < 0 ? board : Children(board)[static_cast<std::size_t>(c.channel)];
    Ctrl().SelectItem(item);
    frame_->modified_ = kxplat::FALSE;
    EXPECT_EQ(frame_->SelectionKind(), c.kind);
    ASSERT_EQ(view_->OpenSheetKind(), c.sheet);
    CVyraSheet *sheet = view_->OpenSheet();
    ASSERT_NE(sheet, nullptr);
    PCI_VYRA_INTERFACE *record = frame_->GetInterfaceRecord();
    ASSERT_NE(record, nullptr);
    const std::uint32_t channel = c.channel < 0 ? record->DefaultChannel : std::uint32_t(c.channel);
    EXPECT_EQ(FillOf(sheet, c.sheet), (Fill{c.record ? record : nullptr, c.record || c.channel >= 0 ? channel : 0,
                                             c.camera ? &frame_->CurrentCamera() : nullptr}));
    EXPECT_EQ(sheet->GetFrameHandle(), frame_->m_hWnd) << "the frame receives the sheet's notices";
    EXPECT_TRUE(sheet->IsWindowVisible());
    EXPECT_FALSE(sheet->IsPopup());
    // The sheet at the view's corner; the frame fitted around it.
    kxplat::RECT placed{};
    sheet->GetWindowRect(&placed);
    kxplat::POINT corner{placed.left, placed.top};
    kxplat::ScreenToClient(view_->m_hWnd, &corner);
    EXPECT_EQ(corner.x, 0);
    EXPECT_EQ(corner.y, 0);
    const kxplat::RECT stored = view_->SheetRect();
    EXPECT_EQ(stored.right - stored.left, placed.right - placed.left);
    EXPECT_EQ(stored.bottom - stored.top, placed.bottom - placed.top);
    const kxplat::SIZE view = ViewSize();
    EXPECT_EQ(view.cx, stored.right - stored.left) << "the frame fits the view around the sheet";
    EXPECT_EQ(view.cy, stored.bottom - stored.top);
    EXPECT_NE(ViewPixel(kCardX, kCardY), kCardGreen) << "no picture behind a sheet";
    EXPECT_EQ(kxplat::GetFocus(), tree_->m_hWnd) << "the tree keeps the keyboard focus";
  }
  // An empty channel shows the picture again.
  const HTREEITEM channel = Children(BoardOfKind(1))[1];
  Ctrl().SelectItem(channel);
  tree_->AssignCameraFile("");
  EXPECT_EQ(frame_->SelectionKind(), 64u);
  EXPECT_EQ(view_->OpenSheet(), nullptr);
  EXPECT_EQ(ViewPixel(kCardX, kCardY), kCardGreen);
}

TEST_F(PropertyViewTest, ADigitalBoardWithoutACameraFileShowsItsSheetWithoutMessages) {
  digitalCamera_ = false;
  ASSERT_NO_FATAL_FAILURE(Start({{0x2874, 5, 0x2874A1}}));
  const HTREEITEM board = Children(Ctrl().GetRootItem())[0];
  Ctrl().SelectItem(board);
  EXPECT_EQ(view_->OpenSheetKind(), SheetKind::kInterface2874);
  Ctrl().SelectItem(Children(board)[0]);
  EXPECT_EQ(frame_->SelectionKind(), 80u);
  EXPECT_EQ(view_->OpenSheet(), nullptr);
  frame_->OnRefresh();
  EXPECT_EQ(Boxes(), std::vector<std::string>{}) << "no file was named, so none is missing";
}

TEST_F(PropertyViewTest, TheSheetGoesBeforeItsRecordAndRefreshShowsItAgain) {
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}}));
  const HTREEITEM board = Children(Ctrl().GetRootItem())[0];
  // Refresh reopens the board's file: the sheet comes back over the new
  // record. (Under the sanitizers a page reading the old one would fail.)
  Ctrl().SelectItem(board);
  frame_->modified_ = kxplat::FALSE;
  frame_->OnRefresh();
  // (The new record may take the old one's address; the sheet must read
  // the record the frame holds now.)
  ASSERT_EQ(view_->OpenSheetKind(), SheetKind::kInterface2852);
  ASSERT_NE(frame_->GetInterfaceRecord(), nullptr);
  EXPECT_EQ(FillOf(view_->OpenSheet(), SheetKind::kInterface2852).record, frame_->GetInterfaceRecord());
  // Closed with a camera sheet open: the sheet goes before the record.
  Ctrl().SelectItem(Children(board)[1]);
  frame_->modified_ = kxplat::FALSE;
  ASSERT_EQ(view_->OpenSheetKind(), SheetKind::kAnalogCamera);
  frame_->SendMessage(kxplat::WM_CLOSE);
  frame_ = nullptr;  // the frame went with its window
  EXPECT_EQ(LastInterfaces().entries[0].used, 1u);
}

TEST_F(PropertyViewTest, A2863IsListedWithoutChannelsAndShowsNoSheet) {
  // The driver knows no PCI identifier of a 2863 (nor of a 2853): such a
  // board does not start, so the board table never holds it. Put in by
  // hand, a 2863 is listed without file or channels and a 2853 not at all.
  std::uint32_t fromDriver = 99;
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}, {0x2863, 1, 0x2863A2}}, [&](BoardTable *table) {
    fromDriver = table->count;
    table->boards[table->count++] = BoardEntry{0x2863, 0, 1, 0, 0x2863A2, 0x6AA51E3D};
    table->boards[table->count++] = BoardEntry{0x2853, 0, 1, 0, 0x2853A3, 0x6A351E3D};
  }));
  EXPECT_EQ(fromDriver, 1u) << "the simulated 2863 is refused by the driver";
  const HTREEITEM root = Ctrl().GetRootItem();
  EXPECT_EQ(Labels(root), (std::vector<std::string>{"VYRA PCI-2863 : ", "VYRA PCI-2852 : img0.iid"}));
  const HTREEITEM board = Children(root)[0];
  EXPECT_TRUE(Children(board).empty());
  Ctrl().SelectItem(Children(root)[1]);
  ASSERT_NE(view_->OpenSheet(), nullptr);
  Ctrl().SelectItem(board);
  EXPECT_EQ(frame_->SelectionKind(), 3u);
  EXPECT_EQ(view_->OpenSheet(), nullptr) << "the 2852's sheet went and none came";
  for (std::uint32_t kind : {3u, 11u, 12u, 96u}) {
    view_->ShowSheetFor(kind, 16);
    EXPECT_EQ(view_->OpenSheet(), nullptr) << kind;
    EXPECT_EQ(view_->Kind(), kind);
  }
  EXPECT_NE(ViewPixel(kCardX, kCardY), kCardGreen) << "and no picture";
}

TEST_F(PropertyViewTest, WithoutBoardsTheViewKeepsItsFirstSize) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  EXPECT_EQ(view_->OpenSheet(), nullptr);
  const kxplat::SIZE size = ViewSize();
  EXPECT_EQ(size.cx, 315);
  EXPECT_EQ(size.cy, 315);
  EXPECT_EQ(view_->SheetRect().right, 315);
  EXPECT_EQ(view_->SheetRect().bottom, 315);
  EXPECT_EQ(ViewPixel(kCardX, kCardY), kCardGreen);
}

// The camera name of a channel's camera in the interface record.
std::string ChannelCameraName(const PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  const PCI_VYRA_ANALOG_CAMERA *camera = vyrapanels::ChannelCamera(record, channel);
  return camera ? std::string(camera->CameraName, strnlen(camera->CameraName, sizeof camera->CameraName)) : "?";
}

TEST_F(PropertyViewTest, TheFramesSaveWritesTheSheetAndTheViewsEndOnlyInterfaceSheets) {
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 1, 0x2852A1}}));
  const HTREEITEM board = Children(Ctrl().GetRootItem())[0];
  // A camera sheet's edit reaches the record through the frame's save.
  Ctrl().SelectItem(Children(board)[1]);
  auto *camera = static_cast<vyrapanels::CCamPropSheet *>(view_->OpenSheet());
  ASSERT_EQ(view_->OpenSheetKind(), SheetKind::kAnalogCamera);
  kxplat::SetWindowTextA(kxplat::GetDlgItem(camera->m_pBasic->m_hWnd, vyrapanels::IDC_CB_NAME), "Saved");
  ASSERT_TRUE(frame_->SaveCurrentSelection());
  EXPECT_EQ(ChannelCameraName(frame_->GetInterfaceRecord(), 1), "Saved");
  // Edited again, then another item chosen: the sheet goes unsaved.
  kxplat::SetWindowTextA(kxplat::GetDlgItem(camera->m_pBasic->m_hWnd, vyrapanels::IDC_CB_NAME), "Dropped");
  frame_->modified_ = kxplat::FALSE;
  Ctrl().SelectItem(board);
  EXPECT_EQ(ChannelCameraName(frame_->GetInterfaceRecord(), 1), "Saved");
  // Views of the test's own (the splitter keeps its panes for life): a
  // camera sheet open when its view goes is not written back, an interface
  // sheet is.
  const auto makeView = [this] {
    auto *view = new CVyraPropertyView;
    view->m_bAutoDelete = kxplat::TRUE;  // deleted with its window, as the frame's own views are
    EXPECT_TRUE(view->Create(nullptr, "", kxplat::WS_CHILD | kxplat::WS_VISIBLE, kxplat::RECT{0, 0, 300, 300},
                             frame_, 0xE980, nullptr));
    tree_->SetPropertyView(view);
    return view;
  };
  CVyraPropertyView *other = makeView();
  Ctrl().SelectItem(Children(board)[1]);
  frame_->modified_ = kxplat::FALSE;
  camera = static_cast<vyrapanels::CCamPropSheet *>(other->OpenSheet());
  ASSERT_EQ(other->OpenSheetKind(), SheetKind::kAnalogCamera);
  kxplat::SetWindowTextA(kxplat::GetDlgItem(camera->m_pBasic->m_hWnd, vyrapanels::IDC_CB_NAME), "Dropped");
  EXPECT_TRUE(other->DestroyWindow());
  EXPECT_EQ(ChannelCameraName(frame_->GetInterfaceRecord(), 1), "Saved");
  EXPECT_EQ(tree_->PropertyView(), nullptr) << "the tree forgets a view that went";
  EXPECT_EQ(frame_->PropertyView(), view_) << "and the frame keeps its own";

  other = makeView();
  Ctrl().SelectItem(board);
  frame_->modified_ = kxplat::FALSE;
  auto *sheet = static_cast<vyrapanels::C2852PropSheet *>(other->OpenSheet());
  ASSERT_EQ(other->OpenSheetKind(), SheetKind::kInterface2852);
  PCI_VYRA_INTERFACE *record = frame_->GetInterfaceRecord();
  const std::uint32_t polarity = record->AnalogData->CSYNCLinePolarity;
  const kxplat::HWND csync = kxplat::GetDlgItem(sheet->m_pOpMode2852->m_hWnd, vyrapanels::IDC_O2852_CSYNC);
  kxplat::SendMessageA(csync, kxmfc::CB_SETCURSEL, polarity ? 0 : 1, 0);
  EXPECT_EQ(record->AnalogData->CSYNCLinePolarity, polarity) << "not written before the view goes";
  EXPECT_TRUE(other->DestroyWindow());
  EXPECT_EQ(record->AnalogData->CSYNCLinePolarity, polarity ? 0u : 1u);
  Ctrl().SelectItem(Children(board)[2]);  // no view to show it in
  EXPECT_EQ(frame_->SelectionKind(), 16u);
}

}  // namespace
