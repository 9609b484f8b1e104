// The analog camera sheet, what its pages share, and the conversions the
// camera pages of both analog boards use.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "campages.h"
#include "controls.h"

namespace vyrapanels {

using namespace kxmfc;

// --- Conversions -----------------------------------------------------------------------------

void RefToVolts(std::uint32_t gain, std::uint32_t black, std::uint32_t white, double *blackVolts,
                double *whiteVolts) {
  // The registers become doubles before the offset is subtracted, so a small white value gives
  // slightly negative volts and does not wrap around: gain 0 with white 0 reads about -0.079 V.
  switch (gain) {
    case 0:
      *whiteVolts = (white - 3.705882352941174) * 0.021249999999999998;
      *blackVolts = black * 0.02;
      break;
    case 1:
      *whiteVolts = (white - 12.157894736842103) * 0.018095238095238095;
      *blackVolts = black * 0.015;
      break;
    case 2:
      *whiteVolts = white * 0.008571428571428572;
      *blackVolts = black * 0.01;
      break;
    // Callers have to initialise both outputs if the gain can lie outside 0 to 2.
    default:
      break;
  }
}

void VoltsToRef(double blackVolts, double whiteVolts, std::uint32_t *gain, std::uint32_t *black,
                std::uint32_t *white) {
  // Rounds halves up; TruncField then turns a negative result into 0.
  auto round = [](double x) { return TruncField(std::floor(x + 0.5)); };
  // The two lower ranges are each used until white reaches 63: 0.54 × 116.67 = 63 and 0.92 × 55.26
  // + 12.16 = 63. For example, white 0.70 V and black 0.10 V select gain 1 with registers 51 and
  // 7, which RefToVolts shows as about 0.703 V and 0.105 V. The factors are the reciprocals of
  // those in RefToVolts, so change both together.
  if (whiteVolts < 0.54) {
    *gain = 2;
    *white = round(whiteVolts * 116.66666666666666);
    *black = round(blackVolts * 100);
  } else if (whiteVolts < 0.92) {
    *gain = 1;
    *white = round(whiteVolts * 55.26315789473684 + 12.157894736842103);
    *black = round(blackVolts * 66.66666666666667);
  } else {
    *gain = 0;
    *white = round(whiteVolts * 47.05882352941177 + 3.705882352941174);
    *black = round(blackVolts * 50);
  }
}

PixelFormat TestImageFormat(std::uint32_t hueLockMode, std::uint32_t outputFunction) {
  if (hueLockMode == 0) return {1, 4};
  // Functions 4 to 7 and 8 to 11 share the representations 4 to 7, so 6 and 10 both give {1, 6}.
  // Functions 15 and 16 take four bytes and pass their own number on as the representation.
  switch (outputFunction) {
    case 0: case 12: case 13: case 14: return {4, 0};
    case 1: case 2: case 3: return {1, outputFunction};
    case 4: case 8: return {1, 4};
    case 5: case 9: return {1, 5};
    case 6: case 10: return {1, 6};
    case 7: case 11: return {1, 7};
    case 15: case 16: return {4, outputFunction};
    default: return {1, 4};
  }
}

std::uint32_t TruncField(double value) {
  // Written as a negation because a comparison with NaN is false, so NaN ends here too. Both range
  // checks have to come before the cast, which is undefined for values the field cannot hold.
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(value);
}

// The conversion to double comes before the addition, so 0xFFFFFFFF + 1 does not wrap to 0 in the
// divisor. For example, 779 and 639 give 780 / 640 = 1.21875.
double StepRatio(std::uint32_t a, std::uint32_t b) { return (double(a) + 1) / (double(b) + 1); }

double RoundedProduct(double a, double b) {
  // The volatile variable forces the product through memory as a 64-bit double.
  volatile double product = a * b;
  return product;
}

void LevelsOf(const std::uint8_t *bytes, std::size_t n, std::uint32_t *low, std::uint32_t *high) {
  std::uint64_t counts[256] = {};
  for (std::size_t i = 0; i < n; ++i) ++counts[bytes[i]];
  // 1000 bytes give thresholds of 10 and 990. Below 100 bytes the low threshold is 0, which level
  // 0 already meets; an empty buffer gives 0 for both levels.
  const auto lowThreshold = static_cast<std::uint64_t>(static_cast<double>(n) * 0.01);
  const auto highThreshold = static_cast<std::uint64_t>(static_cast<double>(n) * 0.99);
  *low = *high = 255;
  bool lowFound = false, highFound = false;
  std::uint64_t sum = 0;
  for (std::uint32_t level = 0; level < 256; ++level) {
    sum += counts[level];
    if (!lowFound && sum >= lowThreshold) *low = level, lowFound = true;
    if (!highFound && sum >= highThreshold) *high = level, highFound = true;
  }
}

// --- What the pages share ----------------------------------------------------------------------

CAnalogCameraPage::CAnalogCameraPage(UINT templateId, CCamPropSheet *sheet)
    : CVyraPage(templateId, sheet), camSheet_(sheet), fillsOnActivation_(true) {}

// camSheet_ keeps its null default here, so Sheet() returns null on these pages.
CAnalogCameraPage::CAnalogCameraPage(UINT templateId, CVyraSheet *sheet)
    : CVyraPage(templateId, sheet), fillsOnActivation_(false) {}

BOOL CAnalogCameraPage::OnSetActive() {
  const BOOL result = CVyraPage::OnSetActive();
  // Filling again on each activation shows what a sibling page wrote to the shared record when it
  // was left.
  if (fillsOnActivation_ && m_pRecord) QuietFill(m_pRecord, m_nChannel);
  return result;
}

BOOL CAnalogCameraPage::OnKillActive() {
  // Writes the controls back before the next page becomes active and fills itself from the same
  // record.
  if (fillsOnActivation_ && !m_bClosing && m_pRecord) Save(m_pRecord);
  return fillsOnActivation_ ? TRUE : CVyraPage::OnKillActive();
}

void CAnalogCameraPage::FillCameraTypes(int id) {
  FillCombo(id, {"RS-170", "NTSC", "CCIR", "PAL", "AREA SCAN", "LINE SCAN", "DIGITAL", "PAL SVIDEO", "NTSC SVIDEO"});
}

bool CAnalogCameraPage::Begin(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  m_pRecord = record;
  m_nChannel = channel;
  // Camera() looks the record up through m_pRecord and m_nChannel, so both have to be set first.
  m_bHasCamera = Camera() != nullptr;
  if (!m_bHasCamera) {
    EnableAll(false, true);
    emptied_ = true;
    return false;
  }
  // Enables the controls only after an earlier fill had emptied the page; doing so on every fill
  // would undo the disabling that other code applied to single controls.
  if (emptied_) EnableAll(true, false);
  emptied_ = false;
  return true;
}

void CAnalogCameraPage::EnableAll(bool on, bool empty) {
  // A property page has no window until it is first shown, so a fill may arrive before there are
  // controls.
  if (!m_hWnd) return;
  for (HWND child : ChildrenInOrder(m_hWnd)) {
    const int id = CWnd::FromHandle(child)->GetDlgCtrlID();
    // Reset keeps its state, and 0xFFFF is the id shared by static controls that have none of
    // their own.
    if (id == IDC_PAGE_RESET || id == 0xFFFF) continue;
    // The camera type is shown, never chosen.
    if (!(on && id == IDC_CB_TYPE)) ::kxplat::EnableWindow(child, on ? TRUE : FALSE);
    if (!empty) continue;
    char kind[32] = {};
    ::kxplat::GetClassNameA(child, kind, sizeof kind);
    if (std::strcmp(kind, kEditClass) == 0) ::kxplat::SetWindowTextA(child, "");
    else if (std::strcmp(kind, kComboClass) == 0) ::kxplat::SendMessageA(child, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  }
}

void CAnalogCameraPage::SetDouble(int id, const char *format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  SetText(id, text);
}

void CAnalogCameraPage::SetChangedText(int id, const char *text) {
  char shown[64] = {};
  if (const HWND item = Item(id)) ::kxplat::GetWindowTextA(item, shown, sizeof shown);
  // Setting an edit's text raises its change notification even when the text is the same, so a
  // handler that ends up here would call itself again. The comparison covers 63 characters.
  if (std::strcmp(shown, text) != 0) SetText(id, text);
}

double CAnalogCameraPage::ReadDouble(int id) const {
  char text[64] = {};
  if (const HWND item = Item(id)) ::kxplat::GetWindowTextA(item, text, sizeof text);
  double value = 0;
  // Reads at most ten characters and ignores what follows the number: "0.7V" gives 0.7, while
  // empty text or text without a leading number gives 0.
  if (std::sscanf(text, "%10lf", &value) != 1) value = 0;
  return value;
}

std::uint32_t CAnalogCameraPage::HueLock() const {
  const PCI_VYRA_ANALOG_DATA *analog = Analog();
  // A missing analog record counts as HueLock off.
  return analog ? analog->HueLockMode : 0;
}

// --- The sheet -------------------------------------------------------------------------------

CCamPropSheet::CCamPropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup)
    : CVyraSheet(captionId, parent, firstPage, type, popup) {
  MakePages();
}

CCamPropSheet::CCamPropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup)
    : CVyraSheet(caption, parent, firstPage, type, popup) {
  MakePages();
}

void CCamPropSheet::MakePages() {
  // Passing this as a CCamPropSheet picks the page constructor that turns on filling and saving
  // with activation. The sheet owns the four pages until its destructor deletes them.
  m_pBasic = new CBasCamProp(this);
  m_pAdvanced = new CAdvCamProp(this);
  m_pColor = new CColorCamProp(this);
  m_pColorAdvanced = new CAdvColCamProp(this);
  AddPage(m_pBasic);
  AddPage(m_pAdvanced);
  AddPage(m_pColor);
  AddPage(m_pColorAdvanced);
}

CCamPropSheet::~CCamPropSheet() {
  // Deactivation during the teardown must not save.
  for (CAnalogCameraPage *page : {static_cast<CAnalogCameraPage *>(m_pBasic), static_cast<CAnalogCameraPage *>(m_pAdvanced),
                            static_cast<CAnalogCameraPage *>(m_pColor), static_cast<CAnalogCameraPage *>(m_pColorAdvanced)})
    if (page) page->m_bClosing = 1;
  DeletePages(m_pBasic, m_pColor, m_pAdvanced, m_pColorAdvanced);
}

long CCamPropSheet::InitSheet(PCI_VYRA_INTERFACE *record, int channel) {
  m_nChannel = static_cast<std::uint32_t>(channel);
  // Fills all four pages, shown or not, and returns 0 even when the channel has no camera.
  m_pBasic->QuietFill(record, m_nChannel);
  m_pAdvanced->QuietFill(record, m_nChannel);
  m_pColor->QuietFill(record, m_nChannel);
  m_pColorAdvanced->QuietFill(record, m_nChannel);
  return 0;
}

long CCamPropSheet::SaveSheet(PCI_VYRA_INTERFACE *record) {
  // The pages write into the same record one after another, so a field set by two of them would
  // keep the later page's value.
  m_pBasic->Save(record);
  m_pAdvanced->Save(record);
  m_pColor->Save(record);
  m_pColorAdvanced->Save(record);
  return 0;
}

long CCamPropSheet::SetRunMode(std::uint32_t mode) {
  // The two colour pages do not override SetRunMode, so only these two are told.
  m_pBasic->SetRunMode(mode);
  m_pAdvanced->SetRunMode(mode);
  return 0;
}

}  // namespace vyrapanels
