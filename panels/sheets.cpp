/*
 * Builds the analog interface sheet for types 1 and 2 and picks the sheet class for each interface
 * type. The sheet creates its pages in the constructor, and the calls to fill, save or set the run
 * mode are passed on to those pages. One of two operating-mode pages exists per sheet, so the null
 * pointer of the other decides which calls are made.
 */
#include "sheets.h"

#include "cam2851.h"
#include "cam2861.h"
#include "campages.h"
#include "digcampages.h"

namespace vyrapanels {

// --- 2852 and 2851 ---------------------------------------------------------------------------

C2852PropSheet::C2852PropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type,
                               PCI_VYRA_INTERFACE *record, int popup)
    : CVyraSheet(captionId, parent, firstPage, type, popup), m_pRecord(record) {
  MakePages();
}

C2852PropSheet::C2852PropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type,
                               PCI_VYRA_INTERFACE *record, int popup)
    : CVyraSheet(caption, parent, firstPage, type, popup), m_pRecord(record) {
  MakePages();
}

// The lookup page must exist before the 2852 mode page, whose constructor takes it. Type 2 gets
// the 2851 page and every other type the 2852 page.
void C2852PropSheet::MakePages() {
  m_pDesc = new CDesc2852(this);
  m_pLUT = new CLUT2852(this);
  if (m_nType == 2) m_pOpMode2851 = new COpMode2851(this);
  else m_pOpMode2852 = new COpMode2852(this, m_pLUT);
  AddPage(m_pDesc);
  AddPage(m_pLUT);
  if (m_pOpMode2851) AddPage(m_pOpMode2851);
  else AddPage(m_pOpMode2852);
}

C2852PropSheet::~C2852PropSheet() {
  // The mode page that was not created is null and is skipped.
  DeletePages(m_pDesc, m_pLUT, m_pOpMode2852, m_pOpMode2851);
}

long C2852PropSheet::InitSheet(PCI_VYRA_INTERFACE *record, int channel) {
  m_nChannel = static_cast<std::uint32_t>(channel);
  m_pDesc->Fill(record, m_nChannel);
  m_pLUT->QuietFill(record, m_nChannel);
  if (m_pOpMode2852) m_pOpMode2852->QuietFill(record, m_nChannel);
  if (m_pOpMode2851) m_pOpMode2851->QuietFill(record, m_nChannel);
  return 0;
}

// The description page has nothing to save, so only the lookup and mode pages write to the record.
long C2852PropSheet::SaveSheet(PCI_VYRA_INTERFACE *record) {
  m_pLUT->Save(record);
  if (m_pOpMode2852) m_pOpMode2852->Save(record);
  if (m_pOpMode2851) m_pOpMode2851->Save(record);
  return 0;
}

long C2852PropSheet::SetRunMode(std::uint32_t mode) {
  if (m_pOpMode2852) m_pOpMode2852->SetRunMode(mode);
  if (m_pOpMode2851) m_pOpMode2851->SetRunMode(mode);
  return 0;
}

BOOL C2852PropSheet::OnInitDialog() {
  const BOOL result = CVyraSheet::OnInitDialog();
  // Must follow the base call, which activates each page so that its controls exist. The first
  // fill uses channel 0.
  if (m_pRecord) InitSheet(m_pRecord, 0);
  return result;
}

// --- By type ---------------------------------------------------------------------------------

std::unique_ptr<CVyraSheet> MakeInterfaceSheet(imgItypeEnum type, const char *caption, PCI_VYRA_INTERFACE *record,
                                               int popup, std::string *why) {
  // The parent is null here because the caller gives one when it creates the window. The reason is
  // written only for a refused type, and only if the caller passed a string.
  switch (type) {
    case 1:
    case 2:
      return std::make_unique<C2852PropSheet>(caption, nullptr, 0, type, record, popup);
    case 8:
      return std::make_unique<C2861PropSheet>(caption, nullptr, 0, type, record, popup);
    case 32:
    case 64:
      return std::make_unique<C2874PropSheet>(caption, nullptr, 0, type, record, popup);
    default:
      if (why) *why = "interface type " + std::to_string(type) + " has no interface sheet";
      return nullptr;
  }
}

// Takes no record: a camera sheet gets its data later, through InitSheet.
std::unique_ptr<CVyraSheet> MakeCameraSheet(imgItypeEnum type, const char *caption, int popup, std::string *why) {
  switch (type) {
    case 32:
    case 64:
      return std::make_unique<CDigCamPropSheet>(caption, nullptr, 0, type, popup);
    case 1:
      return std::make_unique<CCamPropSheet>(caption, nullptr, 0, type, popup);
    case 8:
      return std::make_unique<CCam2861PropSheet>(caption, nullptr, 0, type, popup);
    case 2:
      return std::make_unique<CCam2851PropSheet>(caption, nullptr, 0, type, popup);
    default:
      if (why) *why = "interface type " + std::to_string(type) + " has no camera sheet";
      return nullptr;
  }
}

}  // namespace vyrapanels
