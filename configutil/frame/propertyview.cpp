/*
 * Shows the property sheet that belongs to the selected kind of item, as a child window at the
 * view's origin, or paints a picture for the root and for empty channels. ShowSheetFor closes the
 * old sheet, maps the kind to a sheet class, creates and fills the new one from the frame's record
 * and camera, and has the frame fit itself around it. The view owns the sheet through a raw
 * pointer that CloseSheet deletes, and sheetKind_ changes together with it. The calls that save,
 * refill or set the run mode go to the open sheet and do nothing without one.
 */
#include "propertyview.h"

#include <memory>

#include "cam2851.h"
#include "cam2861.h"
#include "camerainfo.h"
#include "campages.h"
#include "digcampages.h"
#include "mainframe.h"
#include "sample.h"
#include "sheets.h"
#include "treeview.h"
#include "vyrapanels.h"

namespace vyraconfig {

using namespace kxmfc;
using vyrapanels::CVyraSheet;

namespace {

// The library's resources for the sheet templates while a sheet is made,
// the program's again afterwards.
class PanelsResources {
 public:
  // The resource handle is shared state, so the old one is kept here and put back by the
  // destructor on whichever return path is taken. Without a panels module the handle stays as it
  // was.
  PanelsResources() : saved_(AfxGetResourceHandle()) {
    if (const HINSTANCE panels = vyrapanels::VyraPanelsModule()) AfxSetResourceHandle(panels);
  }
  ~PanelsResources() { AfxSetResourceHandle(saved_); }
  PanelsResources(const PanelsResources &) = delete;
  PanelsResources &operator=(const PanelsResources &) = delete;

 private:
  HINSTANCE saved_;
};

// The interface sheets get the record when they are constructed; the camera sheets are filled
// later through InitSheet. kNone gives a null pointer.
std::unique_ptr<CVyraSheet> MakeSheet(SheetKind sheet, std::uint32_t type, PCI_VYRA_INTERFACE *record) {
  using namespace vyrapanels;
  switch (sheet) {
    case SheetKind::kInterface2852: return std::make_unique<C2852PropSheet>(kPropertyCaption, nullptr, 0, type, record, 0);
    case SheetKind::kInterface2874: return std::make_unique<C2874PropSheet>(kPropertyCaption, nullptr, 0, type, record, 0);
    case SheetKind::kInterface2861: return std::make_unique<C2861PropSheet>(kPropertyCaption, nullptr, 0, type, record, 0);
    case SheetKind::kAnalogCamera: return std::make_unique<CCamPropSheet>(kPropertyCaption, nullptr, 0, type, 0);
    case SheetKind::kCamera2851: return std::make_unique<CCam2851PropSheet>(kPropertyCaption, nullptr, 0, type, 0);
    case SheetKind::kDigitalCamera: return std::make_unique<CDigCamPropSheet>(kPropertyCaption, nullptr, 0, type, 0);
    case SheetKind::kCamera2861: return std::make_unique<CCam2861PropSheet>(kPropertyCaption, nullptr, 0, type, 0);
    case SheetKind::kNone: break;
  }
  return nullptr;
}

// The picture of the root and the empty channels: a frame grabber with its
// edge connector and a camera cabled to it, on a pale sky.
COLORREF PicturePixel(int x, int y, int) {
  // Left and top belong to the rectangle, right and bottom do not: inside(70, 262, 200, 276)
  // covers x 70 to 199 and y 262 to 275.
  const auto inside = [x, y](int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; };
  const auto disc = [x, y](int cx, int cy, int radius) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
  // The camera: a lens in front of a dark body.
  if (disc(206, 96, 12)) return disc(202, 92, 4) ? RGB(220, 230, 255) : RGB(40, 80, 160);
  // The first match wins, so shapes in front are tested before those behind them; this wider disc
  // shows only as a rim around the lens.
  if (disc(206, 96, 24)) return RGB(90, 90, 100);
  if (inside(226, 66, 316, 126)) return inside(296, 74, 308, 82) ? RGB(220, 40, 40) : RGB(50, 50, 62);
  // The cable from the camera to the board's connector.
  if (inside(288, 126, 294, 212) || inside(236, 206, 294, 212)) return RGB(30, 30, 30);
  // The board: chips, gold fingers, the green card.
  if (inside(70, 176, 112, 218) || inside(132, 184, 204, 204) || inside(132, 214, 168, 240)) return RGB(20, 20, 24);
  if (inside(70, 262, 200, 276)) return (x / 6) % 2 ? RGB(210, 170, 40) : RGB(190, 205, 225);
  if (inside(40, 150, 236, 262)) return inside(42, 152, 234, 260) ? RGB(0, 112, 52) : RGB(0, 70, 30);
  // The shade falls from 235 at y 0 to 191 at y 353, since 353 * 45 / 354 is 44 in whole numbers.
  const int shade = 235 - y * 45 / kPropertyPictureSize;
  return RGB(shade - 10, shade - 4, 250 - y * 25 / kPropertyPictureSize);
}

}  // namespace

bool RegisterPropertyViewResources(HINSTANCE module) {
  return AfxAddBitmapResource(module, kPropertyPicture,
                              PackedDib(kPropertyPictureSize, kPropertyPictureSize, PicturePixel));
}

// Kinds without a case, among them 0, 3, 64 and 80, have no sheet.
SheetKind SheetKindOf(std::uint32_t kind) {
  switch (kind) {
    case 1: case 4: case 5: case 6: return SheetKind::kInterface2852;
    case 2: case 9: case 10: return SheetKind::kInterface2874;
    case 7: case 8: return SheetKind::kInterface2861;
    case 16: return SheetKind::kAnalogCamera;
    case 32: return SheetKind::kCamera2851;
    case 48: return SheetKind::kDigitalCamera;
    case 112: return SheetKind::kCamera2861;
    default: return SheetKind::kNone;
  }
}

bool IsInterfaceSheet(SheetKind sheet) {
  return sheet == SheetKind::kInterface2852 || sheet == SheetKind::kInterface2874 ||
         sheet == SheetKind::kInterface2861;
}

CVyraPropertyView::CVyraPropertyView() {
  // The default handling comes first, then the open sheet is resized. The low word holds the
  // width, the high word the height.
  MapMessage(WM_SIZE, [this](WPARAM, LPARAM l) {
    const LRESULT result = Default();
    OnSize(static_cast<int>(l & 0xFFFF), static_cast<int>((static_cast<std::uint32_t>(l) >> 16) & 0xFFFF));
    return result;
  });
  MapCommand(0, kCommandSave, [this] {
    if (CMainFrame *frame = Frame()) frame->SaveCurrentSelection();
  });
}

CVyraPropertyView::~CVyraPropertyView() { CloseSheet(); }

CMainFrame *CVyraPropertyView::Frame() const { return dynamic_cast<CMainFrame *>(GetParentFrame()); }

void CVyraPropertyView::CloseSheet() {
  // The members are cleared before the window goes, so a message or nested call during the
  // destruction finds no sheet and cannot delete it twice.
  CVyraSheet *sheet = sheet_;
  sheet_ = nullptr;
  sheetKind_ = SheetKind::kNone;
  if (!sheet) return;
  if (sheet->m_hWnd) sheet->DestroyWindow();
  delete sheet;
}

void CVyraPropertyView::ShowSheetFor(std::uint32_t kind, std::uint32_t interfaceType) {
  PanelsResources resources;
  CloseSheet();
  // The kind is remembered even if no sheet comes up: OnDraw decides by it whether to paint the
  // picture, and ShowAgain repeats it.
  kind_ = kind;
  interfaceType_ = interfaceType;
  const SheetKind which = SheetKindOf(kind);
  CMainFrame *frame = Frame();
  if (which == SheetKind::kNone || !frame || !m_hWnd) {
    Invalidate();
    return;
  }
  PCI_VYRA_INTERFACE *record = frame->GetInterfaceRecord();
  // The digital camera sheet is filled from the camera object alone. The others need the record,
  // and the default channel is read from it just below.
  if (!record && which != SheetKind::kDigitalCamera) {
    Invalidate();
    return;
  }
  // The interface sheets show the record's default channel (the one the
  // tree makes current); the camera sheets the frame's current channel.
  const int channel = static_cast<int>(IsInterfaceSheet(which) ? record->DefaultChannel
                                                               : frame->currentChannel_);
  std::unique_ptr<CVyraSheet> sheet = MakeSheet(which, interfaceType, record);
  // If creation fails, the unique_ptr deletes the sheet and the view stays without one.
  if (!sheet || !sheet->Create(this, WS_CHILD | WS_VISIBLE, 0)) return;
  sheet->SetFrameHandle(frame->m_hWnd);
  if (which != SheetKind::kDigitalCamera) sheet->InitSheet(record, channel);
  // A digital board without a camera file shows its sheet without the
  // camera's values rather than a message about the missing file.
  if ((which == SheetKind::kInterface2874 || which == SheetKind::kDigitalCamera) && frame->CurrentCamera().IsValid())
    sheet->InitSheet(&frame->CurrentCamera());
  RECT r{};
  sheet->GetWindowRect(&r);
  // The corner is taken before the sheet moves to the view's origin, so the rectangle given to the
  // frame keeps the place where the sheet was created, in client coordinates. A sheet of 300 by
  // 200 created at 10, 10 gives {10, 10, 310, 210}.
  POINT corner{r.left, r.top};
  kxplat::ScreenToClient(m_hWnd, &corner);
  const int width = r.right - r.left, height = r.bottom - r.top;
  sheet->MoveWindow(0, 0, width, height);
  // The view takes ownership before the frame fits itself, so a WM_SIZE raised by that already
  // reaches the new sheet through OnSize.
  sheet_ = sheet.release();
  sheetKind_ = which;
  frame->FitToSheet(RECT{corner.x, corner.y, corner.x + width, corner.y + height});
  sheetRect_ = RECT{corner.x, corner.y, corner.x + width, corner.y + height};
  Invalidate();
}

void CVyraPropertyView::SaveSheets(PCI_VYRA_INTERFACE *record, CameraInfo *camera) {
  if (!sheet_) return;
  sheet_->SaveSheet(record);
  if (sheet_->HasCameraOperations() && camera) sheet_->SaveSheet(camera);
}

void CVyraPropertyView::SetSheetsRunMode(int mode) {
  // The 2861's sheets take no run mode.
  if (!sheet_ || sheetKind_ == SheetKind::kInterface2861 || sheetKind_ == SheetKind::kCamera2861) return;
  sheet_->SetRunMode(static_cast<std::uint32_t>(mode));
}

void CVyraPropertyView::InitSheets(PCI_VYRA_INTERFACE *record, std::uint32_t channel, CameraInfo *camera) {
  if (!sheet_) return;
  if (!record) {
    if (sheetKind_ == SheetKind::kDigitalCamera && camera && camera->IsValid()) sheet_->InitSheet(camera);
    return;
  }
  // The record goes in first and the camera second, the same order as in ShowSheetFor.
  sheet_->InitSheet(record, static_cast<int>(channel));
  if (sheet_->HasCameraOperations() && camera && camera->IsValid()) sheet_->InitSheet(camera);
}

void CVyraPropertyView::OnDraw(CDC *dc) {
  if (kind_ != 0 && kind_ != 64 && kind_ != 80) return;
  CBitmap picture;
  if (!picture.LoadBitmap(kPropertyPicture)) return;
  CDC memory;
  if (!memory.CreateCompatibleDC(dc)) return;
  CGdiObject *old = memory.SelectObject(&picture);
  dc->BitBlt(0, 0, kPropertyPictureSize, kPropertyPictureSize, &memory, 0, 0, SRCCOPY);
  // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back before
  // the picture is destroyed.
  memory.SelectObject(old);
}

void CVyraPropertyView::OnSize(int width, int height) {
  if (sheet_ && sheet_->m_hWnd) sheet_->MoveWindow(0, 0, width, height);
}

void CVyraPropertyView::OnInitialUpdate() {
  CView::OnInitialUpdate();
  // Without boards the view keeps the first rectangle's size: the frame
  // fits around it, so the view stays in its pane beside the tree.
  CMainFrame *frame = Frame();
  if (frame && frame->Boards().count == 0) frame->FitToSheet(sheetRect_);
}

BOOL CVyraPropertyView::DestroyWindow() {
  // Saving has to come before CloseSheet, which drops what the sheet holds. Camera sheets are
  // closed unsaved here.
  if (sheet_ && IsInterfaceSheet(sheetKind_)) {
    CMainFrame *frame = Frame();
    PCI_VYRA_INTERFACE *record = frame ? frame->GetInterfaceRecord() : nullptr;
    if (record) sheet_->SaveSheet(record);
    if (sheetKind_ == SheetKind::kInterface2874 && frame) sheet_->SaveSheet(&frame->CurrentCamera());
  }
  CloseSheet();
  return CView::DestroyWindow();
}

void CVyraPropertyView::OnDestroy() {
  // A window destroyed along with its parent gets WM_DESTROY without a call of the virtual
  // DestroyWindow, so the sheet is closed here too, unsaved.
  CloseSheet();
  if (CMainFrame *frame = Frame()) {
    // The pointers are cleared only if they still name this view, so another view set in its place
    // stays known.
    if (frame->PropertyView() == this) frame->SetPropertyView(nullptr);
    if (CVyraTreeView *tree = frame->TreeView(); tree && tree->PropertyView() == this) tree->SetPropertyView(nullptr);
  }
  CView::OnDestroy();
}

}  // namespace vyraconfig
