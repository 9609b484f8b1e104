// The 2851's camera sheet and its Basic page.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "cam2851.h"
#include "controls.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

constexpr UINT kSpinWindowStyle = 170, kSpinTextStyle = 168;
constexpr std::uint32_t kNameCharacters = 63;
constexpr int kLowestAspect = -50, kHighestAspect = 60;  // tenths of a percent

// A spin position of a value that may be negative: truncated toward zero,
// NaN as 0, kept within 16 bits.
std::uint32_t SignedPosition(double value) {
  // Only NaN differs from itself. The test comes first because converting NaN to an integer is
  // undefined.
  if (!(value == value)) return 0;
  const double v = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
  // A negative position travels as its low 16 bits: -50 becomes 0xFFCE. OnAspectStep widens it
  // again through a 16-bit signed cast.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) & 0xFFFF;
}

}  // namespace

const LockSpeed2851 kLockSpeeds2851[4] = {{"Slow", 0, 3}, {"Normal", 0, 1}, {"Fast", 1, 1}, {"Very Fast", 1, 2}};

// Both numbers must match, because Slow and Normal share VCR mode 0 and Fast and Very Fast share
// mode 1. The result doubles as the position in the lock speed combo.
int LockSpeedSelection2851(std::uint32_t vcrMode, std::uint32_t threshold) {
  for (int i = 0; i < 4; ++i)
    if (kLockSpeeds2851[i].vcrMode == vcrMode && kLockSpeeds2851[i].threshold == threshold) return i;
  return -1;
}

// The delay shrinks as the line grows. For 780 pixels the product is 57.096, so camera types 2, 3
// and 7 get 164.902 - 57.096 = 107.8, cut to 107, and the other types get 102.
std::uint32_t Hdelay2851(std::uint32_t linePixels, std::uint32_t cameraType) {
  const double c = cameraType == 2 || cameraType == 3 || cameraType == 7 ? 164.902 : 159.772;
  // A line too long for any delay gives none rather than a wrapped one.
  return TruncField(std::trunc(c - linePixels * 0.0732));
}

// Hands the base page the controls its shared mode, window and reference rules work on. The order
// counts: mode, left, width, height, white, black.
CBasCam2851::CBasCam2851(CCam2851PropSheet *sheet)
    : CAnalogBasicPage(IDD_CAM2851_BASIC, sheet,
                       {IDC_M_MODE, IDC_M_LEFT, IDC_M_WIDTH, IDC_M_HEIGHT, IDC_M_WHITE, IDC_M_BLACK}) {}

BOOL CBasCam2851::OnInitDialog() {
  CVyraPage::OnInitDialog();
  FillCameraTypes(IDC_M_TYPE);
  FillCombo(IDC_M_MODE, {"Field", "Frame"});
  FillCombo(IDC_M_SCALE, {"None", "1/2", "1/4", "1/8"});
  // The items are added in table order, so Save can use the combo's selection directly as an index
  // into kLockSpeeds2851.
  FillCombo(IDC_M_LOCK_SPEED, {kLockSpeeds2851[0].text, kLockSpeeds2851[1].text, kLockSpeeds2851[2].text,
                               kLockSpeeds2851[3].text});
  m_leftSpin.CreateWithBuddy(this, ItemObject(*this, IDC_M_LEFT), 0, 2048, IDC_M_LEFT_SPIN, kSpinWindowStyle);
  m_topSpin.CreateWithBuddy(this, ItemObject(*this, IDC_M_TOP), 0, 2048, IDC_M_TOP_SPIN, kSpinWindowStyle);
  m_widthSpin.CreateWithBuddy(this, ItemObject(*this, IDC_M_WIDTH), 8, 2048, IDC_M_WIDTH_SPIN, kSpinWindowStyle);
  m_heightSpin.CreateWithBuddy(this, ItemObject(*this, IDC_M_HEIGHT), 1, 2048, IDC_M_HEIGHT_SPIN, kSpinWindowStyle);
  m_whiteSpin.CreateWithBuddy(this, ItemObject(*this, IDC_M_WHITE), 0, 126, IDC_M_WHITE_SPIN, kSpinTextStyle);
  m_blackSpin.CreateWithBuddy(this, ItemObject(*this, IDC_M_BLACK), 0, 50, IDC_M_BLACK_SPIN, kSpinTextStyle);
  m_aspectSpin.CreateWithBuddy(this, ItemObject(*this, IDC_M_ASPECT), kLowestAspect, kHighestAspect,
                               IDC_M_ASPECT_SPIN, kSpinTextStyle);
  MapReferenceRules(IDC_M_WHITE_SPIN, IDC_M_BLACK_SPIN);
  // The control sends this notice before it moves. The result 0 lets it finish the step, while
  // OnAspectStep writes the text that belongs to the new position.
  MapNotify(UDN_DELTAPOS, IDC_M_ASPECT_SPIN, [this](NMHDR *h, LRESULT *r) {
    OnAspectStep(h);
    *r = 0;
  });
  MapCommand(EN_CHANGE, IDC_M_ASPECT, [this] { OnAspectEdit(); });
  MapCommand(CBN_SELCHANGE, IDC_M_MODE, [this] { OnMode(); });
  MapCommand(BN_CLICKED, IDC_M_AUTO_EXPOSURE, [this] { OnAutoExposure(); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  // Set only once the spins and handlers exist, since OnCommand runs the window rule on left and
  // width edits as soon as this is nonzero.
  m_bReady = 1;
  if (Popup()) ::kxplat::ShowWindow(Item(IDC_PAGE_RESET), SW_HIDE);
  SetModified(FALSE);
  return TRUE;
}

// Copies one channel's camera from the record into the controls. When Begin refuses the record or
// channel, the result is -1 and no control is touched here.
long CBasCam2851::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  if (!Begin(record, channel)) return -1;
  PCI_VYRA_ANALOG_CAMERA &camera = *Camera();
  // One byte longer than the field, so a name that fills the field completely still ends in a
  // zero.
  char name[sizeof camera.CameraName + 1] = {};
  std::memcpy(name, camera.CameraName, sizeof camera.CameraName);
  SetText(IDC_M_NAME, name);
  Select(IDC_M_TYPE, camera.CameraType);
  Select(IDC_M_MODE, camera.Mode);
  m_nPrevMode = camera.Mode;
  m_nPrevLeft = camera.ACQWinXoff;
  m_nPrevWidth = camera.ACQWinWidth;
  // A frame camera's height may still be 1 here: "Frame" chosen in the
  // combo is what sets 2 to 2048.
  if (m_heightSpin.m_hWnd) m_heightSpin.SetRange(1, 2048);
  const std::uint32_t scale = Analog() ? Analog()->Scale : 0;
  // The record holds the divisor and the combo its position: 2, 4 and 8 become items 1 to 3, and
  // anything else shows "None". Save maps back, with "None" stored as 0.
  Select(IDC_M_SCALE, scale == 2 ? 1 : scale == 4 ? 2 : scale == 8 ? 3 : 0);
  double black = 0, white = 0;
  RefToVolts(camera.Gain, camera.BlackReference, camera.WhiteReference, &black, &white);
  ShowVolts(black, white);
  SetDouble(IDC_M_HCOUNT, "%01.0f", camera.ML6431_LinePixels);
  // The percentage is the line's deviation from the reference line, HCOUNTStartRef + 1. With a
  // reference of 779 and a line of 790 pixels, x is 10 / 780 = 0.0128: the edit shows 1.28, and
  // the spin, which counts tenths of a percent, gets 12.8 before rounding.
  const double base = double(camera.HCOUNTStartRef) + 1;
  const double x = (camera.ML6431_LinePixels - base) / base;
  SetSpinPosition(m_aspectSpin, SignedPosition(RoundedProduct(x, 1000)));
  // The fill shows the line as the record has it: the aspect edit's rule
  // would rewrite HCOUNT and the line start from the rounded percentage.
  filling_ = true;
  SetDouble(IDC_M_ASPECT, "%01.2f", x * 100);
  filling_ = false;
  SetSpinPosition(m_leftSpin, camera.ACQWinXoff);
  SetSpinPosition(m_topSpin, camera.ACQWinYoff);
  SetSpinPosition(m_widthSpin, camera.ACQWinWidth);
  SetSpinPosition(m_heightSpin, camera.ACQWinHeight);
  int lock = LockSpeedSelection2851(camera.ML6431_VCRmode, camera.ML6431_Threshold);
  if (lock < 0) {
    // A pair the list cannot show is repaired in the record at once.
    camera.ML6431_Threshold = 1;
    // With the threshold now 1, VCR mode 1 matches Fast, item 2; any other mode is shown as
    // Normal, item 1. So the pair (0, 2) becomes (0, 1).
    lock = camera.ML6431_VCRmode == 1 ? 2 : 1;
  }
  Select(IDC_M_LOCK_SPEED, static_cast<std::uint32_t>(lock));
  return 0;
}

// Writes the controls into the given record for the channel of the last fill. Without a camera or
// a window it leaves the record alone, so a page that was never shown cannot overwrite it with
// blanks.
void CBasCam2851::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel);
  if (!camera || !m_bHasCamera || !m_hWnd) return;
  // Zeroed first, because the whole field is copied: a shorter new name leaves no tail of the old
  // one behind.
  char name[sizeof camera->CameraName] = {};
  if (const HWND item = Item(IDC_M_NAME)) ::kxplat::GetWindowTextA(item, name, kNameCharacters + 1);
  name[kNameCharacters] = '\0';
  std::memcpy(camera->CameraName, name, sizeof name);
  Store(Selection(IDC_M_TYPE), &camera->CameraType);
  Store(Selection(IDC_M_MODE), &camera->Mode);
  if (PCI_VYRA_ANALOG_DATA *analog = record->AnalogData) {
    const int scale = Selection(IDC_M_SCALE);
    analog->Scale = scale == 1 ? 2 : scale == 2 ? 4 : scale == 3 ? 8 : 0;
  }
  camera->ACQWinXoff = SpinPosition(m_leftSpin);
  camera->ACQWinYoff = SpinPosition(m_topSpin);
  camera->ACQWinWidth = SpinPosition(m_widthSpin);
  camera->ACQWinHeight = SpinPosition(m_heightSpin);
  VoltsToRef(ReadDouble(IDC_M_BLACK), ReadDouble(IDC_M_WHITE), &camera->Gain, &camera->BlackReference,
             &camera->WhiteReference);
  char text[32] = {};
  if (const HWND item = Item(IDC_M_HCOUNT)) ::kxplat::GetWindowTextA(item, text, sizeof text);
  int linePixels = 0;
  // A text that does not begin with a number keeps the record's line length, and the delay below
  // is then worked out from that one.
  if (std::sscanf(text, "%d", &linePixels) == 1) camera->ML6431_LinePixels = static_cast<std::uint32_t>(linePixels);
  // Must follow the stores of the camera type and the line length, as it is derived from both.
  camera->ML6431_Hdelay = Hdelay2851(camera->ML6431_LinePixels, camera->CameraType);
  const int lock = Selection(IDC_M_LOCK_SPEED);
  // With nothing selected the index is -1, and the record keeps its pair.
  if (lock >= 0 && lock < 4) {
    camera->ML6431_VCRmode = kLockSpeeds2851[lock].vcrMode;
    camera->ML6431_Threshold = kLockSpeeds2851[lock].threshold;
  }
}

// Sorts control notices by code (high word) and control id (low word). Edits that Listening lets
// through mark the page modified and notify the owner, and every message then goes on to
// CVyraPage, which the handlers mapped in OnInitDialog rely on.
BOOL CBasCam2851::OnCommand(WPARAM wParam, LPARAM lParam) {
  const auto code = static_cast<UINT>(HiWord(static_cast<std::uint32_t>(wParam)));
  const int id = LoWord(static_cast<std::uint32_t>(wParam));
  const bool edit = code == EN_CHANGE, combo = code == CBN_SELCHANGE;
  // Runs before the notice goes out, so that anything the rule changes is already in the controls
  // when the owner acts on them.
  if (edit && (id == IDC_M_LEFT || id == IDC_M_WIDTH) && m_pRecord && m_bReady) WindowRule(id, WindowReferences::Window);
  if (Listening()) {
    if ((edit && id == IDC_M_NAME) || (combo && id == IDC_M_TYPE)) {
      Send(kNoticeModified);
      SetModified(TRUE);
    } else if ((edit && (id == IDC_M_LEFT || id == IDC_M_WIDTH || id == IDC_M_BLACK || id == IDC_M_WHITE ||
                         id == IDC_M_ASPECT)) ||
               (combo && id == IDC_M_SCALE)) {
      Send(kNoticeApplyNow);
      SetModified(TRUE);
    } else if (edit && (id == IDC_M_TOP || id == IDC_M_HEIGHT)) {
      Post(kNoticeApplyNow);
      SetModified(TRUE);
    } else if (combo && id == IDC_M_LOCK_SPEED) {
      Send(kNoticeNewReferences);
      SetModified(TRUE);
    }
  }
  return CVyraPage::OnCommand(wParam, lParam);
}

// Modes 1 and 2 lock the name, the field or frame choice and auto exposure; the other controls
// keep their state and stay usable in those modes.
void CBasCam2851::SetRunMode(std::uint32_t mode) {
  if (!m_bHasCamera) return;  // an empty page stays disabled
  const bool enabled = mode != 1 && mode != 2;
  for (int id : {IDC_M_NAME, IDC_M_MODE, IDC_M_AUTO_EXPOSURE}) Enable(id, enabled);
}

void CBasCam2851::OnAspectStep(NMHDR *header) {
  const auto *step = reinterpret_cast<const NMUPDOWN *>(header);
  // The cast restores the sign that SignedPosition cut off: 0xFFCE reads as -50 again.
  const int position = static_cast<std::int16_t>(step->iPos);
  const int next = position + step->iDelta;
  // A step past a limit is dropped rather than shortened: from 58 a step of 5 would reach 63, so
  // the text stays 5.80. From 12 a step of 1 gives 1.30.
  SetDouble(IDC_M_ASPECT, "%01.2f", (next < kLowestAspect || next > kHighestAspect ? position : next) * 0.1);
  AspectUpdate();
}

// Keeps typed percentages within -5 to 6, brings the spin along and recomputes the geometry. A
// value inside the limits keeps the user's text; only one outside is replaced.
void CBasCam2851::OnAspectEdit() {
  if (filling_) return;
  const double value = ReadDouble(IDC_M_ASPECT);
  if (value > 6) {
    SetChangedText(IDC_M_ASPECT, "6.00");
    SetSpinPosition(m_aspectSpin, static_cast<std::uint32_t>(kHighestAspect));
  } else if (value >= -5) {
    SetSpinPosition(m_aspectSpin, SignedPosition(RoundedProduct(value, 10)));
  } else {
    SetChangedText(IDC_M_ASPECT, "-5.00");
    SetSpinPosition(m_aspectSpin, SignedPosition(kLowestAspect));
  }
  AspectUpdate();
}

// Recomputes the line length, left, width and line start for the percentage in the edit. Each
// comes from its reference value and not from the current one, so repeated edits do not pile up
// rounding errors. HCOUNTStart goes straight into the record, without waiting for Save.
void CBasCam2851::AspectUpdate() {
  PCI_VYRA_ANALOG_CAMERA *camera = m_pRecord ? Camera() : nullptr;
  if (!camera) return;
  // Setting the spins changes the left and width edits, which would run the window rule in the
  // middle of the update. The old value is put back, not 1, since a caller may have lowered it
  // already.
  const std::uint32_t ready = m_bReady;
  m_bReady = 0;
  const double p = ReadDouble(IDC_M_ASPECT) * 0.01;
  const double base = double(camera->HCOUNTStartRef) + 1;
  // With HCOUNTStartRef 779 and 2.00 in the edit, the line is 780 * 1.02 = 795.6, shown as 796. A
  // reference width of 640 becomes 652.8, rounded to 653, and HCOUNTStart becomes 795.
  const double line = base * (1 + p);
  SetDouble(IDC_M_HCOUNT, "%01.0f", line);
  const double r = line / base;
  SetSpinPosition(m_leftSpin, TruncField(camera->ACQWinXoffRef * r + 0.5) & 0xFFFF);
  SetSpinPosition(m_widthSpin, TruncField(camera->ACQWinWidthRef * r + 0.5) & 0xFFFF);
  camera->HCOUNTStart = TruncField(camera->HCOUNTStartRef * r + 0.5);
  m_bReady = ready;
}

// The image itself is dropped on return; the acquisition is made for its effect on the library.
void CBasCam2851::AfterAutoExposure() {
  std::vector<std::uint8_t> image;
  std::uint32_t size = 0;
  AcquireTestImage(OwnerSheet(), m_pRecord, m_nChannel, &image, &size);
}

// --- The sheet -------------------------------------------------------------------------------

CCam2851PropSheet::CCam2851PropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup)
    : CVyraSheet(captionId, parent, firstPage, type, popup) {
  MakePages();
}

CCam2851PropSheet::CCam2851PropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup)
    : CVyraSheet(caption, parent, firstPage, type, popup) {
  MakePages();
}

// Shared by both constructors. The sheet owns the page, and its destructor gives it to
// DeletePages.
void CCam2851PropSheet::MakePages() {
  m_pBasic = new CBasCam2851(this);
  AddPage(m_pBasic);
}

CCam2851PropSheet::~CCam2851PropSheet() { DeletePages(m_pBasic); }

// The result is 0 even when the page could not be filled; QuietFill's outcome is not passed on.
long CCam2851PropSheet::InitSheet(PCI_VYRA_INTERFACE *record, int channel) {
  m_nChannel = static_cast<std::uint32_t>(channel);
  m_pBasic->QuietFill(record, m_nChannel);
  return 0;
}

long CCam2851PropSheet::SaveSheet(PCI_VYRA_INTERFACE *record) {
  m_pBasic->Save(record);
  return 0;
}

long CCam2851PropSheet::SetRunMode(std::uint32_t mode) {
  m_pBasic->SetRunMode(mode);
  return 0;
}

}  // namespace vyrapanels
