/*
 * Moves board settings between a PCI_VYRA_INTERFACE record and the controls of the description,
 * LUT and operating-mode pages. OnInitDialog builds the controls and maps their notifications
 * before it sets m_bReady; Fill then keeps the record pointer and channel and shows the stored
 * values. A user's choice runs a rule method, which writes dependent fields into the record and
 * opens or closes other controls before a notice goes out. On pages with settings to keep, Save
 * reads the controls back into the record it is given. The 2852 operating-mode page also steers
 * the LUT page through lut_.
 */
#include "pages.h"

#include <cstdio>
#include <cstring>

#include "boardtext.h"
#include "vyradll.h"

namespace vyrapanels {

using namespace kxmfc;

const char kCsyncOutputPrompt[] =
    "Make sure that the device connected to your PCI/PXI-2851 board\nis able to receive the CSync signal\n\n"
    "Do You want to continue ?";
const char kHueLockNeedsCamera[] = "You need to specify a camera file for channel 1 in order to usea RGB camera";

namespace {

constexpr UINT kWarningIcon = 0x30, kOkCancel = 0x1;

}  // namespace

// --- Description ------------------------------------------------------------------------

CDesc2852::CDesc2852(CVyraSheet *sheet)
    : CDescriptionPage({IDD_DESC_2852, IDC_D2852_NAME, IDC_D2852_TYPE, IDC_D2852_REVISION, IDC_D2852_SERIAL, false},
                       sheet) {}

BOOL CDescriptionPage::OnInitDialog() {
  CVyraPage::OnInitDialog();
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

// Returns -1 only for a null record. A board that does not answer the two queries still gets its
// name and serial shown, and the result is 0.
long CDescriptionPage::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  m_pRecord = record;
  m_nChannel = channel;
  if (!record) return -1;
  const PCI_VYRA_ANALOG_DATA *analog = record->AnalogData;
  // The serial of the analog data goes first; the record's own is used only when there is no
  // analog data. The same number then keys both board queries.
  const std::uint32_t serial = analog ? analog->SerialNumber : record->SerialNumber;
  char serialText[16];
  std::snprintf(serialText, sizeof serialText, "0x%lX", static_cast<unsigned long>(serial));
  // The library's failures are not shown: an unknown board reads "Unknown".
  std::uint32_t revision = 0, pciId = 0;
  if (imgGetBoardRevision(serial, &revision) != 0) revision = 0;
  if (imgGetBoardPCIID(serial, &pciId) != 0) pciId = 0;
  const BoardTexts texts = DescribeBoard(pciId, revision, ids_.know2861);
  // One byte longer than InterfaceName and zeroed, so that a name filling the whole field still
  // ends in a zero.
  char name[sizeof record->InterfaceName + 1] = {};
  std::memcpy(name, record->InterfaceName, sizeof record->InterfaceName);
  SetText(ids_.name, name);
  SetText(ids_.type, texts.type.c_str());
  SetText(ids_.revision, texts.revision.c_str());
  SetText(ids_.serial, serialText);
  return 0;
}

// --- LUT ----------------------------------------------------------------------------------

CLUT2852::CLUT2852(CVyraSheet *sheet)
    : CLutPage({IDD_LUT_2852, IDC_L2852_TABLE, IDC_L2852_PICTURE, IDC_L2852_HIGH, IDC_L2852_LOW, IDC_L2852_LOW_SPIN,
                IDC_L2852_HIGH_SPIN, false},
               sheet) {}

BOOL CLutPage::OnInitDialog() {
  CVyraPage::OnInitDialog();
  FillCombo(ids_.table, {kTables[0], kTables[1], kTables[2], kTables[3], kTables[4], kTables[5]});
  // 0 to 255 matches the index range of the 256-entry tables that Save builds from the two
  // thresholds.
  m_lowSpin.CreateWithBuddy(this, ItemObject(*this, ids_.low), 0, 255, static_cast<UINT>(ids_.lowSpin), 170);
  m_highSpin.CreateWithBuddy(this, ItemObject(*this, ids_.high), 0, 255, static_cast<UINT>(ids_.highSpin), 170);
  MapCommand(CBN_SELCHANGE, static_cast<UINT>(ids_.table), [this] { OnTableChoice(); });
  MapCommand(EN_CHANGE, static_cast<UINT>(ids_.low), [this] { OnThreshold(false); });
  MapCommand(EN_CHANGE, static_cast<UINT>(ids_.high), [this] { OnThreshold(true); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  // Until this is set, OnTableChoice raises no UserChange and OnThreshold returns without touching
  // the record.
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

long CLutPage::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  m_pRecord = record;
  m_nChannel = channel;
  PCI_VYRA_ANALOG_DATA *analog = Analog();
  if (!analog) return -1;
  Select(ids_.table, analog->LUT);
  SetSpinPosition(m_lowSpin, analog->BinaryThreshold);
  SetSpinPosition(m_highSpin, analog->BinaryThresholdHigh);
  // Shows the picture and sets the threshold boxes for the table just selected. On a ready page
  // this also goes through UserChange, as a choice by hand does; the refilled notice comes after
  // it.
  OnTableChoice();
  Post(kNoticeRefilled);
  return 0;
}

// The picture control lets go of the old bitmap before that is deleted, or it would be left with a
// dead handle. shown_ is the resource of the loaded bitmap, and 0 whenever there is none.
void CLutPage::ShowBitmap(int table) {
  const HWND picture = Item(ids_.picture);
  if (picture) ::kxplat::SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, 0);
  bitmap_.DeleteObject();
  shown_ = 0;
  // A stored table the list does not have shows no picture.
  if (table < 0 || table >= 6 || !bitmap_.LoadBitmap(kLutBitmaps[table])) return;
  shown_ = kLutBitmaps[table];
  if (picture)
    ::kxplat::SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(static_cast<HBITMAP>(bitmap_)));
}

void CLutPage::OnTableChoice() {
  int table = Selection(ids_.table);
  if (ids_.writesAtOnce) {
    // The 2861 page keeps the record in step at once; its enable rule reads
    // the stored table.
    if (PCI_VYRA_ANALOG_DATA *analog = Analog()) {
      Store(table, &analog->LUT);
      table = static_cast<int>(analog->LUT);
    }
  }
  ShowBitmap(table);
  // Entries 4 and 5 are the tables Save computes from the thresholds, so only they open the two
  // threshold boxes.
  const bool binary = table == 4 || table == 5;
  m_lowSpin.EnableWithBuddy(binary);
  m_highSpin.EnableWithBuddy(binary);
  if (m_bReady) UserChange(kNoticeApplyTable);
}

// Stores just the threshold that changed. The entries of tables 4 and 5 are not rebuilt here but
// in Save.
void CLutPage::OnThreshold(bool high) {
  PCI_VYRA_ANALOG_DATA *analog = Analog();
  if (!m_bReady || !analog) return;
  if (high) analog->BinaryThresholdHigh = SpinPosition(m_highSpin);
  else analog->BinaryThreshold = SpinPosition(m_lowSpin);
  Send(kNoticeApplyTable);
}

void CLutPage::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_DATA *analog = record ? record->AnalogData : nullptr;
  if (!analog) return;
  Store(Selection(ids_.table), &analog->LUT);
  // A spin without a window has no position to read: the threshold already in the record stays and
  // is used for the tables below.
  if (m_lowSpin.m_hWnd) analog->BinaryThreshold = SpinPosition(m_lowSpin);
  if (m_highSpin.m_hWnd) analog->BinaryThresholdHigh = SpinPosition(m_highSpin);
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Both ends count as inside. With thresholds 50 and 200, entries 50 to 200 are 255 in table 4
    // and 0 in table 5, and the rest are the reverse. With the low threshold above the high one
    // nothing is inside: table 4 is all 0 and table 5 all 255.
    const bool inside = analog->BinaryThreshold <= i && i <= analog->BinaryThresholdHigh;
    analog->LookupTable[4][i] = inside ? 255 : 0;
    analog->LookupTable[5][i] = inside ? 0 : 255;
  }
}

BOOL CLutPage::OnApply() {
  if (ids_.writesAtOnce) return SaveSheetApply();
  // The operating-mode page's apply saves the whole sheet.
  return m_pRecord ? TRUE : FALSE;
}

// Called by the 2852 operating-mode page: hue lock modes 1 and 2 hold the list at entry 0, mode 0
// releases it. The record is not written here; a later Save stores the selection. A release only
// opens the controls again and does not bring back the table chosen before the hold.
void CLutPage::HoldNormal(bool hold) {
  if (hold) {
    Select(ids_.table, 0);
    Enable(ids_.table, false);
    ShowBitmap(0);
    Enable(ids_.picture, false);
  } else {
    Enable(ids_.table, true);
    Enable(ids_.picture, true);
  }
}

// --- 2852 operating mode --------------------------------------------------------------------

BOOL COpMode2852::OnInitDialog() {
  CVyraPage::OnInitDialog();
  FillCombo(IDC_O2852_HUELOCK, {"Disabled", "RGB", "Composite"});
  FillCombo(IDC_O2852_SLAVE, {"Standard", "CSYNC External", "External Lock"});
  for (int id : {IDC_O2852_CSYNC, IDC_O2852_HSYNC, IDC_O2852_VSYNC, IDC_O2852_PCLK}) FillCombo(id, {"Low", "High"});
  FillCombo(IDC_O2852_PCLK_SELECT, {"Internal", "External"});
  m_timeoutSpin.CreateWithBuddy(this, ItemObject(*this, IDC_O2852_TIMEOUT), 1, 32767, IDC_O2852_TIMEOUT_SPIN, 170);
  // The rules run before the notice, so that whoever handles it finds the dependent fields already
  // in the record.
  MapCommand(CBN_SELCHANGE, IDC_O2852_SLAVE, [this] {
    SlaveModeRules();
    Notify(kNoticeApplyNow);
  });
  // The choice must be stored first: SlaveModeRules empties this list and selects again from
  // CSYNCSignalSource, so an unsaved choice would be lost.
  MapCommand(CBN_SELCHANGE, IDC_O2852_CSYNC_SOURCE, [this] {
    if (PCI_VYRA_ANALOG_DATA *analog = Analog()) Store(Selection(IDC_O2852_CSYNC_SOURCE), &analog->CSYNCSignalSource);
    SlaveModeRules();
    Notify(kNoticeApplyNow);
  });
  MapCommand(CBN_SELCHANGE, IDC_O2852_PCLK_SELECT, [this] {
    SlaveModeRules();
    Notify(kNoticeApplyNow);
  });
  MapCommand(CBN_SELCHANGE, IDC_O2852_HUELOCK, [this] {
    HueLockRules();
    Notify(kNoticeApplyNow);
  });
  for (int id : {IDC_O2852_CSYNC, IDC_O2852_HSYNC, IDC_O2852_VSYNC, IDC_O2852_PCLK})
    MapCommand(CBN_SELCHANGE, static_cast<UINT>(id), [this] { Notify(kNoticeModified); });
  MapCommand(EN_CHANGE, IDC_O2852_TIMEOUT, [this] { Notify(kNoticeModified); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

// The order matters. SlaveModeRules reads the slave mode and clock boxes, not the record, and
// HueLockRules ends by saving the whole page into the record. Run before the boxes are filled,
// either would write old control values over the stored settings.
long COpMode2852::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  m_pRecord = record;
  m_nChannel = channel;
  const PCI_VYRA_ANALOG_DATA *analog = Analog();
  if (!analog) return -1;
  Select(IDC_O2852_HUELOCK, analog->HueLockMode);
  Select(IDC_O2852_SLAVE, analog->SlaveAcqMode);
  Select(IDC_O2852_VSYNC, analog->VSYNCLinePolarity);
  Select(IDC_O2852_PCLK, analog->PCLKLinePolarity);
  Select(IDC_O2852_HSYNC, analog->HSYNCLinePolarity);
  Select(IDC_O2852_CSYNC, analog->CSYNCLinePolarity);
  Select(IDC_O2852_PCLK_SELECT, analog->PCLKSelect);
  // Only the low 16 bits are shown: a stored 0x10005 appears as 5.
  SetSpinPosition(m_timeoutSpin, analog->FrameTimeOut & 0xFFFF);
  SlaveModeRules();
  HueLockRules();
  return 0;
}

// Brings the record's sync fields and the boxes in line with the selected slave mode. The CSYNC
// source list is emptied first and refilled only in modes 0 and 1, so it stays empty in External
// Lock and after an early return.
void COpMode2852::SlaveModeRules() {
  FillCombo(IDC_O2852_CSYNC_SOURCE, {});
  PCI_VYRA_ANALOG_DATA *analog = Analog();
  const int mode = Selection(IDC_O2852_SLAVE);
  if (!analog || !Store(mode, &analog->SlaveAcqMode)) return;
  const bool externalClock = Selection(IDC_O2852_PCLK_SELECT) == 1;
  switch (mode) {
    case 0:  // Standard
      analog->HorzCounter = 2;
      analog->ClockOutputDisable = 1;
      analog->CSYNCOutputDisable = analog->VSYNCOutputDisable = analog->HSYNCOutputDisable = 0;
      analog->SYNCSelect = 0;
      analog->CSYNCSelect = 0;
      // The clock is forced to Internal in both the record and the box, because Save later stores
      // what the box shows.
      analog->PCLKSelect = 0;
      Select(IDC_O2852_PCLK_SELECT, 0);
      // A display entry only: CSYNCSignalSource is left alone, so a return to CSYNC External shows
      // the earlier source again.
      FillCombo(IDC_O2852_CSYNC_SOURCE, {"Current Channel"});
      Select(IDC_O2852_CSYNC_SOURCE, 0);
      Enable(IDC_O2852_CSYNC_SOURCE, false);
      Enable(IDC_O2852_VSYNC, false);
      Enable(IDC_O2852_HSYNC, false);
      Enable(IDC_O2852_PCLK, false);
      Enable(IDC_O2852_CSYNC, false);
      Enable(IDC_O2852_PCLK_SELECT, false);
      break;
    case 1:  // CSYNC External
      // The clock box stays open in this mode and decides the counter and whether the clock
      // polarity can be set. PCLKSelect is not written here; Save takes it from the box.
      analog->HorzCounter = externalClock ? 1 : 2;
      analog->ClockOutputDisable = 1;
      analog->CSYNCOutputDisable = analog->VSYNCOutputDisable = analog->HSYNCOutputDisable = 0;
      analog->SYNCSelect = 0;
      // Entry 4 is "External": source 4 gives CSYNCSelect 1 and opens the CSYNC polarity box,
      // while source 2 gives 0 and closes it.
      analog->CSYNCSelect = analog->CSYNCSignalSource == 4 ? 1 : 0;
      FillCombo(IDC_O2852_CSYNC_SOURCE, {"Channel 0", "Channel 1", "Channel 2", "Channel 3", "External"});
      Select(IDC_O2852_CSYNC_SOURCE, analog->CSYNCSignalSource);
      Enable(IDC_O2852_CSYNC_SOURCE, true);
      Enable(IDC_O2852_VSYNC, false);
      Enable(IDC_O2852_HSYNC, false);
      Enable(IDC_O2852_PCLK, externalClock);
      Enable(IDC_O2852_CSYNC, analog->CSYNCSelect == 1);
      Enable(IDC_O2852_PCLK_SELECT, true);
      break;
    case 2:  // External Lock
      analog->HorzCounter = 1;
      analog->ClockOutputDisable = 1;
      analog->CSYNCOutputDisable = analog->VSYNCOutputDisable = analog->HSYNCOutputDisable = 1;
      analog->SYNCSelect = 1;
      analog->CSYNCSelect = 0;
      analog->PCLKSelect = 1;
      Select(IDC_O2852_PCLK_SELECT, 1);
      Enable(IDC_O2852_CSYNC_SOURCE, false);
      Enable(IDC_O2852_VSYNC, true);
      Enable(IDC_O2852_HSYNC, true);
      Enable(IDC_O2852_PCLK, true);
      Enable(IDC_O2852_CSYNC, false);
      Enable(IDC_O2852_PCLK_SELECT, false);
      break;
    default:
      return;
  }
  m_timeoutSpin.EnableWithBuddy(TRUE);
}

void COpMode2852::HueLockRules() {
  const int mode = Selection(IDC_O2852_HUELOCK);
  // RGB needs a camera on channel 1; without one the list goes back to "Disabled". Fill comes
  // through here too, so a stored RGB mode without that camera brings up the same warning.
  if (mode == 1 && (!m_pRecord || !m_pRecord->CameraHandle[1])) {
    ShowMessage(kHueLockNeedsCamera, kWarningIcon);
    Select(IDC_O2852_HUELOCK, 0);
    return;
  }
  PCI_VYRA_ANALOG_DATA *analog = Analog();
  if (analog) Store(mode, &analog->HueLockMode);
  if (lut_) {
    if (mode == 1 || mode == 2) lut_->HoldNormal(true);
    else if (mode == 0) lut_->HoldNormal(false);
  }
  // Writes the whole page, not just the hue lock mode.
  Save(m_pRecord);
}

// The CSYNC source is left out on purpose of its changing list: entry 0 may mean "Current Channel"
// or "Channel 0". Its own handler stores it when the user chooses. Without a window there are no
// boxes to read, and the record stays as it is.
void COpMode2852::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_DATA *analog = record ? record->AnalogData : nullptr;
  if (!analog || !m_hWnd) return;
  Store(Selection(IDC_O2852_HUELOCK), &analog->HueLockMode);
  Store(Selection(IDC_O2852_SLAVE), &analog->SlaveAcqMode);
  Store(Selection(IDC_O2852_VSYNC), &analog->VSYNCLinePolarity);
  Store(Selection(IDC_O2852_PCLK), &analog->PCLKLinePolarity);
  Store(Selection(IDC_O2852_HSYNC), &analog->HSYNCLinePolarity);
  Store(Selection(IDC_O2852_CSYNC), &analog->CSYNCLinePolarity);
  Store(Selection(IDC_O2852_PCLK_SELECT), &analog->PCLKSelect);
  if (m_timeoutSpin.m_hWnd) analog->FrameTimeOut = SpinPosition(m_timeoutSpin);
}

void COpMode2852::SetRunMode(std::uint32_t mode) {
  const bool acquiring = mode == 1 || mode == 2;
  for (int id : {IDC_O2852_HUELOCK, IDC_O2852_SLAVE, IDC_O2852_CSYNC_SOURCE, IDC_O2852_CSYNC, IDC_O2852_HSYNC,
                 IDC_O2852_VSYNC, IDC_O2852_PCLK, IDC_O2852_PCLK_SELECT})
    Enable(id, !acquiring);
  m_timeoutSpin.EnableWithBuddy(!acquiring);
  // The loop above has just opened every box, including those the slave mode keeps closed; the
  // rules close them again.
  if (!acquiring) SlaveModeRules();
}

// --- 2851 operating mode --------------------------------------------------------------------

BOOL COpMode2851::OnInitDialog() {
  CVyraPage::OnInitDialog();
  FillCombo(IDC_O2851_CSYNC, {"Low", "High"});
  FillCombo(IDC_O2851_SLAVE, {"Standard", "CSYNC External"});
  FillCombo(IDC_O2851_DIRECTION, {"Input", "Output"});
  m_timeoutSpin.CreateWithBuddy(this, ItemObject(*this, IDC_O2851_TIMEOUT), 1, 32767, IDC_O2851_TIMEOUT_SPIN, 170);
  MapCommand(CBN_SELCHANGE, IDC_O2851_SLAVE, [this] {
    SlaveModeRules();
    UserChange(kNoticeApplyNow);
  });
  // OnDirection comes first because its prompt can put the selection back to "Input" before the
  // notice goes out.
  MapCommand(CBN_SELCHANGE, IDC_O2851_DIRECTION, [this] {
    OnDirection();
    UserChange(kNoticeModified);
  });
  MapCommand(CBN_SELCHANGE, IDC_O2851_CSYNC, [this] { UserChange(kNoticeModified); });
  MapCommand(EN_CHANGE, IDC_O2851_TIMEOUT, [this] { UserChange(kNoticeApplyNow); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

long COpMode2851::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  m_pRecord = record;
  m_nChannel = channel;
  const PCI_VYRA_ANALOG_DATA *analog = Analog();
  const PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, channel);
  if (analog && camera) {
    Select(IDC_O2851_SLAVE, analog->SlaveAcqMode);
    Select(IDC_O2851_DIRECTION, analog->CSyncDirection);
    // Read from the camera's field, which has the same sense as the list; CSYNCLinePolarity holds
    // the inverted value.
    Select(IDC_O2851_CSYNC, camera->ML6431_CsyncPolar);
    SetSpinPosition(m_timeoutSpin, analog->FrameTimeOut);
  }
  SlaveModeRules();
  return 0;
}

// Polarity and direction exclude each other: Standard opens the direction box, CSYNC External
// opens the polarity box and fixes the direction at "Input". With no valid selection the boxes
// stay as they are.
void COpMode2851::SlaveModeRules() {
  PCI_VYRA_ANALOG_DATA *analog = Analog();
  const int mode = Selection(IDC_O2851_SLAVE);
  if (analog) Store(mode, &analog->SlaveAcqMode);
  if (mode == 0) {
    if (analog) analog->CSYNCSelect = analog->SYNCSelect = analog->PCLKSelect = 0;
    Enable(IDC_O2851_CSYNC, false);
    m_timeoutSpin.EnableWithBuddy(TRUE);
    Enable(IDC_O2851_DIRECTION, true);
  } else if (mode == 1) {
    if (analog) {
      analog->SYNCSelect = 0;
      analog->CSYNCSelect = 1;
      analog->PCLKSelect = 0;
      analog->CSYNCSignalSource = 1;
    }
    Enable(IDC_O2851_CSYNC, true);
    m_timeoutSpin.EnableWithBuddy(TRUE);
    Enable(IDC_O2851_DIRECTION, false);
    Select(IDC_O2851_DIRECTION, 0);
  }
}

void COpMode2851::OnDirection() {
  // Cancel puts the list back to "Input". The selection is read again below, so the board is then
  // written as input.
  if (Selection(IDC_O2851_DIRECTION) == 1 && ShowMessage(kCsyncOutputPrompt, kOkCancel) == IDCANCEL)
    Select(IDC_O2851_DIRECTION, 0);
  if (!m_pRecord) return;
  // The board takes the direction at once: bit 6 of the control byte at
  // 0x70 of register space 3 is set for input, clear for output.
  const bool output = Selection(IDC_O2851_DIRECTION) == 1;
  std::uint32_t value = 0;
  imgRead(m_pRecord->SerialNumber, 3, 0x70, 1, &value);
  // Only bit 6 changes and the other bits are written back as read: 0x53 becomes 0x13 for output,
  // and 0x13 becomes 0x53 for input.
  value = output ? (value & 0xBF) : (value | 0x40);
  imgWrite(m_pRecord->SerialNumber, 3, 0x70, 1, &value);
}

void COpMode2851::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_DATA *analog = record ? record->AnalogData : nullptr;
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel);
  if (!analog || !camera || !m_hWnd) return;
  Store(Selection(IDC_O2851_SLAVE), &analog->SlaveAcqMode);
  Store(Selection(IDC_O2851_DIRECTION), &analog->CSyncDirection);
  // The polarity is stored inverted beside the sync chip's own field.
  const int polarity = Selection(IDC_O2851_CSYNC);
  // "High" stores 0 in CSYNCLinePolarity and 1 in the camera, "Low" the reverse. With no selection
  // both fields keep their values, so the pair stays matched.
  if (polarity == 1) {
    analog->CSYNCLinePolarity = 0;
    camera->ML6431_CsyncPolar = 1;
  } else if (polarity == 0) {
    analog->CSYNCLinePolarity = 1;
    camera->ML6431_CsyncPolar = 0;
  }
  if (m_timeoutSpin.m_hWnd) analog->FrameTimeOut = SpinPosition(m_timeoutSpin);
}

void COpMode2851::SetRunMode(std::uint32_t mode) {
  const bool acquiring = mode == 1 || mode == 2;
  for (int id : {IDC_O2851_SLAVE, IDC_O2851_DIRECTION, IDC_O2851_CSYNC}) Enable(id, !acquiring);
  m_timeoutSpin.EnableWithBuddy(!acquiring);
  // After a run the rules must close the direction or the polarity box again, since the loop
  // opened both.
  if (!acquiring) SlaveModeRules();
}

}  // namespace vyrapanels
