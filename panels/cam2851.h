// The camera sheet of board 2851 (CCam2851PropSheet): one page, Basic,
// a sibling of the 2852's Basic page with the same references in volts,
// window and mode rules and auto exposure, and its own geometry (the
// aspect-ratio correction of the sync chip's line length, HCOUNT) and lock
// speed. It fills only through InitSheet and its reset.
#pragma once

#include <cstdint>

#include "boardcamres.h"
#include "campages.h"

namespace vyrapanels {

class CCam2851PropSheet;

// The lock speed items of the 2851 and their (`ML6431_VCRmode`,
// `ML6431_Threshold`) pairs.
struct LockSpeed2851 {
  const char *text;
  std::uint32_t vcrMode, threshold;
};
extern const LockSpeed2851 kLockSpeeds2851[4];
// The item of a pair; -1 for a pair not in the table.
int LockSpeedSelection2851(std::uint32_t vcrMode, std::uint32_t threshold);
// The sync chip's horizontal delay for a line length and camera type.
std::uint32_t Hdelay2851(std::uint32_t linePixels, std::uint32_t cameraType);

class CBasCam2851 : public CAnalogBasicPage {
 public:
  explicit CBasCam2851(CCam2851PropSheet *sheet);
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  void SetRunMode(std::uint32_t mode) override;
  BOOL OnApply() override { return SaveSheetApply(); }
  void OnReset() override { RefillReset(); }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  CRingCtrlVal m_aspectSpin;

 protected:
  // The library's copy of the record takes the new references at once.
  void AfterAutoExposure() override;

 private:
  void OnAspectStep(kxmfc::NMHDR *header);
  void OnAspectEdit();
  void AspectUpdate();

  bool filling_ = false;  // the fill writes the aspect edit
};

class CCam2851PropSheet : public CVyraSheet {
 public:
  // The interface type is accepted and not kept.
  CCam2851PropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup);
  CCam2851PropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup);
  ~CCam2851PropSheet() override;

  long InitSheet(PCI_VYRA_INTERFACE *record, int channel) override;
  long SaveSheet(PCI_VYRA_INTERFACE *record) override;
  long SetRunMode(std::uint32_t mode) override;
  bool RefillsOnRequest() const override { return false; }

  CBasCam2851 *m_pBasic = nullptr;

 private:
  void MakePages();
};

}  // namespace vyrapanels
