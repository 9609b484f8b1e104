// The analog camera sheet of the 2852 (CCamPropSheet) and its four pages:
// Basic (window, mode, references in volts, auto exposure), Advanced
// (line timing and the aspect-ratio correction), Color and Color Advanced
// (the colour decoder of the composite HueLock mode). The pages edit the
// analog camera record of the sheet's channel in place; a channel whose
// camera handle is missing or unreadable shows empty, disabled pages.
#pragma once

#include <cstdint>
#include <vector>

#include "camresources.h"
#include "controls.h"
#include "resources.h"
#include "sheetbase.h"

namespace vyrapanels {

class CCamPropSheet;

// --- Conversions -----------------------------------------------------------------------------

// The reference registers of the analog front end as volts. A gain other
// than 0, 1 or 2 leaves both outputs untouched.
void RefToVolts(std::uint32_t gain, std::uint32_t black, std::uint32_t white, double *blackVolts, double *whiteVolts);
// Volts as registers: the gain follows from the white volts.
void VoltsToRef(double blackVolts, double whiteVolts, std::uint32_t *gain, std::uint32_t *black,
                std::uint32_t *white);

// The pixel format of a test acquisition for a colour output function.
struct PixelFormat {
  std::uint32_t bytesPerPixel;
  std::uint32_t representation;
};
// HueLock off: 1 byte, representation 4. A function outside 0..16 is
// acquired as 8-bit luminance too.
PixelFormat TestImageFormat(std::uint32_t hueLockMode, std::uint32_t outputFunction);

// A double as a record's unsigned field: truncated toward zero, with
// negative values and NaN giving 0 and values past the field's range its
// largest value.
std::uint32_t TruncField(double value);
// (a + 1) / (b + 1) of two record fields, never a division by zero.
double StepRatio(std::uint32_t a, std::uint32_t b);
// a × b rounded to a double before it is truncated: the x87 unit's wider
// intermediate would make 0.3 × 100 read 29 in optimised builds and 30 in
// others.
double RoundedProduct(double a, double b);

// The 1 % and 99 % levels of a buffer's bytes: the first level whose
// accumulated count reaches trunc(N × 0.01), resp. trunc(N × 0.99); 255
// when none does.
void LevelsOf(const std::uint8_t *bytes, std::size_t n, std::uint32_t *low, std::uint32_t *high);

// The test acquisition of the analog camera sheets, with the settings the
// sheet shows for `channel`: the driver interface library's copy of the
// record is brought in line with `record` and the sheet is saved into it;
// then one image of the channel's window. A status of the driver interface
// library (0xBFF60014 when the library has no camera for the channel);
// *buffer holds *size bytes of image on success (its capacity may be
// larger, zero-filled).
struct ImageShape {
  std::uint32_t width, height, bytesPerPixel;
};
std::int32_t AcquireTestImage(CVyraSheet *sheet, PCI_VYRA_INTERFACE *record, std::uint32_t channel,
                              std::vector<std::uint8_t> *buffer, std::uint32_t *size, ImageShape *shape = nullptr);

// --- Pages -----------------------------------------------------------------------------------

// What the pages of the analog boards' camera sheets share: the closing
// flag the 2852 sheet's destructor sets, the camera record of the page's
// channel, and the rule for a channel without one.
class CAnalogCameraPage : public CVyraPage {
 public:
  // A page of the 2852's sheet fills when it is made active and saves when
  // it is left; the 2851's and 2861's pages only through their sheet.
  CAnalogCameraPage(UINT templateId, CCamPropSheet *sheet);
  CAnalogCameraPage(UINT templateId, CVyraSheet *sheet);

  std::uint32_t m_bClosing = 0;
  // Whether the last fill found a camera record (else the page is empty
  // and disabled, and its save writes nothing).
  bool m_bHasCamera = false;

  BOOL OnSetActive() override;
  BOOL OnKillActive() override;

 protected:
  // The 2852's sheet (null on the other boards' sheets) and the sheet.
  CCamPropSheet *Sheet() const { return camSheet_; }
  CVyraSheet *OwnerSheet() const { return m_pVyraSheet; }
  PCI_VYRA_ANALOG_CAMERA *Camera() const { return ChannelCamera(m_pRecord, m_nChannel); }
  // Remembers the record and channel; false (the page emptied and
  // disabled) when there is no camera record to show.
  bool Begin(PCI_VYRA_INTERFACE *record, std::uint32_t channel);
  // Every control of the template but Reset, enabled or not; edits emptied
  // and combos without selection when `empty`.
  void EnableAll(bool on, bool empty);
  void SetDouble(int id, const char *format, double value);
  // The text, unless the control shows it already (so that an edit's
  // rule that writes its own limit back ends).
  void SetChangedText(int id, const char *text);
  double ReadDouble(int id) const;
  std::uint32_t HueLock() const;
  // An edit bounded by its slider's range (position = value × scale; a
  // value past it is written back as the limit × step); the slider follows.
  void FollowEdit(int edit, int slider, int minimum, int maximum, double scale, double step, const char *format);
  // The camera type combo of the analog sheets, filled.
  void FillCameraTypes(int id);

 private:
  CCamPropSheet *camSheet_ = nullptr;
  bool fillsOnActivation_;
  bool emptied_ = false;
};

// The controls a Basic page of an analog board has: the mode combo, the
// four window edits and, where the page shows references in volts, the
// white and black edits (0 where there are none).
struct BasicIds {
  int mode, left, width, height, white, black;
};

// What the Basic pages of the three analog boards share: the acquisition
// window with the Left and Width rule, the field/frame mode rule and, on
// the 2852 and the 2851, the references in volts with their edit and spin
// rules and the auto exposure through test acquisitions.
class CAnalogBasicPage : public CAnalogCameraPage {
 public:
  // The 1 % and 99 % levels of a test image taken at `gain` with the
  // references wide open; the edits keep their values.
  std::int32_t MeasureLevels(std::uint32_t gain, std::uint32_t *low, std::uint32_t *high);
  void OnAutoExposure();

  CRingCtrlVal m_leftSpin, m_topSpin, m_widthSpin, m_heightSpin, m_whiteSpin, m_blackSpin;
  std::uint32_t m_nPrevLeft = 0, m_nPrevWidth = 0, m_nPrevMode = 0;

 protected:
  template <class SheetType>
  CAnalogBasicPage(UINT templateId, SheetType *sheet, const BasicIds &ids)
      : CAnalogCameraPage(templateId, sheet), ids_(ids) {}

  // What the window edits keep up to date besides the record's window.
  enum class WindowReferences { None, Window, WindowAndImageStart };
  // The Left and Width rule after an edit change of Left or Width: a window
  // that reaches `HCOUNTStart` − 10 puts the spin that changed back.
  void WindowRule(int id, WindowReferences references);
  // The Mode combo's rule: "Frame" doubles the height, "Field" halves it.
  void OnMode();
  // The volts in the reference edits and their spins.
  void ShowVolts(double black, double white);
  // The reference spins' steps and the edits' clamps, mapped.
  void MapReferenceRules(int whiteSpin, int blackSpin);
  // Runs after the auto exposure has shown its volts (status 0).
  virtual void AfterAutoExposure() {}

  BasicIds ids_;

 private:
  void OnReferenceStep(kxmfc::NMHDR *header, bool white);
  void OnReferenceEdit(bool white);

  bool stepping_ = false;  // a spin step is writing its edit
};

class CBasCamProp : public CAnalogBasicPage {
 public:
  explicit CBasCamProp(CCamPropSheet *sheet);
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  void SetRunMode(std::uint32_t mode) override;
  BOOL OnApply() override { return SaveSheetApply(); }
  void OnReset() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // The test acquisition of the page's channel (AcquireTestImage above).
  using ImageShape = vyrapanels::ImageShape;
  std::int32_t AcquireTestImage(PCI_VYRA_INTERFACE *record, std::vector<std::uint8_t> *buffer, std::uint32_t *size,
                                ImageShape *shape = nullptr);

 private:
  void OnInterlace();
  void ComboRules(std::uint32_t cameraType);
};

class CAdvCamProp : public CAnalogCameraPage {
 public:
  explicit CAdvCamProp(CCamPropSheet *sheet) : CAnalogCameraPage(IDD_CAM_ADVANCED, sheet) {}
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  void SetRunMode(std::uint32_t mode) override;
  BOOL OnApply() override { return m_pRecord ? TRUE : FALSE; }
  void OnReset() override;
  void OnHScroll(UINT code, UINT pos, CWnd *bar) override;

  // The slider's rescale to a position, as a line or thumb step does.
  void Rescale(int position);

  CRingCtrlVal m_spins[7];  // Clamp Start, Clamp Stop, NGate Start, NGate Stop, Field Start, Field Stop, HCOUNT
  std::uint32_t m_nHueLock = 0;

 private:
  // The record field a spin edits in the page's mode (and its reference).
  std::uint32_t *Field(PCI_VYRA_ANALOG_CAMERA &camera, int spin) const;
  std::uint32_t *Reference(PCI_VYRA_ANALOG_CAMERA &camera, int spin) const;
  void ShowFrom(PCI_VYRA_ANALOG_CAMERA &camera);
  void OnEdit(int spin);
  void RecomputeReferences();

  // Kept by the fill: the window and the colour decoder's references, once
  // for the slider and once for reset.
  struct Kept {
    std::uint32_t xoff, width, burstStart, burstStop, blankStart, blankStop, imageX;
  };
  Kept slider_{}, reset_{};
  std::uint32_t clampStart_ = 0, clampStop_ = 0;  // the clamp values last accepted
};

class CColorCamProp : public CAnalogCameraPage {
 public:
  explicit CColorCamProp(CCamPropSheet *sheet) : CAnalogCameraPage(IDD_CAM_COLOR, sheet) {}
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  BOOL OnApply() override { return m_pRecord ? TRUE : FALSE; }
  void OnReset() override;
  void OnHScroll(UINT code, UINT pos, CWnd *bar) override;

  CRingCtrlVal m_averagingSpin;
  std::uint32_t m_nHueLock = 0;
};

class CAdvColCamProp : public CAnalogCameraPage {
 public:
  explicit CAdvColCamProp(CCamPropSheet *sheet) : CAnalogCameraPage(IDD_CAM_COLOR_ADVANCED, sheet) {}
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  BOOL OnApply() override { return m_pRecord ? TRUE : FALSE; }
  void OnReset() override;
  BOOL OnKillActive() override;
  void OnHScroll(UINT code, UINT pos, CWnd *bar) override;

  // The five window references from the spins and the camera's line ratio.
  void UpdateReferences(PCI_VYRA_ANALOG_CAMERA &camera);

  CRingCtrlVal m_spins[5];  // Burst Start, Burst Stop, Blank Start, Blank Stop, X Shift
  std::uint32_t m_nHueLock = 0;
};

// --- The sheet -------------------------------------------------------------------------------

class CCamPropSheet : public CVyraSheet {
 public:
  // The interface type is accepted and not kept.
  CCamPropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup);
  CCamPropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup);
  ~CCamPropSheet() override;

  long InitSheet(PCI_VYRA_INTERFACE *record, int channel) override;
  long SaveSheet(PCI_VYRA_INTERFACE *record) override;
  long SetRunMode(std::uint32_t mode) override;

  CBasCamProp *m_pBasic = nullptr;
  CAdvCamProp *m_pAdvanced = nullptr;
  CColorCamProp *m_pColor = nullptr;
  CAdvColCamProp *m_pColorAdvanced = nullptr;
  // The working copy of the camera record that the Advanced and Color
  // Advanced pages rescale and recompute references in: one per sheet, so
  // that two sheets on two threads keep apart.
  PCI_VYRA_ANALOG_CAMERA m_WorkingCamera{};

 private:
  void MakePages();
};

}  // namespace vyrapanels
