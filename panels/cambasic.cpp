// The Basic page of the analog camera sheet: camera name and type, the
// interlace and field/frame rules, the acquisition window kept inside the
// line, the references in volts, and the auto exposure with its test
// acquisition through the driver interface library.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "campages.h"
#include "controls.h"
#include "imgr.h"
#include "memprobe.h"
#include "vyradll.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

// The two styles differ only in the bit of value 2. The volt spins take the second one, because
// their positions are hundredths while their edits show volts, and the page writes that text
// itself.
constexpr UINT kSpinWindowStyle = 170, kSpinTextStyle = 168;
// In thousandths so that an edit's third decimal still counts against the limit. The same limits
// are spin positions 126 and 50.
constexpr std::uint32_t kWhiteLimit = 1260, kBlackLimit = 500;  // thousandths of a volt
// Save asks GetWindowTextA for one character more than this, to leave room for the terminator, so
// CameraName has to hold at least 63 bytes.
constexpr std::uint32_t kNameCharacters = 62;
// Turns an 8-bit image level into a reference step from 0 to 63: level 127 gives 31.5 and level
// 254 gives 63.
constexpr double kLevelToRegister = 0.24803149606299213;       // 63 / 254
// Counted in bytes at four bytes per pixel: an image of 8192 × 8192 just reaches the bound and is
// still accepted.
constexpr std::uint64_t kLargestTestImage = 0x10000000;
// Attributes of the driver interface library's sessions.
constexpr std::uint32_t kAttrChannel = 0x3FF60006, kAttrWidth = 0x3FF6006E, kAttrHeight = 0x3FF6006F,
                        kAttrHueLockMode = 0x3FF600AD, kAttrRepresentation = 0x3FF600AE,
                        kAttrRowPixels = 0x3FF600C1;

// A volt value as a spin position in hundredths.
std::uint32_t Hundredths(double volts) {
  // The clamp comes before the cast because converting a double outside the integer's range is
  // undefined. A negative result is kept as its 16-bit pattern, so -0.01 V becomes 0xFFFF.
  const double v = std::clamp(RoundedProduct(volts, 100), -32768.0, 32767.0);
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) & 0xFFFF;
}

// The pointer leads into the record itself, so writing through it changes the record. The mask
// keeps the index inside the table: channel 5 gives Camera1.
char *CameraFileName(PCI_VYRA_INTERFACE &record, std::uint32_t channel) {
  char *names[4] = {record.Camera0, record.Camera1, record.Camera2, record.Camera3};
  return names[channel & 3];
}

// The reference triple of the mode.
struct Triple {
  // White comes before black here, while RefToVolts and VoltsToRef take black first. Pass the
  // members by name when calling them.
  std::uint32_t *gain, *white, *black;
};
// Fill reads and Save writes through this same choice, which keeps both on one set of fields. The
// pointers are valid only as long as the camera they point into.
Triple ReferencesOf(PCI_VYRA_ANALOG_CAMERA &camera, std::uint32_t hueLock) {
  if (hueLock == 2) return {&camera.KRMGain, &camera.KRMWhiteRef, &camera.KRMBlackRef};
  return {&camera.Gain, &camera.WhiteReference, &camera.BlackReference};
}

}  // namespace

// The base class works on these ids in their listed order, which lets WindowRule, OnMode and the
// reference rules run without knowing this page's own controls.
CBasCamProp::CBasCamProp(CCamPropSheet *sheet)
    : CAnalogBasicPage(IDD_CAM_BASIC, sheet,
                       {IDC_CB_MODE, IDC_CB_LEFT, IDC_CB_WIDTH, IDC_CB_HEIGHT, IDC_CB_WHITE, IDC_CB_BLACK}) {}

BOOL CBasCamProp::OnInitDialog() {
  CVyraPage::OnInitDialog();
  FillCameraTypes(IDC_CB_TYPE);
  // The order of the entries in this, the mode and the chroma combo is the stored value: Fill
  // selects by the field and Save stores the selected index. Reordering them would change the
  // meaning of saved records.
  FillCombo(IDC_CB_INTERLACE, {"Non-Interlaced", "Interlaced"});
  FillCombo(IDC_CB_MODE, {"Field", "Frame"});
  FillCombo(IDC_CB_CHROMA, {"None", "NTSC", "PAL"});
  FillCombo(IDC_CB_SCALE, {"None", "1/2", "1/4", "1/8"});
  m_leftSpin.CreateWithBuddy(this, ItemObject(*this, IDC_CB_LEFT), 0, 2048, IDC_CB_LEFT_SPIN, kSpinWindowStyle);
  m_topSpin.CreateWithBuddy(this, ItemObject(*this, IDC_CB_TOP), 0, 2048, IDC_CB_TOP_SPIN, kSpinWindowStyle);
  m_widthSpin.CreateWithBuddy(this, ItemObject(*this, IDC_CB_WIDTH), 8, 2048, IDC_CB_WIDTH_SPIN, kSpinWindowStyle);
  m_heightSpin.CreateWithBuddy(this, ItemObject(*this, IDC_CB_HEIGHT), 1, 2048, IDC_CB_HEIGHT_SPIN, kSpinWindowStyle);
  // Positions are hundredths of a volt, so the ranges end at 1.26 V and 0.50 V, the limits that
  // OnReferenceEdit enforces on typed text.
  m_whiteSpin.CreateWithBuddy(this, ItemObject(*this, IDC_CB_WHITE), 0, 126, IDC_CB_WHITE_SPIN, kSpinTextStyle);
  m_blackSpin.CreateWithBuddy(this, ItemObject(*this, IDC_CB_BLACK), 0, 50, IDC_CB_BLACK_SPIN, kSpinTextStyle);
  MapReferenceRules(IDC_CB_WHITE_SPIN, IDC_CB_BLACK_SPIN);
  MapCommand(CBN_SELCHANGE, IDC_CB_INTERLACE, [this] { OnInterlace(); });
  MapCommand(CBN_SELCHANGE, IDC_CB_MODE, [this] { OnMode(); });
  MapCommand(BN_CLICKED, IDC_CB_AUTO_EXPOSURE, [this] { OnAutoExposure(); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  // Set once the spins exist and the rules are mapped. Until then OnReferenceEdit and the window
  // rule ignore the changes that the setup itself causes.
  m_bReady = 1;
  if (Popup()) ::kxplat::ShowWindow(Item(IDC_PAGE_RESET), SW_HIDE);
  SetModified(FALSE);
  return TRUE;
}

// Returns -1 when Begin refuses the record and 0 once the controls show it. It can also change the
// record, as the switch from field to frame below does.
long CBasCamProp::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  if (!Begin(record, channel)) return -1;
  PCI_VYRA_ANALOG_CAMERA &camera = *Camera();
  const std::uint32_t hueLock = HueLock();
  if (hueLock == 2) {
    SetText(IDC_CB_BLACK_LABEL, "Low");
    SetText(IDC_CB_WHITE_LABEL, "High");
    // The composite decoder takes frames only.
    if (camera.Mode == 0) {
      // A field holds half the lines of a frame, so a height of 240 becomes 480. Setting Mode to 1
      // in the same step keeps a second Fill from doubling it again.
      camera.ACQWinHeight *= 2;
      camera.Mode = 1;
      camera.InterlaceSelect = 1;
    }
  } else {
    SetText(IDC_CB_BLACK_LABEL, "Black");
    SetText(IDC_CB_WHITE_LABEL, "White");
  }
  // One byte longer than the field, so that a name filling all of CameraName still ends in a zero.
  char name[sizeof camera.CameraName + 1] = {};
  std::memcpy(name, camera.CameraName, sizeof camera.CameraName);
  SetText(IDC_CB_NAME, name);
  // A field camera's height range, unless the record is in frame mode.
  if (m_heightSpin.m_hWnd) m_heightSpin.SetRange(camera.Mode == 1 ? 2 : 1, 2048);
  SetSpinPosition(m_leftSpin, camera.ACQWinXoff);
  SetSpinPosition(m_topSpin, camera.ACQWinYoff);
  SetSpinPosition(m_widthSpin, camera.ACQWinWidth);
  SetSpinPosition(m_heightSpin, camera.ACQWinHeight);
  Select(IDC_CB_MODE, camera.Mode);
  Select(IDC_CB_CHROMA, camera.ColorFilter);
  Select(IDC_CB_INTERLACE, camera.InterlaceSelect);
  Select(IDC_CB_TYPE, camera.CameraType);
  // The last accepted values. WindowRule falls back to them and measures the shift of the image
  // start from m_nPrevLeft, while OnMode uses m_nPrevMode to tell a real change from the same
  // choice made again.
  m_nPrevLeft = camera.ACQWinXoff;
  m_nPrevWidth = camera.ACQWinWidth;
  m_nPrevMode = camera.Mode;
  // Comes after the combos are selected, because it reads the interlace selection to decide
  // whether the mode can be chosen.
  ComboRules(camera.CameraType);
  const std::uint32_t scale = Analog() ? Analog()->Scale : 0;
  // The combo index is not the stored divisor: 2, 4 and 8 are entries 1, 2 and 3. Any other value
  // shows as None, and the next Save then stores 0.
  Select(IDC_CB_SCALE, scale == 2 ? 1 : scale == 4 ? 2 : scale == 8 ? 3 : 0);
  const Triple t = ReferencesOf(camera, hueLock);
  double black = 0, white = 0;
  RefToVolts(*t.gain, *t.black, *t.white, &black, &white);
  ShowVolts(black, white);
  return 0;
}

// Camera types from 4 up and HueLock mode 2 fix both combos. For the others the mode is a free
// choice only while the camera is interlaced.
void CBasCamProp::ComboRules(std::uint32_t cameraType) {
  if (cameraType >= 4 || HueLock() == 2) {
    Enable(IDC_CB_INTERLACE, false);
    Enable(IDC_CB_MODE, false);
  } else {
    Enable(IDC_CB_MODE, Selection(IDC_CB_INTERLACE) == 1);
  }
}

// Save and MeasureLevels read the volts back from the edits, not from the spins, so the text is
// the value that counts and the spin position only has to agree with it.
void CAnalogBasicPage::ShowVolts(double black, double white) {
  SetSpinPosition(m_blackSpin, Hundredths(black));
  SetSpinPosition(m_whiteSpin, Hundredths(white));
  SetDouble(ids_.black, "%.2f", black);
  SetDouble(ids_.white, "%.2f", white);
}

// The zero result tells the spin to go ahead with its move. OnReferenceStep therefore only updates
// the text, and the EN_CHANGE rules see that text like a typed one.
void CAnalogBasicPage::MapReferenceRules(int whiteSpin, int blackSpin) {
  MapNotify(UDN_DELTAPOS, static_cast<UINT>(whiteSpin), [this](NMHDR *h, LRESULT *r) {
    OnReferenceStep(h, true);
    *r = 0;
  });
  MapNotify(UDN_DELTAPOS, static_cast<UINT>(blackSpin), [this](NMHDR *h, LRESULT *r) {
    OnReferenceStep(h, false);
    *r = 0;
  });
  MapCommand(EN_CHANGE, static_cast<UINT>(ids_.white), [this] { OnReferenceEdit(true); });
  MapCommand(EN_CHANGE, static_cast<UINT>(ids_.black), [this] { OnReferenceEdit(false); });
}

// The record need not be the one the page was filled from: the test acquisition has the sheet save
// into the library's copy. A page without a camera or a window leaves the record alone, since its
// controls hold no values for it.
void CBasCamProp::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel);
  if (!camera || !m_bHasCamera || !m_hWnd) return;
  char name[sizeof camera->CameraName] = {};
  if (const HWND item = Item(IDC_CB_NAME)) ::kxplat::GetWindowTextA(item, name, kNameCharacters + 1);
  name[kNameCharacters] = '\0';
  // The whole field is copied from a zeroed buffer, so nothing of a longer earlier name remains
  // behind the new one.
  std::memcpy(camera->CameraName, name, sizeof name);
  camera->ACQWinXoff = SpinPosition(m_leftSpin);
  camera->ACQWinYoff = SpinPosition(m_topSpin);
  camera->ACQWinWidth = SpinPosition(m_widthSpin);
  camera->ACQWinHeight = SpinPosition(m_heightSpin);
  Store(Selection(IDC_CB_MODE), &camera->Mode);
  Store(Selection(IDC_CB_CHROMA), &camera->ColorFilter);
  Store(Selection(IDC_CB_INTERLACE), &camera->InterlaceSelect);
  Store(Selection(IDC_CB_TYPE), &camera->CameraType);
  PCI_VYRA_ANALOG_DATA *analog = record->AnalogData;
  if (analog) {
    const int scale = Selection(IDC_CB_SCALE);
    analog->Scale = scale == 1 ? 2 : scale == 2 ? 4 : scale == 3 ? 8 : 0;
  }
  // The mode comes from the record being written, so that the volts land in the triple which that
  // record uses.
  const Triple t = ReferencesOf(*camera, analog ? analog->HueLockMode : 0);
  VoltsToRef(ReadDouble(IDC_CB_BLACK), ReadDouble(IDC_CB_WHITE), t.gain, t.black, t.white);
}

// --- Edits, spins and combos ------------------------------------------------------------------

BOOL CBasCamProp::OnCommand(WPARAM wParam, LPARAM lParam) {
  const auto code = static_cast<UINT>(HiWord(static_cast<std::uint32_t>(wParam)));
  const int id = LoWord(static_cast<std::uint32_t>(wParam));
  if (Listening()) {
    const bool edit = code == EN_CHANGE;
    const bool combo = code == CBN_SELCHANGE;
    if ((edit && (id == IDC_CB_LEFT || id == IDC_CB_TOP || id == IDC_CB_WIDTH || id == IDC_CB_HEIGHT ||
                  id == IDC_CB_WHITE || id == IDC_CB_BLACK)) ||
        (combo && (id == IDC_CB_CHROMA || id == IDC_CB_SCALE))) {
      // These values affect the acquired image, so the sheet is told to apply them at once. A new
      // name or type below only marks the sheet as modified.
      Send(kNoticeApplyNow);
      SetModified(TRUE);
    } else if ((edit && id == IDC_CB_NAME) || (combo && id == IDC_CB_TYPE)) {
      Send(kNoticeModified);
      SetModified(TRUE);
    }
  }
  // Only the horizontal window is checked against the line. The rule also runs when the page is
  // not listening, as long as it is ready and has a record.
  if (m_pRecord && m_bReady && code == EN_CHANGE && (id == IDC_CB_LEFT || id == IDC_CB_WIDTH))
    WindowRule(id, WindowReferences::WindowAndImageStart);
  return CVyraPage::OnCommand(wParam, lParam);
}

void CAnalogBasicPage::WindowRule(int id, WindowReferences references) {
  PCI_VYRA_ANALOG_CAMERA *camera = Camera();
  if (!camera) return;
  // With HCOUNTStart at 780, a left and width that add up to 769 are accepted and 770 is refused.
  const std::uint32_t line = camera->HCOUNTStart;
  std::uint32_t left = SpinPosition(m_leftSpin), width = SpinPosition(m_widthSpin);
  // The window ends at least ten pixels before the line does.
  // A value already put back is taken as it is (the record may hold a
  // window past the line).
  if (left + width >= line - 10) {
    // Only the edit that sent the change is put back. Writing the spin can bring this rule in
    // again, but the value then equals the previous one, so the nested call changes nothing and
    // the repetition ends.
    if (id == ids_.left && left != m_nPrevLeft) {
      SetSpinPosition(m_leftSpin, m_nPrevLeft);
      left = m_nPrevLeft;
    } else if (id == ids_.width && width != m_nPrevWidth) {
      SetSpinPosition(m_widthSpin, m_nPrevWidth);
      width = m_nPrevWidth;
    }
  }
  // The image start moves with the window's left edge, directly in the record. A move to the left
  // works through unsigned wrap: from 100 to 90 adds -10 modulo 2^32. This has to happen before
  // m_nPrevLeft is renewed, or the difference would be zero.
  if (references == WindowReferences::WindowAndImageStart) camera->KRMImageXStart += left - m_nPrevLeft;
  m_nPrevLeft = SpinPosition(m_leftSpin);
  m_nPrevWidth = SpinPosition(m_widthSpin);
  if (references == WindowReferences::None) return;
  const double r = StepRatio(camera->HCOUNTStart, camera->HCOUNTStartRef);
  // The references hold the window in steps of the reference line. Adding 0.5 rounds to the
  // nearest step: at a ratio of 2, a left of 101 gives 50.5 and is stored as 51.
  camera->ACQWinXoffRef = TruncField(left / r + 0.5);
  camera->ACQWinWidthRef = TruncField(width / r + 0.5);
}

void CAnalogBasicPage::OnReferenceStep(NMHDR *header, bool white) {
  const auto *step = reinterpret_cast<const NMUPDOWN *>(header);
  // The notice arrives before the spin has moved, so the text is computed from the coming
  // position: 70 with a step of 1 writes 0.71. A step below zero writes the present position
  // again.
  const int next = step->iPos + step->iDelta;
  const int limit = static_cast<int>(white ? kWhiteLimit : kBlackLimit);
  const int shown = next < 0 || next > limit ? step->iPos : next;
  // The spin moves itself after this notice: the edit's rule leaves it.
  stepping_ = true;
  SetDouble(white ? ids_.white : ids_.black, "%.2f", shown * 0.01);
  stepping_ = false;
}

void CAnalogBasicPage::OnReferenceEdit(bool white) {
  // OnAutoExposure clears the flag while it shows its measuring values, so these pass through the
  // edits without being bounded or moving the spins.
  if (!m_bReady) return;
  const int id = white ? ids_.white : ids_.black;
  CRingCtrlVal &spin = white ? m_whiteSpin : m_blackSpin;
  const double value = ReadDouble(id);
  // The limit's own text reads back a hair above the limit (1.26 × 1000):
  // it is written only when it is not there yet, which ends the edit's
  // notices.
  if (RoundedProduct(value, 1000) > (white ? kWhiteLimit : kBlackLimit)) {
    SetChangedText(id, white ? "1.26" : "0.50");
    SetSpinPosition(spin, white ? 126 : 50);
  } else if (value >= 0) {
    if (!stepping_) SetSpinPosition(spin, Hundredths(value));
  } else {
    // Negative values end here, and so does a value that is not a number, because it fails both
    // comparisons above.
    SetChangedText(id, "0.00");
    SetSpinPosition(spin, 0);
  }
}

// Interlacing forces frame mode and its absence forces field mode, with the height converted to
// match: 240 field lines become 480 frame lines and back. When the mode already fits, the height
// stays as it is.
void CBasCamProp::OnInterlace() {
  const int interlace = Selection(IDC_CB_INTERLACE);
  if (interlace == 1 && Selection(IDC_CB_MODE) != 1) {
    Select(IDC_CB_MODE, 1);
    SetSpinPosition(m_heightSpin, SpinPosition(m_heightSpin) * 2);
    // Selecting an entry from code sends no CBN_SELCHANGE, so OnMode does not see this change.
    // With a stale 0 here, a later choice of Field would look unchanged and the height would not
    // be halved.
    m_nPrevMode = 1;
    m_heightSpin.SetRange(2, 2048);
  } else if (interlace == 0 && Selection(IDC_CB_MODE) != 0) {
    Select(IDC_CB_MODE, 0);
    // The range is widened first, because half of a frame height of 2 is 1, which lies below the
    // frame minimum.
    m_heightSpin.SetRange(1, 2048);
    SetSpinPosition(m_heightSpin, (SpinPosition(m_heightSpin) >> 1) & 0x7FFF);
    m_nPrevMode = 0;
  }
  Enable(IDC_CB_MODE, interlace == 1);
}

void CAnalogBasicPage::OnMode() {
  const int mode = Selection(ids_.mode);
  // Picking the entry that is already selected can also send the notice. Without this test each
  // such pick would double or halve the height again.
  if (mode < 0 || static_cast<std::uint32_t>(mode) == m_nPrevMode) return;
  if (mode == 1) {
    SetSpinPosition(m_heightSpin, SpinPosition(m_heightSpin) * 2);
    m_heightSpin.SetRange(2, 2048);
  } else {
    m_heightSpin.SetRange(1, 2048);
    SetSpinPosition(m_heightSpin, SpinPosition(m_heightSpin) >> 1);
  }
  m_nPrevMode = static_cast<std::uint32_t>(mode);
}

void CBasCamProp::SetRunMode(std::uint32_t mode) {
  if (!m_bHasCamera) return;  // an empty page stays disabled
  // Run modes 1 and 2 lock the name, the interlace and mode combos and the auto exposure. The
  // window and reference edits are not touched and stay usable.
  const bool enabled = mode != 1 && mode != 2;
  for (int id : {IDC_CB_NAME, IDC_CB_INTERLACE, IDC_CB_MODE, IDC_CB_AUTO_EXPOSURE}) Enable(id, enabled);
  if (enabled) Enable(IDC_CB_MODE, Selection(IDC_CB_INTERLACE) == 1);
  const PCI_VYRA_ANALOG_CAMERA *camera = Camera();
  // The loop above may just have enabled both combos, so the restrictions of the camera type and
  // of HueLock mode 2 have to be applied after it.
  if ((camera && camera->CameraType >= 4) || HueLock() == 2) {
    Enable(IDC_CB_INTERLACE, false);
    Enable(IDC_CB_MODE, false);
  }
}

void CBasCamProp::OnReset() {
  if (m_pRecord) {
    // Undoes the image-start shifts of Left changes that were not saved.
    if (PCI_VYRA_ANALOG_CAMERA *camera = Camera()) camera->KRMImageXStart += camera->ACQWinXoff - m_nPrevLeft;
    QuietFill(m_pRecord, m_nChannel);
  }
  if (!Popup()) Post(kNoticeRefilled);
  Post(kNoticeReset);
}

// --- Test acquisition and auto exposure ---------------------------------------------------------

std::int32_t CBasCamProp::AcquireTestImage(PCI_VYRA_INTERFACE *record, std::vector<std::uint8_t> *buffer,
                                           std::uint32_t *size, ImageShape *shape) {
  // The qualifier is needed: inside the class the plain name finds this member instead of the free
  // function.
  return vyrapanels::AcquireTestImage(Sheet(), record, m_nChannel, buffer, size, shape);
}

// Brings the library's own record in line with the sheet's, opens a session on it and snaps one
// image. A negative result is an error and a positive one a warning. The size can already be set
// when the snap itself fails, so callers have to check the status first.
std::int32_t AcquireTestImage(CVyraSheet *sheet, PCI_VYRA_INTERFACE *record, std::uint32_t channel,
                              std::vector<std::uint8_t> *buffer, std::uint32_t *size, ImageShape *shape) {
  *size = 0;
  if (shape) *shape = ImageShape{0, 0, 0};
  if (!record) return vyradll::kBadArgument1;
  char name[sizeof record->InterfaceName + 1] = {};
  std::memcpy(name, record->InterfaceName, sizeof record->InterfaceName);
  std::uint32_t id = 0, session = 0;
  std::int32_t status = imgInterfaceOpen(name, &id);
  PCI_VYRA_INTERFACE *library = nullptr;
  if (status >= 0) {
    // The id's first word is the library's own copy of the record.
    const auto *block = reinterpret_cast<PCI_VYRA_INTERFACE *const *>(static_cast<std::uintptr_t>(id));
    // The order matters: the second probe reads the pointer stored in the block, which is possible
    // only after the first has passed.
    if (!kxplat::IsBadReadPtr(block, sizeof *block) && !kxplat::IsBadReadPtr(*block, sizeof **block)) library = *block;
    if (!library) status = vyradll::kNoInterface;
  }
  if (library) {
    // Each channel takes one of four ways. A camera the sheet lacks is disposed of, a missing one
    // is opened, one with another file name is replaced, and one with the same name only receives
    // the sheet's settings.
    for (std::uint32_t ch = 0; ch < 4; ++ch) {
      IMGR_OBJECT *&theirs = library->CameraHandle[ch];
      char *libraryName = CameraFileName(*library, ch);
      const char *sheetName = CameraFileName(*record, ch);
      auto open = [&] {
        std::memcpy(libraryName, sheetName, sizeof record->Camera0);
        char file[sizeof record->Camera0 + 1] = {};
        std::memcpy(file, libraryName, sizeof record->Camera0);
        // The old handle is already disposed of or null here. Clearing it keeps a failed open from
        // leaving a dangling pointer in the library's record.
        theirs = nullptr;
        // A camera file that does not open leaves the channel without camera.
        if (imgrOpenCamera(record->Type, &theirs, file) != 0 && theirs) {
          imgrDispose(theirs);
          theirs = nullptr;
        }
      };
      if (!record->CameraHandle[ch]) {
        if (theirs) {
          imgrDispose(theirs);
          theirs = nullptr;
          std::memset(libraryName, 0, sizeof record->Camera0);
        }
      } else if (!theirs) {
        open();
      } else if (std::strncmp(libraryName, sheetName, sizeof record->Camera0) != 0) {
        imgrDispose(theirs);
        open();
      } else {
        PCI_VYRA_ANALOG_CAMERA *mine = ChannelCamera(record, ch), *copy = ChannelCamera(library, ch);
        // Both records may lead to the same camera block, and memcpy must not copy a block onto
        // itself.
        if (mine && copy && mine != copy) std::memcpy(copy, mine, sizeof *copy);
      }
    }
    // These copies have to come before SaveSheet, since they would otherwise overwrite the unsaved
    // values that the pages have just written.
    if (record->AnalogData && library->AnalogData && record->AnalogData != library->AnalogData)
      std::memcpy(library->AnalogData, record->AnalogData, sizeof *library->AnalogData);
    library->DefaultChannel = record->DefaultChannel;
    // What the pages show, not yet saved values included.
    if (sheet) sheet->SaveSheet(library);
    status = imgSessionOpen(id, &session);
  }
  if (library && status >= 0) {
    const PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(library, channel);
    if (!camera) status = vyradll::kCameraNotOpened;
    if (camera) {
      const PCI_VYRA_ANALOG_DATA *analog = library->AnalogData;
      std::uint32_t width = camera->ACQWinWidth, height = camera->ACQWinHeight;
      if (analog && analog->Scale) {
        width /= analog->Scale;
        height /= analog->Scale;
      }
      const PixelFormat format = TestImageFormat(analog ? analog->HueLockMode : 0, camera->KRMOutputFunction);
      // The session takes the window too, so that the library's image is
      // no larger than the buffer it is copied into.
      const std::uint32_t settings[6][2] = {{kAttrChannel, channel},
                                            {kAttrHueLockMode, analog ? analog->HueLockMode : 0},
                                            {kAttrRepresentation, format.representation},
                                            {kAttrWidth, width},
                                            {kAttrHeight, height},
                                            {kAttrRowPixels, width}};
      // Stops at the first error and keeps its status, which also skips the snap. A warning does
      // not stop the loop.
      for (const auto &s : settings) {
        status = imgSetAttribute(session, s[0], s[1]);
        if (status < 0) break;
      }
      // The cast makes the whole product 64 bits wide, so that large windows do not wrap before
      // the size check. An image of 640 × 480 at one byte per pixel has 307200 bytes but gets
      // 1228800 bytes of room.
      const std::uint64_t bytes = std::uint64_t(format.bytesPerPixel) * height * width;
      // Room for the library's largest pixel, whatever it makes of the
      // representation.
      const std::uint64_t room = std::max<std::uint64_t>(bytes, std::uint64_t(4) * height * width);
      if (status >= 0 && room > kLargestTestImage) status = vyradll::kNotSupported;
      if (status >= 0) {
        buffer->assign(static_cast<std::size_t>(room), 0);
        *size = static_cast<std::uint32_t>(bytes);
        if (shape) *shape = ImageShape{width, height, format.bytesPerPixel};
        void *target = buffer->data();
        status = imgSnap(session, &target);
      }
    }
  }
  // The session is closed before the interface it was opened on. Both are closed on the error
  // paths too, and a zero id means there was nothing to open.
  if (session) imgClose(session, 1);
  if (id) imgClose(id, 1);
  return status;
}

std::int32_t CAnalogBasicPage::MeasureLevels(std::uint32_t gain, std::uint32_t *low, std::uint32_t *high) {
  *low = *high = 0;
  const double keptBlack = ReadDouble(ids_.black), keptWhite = ReadDouble(ids_.white);
  double black = 0, white = 0;
  // Black at step 0 and white at step 63 open the full range of the gain, so the levels found are
  // relative to the whole scale.
  RefToVolts(gain, 0, 63, &black, &white);
  // The volts go through the edits because the acquisition takes its settings from the pages, by
  // way of SaveSheet. The user's own values are put back afterwards, even when the acquisition
  // fails.
  ShowVolts(black, white);
  std::vector<std::uint8_t> image;
  std::uint32_t size = 0;
  const std::int32_t status =
      vyrapanels::AcquireTestImage(OwnerSheet(), m_pRecord, m_nChannel, &image, &size);
  if (status == 0 && size > 0) LevelsOf(image.data(), size, low, high);
  ShowVolts(keptBlack, keptWhite);
  return status;
}

void CAnalogBasicPage::OnAutoExposure() {
  if (!m_pRecord) return;
  m_bReady = 0;
  std::uint32_t low = 0, high = 0, gain = 1;
  // A warning stops the procedure as an error does: its image is not
  // measured.
  std::int32_t status = MeasureLevels(1, &low, &high);
  if (status == 0) {
    // Level 255 is the top of the scale, so the true peak may lie higher and gain 0 is tried. A
    // peak below 169 tries gain 2. There is at most one second measurement, and its levels are
    // used as they come.
    if (high >= 255) {
      gain = 0;
      status = MeasureLevels(0, &low, &high);
    } else if (high < 169) {
      gain = 2;
      status = MeasureLevels(2, &low, &high);
    }
  }
  if (status == 0) {
    double black = 0, white = 0;
    // Levels of 20 and 200 give 4.96 and 49.6, which go in as steps 4 and 49 of the gain that was
    // measured last.
    RefToVolts(gain, TruncField(low * kLevelToRegister), TruncField(high * kLevelToRegister), &black, &white);
    ShowVolts(black, white);
    AfterAutoExposure();
  }
  Post(kNoticeNewReferences);
  m_bReady = 1;
}

}  // namespace vyrapanels
