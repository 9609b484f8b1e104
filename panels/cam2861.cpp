// The 2861's camera sheet and its Basic page: the window, the white level
// in millivolts, lock speed and image representation, and the auto range,
// which finds the white level at which the decoder's automatic gain
// settles and stretches a full image's grey levels over the range with the
// Color page's contrast and brightness.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cam2861.h"
#include "clock.h"
#include "controls.h"
#include "vyradll.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

constexpr UINT kSpinWindowStyle = 170;
constexpr std::uint32_t kNameCharacters = 63;

// Attributes and buffer-list items of the driver interface library.
constexpr std::uint32_t kAttrWidth = 0x3FF6006E, kAttrHeight = 0x3FF6006F, kAttrRowPixels = 0x3FF600C1,
                        kAttrRepresentation = 0x3FF600AE, kAttrBlackReference = 0x3FF60099,
                        kAttrWhiteReference = 0x3FF6009A, kAttrWhiteLevel = 0x3FF600BD;
constexpr std::uint32_t kItemAddress = 0x3FF6007E, kItemSize = 0x3FF60082, kItemCommand = 0x3FF6007F;
constexpr std::uint32_t kCommandStop = 8, kMono8 = 4;
// The two belong together: 64 by 64 pixels at one byte each are 4096 bytes.
constexpr std::uint32_t kProbeSide = 64, kProbeBytes = 4096;
// A full image larger than this is refused rather than allocated.
constexpr std::uint64_t kLargestImage = 0x4000000;
// The decoder's registers on the two-wire bus (space 17) and the factory
// calibration in the configuration memory (space 13).
constexpr std::uint32_t kSpaceDecoder = 17, kSpaceCalibration = 13;
constexpr std::uint32_t kDecoderControl = 2, kDecoderGain = 11;
// The bit of the control register that RunAutoRange clears to let the gain run free.
constexpr std::uint8_t kAutoGainHold = 0x10;
// Offsets of the calibration values, each a 4-byte float. S-Video inputs have a pair of their own.
constexpr std::uint32_t kSlope = 0x110, kOffset = 0x114, kSlopeSVideo = 0x11C, kOffsetSVideo = 0x120;
// Together they bound the wait for the gain: 50 reads, 50 ms apart, are about 2.5 seconds.
constexpr int kSettleReads = 50, kSettleSleepMs = 50;
// Not a status of the driver interface library: the board's calibration
// gives no white level.
constexpr std::int32_t kNoCalibration = static_cast<std::int32_t>(0xBFF6FF01);

// CCIR, PAL and PAL S-Video: the 625-line standard.
bool Is625Lines(std::uint32_t cameraType) { return cameraType == 2 || cameraType == 3 || cameraType == 7; }

struct Setting {
  std::uint32_t attribute, value;
};

// The driver interface library takes addresses as 32-bit values. The object pointed to has to live
// at least as long as the library uses it.
std::uint32_t Address(const void *p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// What the auto range holds of the driver interface library, given back on
// every exit: each buffer once, the list, the session and the interface.
struct Held {
  // Zero means not held, so an early return gives back only what was really opened.
  std::uint32_t interface = 0, session = 0, list = 0;
  void *buffer = nullptr;
  bool locked = false;
  // The order runs against that of acquisition: the unlock needs the list, so the buffer goes
  // before it, and the session closes before the interface it was opened on.
  ~Held() {
    ReleaseBuffer();
    if (list) imgDisposeBufList(list, 0);
    if (session) imgClose(session, 1);
    if (interface) imgClose(interface, 1);
  }
  // Unlocks before the buffer is disposed of, then clears both marks. A second call therefore does
  // nothing, which lets RunAutoRange release the probe buffer early and the destructor run later.
  void ReleaseBuffer() {
    if (locked) imgMemUnlock(list);
    locked = false;
    if (buffer) imgDisposeBuffer(buffer);
    buffer = nullptr;
  }
};

}  // namespace

// --- The rules ---------------------------------------------------------------------------------

const Representation2861 kRepresentations2861[8] = {
    {"RGB 32-bit", 0}, {"Red 8-bit", 1},  {"Green 8-bit", 2},      {"Blue 8-bit", 3},
    {"HSL 32-bit", 15}, {"Hue 8-bit", 5}, {"Saturation 8-bit", 6}, {"Luminance 8-bit", 4}};

// Returns the table position, which is also the combo position, not the value: 15 gives 4. An
// unknown value gives 0, the first item, where the 2851's lock speed search gives -1.
int RepresentationSelection2861(std::uint32_t value) {
  for (int i = 0; i < 8; ++i)
    if (kRepresentations2861[i].value == value) return i;
  return 0;
}

double ByteStdDev(const std::uint8_t window[4]) {
  double mean = 0;
  for (int i = 0; i < 4; ++i) mean += window[i];
  mean /= 4;
  double sum = 0;
  for (int i = 0; i < 4; ++i) sum += (window[i] - mean) * (window[i] - mean);
  return std::sqrt(sum / 4);
}

// The white level for a gain reading r is m - r * o. The function takes the level at the settled
// reading v, lowers it by 5 percent for 625-line cameras, and finds the reading t that gives it.
// With m = 1000, o = 2 and v = 100 the level is 800; 95 percent of it is 760, so t is 120 and the
// result 760. Use the result only when true is returned.
bool AutoRangeWhiteLevel(std::uint32_t cameraType, std::uint8_t v, double o, double m, double *whiteLevel) {
  // A zero slope would divide by zero below, and values that are not finite would spread into the
  // result.
  if (!std::isfinite(o) || !std::isfinite(m) || o == 0) return false;
  const double l = Is625Lines(cameraType) ? 0.95 : 1.0;
  double t = (m - l * (m - v * o)) / o;
  // Written as a negation so that NaN, which fails every comparison, also becomes 0. A reading is
  // one byte, hence the limits 0 and 255.
  if (!(t >= 0)) t = 0;
  if (t > 255) t = 255;
  *whiteLevel = m - t * o;
  return std::isfinite(*whiteLevel);
}

// Finds the grey levels between which the image lies once about 1 percent at each end is ignored,
// from a running sum over the histogram. Take 200 bytes: one of level 10, 196 of level 50 and
// three of level 200. The sum stays below 2 up to level 49, so low is 49; it stays within 198 up
// to level 199, so high is 199.
void RangeLevelsOf(const std::uint8_t *bytes, std::size_t n, std::uint32_t *low, std::uint32_t *high) {
  std::uint64_t counts[256] = {};
  for (std::size_t i = 0; i < n; ++i) ++counts[bytes[i]];
  const double total = static_cast<double>(n);
  *low = *high = 0;
  std::uint64_t sum = 0;
  for (std::uint32_t level = 0; level < 256; ++level) {
    sum += counts[level];
    // Strictly below, so that with no bytes low stays 0. An image of a single level L above 0
    // gives L - 1 for both results, which AutoRangeColour must accept.
    if (static_cast<double>(sum) < total * 0.01) *low = level;
    if (static_cast<double>(sum) <= total * 0.99) *high = level;
  }
}

// Chooses the contrast that spreads low to high over 254 steps and the brightness that brings the
// middle to 128. For a 525-line camera with low 40 and high 240 the contrast is 254 / 200 = 1.27.
// The centre 140 then lands at 72 * 1.27 + 68 = 159.44, so j is -31.44 and the brightness about
// -12.33.
void AutoRangeColour(std::uint32_t cameraType, std::uint32_t low, std::uint32_t high, double *contrast,
                     double *brightness) {
  const double black = Is625Lines(cameraType) ? 80 : 68;
  // The comparison guards the unsigned subtraction against wrapping and the division against zero.
  // A flat image gets the ceiling of 1.5, as does any span below 170.
  double c = high > low ? 254.0 / (high - low) : 1.5;
  if (c > 1.5) c = 1.5;
  // The centre may lie below the black level: a signed difference, so that
  // a dark image brightens instead of wrapping to the darkest setting.
  const auto centre = static_cast<std::int32_t>((high + low) / 2);
  double j = 128 - ((centre - black) * c + black);
  if (j < -128) j = -128;
  // The limits -128 and 127 become about -50.2 and 49.8 after the scaling below.
  if (j > 127) j = 127;
  *contrast = c;
  *brightness = j * 0.3921568627450981;
}

// --- Basic -------------------------------------------------------------------------------------

CBasCam2861::CBasCam2861(CCam2861PropSheet *sheet)
    : CAnalogBasicPage(IDD_CAM2861_BASIC, sheet, {IDC_K_MODE, IDC_K_LEFT, IDC_K_WIDTH, IDC_K_HEIGHT, 0, 0}),
      sheet_(sheet) {}

BOOL CBasCam2861::OnInitDialog() {
  CVyraPage::OnInitDialog();
  FillCameraTypes(IDC_K_TYPE);
  FillCombo(IDC_K_MODE, {"Field", "Frame"});
  FillCombo(IDC_K_SCALE, {"None", "1/2", "1/4", "1/8"});
  FillCombo(IDC_K_LOCK_SPEED, {"Slow", "Normal", "Fast", "Very Fast"});
  // The items are added from kRepresentations2861 in table order, because Fill and Save translate
  // between combo position and record value through that table.
  FillCombo(IDC_K_REPRESENTATION, {});
  if (const HWND combo = Item(IDC_K_REPRESENTATION))
    for (const Representation2861 &r : kRepresentations2861)
      ::kxplat::SendMessageA(combo, CB_ADDSTRING, 0, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(r.text)));
  m_leftSpin.CreateWithBuddy(this, ItemObject(*this, IDC_K_LEFT), 0, 2048, IDC_K_LEFT_SPIN, kSpinWindowStyle);
  m_topSpin.CreateWithBuddy(this, ItemObject(*this, IDC_K_TOP), 0, 2048, IDC_K_TOP_SPIN, kSpinWindowStyle);
  m_widthSpin.CreateWithBuddy(this, ItemObject(*this, IDC_K_WIDTH), 8, 2048, IDC_K_WIDTH_SPIN, kSpinWindowStyle);
  m_heightSpin.CreateWithBuddy(this, ItemObject(*this, IDC_K_HEIGHT), 1, 2048, IDC_K_HEIGHT_SPIN, kSpinWindowStyle);
  // The same limits as in OnCommand, which also has to hold typed text to them; change both
  // together.
  m_whiteLevelSpin.CreateWithBuddy(this, ItemObject(*this, IDC_K_WHITE_LEVEL), 300, 1000, IDC_K_WHITE_LEVEL_SPIN,
                                   kSpinWindowStyle);
  MapCommand(CBN_SELCHANGE, IDC_K_MODE, [this] { OnMode(); });
  MapCommand(BN_CLICKED, IDC_K_AUTO_RANGE, [this] { OnAutoRange(); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  m_bReady = 1;
  if (Popup()) ::kxplat::ShowWindow(Item(IDC_PAGE_RESET), SW_HIDE);
  SetModified(FALSE);
  return TRUE;
}

// Shows one channel's camera, or returns -1 when Begin refuses. The record is only read here,
// unlike in the 2851's Fill, which may repair the lock speed.
long CBasCam2861::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  if (!Begin(record, channel)) return -1;
  const PCI_VYRA_ANALOG_CAMERA &camera = *Camera();
  char name[sizeof camera.CameraName + 1] = {};
  std::memcpy(name, camera.CameraName, sizeof camera.CameraName);
  SetText(IDC_K_NAME, name);
  Select(IDC_K_TYPE, camera.CameraType);
  Select(IDC_K_MODE, camera.Mode);
  m_nPrevMode = camera.Mode;
  m_nPrevLeft = camera.ACQWinXoff;
  m_nPrevWidth = camera.ACQWinWidth;
  // Frame mode needs at least two lines, field mode one. The range is set before the height's
  // position so that the position meets the range of its own mode.
  if (m_heightSpin.m_hWnd) m_heightSpin.SetRange(camera.Mode == 1 ? 2 : 1, 2048);
  const std::uint32_t scale = Analog() ? Analog()->Scale : 0;
  Select(IDC_K_SCALE, scale == 2 ? 1 : scale == 4 ? 2 : scale == 8 ? 3 : 0);
  SetSpinPosition(m_leftSpin, camera.ACQWinXoff);
  SetSpinPosition(m_topSpin, camera.ACQWinYoff);
  SetSpinPosition(m_widthSpin, camera.ACQWinWidth);
  SetSpinPosition(m_heightSpin, camera.ACQWinHeight);
  // A value missing from the table shows as RGB 32-bit, and a later Save then writes that item's 0
  // to the record.
  Select(IDC_K_REPRESENTATION, static_cast<std::uint32_t>(RepresentationSelection2861(camera.KRMOutputFunction)));
  Select(IDC_K_LOCK_SPEED, camera.KRMVideoTrackingSpeed);
  // Rounds halves up to whole millivolts: 714.5 shows as 715.
  SetSpinPosition(m_whiteLevelSpin, TruncField(std::floor(camera.WhiteLevel_mV + 0.5)));
  return 0;
}

// The reverse of Fill, for the channel last filled. It writes nothing when the page has no camera
// or no window, as the controls then hold no values worth keeping.
void CBasCam2861::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel);
  if (!camera || !m_bHasCamera || !m_hWnd) return;
  char name[sizeof camera->CameraName] = {};
  if (const HWND item = Item(IDC_K_NAME)) ::kxplat::GetWindowTextA(item, name, kNameCharacters + 1);
  name[kNameCharacters] = '\0';
  std::memcpy(camera->CameraName, name, sizeof name);
  Store(Selection(IDC_K_TYPE), &camera->CameraType);
  Store(Selection(IDC_K_MODE), &camera->Mode);
  if (PCI_VYRA_ANALOG_DATA *analog = record->AnalogData) {
    const int scale = Selection(IDC_K_SCALE);
    analog->Scale = scale == 1 ? 2 : scale == 2 ? 4 : scale == 3 ? 8 : 0;
  }
  const int representation = Selection(IDC_K_REPRESENTATION);
  // With no selection the index is -1, and the record keeps its representation.
  if (representation >= 0 && representation < 8) camera->KRMOutputFunction = kRepresentations2861[representation].value;
  Store(Selection(IDC_K_LOCK_SPEED), &camera->KRMVideoTrackingSpeed);
  camera->ACQWinXoff = SpinPosition(m_leftSpin);
  camera->ACQWinYoff = SpinPosition(m_topSpin);
  camera->ACQWinWidth = SpinPosition(m_widthSpin);
  camera->ACQWinHeight = SpinPosition(m_heightSpin);
  // The spin holds whole millivolts, so a fraction in the record is gone after a fill and a save.
  camera->WhiteLevel_mV = SpinPosition(m_whiteLevelSpin);
}

BOOL CBasCam2861::OnCommand(WPARAM wParam, LPARAM lParam) {
  const auto code = static_cast<UINT>(HiWord(static_cast<std::uint32_t>(wParam)));
  const int id = LoWord(static_cast<std::uint32_t>(wParam));
  const bool edit = code == EN_CHANGE, combo = code == CBN_SELCHANGE;
  // The white level stays within 300 to 1000 mV.
  if (edit && id == IDC_K_WHITE_LEVEL && m_bReady && m_whiteLevelSpin.m_hWnd) {
    char text[32] = {};
    ::kxplat::GetWindowTextA(Item(IDC_K_WHITE_LEVEL), text, sizeof text);
    // An empty or non-numeric text reads as 0 and so becomes 300. The check runs on every change,
    // so a single typed 7 turns into 300 at once.
    const long typed = std::strtol(text, nullptr, 10);
    // The limit's own text changes the edit again: one notice is enough.
    m_bReady = 0;
    if (typed < 300) SetSpinPosition(m_whiteLevelSpin, 300);
    else if (typed > 1000) SetSpinPosition(m_whiteLevelSpin, 1000);
    m_bReady = 1;
  }
  // This page has no black or white reference edits, which is why the constructor passes 0 for
  // them and the rule is asked to leave references out.
  if (edit && (id == IDC_K_LEFT || id == IDC_K_WIDTH) && m_pRecord && m_bReady)
    WindowRule(id, WindowReferences::None);
  // Comes after the limits above, so the owner is notified with the white level already within
  // range.
  if (Listening()) {
    if ((edit && id == IDC_K_NAME) || (combo && id == IDC_K_TYPE)) {
      Send(kNoticeModified);
      SetModified(TRUE);
    } else if ((combo && (id == IDC_K_SCALE || id == IDC_K_LOCK_SPEED || id == IDC_K_REPRESENTATION)) ||
               (edit && (id == IDC_K_LEFT || id == IDC_K_WIDTH || id == IDC_K_WHITE_LEVEL))) {
      Send(kNoticeApplyNow);
      SetModified(TRUE);
    } else if (edit && (id == IDC_K_TOP || id == IDC_K_HEIGHT)) {
      Post(kNoticeApplyNow);
      SetModified(TRUE);
    }
  }
  return CVyraPage::OnCommand(wParam, lParam);
}

// Modes 1 and 2 lock the name, the field or frame choice and the auto range button, which opens
// the board for itself.
void CBasCam2861::SetRunMode(std::uint32_t mode) {
  if (!m_bHasCamera) return;  // an empty page stays disabled
  const bool enabled = mode != 1 && mode != 2;
  for (int id : {IDC_K_NAME, IDC_K_MODE, IDC_K_AUTO_RANGE}) Enable(id, enabled);
}

// --- Auto range ----------------------------------------------------------------------------------

std::int32_t CBasCam2861::OnAutoRange() {
  // Runs the measurement and, only if it succeeds, puts the results into this page and the Color
  // page. A failure leaves the controls as they were and shows a message; the status is returned
  // either way, and 0 when no record is loaded.
  if (!m_pRecord) return 0;
  // The calibration and the standard are channel 0's camera's.
  const PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(m_pRecord, 0);
  if (!camera) {
    ShowMessage("The camera of channel 0 could not be opened: the Autorange procedure needs its camera type.",
                0x30);
    return vyradll::kCameraNotOpened;
  }
  // Lowered for the whole run, so that writing the found white level does not set off the limits
  // in OnCommand.
  m_bReady = 0;
  double whiteLevel = 0, contrast = 0, brightness = 0;
  std::int32_t status = RunAutoRange(*camera, &whiteLevel, &contrast, &brightness);
  if (status >= 0) {
    m_dFoundWhiteLevel = whiteLevel;
    // The edit takes whole millivolts, while m_dFoundWhiteLevel keeps the exact value.
    SetSpinPosition(m_whiteLevelSpin, TruncField(whiteLevel));
    // A property page has a window only after it has first been shown, so the Color edits may not
    // exist yet.
    if (sheet_ && sheet_->m_pColor && sheet_->m_pColor->m_hWnd) {
      char text[64];
      std::snprintf(text, sizeof text, "%.2f", brightness);
      ::kxplat::SetWindowTextA(::kxplat::GetDlgItem(sheet_->m_pColor->m_hWnd, IDC_KC_BRIGHTNESS), text);
      std::snprintf(text, sizeof text, "%.2f", contrast);
      ::kxplat::SetWindowTextA(::kxplat::GetDlgItem(sheet_->m_pColor->m_hWnd, IDC_KC_CONTRAST), text);
    }
    Post(kNoticeNewReferences);
  }
  // Raised again on success and failure alike, and before the message box, so that the page is
  // usable whatever the outcome.
  m_bReady = 1;
  if (status < 0) {
    char text[vyradll::kErrorTextSize] = {};
    // This status is the page's own and unknown to the driver interface library, so imgShowError
    // cannot be asked for its text.
    if (status == kNoCalibration) {
      std::snprintf(text, sizeof text, "the board holds no usable white-level calibration");
    } else {
      imgShowError(status, text);
      text[sizeof text - 1] = '\0';
    }
    // The extra 80 bytes hold the sentence in front of the error text.
    char message[vyradll::kErrorTextSize + 80];
    std::snprintf(message, sizeof message, "Following error occured during the Autorange procedure :\n%s", text);
    ShowMessage(message, 0x30);
  }
  return status;
}

// Works in four stages: a small probe image to start the decoder, a wait for its gain to settle,
// the white level from the reading and the calibration, and a full image at that level for
// contrast and brightness. The first negative status ends it, and Held gives back what was opened.
// The white level may already be written when a later stage fails, so the outputs count only with
// a status of 0.
std::int32_t CBasCam2861::RunAutoRange(const PCI_VYRA_ANALOG_CAMERA &camera, double *whiteLevel, double *contrast,
                                       double *brightness) {
  Held held;
  char name[sizeof m_pRecord->InterfaceName + 1] = {};
  std::memcpy(name, m_pRecord->InterfaceName, sizeof m_pRecord->InterfaceName);
  const std::uint32_t board = m_pRecord->SerialNumber;
  std::int32_t s = imgInterfaceOpen(name, &held.interface);
  if (s < 0) return s;
  if ((s = imgSessionOpen(held.interface, &held.session)) < 0) return s;
  // Read before the probe settings overwrite them; the full image needs the configured size again.
  std::uint32_t w = 0, h = 0;
  if ((s = imgGetAttribute(held.session, kAttrWidth, &w)) < 0) return s;
  if ((s = imgGetAttribute(held.session, kAttrHeight, &h)) < 0) return s;
  const Setting probe[4] = {{kAttrWidth, kProbeSide}, {kAttrHeight, kProbeSide}, {kAttrRowPixels, kProbeSide},
                            {kAttrRepresentation, kMono8}};
  for (const Setting &a : probe)
    if ((s = imgSetAttribute(held.session, a.attribute, a.value)) < 0) return s;

  // A small probe image configures the decoder's automatic gain.
  auto configure = [&](std::uint32_t bytes) {
    // The buffer is stored in held at once, so a failure in a later step still frees it. A new
    // call overwrites that pointer, hence the ReleaseBuffer before the second one. After an error
    // the remaining steps are skipped and the first status is returned.
    std::int32_t r = imgCreateBuffer(held.session, 0, bytes, &held.buffer);
    if (r >= 0) r = imgSetBufferElement(held.list, 0, kItemAddress, Address(held.buffer));
    if (r >= 0) r = imgSetBufferElement(held.list, 0, kItemSize, bytes);
    if (r >= 0) r = imgSetBufferElement(held.list, 0, kItemCommand, kCommandStop);
    // Noted only when the lock succeeded, so that ReleaseBuffer does not unlock what was never
    // locked.
    if (r >= 0 && (r = imgMemLock(held.list)) >= 0) held.locked = true;
    if (r >= 0) r = imgSessionConfigure(held.session, held.list);
    return r;
  };
  // The list has to exist before configure, which fills its single element.
  if ((s = imgCreateBufList(1, &held.list)) < 0) return s;
  if ((s = configure(kProbeBytes)) < 0) return s;

  // Let the gain run free, then wait until its reading settles.
  std::uint32_t control = 0;
  if ((s = imgRead(board, kSpaceDecoder, kDecoderControl, 1, &control)) < 0) return s;
  // Clears the hold bit alone and writes the rest of the register back as it was read.
  control &= static_cast<std::uint8_t>(~kAutoGainHold);
  if ((s = imgWrite(board, kSpaceDecoder, kDecoderControl, 1, &control)) < 0) return s;
  // Start values that are far from settled, with a deviation of about 110. With a steady reading
  // of 100 the zero in the last place keeps the loop going until the fourth read replaces it.
  std::uint8_t window[4] = {0xFF, 0xFF, 0xFF, 0x00};
  int count = 0;
  for (; count < kSettleReads; ++count) {
    // A deviation below 1 over the last four readings counts as settled. If that is not reached in
    // 50 reads, the run goes on with what it has instead of failing.
    if (ByteStdDev(window) < 1.0) break;
    std::uint32_t reading = 0;
    if ((s = imgRead(board, kSpaceDecoder, kDecoderGain, 1, &reading)) < 0) return s;
    window[count % 4] = static_cast<std::uint8_t>(reading);
    kxplat::SleepMs(kSettleSleepMs);
  }
  // The count is now the number of reads made, so this place is the next to be overwritten and
  // holds the oldest of the last four: after 6 reads it is place 2, the third read.
  const std::uint8_t v = window[count % 4];

  // The board's calibration of the gain reading for the input.
  const bool sVideo = camera.CameraType == 7 || camera.CameraType == 8;
  std::uint32_t bits[2] = {};
  if ((s = imgRead(board, kSpaceCalibration, sVideo ? kSlopeSVideo : kSlope, 4, &bits[0])) < 0) return s;
  if ((s = imgRead(board, kSpaceCalibration, sVideo ? kOffsetSVideo : kOffset, 4, &bits[1])) < 0) return s;
  float o = 0, m = 0;
  // The words hold the bit patterns of floats. Copying the bytes keeps the pattern, where a
  // conversion would turn it into a number.
  std::memcpy(&o, &bits[0], sizeof o);
  std::memcpy(&m, &bits[1], sizeof m);
  if (!AutoRangeWhiteLevel(camera.CameraType, v, o, m, whiteLevel)) return kNoCalibration;

  // A full image at that white level.
  held.ReleaseBuffer();
  // Row length goes up before the width, while the probe lowered the width before the row length.
  // For an image wider than 64 pixels the row is thus not shorter than the width at any point
  // between.
  const Setting full[3] = {{kAttrRowPixels, w}, {kAttrWidth, w}, {kAttrHeight, h}};
  for (const Setting &a : full)
    if ((s = imgSetAttribute(held.session, a.attribute, a.value)) < 0) return s;
  // The white level is passed in volts: 760 mV becomes 0.76. These attributes take the address of
  // a double, so the three variables must outlive the calls.
  const double black = 0.0, white = 1.0, level = *whiteLevel * 0.001;
  if ((s = imgSetAttribute(held.session, kAttrBlackReference, Address(&black))) < 0) return s;
  if ((s = imgSetAttribute(held.session, kAttrWhiteReference, Address(&white))) < 0) return s;
  if ((s = imgSetAttribute(held.session, kAttrWhiteLevel, Address(&level))) < 0) return s;
  // One byte per pixel, because the representation set for the probe still applies. The product is
  // formed in 64 bits, as 65536 by 65536 would wrap to 0 in 32.
  const std::uint64_t bytes = std::uint64_t(w) * h;
  if (bytes == 0 || bytes > kLargestImage) return vyradll::kNotSupported;
  if ((s = configure(static_cast<std::uint32_t>(bytes))) < 0) return s;
  // Fills held.buffer, which the histogram below reads before Held releases it.
  if ((s = imgSessionAcquire(held.session, 0, nullptr)) < 0) return s;
  std::uint32_t low = 0, high = 0;
  RangeLevelsOf(static_cast<const std::uint8_t *>(held.buffer), static_cast<std::size_t>(bytes), &low, &high);
  AutoRangeColour(camera.CameraType, low, high, contrast, brightness);
  return 0;
}

// --- The sheet -------------------------------------------------------------------------------

CCam2861PropSheet::CCam2861PropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup)
    : CVyraSheet(captionId, parent, firstPage, type, popup) {
  MakePages();
}

CCam2861PropSheet::CCam2861PropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup)
    : CVyraSheet(caption, parent, firstPage, type, popup) {
  MakePages();
}

// The sheet owns the four pages until its destructor hands them to DeletePages. The auto range
// reaches the Color page through m_pColor.
void CCam2861PropSheet::MakePages() {
  m_pBasic = new CBasCam2861(this);
  m_pColor = new CColorCam2861(this);
  m_pDecoder = new CDecoder2861Prop(this);
  m_pProcessing = new C2861Processing(this);
  AddPage(m_pBasic);
  AddPage(m_pColor);
  AddPage(m_pDecoder);
  AddPage(m_pProcessing);
}

CCam2861PropSheet::~CCam2861PropSheet() { DeletePages(m_pBasic, m_pColor, m_pDecoder, m_pProcessing); }

// Fills all four pages from the same record and channel. The result is 0 whatever the fills did.
long CCam2861PropSheet::InitSheet(PCI_VYRA_INTERFACE *record, int channel) {
  m_nChannel = static_cast<std::uint32_t>(channel);
  m_pBasic->QuietFill(record, m_nChannel);
  m_pColor->QuietFill(record, m_nChannel);
  m_pDecoder->QuietFill(record, m_nChannel);
  m_pProcessing->QuietFill(record, m_nChannel);
  return 0;
}

// Each page writes its own part of the camera into the record.
long CCam2861PropSheet::SaveSheet(PCI_VYRA_INTERFACE *record) {
  m_pBasic->Save(record);
  m_pColor->Save(record);
  m_pDecoder->Save(record);
  m_pProcessing->Save(record);
  return 0;
}

// Only the Basic page is told about the run mode; the other three stay as they are.
long CCam2861PropSheet::SetRunMode(std::uint32_t mode) {
  m_pBasic->SetRunMode(mode);
  return 0;
}

}  // namespace vyrapanels
