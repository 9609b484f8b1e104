// The interface sheet of board 2861.
#include "sheets.h"

namespace vyrapanels {

// --- 2861 ------------------------------------------------------------------------------------

C2861PropSheet::C2861PropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type,
                               PCI_VYRA_INTERFACE *, int popup)
    : CVyraSheet(captionId, parent, firstPage, type, popup) {
  // The record parameter is not used here; the pages get their record later, through InitSheet.
  MakePages();
}

C2861PropSheet::C2861PropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type,
                               PCI_VYRA_INTERFACE *, int popup)
    : CVyraSheet(caption, parent, firstPage, type, popup) {
  MakePages();
}

void C2861PropSheet::MakePages() {
  m_pDesc = new C2861DescPage(this);
  m_pLUT = new C2861LUT(this);
  m_pOpMode = new C2861OperMode(this);
  // The order of these calls is the order of the tabs.
  AddPage(m_pDesc);
  AddPage(m_pLUT);
  AddPage(m_pOpMode);
}

C2861PropSheet::~C2861PropSheet() {
  DeletePages(m_pDesc, m_pLUT, m_pOpMode);
}

long C2861PropSheet::InitSheet(PCI_VYRA_INTERFACE *record, int channel) {
  // The channel is kept before the pages are filled, and each page receives the same one.
  m_nChannel = static_cast<std::uint32_t>(channel);
  m_pDesc->Fill(record, m_nChannel);
  m_pLUT->QuietFill(record, m_nChannel);
  m_pOpMode->QuietFill(record, m_nChannel);
  return 0;
}

long C2861PropSheet::SaveSheet(PCI_VYRA_INTERFACE *record) {
  // The Description page is left out: its edits are read-only, so it has nothing to write back.
  // Each page writes only its own fields into the record.
  m_pLUT->Save(record);
  m_pOpMode->Save(record);
  return 0;
}

}  // namespace vyrapanels
