// The pages of the digital boards' sheets (types 32 and 64): what a page
// that edits a camera object shares, and the interface sheet's Description
// and Operating Mode pages.
#pragma once

#include "resources.h"
#include "sheetbase.h"

class CameraInfo;
class Vyra287xInterfaceInfo;

namespace vyrapanels {

// A page that shows and edits a camera object: the camera file's section
// of exactly the page's interface type. The interface record plays no part
// but for the channel, which Fill keeps.
class CCameraPage : public CVyraPage {
 public:
  CCameraPage(UINT templateId, CVyraSheet *sheet, imgItypeEnum type)
      : CVyraPage(templateId, sheet), m_nType(type) {}

  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) final {
    m_pRecord = record;
    m_nChannel = channel;
    return 0;
  }
  virtual long FillCamera(CameraInfo *camera) = 0;
  virtual long SaveCamera(CameraInfo *) { return 0; }
  // The fill as the sheet runs it: the ready flag cleared around it.
  long QuietFillCamera(CameraInfo *camera);

  CameraInfo *m_pCamera = nullptr;
  imgItypeEnum m_nType;

 protected:
  // False for no camera; false after showing its own error text with the
  // warning icon for an invalid one.
  static bool UsableCamera(CameraInfo *camera);
  // The camera's section of exactly this page's type when it is of the
  // digital boards' class; else null.
  Vyra287xInterfaceInfo *Section(CameraInfo *camera) const;
  // The reset of the camera pages: the frame re-reads the camera (0x1000),
  // 0x0211 when embedded, then 0x0080; nothing is refilled here.
  void CameraReset();
  // Activation: a valid camera refills, an invalid one refuses after its
  // error text, no camera accepts.
  BOOL RefillOnActivation();
};

class C2874PropSheet;

class CDesc2874 : public CVyraPage {
 public:
  CDesc2874(CVyraSheet *sheet, imgItypeEnum type) : CVyraPage(IDD_DESC_2874, sheet), m_nType(type) {}
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  BOOL OnApply() override { return TRUE; }
  void OnReset() override { Post(kNoticeReset); }

  imgItypeEnum m_nType;
};

class COpMode2874 : public CCameraPage {
 public:
  COpMode2874(CVyraSheet *sheet, imgItypeEnum type) : CCameraPage(IDD_OPMODE_2874, sheet, type) {}
  BOOL OnInitDialog() override;
  long FillCamera(CameraInfo *camera) override;
  long SaveCamera(CameraInfo *camera) override;
  BOOL OnApply() override;
  void OnReset() override;

  CRingCtrlVal m_timeoutSpin;
};

// The combo items of the operating-mode page.
extern const char *const kSignalLevelItems[3];
extern const char *const kPolarityItems[4];
extern const char *const kPolarityItemsD[4];
// The board revision's text: "Prototype", "Beta", "A" .. "Z", else
// "Unknown".
const char *DigitalRevisionText(std::uint32_t revision);

}  // namespace vyrapanels
