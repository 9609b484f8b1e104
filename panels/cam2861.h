// The camera sheet of board 2861 (CCam2861PropSheet) and its four pages:
// Basic (window, white level in millivolts with the auto range, lock speed
// and image representation), Color (brightness, contrast, saturation and
// the setup correction), Decoder (the luma and chroma filters) and
// Processing (coring, hue and chroma angles, colour gains). Unlike the
// 2852's sheet its pages fill only through InitSheet and their reset, and
// reach the record only through SaveSheet.
#pragma once

#include <cstdint>

#include "boardcamres.h"
#include "campages.h"

namespace vyrapanels {

class CCam2861PropSheet;

// --- The rules apart from the pages ---------------------------------------------------------

// The image representations of the Basic page, by selection: the item and
// the `KRMOutputFunction` value it stores.
struct Representation2861 {
  const char *text;
  std::uint32_t value;
};
extern const Representation2861 kRepresentations2861[8];
// The selection that shows a record value; "RGB 32-bit" (0) for a value
// not in the table.
int RepresentationSelection2861(std::uint32_t value);

// The population standard deviation of the settle window's four bytes.
double ByteStdDev(const std::uint8_t window[4]);
// The decoder's gain reading as a white level in millivolts: the reading v
// with the slope o and the offset m of the board's calibration, for the
// camera type. False when the calibration gives no number (a slope of 0,
// or values that are not finite).
bool AutoRangeWhiteLevel(std::uint32_t cameraType, std::uint8_t v, double o, double m, double *whiteLevel);
// The auto range's levels of an image: the last level whose running count
// is below 1 % of the pixels, the last whose running count is at most 99 %;
// 0 when no level qualifies.
void RangeLevelsOf(const std::uint8_t *bytes, std::size_t n, std::uint32_t *low, std::uint32_t *high);
// Contrast and brightness that stretch the levels over the range, for the
// camera type's black level.
void AutoRangeColour(std::uint32_t cameraType, std::uint32_t low, std::uint32_t high, double *contrast,
                     double *brightness);

// --- Pages -----------------------------------------------------------------------------------

class CBasCam2861 : public CAnalogBasicPage {
 public:
  explicit CBasCam2861(CCam2861PropSheet *sheet);
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  void SetRunMode(std::uint32_t mode) override;
  BOOL OnApply() override { return SaveSheetApply(); }
  void OnReset() override { RefillReset(); }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // The auto range (button 1015): a status of the driver interface
  // library, 0 when it ran (or had nothing to run on).
  std::int32_t OnAutoRange();

  CRingCtrlVal m_whiteLevelSpin;
  // The white level the last auto range found and gave the driver, in
  // millivolts; the spin shows it within its 300 to 1000.
  double m_dFoundWhiteLevel = 0;

 private:
  std::int32_t RunAutoRange(const PCI_VYRA_ANALOG_CAMERA &camera, double *whiteLevel, double *contrast,
                            double *brightness);
  CCam2861PropSheet *sheet_;
};

class CColorCam2861 : public CAnalogCameraPage {
 public:
  explicit CColorCam2861(CCam2861PropSheet *sheet);
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  BOOL OnApply() override { return m_pRecord ? TRUE : FALSE; }
  void OnReset() override { RefillReset(); }
  void OnHScroll(UINT code, UINT pos, CWnd *bar) override;

 private:
  void OnBrightnessEdit();
  void OnProductEdit(bool contrast);
  void Notice();
};

class CDecoder2861Prop : public CAnalogCameraPage {
 public:
  explicit CDecoder2861Prop(CCam2861PropSheet *sheet);
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  BOOL OnApply() override { return m_pRecord ? TRUE : FALSE; }
  void OnReset() override { RefillReset(); }

 private:
  void LumaBandwidthRule();
};

class C2861Processing : public CAnalogCameraPage {
 public:
  explicit C2861Processing(CCam2861PropSheet *sheet);
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  BOOL OnApply() override { return m_pRecord ? TRUE : FALSE; }
  void OnReset() override { RefillReset(); }
  void OnHScroll(UINT code, UINT pos, CWnd *bar) override;

  CRingCtrlVal m_gainSpins[3];  // Red, Green, Blue
  CRingCtrlVal m_hslCoringSpin, m_replaceSpin;

 private:
  void OnGainStep(kxmfc::NMHDR *header, int edit);
  void OnGainEdit(int i);
  void OnAngleEdit(int edit, int slider);
  void Notice();
};

// --- The sheet -------------------------------------------------------------------------------

class CCam2861PropSheet : public CVyraSheet {
 public:
  // The interface type is accepted and not kept.
  CCam2861PropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup);
  CCam2861PropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup);
  ~CCam2861PropSheet() override;

  long InitSheet(PCI_VYRA_INTERFACE *record, int channel) override;
  long SaveSheet(PCI_VYRA_INTERFACE *record) override;
  long SetRunMode(std::uint32_t mode) override;

  CBasCam2861 *m_pBasic = nullptr;
  CColorCam2861 *m_pColor = nullptr;
  CDecoder2861Prop *m_pDecoder = nullptr;
  C2861Processing *m_pProcessing = nullptr;

 private:
  void MakePages();
};

}  // namespace vyrapanels
