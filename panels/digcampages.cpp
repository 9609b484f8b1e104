// The digital camera sheet and its Basic, Taps and LUT pages (the Advanced
// page is the attribute editor, attreditor.cpp).
#include <algorithm>
#include <cstdio>

#include "camerainfo.h"
#include "digcampages.h"
#include "interfaceinfo.h"
#include "pages.h"
#include "tapinfo.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

// Moves values between a camera object's section and the controls of the Basic, Taps and LUT
// pages, and builds the sheet that holds them. The sheet passes a camera to each page's
// FillCamera, which keeps the pointer in m_pCamera for the handlers to use later. OnInitDialog has
// to create the spins and map the handlers before it sets m_bReady, the flag that tells a user's
// edit from the page's own writes. Basic gathers edits in its controls until SaveCamera runs,
// while a LUT threshold edit goes straight to the section.
constexpr UINT kWarningIcon = 0x30;
constexpr int kMostHeight = 2048;

void Hide(HWND item) {
  if (item) ::kxplat::ShowWindow(item, SW_HIDE);
}

}  // namespace

const char *TapDirectionText(std::int32_t code) {
  static const char *const kTexts[5] = {"Unknown", "Top to bottom, left to right", "Top to bottom, right to left",
                                        "Bottom to top, left to right", "Bottom to top, right to left"};
  return code >= 0 && code < 5 ? kTexts[code] : kTexts[0];
}

int ScaleIndex(std::int32_t scaling) {
  // Zero and negative scalings share entry 0. Otherwise the loop finds the first power of two not
  // below the scaling: 4 gives 2, and 3 also gives 2, so SaveCamera would write a 3 back as 4. The
  // index stops at 31.
  if (scaling <= 0) return 0;
  int index = 0;
  while (index < 31 && (std::int64_t{1} << index) < scaling) ++index;
  return index;
}

int ThresholdMaximum(std::uint32_t bitDepth) {
  // In 64 bits: a shift by 32 or more is not defined on the 32-bit word.
  const std::uint64_t largest = bitDepth >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << bitDepth) - 1;
  // Depth 8 gives 255 and depth 0 gives 0; depth 16 gives 65535, which is cut to 32767 so that
  // FillCamera's cast to short stays positive.
  return static_cast<int>(std::min<std::uint64_t>(largest, 32767));
}

// --- Basic -----------------------------------------------------------------------------------

BOOL CDigBasCamProp::OnInitDialog() {
  CVyraPage::OnInitDialog();
  FillCombo(IDC_B_INTERLACE, {"Non interlaced", "Interlaced"});
  FillCombo(IDC_B_MODE, {"Frame", "Field"});
  FillCombo(IDC_B_SCALE, {"None", "1/2", "1/4", "1/8"});
  m_leftSpin.CreateWithBuddy(this, ItemObject(*this, IDC_B_LEFT), 0, 32767, IDC_B_LEFT_SPIN, 170);
  m_topSpin.CreateWithBuddy(this, ItemObject(*this, IDC_B_TOP), 0, 32767, IDC_B_TOP_SPIN, 170);
  // Width and height start at 1, unlike left and top, so the spins do not offer an empty window.
  m_widthSpin.CreateWithBuddy(this, ItemObject(*this, IDC_B_WIDTH), 1, 32767, IDC_B_WIDTH_SPIN, 170);
  m_heightSpin.CreateWithBuddy(this, ItemObject(*this, IDC_B_HEIGHT), 1, 32767, IDC_B_HEIGHT_SPIN, 170);
  MapCommand(CBN_SELCHANGE, IDC_B_INTERLACE, [this] { OnInterlace(); });
  MapCommand(CBN_SELCHANGE, IDC_B_MODE, [this] { OnMode(); });
  MapCommand(CBN_SELCHANGE, IDC_B_SCALE, [this] { UserChange(kNoticeApplyNow); });
  // The id is captured by value, so each handler still knows which edit it serves after the loop
  // has ended.
  for (int id : {IDC_B_TOP, IDC_B_LEFT, IDC_B_WIDTH, IDC_B_HEIGHT})
    MapCommand(EN_CHANGE, static_cast<UINT>(id), [this, id] { OnWindowEdit(id); });
  MapCommand(BN_CLICKED, IDC_DIGCAM_RESET, [this] { OnReset(); });
  if (Popup()) Hide(Item(IDC_DIGCAM_RESET));
  // Set last, once the spins exist and have their first values.
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

void CDigBasCamProp::Put(CRingCtrlVal &spin, std::uint32_t value) {
  // The earlier flag is restored rather than set to 1, so a call made during a quiet fill leaves
  // the page quiet.
  const std::uint32_t ready = m_bReady;
  m_bReady = 0;
  SetSpinPosition(spin, value);
  m_bReady = ready;
}

void CDigBasCamProp::SetHeightRange(int lowest) {
  // The spin has no window until OnInitDialog has run. Modes change the lower end alone; the upper
  // end is kMostHeight, replacing the 32767 given at creation.
  if (m_heightSpin.m_hWnd) m_heightSpin.SetRange(static_cast<short>(lowest), kMostHeight);
}

// Turns a frame height into a field height. An odd line is dropped: 481 becomes 240, and Double
// then gives 480.
void CDigBasCamProp::Halve() { SetSpinPosition(m_heightSpin, (SpinPosition(m_heightSpin) >> 1) & 0x7FFF); }

void CDigBasCamProp::Double() { SetSpinPosition(m_heightSpin, (SpinPosition(m_heightSpin) << 1) & 0xFFFF); }

long CDigBasCamProp::FillCamera(CameraInfo *camera) {
  // A refused camera returns -1 and leaves m_pCamera as it was. A usable camera without a section
  // for this page returns 0, with m_pCamera already set.
  if (!camera || !UsableCamera(camera)) return -1;
  m_pCamera = camera;
  // Runs before the section is read, so the controls show the values as they stand after this
  // update.
  camera->UOFA_UpdateObjectFromAttributes(&camera->GetAttributes());
  SetText(IDC_B_DESCRIPTION, (camera->ManufacturerName() + " : " + camera->ModelName()).c_str());
  const Vyra287xInterfaceInfo *s = Section(camera);
  if (!s) return 0;
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  s->GetAcquisitionWindow(left, top, width, height);
  // The maxima are kept as members because OnWindowEdit limits the window by them; they are read
  // before the spins are written.
  s->GetMaxImageSize(m_nMaxWidth, m_nMaxHeight);
  SetSpinPosition(m_topSpin, top & 0xFFFF);
  SetSpinPosition(m_leftSpin, left & 0xFFFF);
  SetSpinPosition(m_widthSpin, width & 0xFFFF);
  SetSpinPosition(m_heightSpin, height & 0xFFFF);
  char text[32];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(m_nMaxWidth));
  SetText(IDC_B_MAX_WIDTH, text);
  std::snprintf(text, sizeof text, "%d", static_cast<int>(m_nMaxHeight));
  SetText(IDC_B_MAX_HEIGHT, text);
  Select(IDC_B_SCALE, static_cast<std::uint32_t>(ScaleIndex(s->GetScaling())));
  // A section that names no scan type shows none.
  const CameraScanTypeEnum scan = s->GetScanType();
  SetText(IDC_B_CAMERA_TYPE, scan == CameraScanTypeArea ? "Area Scan" : scan == CameraScanTypeLine ? "Line Scan" : "");
  // A line scan camera gets no top offset to edit; other scan types, an unnamed one included, do.
  m_topSpin.EnableWithBuddy(scan == CameraScanTypeLine ? FALSE : TRUE);
  std::snprintf(text, sizeof text, "%d bits", static_cast<int>(s->GetBitDepth()));
  SetText(IDC_B_DATA_WIDTH, text);

  if (!s->IsCurrentlyInterlaced()) {
    // The combo can be used only if the camera is able to interlace, even though it is not doing
    // so now.
    Enable(IDC_B_INTERLACE, s->IsInterlaced());
    Select(IDC_B_INTERLACE, 0);
    // The height is a field's.
    Select(IDC_B_MODE, 1);
    Enable(IDC_B_MODE, false);
    m_nMode = 1;
    SetHeightRange(1);
  } else {
    Enable(IDC_B_INTERLACE, true);
    Select(IDC_B_INTERLACE, 1);
    Enable(IDC_B_MODE, true);
    m_nMode = s->InFrameMode() ? 0 : 1;
    Select(IDC_B_MODE, m_nMode);
    // A frame takes its lines from two fields, so its height cannot go below 2; a field's can be
    // 1.
    SetHeightRange(s->InFrameMode() ? 2 : 1);
  }
  return 0;
}

long CDigBasCamProp::SaveCamera(CameraInfo *camera) {
  if (!camera || !UsableCamera(camera)) return -1;
  Vyra287xInterfaceInfo *s = Section(camera);
  // Without its window the page has no values to give.
  if (!s || !m_hWnd) return 0;
  const int scale = Selection(IDC_B_SCALE);
  // Undoes ScaleIndex: entry 3 is written as 8. Entry 0 is written as 0, not as 1 << 0. With
  // nothing selected the stored scaling is kept.
  if (scale >= 0) s->SetScaling(scale == 0 ? 0 : 1 << scale);
  s->SetAcquisitionWindow(SpinPosition(m_leftSpin), SpinPosition(m_topSpin), SpinPosition(m_widthSpin),
                          SpinPosition(m_heightSpin));
  // Interlace and frame mode are written only for a camera able to interlace, and an empty
  // selection leaves its setting alone.
  if (s->IsInterlaced()) {
    if (const int interlace = Selection(IDC_B_INTERLACE); interlace >= 0) s->SetCurrentInterlaceMode(interlace == 1);
    if (const int mode = Selection(IDC_B_MODE); mode >= 0) s->SetFrameMode(mode == 0);
  }
  return 0;
}

BOOL CDigBasCamProp::OnKillActive() {
  // Leaving the page stores its values, so a page opened next reads the current ones. The result
  // is not checked and does not hold the user back.
  if (m_pCamera) SaveCamera(m_pCamera);
  return CVyraPage::OnKillActive();
}

BOOL CDigBasCamProp::OnApply() {
  if (!m_pCamera) return FALSE;
  // Saves through the sheet, so the Advanced and LUT pages are stored too, not this page alone.
  if (m_pVyraSheet) m_pVyraSheet->SaveSheet(m_pCamera);
  SetModified(FALSE);
  Send(kNoticeApplied);
  return TRUE;
}

void CDigBasCamProp::OnInterlace() {
  const int interlace = Selection(IDC_B_INTERLACE), mode = Selection(IDC_B_MODE);
  // Interlaced goes with Frame and non-interlaced with Field, so the mode follows and the height
  // is converted with it: a field of 240 becomes a frame of 480. If the two already agree, the
  // height is left alone.
  if (interlace == 1 && mode == 1) {
    Select(IDC_B_MODE, 0);
    Double();
    m_nMode = 0;
    SetHeightRange(2);
  } else if (interlace == 0 && mode == 0) {
    Select(IDC_B_MODE, 1);
    // The lower end drops to 1 before the halving, so that a frame height of 2 can become 1. The
    // other branch doubles first, so that 1 has become 2 when the lower end rises.
    SetHeightRange(1);
    Halve();
    m_nMode = 1;
  }
  Enable(IDC_B_MODE, interlace == 1);
}

void CDigBasCamProp::OnMode() {
  const int mode = Selection(IDC_B_MODE);
  // Choosing the current mode again must not convert twice: 480 would become 240 and then 120.
  if (mode < 0 || static_cast<std::uint32_t>(mode) == m_nMode) return;
  if (mode == 1) {
    SetHeightRange(1);
    Halve();
  } else {
    Double();
    SetHeightRange(2);
  }
  m_nMode = static_cast<std::uint32_t>(mode);
}

void CDigBasCamProp::OnWindowEdit(int id) {
  if (!Listening()) return;
  const std::uint32_t left = SpinPosition(m_leftSpin), top = SpinPosition(m_topSpin),
                      width = SpinPosition(m_widthSpin), height = SpinPosition(m_heightSpin);
  // What is left of the maximum, never below 0.
  auto rest = [](std::uint32_t maximum, std::uint32_t taken) { return maximum > taken ? maximum - taken : 0; };
  // Only the value being edited gives way. With a maximum width of 640, left 600 and width 100, an
  // edit of left puts it at 540, while an edit of width puts it at 40.
  switch (id) {
    case IDC_B_TOP:
      if (m_nMaxHeight < top + height) Put(m_topSpin, rest(m_nMaxHeight, height));
      break;
    case IDC_B_LEFT:
      if (m_nMaxWidth < left + width) Put(m_leftSpin, rest(m_nMaxWidth, width));
      break;
    case IDC_B_WIDTH:
      if (m_nMaxWidth < left + width) Put(m_widthSpin, rest(m_nMaxWidth, left));
      break;
    default:
      if (m_nMaxHeight < top + height) Put(m_heightSpin, rest(m_nMaxHeight, top));
      break;
  }
  // Put silences its own edit change, so the notice for a corrected value is sent from here.
  UserChange(kNoticeApplyNow);
}

// --- Taps ------------------------------------------------------------------------------------

BOOL CDigTapsProp::OnInitDialog() {
  CVyraPage::OnInitDialog();
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

long CDigTapsProp::FillCamera(CameraInfo *camera) {
  if (!camera || !UsableCamera(camera)) return -1;
  m_pCamera = camera;
  const Vyra287xInterfaceInfo *s = Section(camera);
  if (!s) return 0;
  // The four controls have consecutive ids, so tap index 2 writes to 1502. An index without a tap
  // leaves its control untouched.
  for (int i = 0; i < 4; ++i)
    if (const CameraTapInfo *tap = s->GetTap(i)) SetText(IDC_T_TAP1 + i, TapDirectionText(tap->GetTapStart()));
  return 0;
}

// --- LUT -------------------------------------------------------------------------------------

BOOL CDigLut::OnInitDialog() {
  CVyraPage::OnInitDialog();
  const auto &t = CLutPage::kTables;
  // The order matters: the position in this list is the code SaveCamera passes to SetLUT, and it
  // also picks the bitmap.
  FillCombo(IDC_L_TABLE, {t[0], t[1], t[2], t[3], t[4], t[5]});
  m_lowSpin.CreateWithBuddy(this, ItemObject(*this, IDC_L_LOW), 0, 255, IDC_L_LOW_SPIN, 170);
  m_highSpin.CreateWithBuddy(this, ItemObject(*this, IDC_L_HIGH), 0, 255, IDC_L_HIGH_SPIN, 170);
  MapCommand(CBN_SELCHANGE, IDC_L_TABLE, [this] { OnTableChoice(); });
  MapCommand(EN_CHANGE, IDC_L_LOW, [this] { OnThreshold(false); });
  MapCommand(EN_CHANGE, IDC_L_HIGH, [this] { OnThreshold(true); });
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

long CDigLut::FillCamera(CameraInfo *camera) {
  if (!camera || !UsableCamera(camera)) return -1;
  m_pCamera = camera;
  const Vyra287xInterfaceInfo *s = Section(camera);
  if (!s) return 0;
  const int largest = ThresholdMaximum(s->GetBitDepth());
  // The range is set before the positions and follows the bit depth: 10 bits allow 0 to 1023, and
  // a stored 2000 is then shown as 1023.
  for (CRingCtrlVal *spin : {&m_lowSpin, &m_highSpin})
    if (spin->m_hWnd) spin->SetRange(0, static_cast<short>(largest));
  std::uint32_t low = 0, high = 0;
  s->GetBinaryThreshold(low, high);
  const auto limit = static_cast<std::uint32_t>(largest);
  SetSpinPosition(m_lowSpin, std::min(low, limit));
  SetSpinPosition(m_highSpin, std::min(high, limit));
  // A code the list does not have selects nothing.
  const std::int32_t code = s->GetLUT();
  Select(IDC_L_TABLE, code >= 0 ? static_cast<std::uint32_t>(code) : 0xFFFFFFFFu);
  // Brings the picture and the threshold controls in line with the selection. Under
  // QuietFillCamera the ready flag is clear, so no notice goes out.
  OnTableChoice();
  return 0;
}

long CDigLut::SaveCamera(CameraInfo *camera) {
  if (!camera || !UsableCamera(camera)) return -1;
  Vyra287xInterfaceInfo *s = Section(camera);
  if (!s || !m_hWnd) return 0;
  s->SetBinaryThreshold(SpinPosition(m_lowSpin), SpinPosition(m_highSpin));
  if (const int table = Selection(IDC_L_TABLE); table >= 0) s->SetLUT(table);
  return 0;
}

void CDigLut::ShowBitmap(int table) {
  const HWND picture = Item(IDC_L_PICTURE);
  // The control lets go of the old bitmap before it is deleted, so it never draws from a dead
  // handle.
  if (picture) ::kxplat::SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, 0);
  bitmap_.DeleteObject();
  shown_ = 0;
  // With no valid table or a failed load, the picture stays empty and shown_ stays 0.
  if (table < 0 || table >= 6 || !bitmap_.LoadBitmap(kLutBitmaps[table])) return;
  shown_ = kLutBitmaps[table];
  if (picture)
    ::kxplat::SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(static_cast<HBITMAP>(bitmap_)));
}

void CDigLut::OnTableChoice() {
  const int table = Selection(IDC_L_TABLE);
  ShowBitmap(table);
  // The thresholds apply to tables 4 and 5 alone, so both spins are disabled for the others.
  const BOOL binary = table == 4 || table == 5 ? TRUE : FALSE;
  m_lowSpin.EnableWithBuddy(binary);
  m_highSpin.EnableWithBuddy(binary);
  if (m_bReady) UserChange(kNoticeApplyTable);
}

void CDigLut::OnThreshold(bool high) {
  if (!m_pCamera || !m_bReady) return;
  if (!m_pCamera->IsValid()) {
    ShowMessage(m_pCamera->GetErrorMessage().c_str(), kWarningIcon);
    return;
  }
  Vyra287xInterfaceInfo *s = Section(m_pCamera);
  if (!s) return;
  std::uint32_t low = 0, highValue = 0;
  // Both stored values are read and only the edited one is replaced. The other keeps its stored
  // value even where the spin shows it cut to the range.
  s->GetBinaryThreshold(low, highValue);
  if (high) highValue = SpinPosition(m_highSpin);
  else low = SpinPosition(m_lowSpin);
  s->SetBinaryThreshold(low, highValue);
  UserChange(kNoticeApplyTable);
}

// --- The sheet -------------------------------------------------------------------------------

CDigCamPropSheet::CDigCamPropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup)
    : CVyraSheet(captionId, parent, firstPage, type, popup) {
  MakePages();
}

CDigCamPropSheet::CDigCamPropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup)
    : CVyraSheet(caption, parent, firstPage, type, popup) {
  MakePages();
}

void CDigCamPropSheet::MakePages() {
  // Runs in the constructor body because the pages need m_nType, which the base class sets first.
  // The order of the AddPage calls is the order of the tabs.
  m_pBasic = new CDigBasCamProp(this, m_nType);
  m_pTaps = new CDigTapsProp(this, m_nType);
  m_pAdvanced = new CDigAdvCamProp(this, m_nType);
  m_pLUT = new CDigLut(this, m_nType);
  AddPage(m_pBasic);
  AddPage(m_pTaps);
  AddPage(m_pAdvanced);
  AddPage(m_pLUT);
}

// The sheet owns the pages that MakePages allocated and frees them here.
CDigCamPropSheet::~CDigCamPropSheet() { DeletePages(m_pBasic, m_pTaps, m_pAdvanced, m_pLUT); }

long CDigCamPropSheet::InitSheet(PCI_VYRA_INTERFACE *, int channel) {
  m_nChannel = static_cast<std::uint32_t>(channel);
  return 0;
}

long CDigCamPropSheet::InitSheet(CameraInfo *camera) {
  // Each page checks the camera for itself, and its result is dropped, so one page's refusal does
  // not stop the next from being filled.
  m_pBasic->QuietFillCamera(camera);
  m_pTaps->QuietFillCamera(camera);
  m_pAdvanced->QuietFillCamera(camera);
  m_pLUT->QuietFillCamera(camera);
  return 0;
}

long CDigCamPropSheet::SaveSheet(CameraInfo *camera) {
  // The Taps page is left out because it only displays and has no SaveCamera of its own. The pages
  // write to the camera passed in, which need not be the one they were filled from.
  m_pBasic->SaveCamera(camera);
  m_pAdvanced->SaveCamera(camera);
  m_pLUT->SaveCamera(camera);
  return 0;
}

}  // namespace vyrapanels
