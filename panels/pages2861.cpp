// The pages of the 2861 interface sheet: its Description and LUT pages are
// the shared ones with its own ids; the operating-mode page is its own.
#include "pages.h"

namespace vyrapanels {

using namespace kxmfc;

// The braces fill DescriptionIds in member order, so the ids must keep the order dialog, name,
// type, revision, serial.
C2861DescPage::C2861DescPage(CVyraSheet *sheet)
    : CDescriptionPage({IDD_DESC_2861, IDC_D2861_NAME, IDC_D2861_TYPE, IDC_D2861_REVISION, IDC_D2861_SERIAL, true},
                       sheet) {}

// LutIds is filled by position: the edits go high then low, but the spins go low then high.
// Swapping a pair still compiles and ties a spin to the wrong edit.
C2861LUT::C2861LUT(CVyraSheet *sheet)
    : CLutPage({IDD_LUT_2861, IDC_L2861_TABLE, IDC_L2861_PICTURE, IDC_L2861_HIGH, IDC_L2861_LOW, IDC_L2861_LOW_SPIN,
                IDC_L2861_HIGH_SPIN, true},
               sheet) {}

BOOL C2861OperMode::OnInitDialog() {
  CVyraPage::OnInitDialog();
  FillCombo(IDC_O2861_INPUT, {"Composite BNC", "S-Video"});
  // The template holds only the edit, so its spin is made here. The upper limit is the largest
  // value that fits the short CreateWithBuddy casts to.
  m_timeoutSpin.CreateWithBuddy(this, ItemObject(*this, IDC_O2861_TIMEOUT), 1, 32767, IDC_O2861_TIMEOUT_SPIN, 170);
  MapCommand(CBN_SELCHANGE, IDC_O2861_INPUT, [this] { UserChange(kNoticeApplyNow); });
  MapCommand(EN_CHANGE, IDC_O2861_TIMEOUT, [this] { UserChange(kNoticeModified); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

long C2861OperMode::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  m_pRecord = record;
  m_nChannel = channel;
  // Without a camera for the channel the combo keeps its earlier selection.
  if (const PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, channel))
    Select(IDC_O2861_INPUT, camera->KRMInputSelect);
  if (const PCI_VYRA_ANALOG_DATA *analog = Analog()) SetSpinPosition(m_timeoutSpin, analog->FrameTimeOut);
  return 0;
}

void C2861OperMode::Save(PCI_VYRA_INTERFACE *record) {
  // A page without a window has no controls to read, so the record keeps its values.
  if (!m_hWnd) return;
  if (PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel))
    Store(Selection(IDC_O2861_INPUT), &camera->KRMInputSelect);
  if (PCI_VYRA_ANALOG_DATA *analog = record ? record->AnalogData : nullptr)
    if (m_timeoutSpin.m_hWnd) analog->FrameTimeOut = SpinPosition(m_timeoutSpin);
}

}  // namespace vyrapanels
