// The interface sheet of the digital boards 2872 and 2874, and what every
// page of a camera object shares.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camerainfo.h"
#include "interfaceinfo.h"
#include "sheets.h"
#include "vyradll.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

constexpr UINT kWarningIcon = 0x30;
constexpr std::uint32_t kAttrClockMHz = 0x3FF600BB, kAttrMemoryBytes = 0x3FF60005, kAttrDifferential = 0x3FF603F4;

}  // namespace

// The row number is the value: FillCamera selects a row by the section's level, and SaveCamera
// casts the row back to SignalLevelEnum. Reordering the texts would change what gets stored.
const char *const kSignalLevelItems[3] = {"Disabled", "Diff.", "TTL"};
const char *const kPolarityItems[4] = {"Unknown", "Low", "High", "Tristate"};
const char *const kPolarityItemsD[4] = {"Unknow", "Low", "High", "Tristate"};

// Revision 0 gives "Prototype", 2 gives "A" and 27 gives "Z". Anything from 28 up, including the
// 0xFFFFFFFF that Fill uses for a failed lookup, gives "Unknown".
const char *DigitalRevisionText(std::uint32_t revision) {
  static const char *const kNames[28] = {"Prototype", "Beta", "A", "B", "C", "D", "E", "F", "G", "H",
                                         "I",         "J",    "K", "L", "M", "N", "O", "P", "Q", "R",
                                         "S",         "T",    "U", "V", "W", "X", "Y", "Z"};
  return revision < 28 ? kNames[revision] : "Unknown";
}

// --- Camera pages ----------------------------------------------------------------------------

long CCameraPage::QuietFillCamera(CameraInfo *camera) {
  // While the flag is 0, change notifications raised by the fill stop in Listening, so the frame
  // hears nothing and the page is not marked modified. The flag ends as 1 whatever it was before,
  // even when the fill returns -1.
  m_bReady = 0;
  const long result = FillCamera(camera);
  m_bReady = 1;
  return result;
}

// Null is refused silently, while an invalid camera also shows its own error text. Callers get
// false for both, so they need no message of their own.
bool CCameraPage::UsableCamera(CameraInfo *camera) {
  if (!camera) return false;
  if (!camera->IsValid()) {
    ShowMessage(camera->GetErrorMessage().c_str(), kWarningIcon);
    return false;
  }
  return true;
}

// Looks up the camera's section for this page's board type. The result is null for a null camera,
// a missing list, no matching entry or an entry of another class, and the fill and save of the
// operating mode treat that as nothing to do.
Vyra287xInterfaceInfo *CCameraPage::Section(CameraInfo *camera) const {
  std::vector<VyraInterfaceInfo *> *sections = camera ? camera->GetInterfaceInfo() : nullptr;
  if (!sections) return nullptr;
  VyraInterfaceInfo **first = sections->data(), **last = first + sections->size();
  VyraInterfaceInfo **at = find(first, last, m_nType);
  if (at == last || !*at) return nullptr;
  return dynamic_cast<Vyra287xInterfaceInfo *>(*at);
}

// Tells the frame about a reset without refilling anything here. The notices are posted, so the
// frame handles them later, in this order; a popup leaves out the refilled notice.
void CCameraPage::CameraReset() {
  Post(kNoticeCameraChanged);
  if (!Popup()) Post(kNoticeRefilled);
  Post(kNoticeReset);
}

// Reads the camera object again on activation, so the page shows what the object holds now. An
// invalid camera returns FALSE before the base class activates the page; with no camera yet,
// activation simply goes on.
BOOL CCameraPage::RefillOnActivation() {
  if (m_pCamera) {
    if (!m_pCamera->IsValid()) {
      ShowMessage(m_pCamera->GetErrorMessage().c_str(), kWarningIcon);
      return FALSE;
    }
    QuietFillCamera(m_pCamera);
  }
  return CVyraPage::OnSetActive();
}

// --- Description -----------------------------------------------------------------------------

BOOL CDesc2874::OnInitDialog() {
  CVyraPage::OnInitDialog();
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

// Record and channel are kept even when the record is null, so a later reset sees the same state.
// The texts are set only after the interface has opened and all three attributes were read;
// otherwise the controls keep their old contents.
long CDesc2874::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  m_pRecord = record;
  m_nChannel = channel;
  if (!record) return -1;
  char serial[16];
  std::snprintf(serial, sizeof serial, "0x%lX", static_cast<unsigned long>(record->SerialNumber));
  // A board the library does not know has no revision to name.
  std::uint32_t revision = 0xFFFFFFFF;
  if (imgGetBoardRevision(record->SerialNumber, &revision) != 0) revision = 0xFFFFFFFF;
  const char *typeText = "", *revisionText = "";
  // For other types both texts stay empty.
  if (m_nType == 32 || m_nType == 64) {
    typeText = m_nType == 32 ? "VYRA PCI-2872" : "VYRA PCI-2874";
    revisionText = DigitalRevisionText(revision);
  }
  // One byte longer than the field and zeroed, so a name that fills the whole field still ends in
  // a null.
  char name[sizeof record->InterfaceName + 1] = {};
  std::memcpy(name, record->InterfaceName, sizeof record->InterfaceName);

  std::uint32_t id = 0, clock = 0, memory = 0, differential = 0;
  std::int32_t status = imgInterfaceOpen(name, &id);
  const bool opened = status >= 0;
  if (opened) {
    // Each reading runs only if the one before did not fail, so status keeps the first negative
    // code. A positive status does not stop the chain.
    status = imgGetAttribute(id, kAttrClockMHz, &clock);
    if (status >= 0) status = imgGetAttribute(id, kAttrMemoryBytes, &memory);
    if (status >= 0) status = imgGetAttribute(id, kAttrDifferential, &differential);
    if (status >= 0) {
      char memoryText[24], clockText[24];
      // Bytes to whole megabytes: 16777216 >> 20 is 16, and any remainder is dropped.
      std::snprintf(memoryText, sizeof memoryText, "%d Mbytes", static_cast<int>(memory >> 20));
      std::snprintf(clockText, sizeof clockText, "%d MHz", static_cast<int>(clock));
      SetText(IDC_D2874_NAME, name);
      SetText(IDC_D2874_TYPE, typeText);
      SetText(IDC_D2874_REVISION, revisionText);
      SetText(IDC_D2874_SERIAL, serial);
      SetText(IDC_D2874_MEMORY, memoryText);
      SetText(IDC_D2874_CLOCK, clockText);
      SetText(IDC_D2874_STANDARD, differential ? "LVDS" : "RS-422");
    }
    // Reached whenever the open succeeded, also after a failed reading, so the interface is not
    // left open.
    imgClose(id, 1);
  }
  // A positive status is reported here too, yet the fill still returns 0; only a negative one
  // returns -1.
  if (status != 0) ShowDriverError(id, status);
  return status >= 0 ? 0 : -1;
}

// --- Operating mode --------------------------------------------------------------------------

namespace {

// The level combos in the section's order: master clock, pixel clock, data
// lines, enables A to D.
constexpr int kLevelCombos[7] = {IDC_O2874_MASTER_CLOCK, IDC_O2874_PIXEL_CLOCK, IDC_O2874_DATA_LINES,
                                 IDC_O2874_ENABLE_A,     IDC_O2874_ENABLE_B,    IDC_O2874_ENABLE_C,
                                 IDC_O2874_ENABLE_D};
// The polarity combos: pixel clock, enables A to D.
constexpr int kPolarityCombos[5] = {IDC_O2874_PCLK_POLARITY, IDC_O2874_A_POLARITY, IDC_O2874_B_POLARITY,
                                    IDC_O2874_C_POLARITY, IDC_O2874_D_POLARITY};

}  // namespace

BOOL COpMode2874::OnInitDialog() {
  CVyraPage::OnInitDialog();
  for (int id : kLevelCombos) FillCombo(id, {kSignalLevelItems[0], kSignalLevelItems[1], kSignalLevelItems[2]});
  for (int id : kPolarityCombos) {
    const char *const *items = id == IDC_O2874_D_POLARITY ? kPolarityItemsD : kPolarityItems;
    FillCombo(id, {items[0], items[1], items[2], items[3]});
  }
  // Rows follow the section's raw number: 0 is "Enable B", 1 is "Enable A" and 2 is blank.
  FillCombo(IDC_O2874_H_ENABLE, {"Enable B", "Enable A", ""});
  FillCombo(IDC_O2874_V_ENABLE, {"Enable A", "Enable B", "Enable C | D", "Enable C"});
  FillCombo(IDC_O2874_PCLK_DETECT, {"No", "Yes"});
  m_timeoutSpin.CreateWithBuddy(this, ItemObject(*this, IDC_O2874_TIMEOUT), 1, 32767, IDC_O2874_TIMEOUT_SPIN, 170);
  MapCommand(EN_CHANGE, IDC_O2874_TIMEOUT, [this] { UserChange(kNoticeModified); });
  // Walks the control ids as a number range, so a combo reports changes only if its id lies
  // between these two. A new combo needs an id inside the range or a mapping of its own.
  for (int id = IDC_O2874_ENABLE_A; id <= IDC_O2874_PCLK_DETECT; ++id)
    MapCommand(CBN_SELCHANGE, static_cast<UINT>(id), [this] { UserChange(kNoticeModified); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  // Set after the combos and the spin control are made, so notifications from the setup itself are
  // ignored.
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

// The camera is remembered only once it has passed the check; a refused one leaves the earlier
// pointer in place. A camera without a section for this board returns 0 and leaves the controls as
// they were.
long COpMode2874::FillCamera(CameraInfo *camera) {
  if (!camera) return -1;
  if (!UsableCamera(camera)) return -1;
  m_pCamera = camera;
  const Vyra287xInterfaceInfo *section = Section(camera);
  if (!section) return 0;
  SetSpinPosition(m_timeoutSpin, section->GetFrameTimeout() & 0xFFFF);
  const SignalLevelEnum levels[7] = {section->GetMasterClockLevel(), section->GetPixelClockLevel(),
                                     section->GetDatalinesLevel(),   section->GetEnableALevel(),
                                     section->GetEnableBLevel(),     section->GetEnableCLevel(),
                                     section->GetEnableDLevel()};
  for (int i = 0; i < 7; ++i) Select(kLevelCombos[i], static_cast<std::uint32_t>(levels[i]));
  const SignalPolarityEnum polarities[5] = {section->GetPixelClockPolarity(), section->GetEnableAPolarity(),
                                            section->GetEnableBPolarity(), section->GetEnableCPolarity(),
                                            section->GetEnableDPolarity()};
  for (int i = 0; i < 5; ++i) Select(kPolarityCombos[i], static_cast<std::uint32_t>(polarities[i]));
  std::uint32_t mode = 0, hEnable = 0, vEnable = 0;
  section->GetEnables(mode, hEnable, vEnable);
  Select(IDC_O2874_H_ENABLE, hEnable);
  // For a line-scan camera the vertical enable combo is left untouched.
  if (section->GetScanType() != CameraScanTypeLine) Select(IDC_O2874_V_ENABLE, vEnable);
  Select(IDC_O2874_PCLK_DETECT, section->GetDetectPixelClock() ? 1 : 0);
  return 0;
}

// Writes the controls into the section of the camera it is given, which need not be the one
// remembered by FillCamera.
long COpMode2874::SaveCamera(CameraInfo *camera) {
  if (!camera) return -1;
  if (!UsableCamera(camera)) return -1;
  Vyra287xInterfaceInfo *section = Section(camera);
  if (!section) return 0;
  section->SetFrameTimeout(SpinPosition(m_timeoutSpin));
  // The level and polarity setters store only the values their checks
  // accept: "Disabled" and "Unknown" leave what is stored.
  auto level = [this](int i) { return static_cast<SignalLevelEnum>(Selection(kLevelCombos[i])); };
  section->SetMasterClockLevel(level(0));
  section->SetPixelClockLevel(level(1));
  section->SetDatalinesLevel(level(2));
  section->SetEnableALevel(level(3));
  section->SetEnableBLevel(level(4));
  section->SetEnableCLevel(level(5));
  section->SetEnableDLevel(level(6));
  // The index follows kPolarityCombos: 0 is the pixel clock, 1 to 4 are enables A to D. A combo
  // with no selection passes -1 to the setter.
  auto polarity = [this](int i) { return static_cast<SignalPolarityEnum>(Selection(kPolarityCombos[i])); };
  section->SetPixelClockPolarity(polarity(0));
  section->SetEnableAPolarity(polarity(1));
  section->SetEnableBPolarity(polarity(2));
  section->SetEnableCPolarity(polarity(3));
  section->SetEnableDPolarity(polarity(4));
  // No selection (-1) counts as "No".
  section->SetDetectPixelClock(Selection(IDC_O2874_PCLK_DETECT) == 1);
  return 0;
}

// The save comes before the notice because Send waits for the frame, which can then already read
// the new values from the camera object.
BOOL COpMode2874::OnApply() {
  if (!m_pCamera) return FALSE;
  SaveCamera(m_pCamera);
  SetModified(FALSE);
  Send(kNoticeApplied);
  return TRUE;
}

// Drops unsaved edits by filling again from the camera object. Without a camera only the reset
// notice goes out.
void COpMode2874::OnReset() {
  if (m_pCamera) {
    QuietFillCamera(m_pCamera);
    if (!Popup()) Post(kNoticeRefilled);
  }
  Post(kNoticeReset);
}

// --- The sheet -------------------------------------------------------------------------------

C2874PropSheet::C2874PropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type,
                               PCI_VYRA_INTERFACE *, int popup)
    : CVyraSheet(captionId, parent, firstPage, type, popup) {
  MakePages();
}

C2874PropSheet::C2874PropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type,
                               PCI_VYRA_INTERFACE *, int popup)
    : CVyraSheet(caption, parent, firstPage, type, popup) {
  MakePages();
}

// The order of the AddPage calls is the tab order. The sheet owns both pages through these raw
// pointers until its destructor deletes them.
void C2874PropSheet::MakePages() {
  m_pDesc = new CDesc2874(this, m_nType);
  m_pOpMode = new COpMode2874(this, m_nType);
  AddPage(m_pDesc);
  AddPage(m_pOpMode);
}

C2874PropSheet::~C2874PropSheet() { DeletePages(m_pDesc, m_pOpMode); }

// The stored channel is what a later refill request from the frame uses. The result of the fill is
// dropped, so callers get 0 even when the board could not be read.
long C2874PropSheet::InitSheet(PCI_VYRA_INTERFACE *record, int channel) {
  m_nChannel = static_cast<std::uint32_t>(channel);
  m_pDesc->Fill(record, m_nChannel);
  return 0;
}

long C2874PropSheet::InitSheet(CameraInfo *camera) {
  m_pOpMode->QuietFillCamera(camera);
  return 0;
}

long C2874PropSheet::SaveSheet(CameraInfo *camera) {
  m_pOpMode->SaveCamera(camera);
  return 0;
}

}  // namespace vyrapanels
