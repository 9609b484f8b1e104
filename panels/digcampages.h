// The digital camera sheet (types 32 and 64) and its four pages over a
// camera object: Basic (geometry and scan settings), Taps (the tap
// directions), Advanced (the camera file's attributes) and LUT. Unlike the
// interface sheets, the pages write into the camera object at once: Basic
// when it is left, Advanced on every change, LUT's thresholds on every
// change.
#pragma once

#include <string>
#include <vector>

#include "digitalpages.h"

class CameraAttribute;
class CameraValue;
class CameraValueInteger;

namespace vyrapanels {

// Dialog templates and their controls.
constexpr UINT IDD_DIGCAM_BASIC = 300, IDD_DIGCAM_TAPS = 302, IDD_DIGCAM_ADVANCED = 303, IDD_DIGCAM_LUT = 304;
constexpr int IDC_DIGCAM_RESET = 201;
constexpr int IDC_B_DESCRIPTION = 1022, IDC_B_CAMERA_TYPE = 1068, IDC_B_INTERLACE = 1021, IDC_B_MODE = 1054,
              IDC_B_MAX_WIDTH = 1028, IDC_B_MAX_HEIGHT = 1032, IDC_B_DATA_WIDTH = 1023, IDC_B_SCALE = 1037,
              IDC_B_LEFT = 1026, IDC_B_LEFT_SPIN = 1027, IDC_B_TOP = 1024, IDC_B_TOP_SPIN = 1025,
              IDC_B_WIDTH = 1030, IDC_B_WIDTH_SPIN = 1031, IDC_B_HEIGHT = 1033, IDC_B_HEIGHT_SPIN = 1034;
constexpr int IDC_T_TAP1 = 1500;  // taps 1 to 4: 1500 to 1503
constexpr int IDC_A_LIST = 1038, IDC_A_NUMBER = 1048, IDC_A_NUMBER_SPIN = 1049, IDC_A_CHOICE = 1050,
              IDC_A_UNITS = 1065;
constexpr int IDC_L_TABLE = 1700, IDC_L_PICTURE = 1705, IDC_L_HIGH = 1701, IDC_L_HIGH_SPIN = 1702, IDC_L_LOW = 1703,
              IDC_L_LOW_SPIN = 1704;

// Registers the four templates under the module; true when all are there.
bool RegisterDigitalCameraTemplates(kxmfc::HINSTANCE module);

// The direction text of a tap's start code ("Unknown" for a code the
// table does not have).
const char *TapDirectionText(std::int32_t code);
// The "Scale" combo's index of a scaling: 0 for none, else ceil(log2).
int ScaleIndex(std::int32_t scaling);
// The largest threshold of a bit depth, 2^depth - 1, as far as a spin
// control's positive range (32767) goes: the depth is the camera file's, so
// it may be 32 or more.
int ThresholdMaximum(std::uint32_t bitDepth);

// One line of the attribute list: the attribute's name after its indent,
// and the value object the line edits.
struct AttributeLine {
  std::string text;
  CameraValue *value;
};
// Sub-attributes nested deeper than this are not listed: the camera file is
// outside input, and its nesting has no bound of its own.
constexpr int kMostSubAttributeDepth = 32;
// The lines of an attribute list: each attribute, then the sub-attributes
// of a list value's current choice, indented 2 x (depth + 1) blanks, depth
// first, without recursion.
std::vector<AttributeLine> AttributeLines(std::vector<CameraAttribute> &attributes);

class CDigCamPropSheet;

class CDigBasCamProp : public CCameraPage {
 public:
  CDigBasCamProp(CVyraSheet *sheet, imgItypeEnum type) : CCameraPage(IDD_DIGCAM_BASIC, sheet, type) {}
  BOOL OnInitDialog() override;
  long FillCamera(CameraInfo *camera) override;
  long SaveCamera(CameraInfo *camera) override;
  BOOL OnKillActive() override;
  BOOL OnApply() override;
  void OnReset() override { CameraReset(); }

  CRingCtrlVal m_leftSpin, m_topSpin, m_widthSpin, m_heightSpin;
  std::uint32_t m_nMode = 0;  // the mode last applied to the height: 0 frame, 1 field
  std::uint32_t m_nMaxWidth = 0, m_nMaxHeight = 0;

 private:
  void OnInterlace();
  void OnMode();
  void OnWindowEdit(int id);
  void SetHeightRange(int lowest);
  void Halve();
  void Double();
  // A position written by the page itself: its edit's change sends nothing.
  void Put(CRingCtrlVal &spin, std::uint32_t value);
};

class CDigTapsProp : public CCameraPage {
 public:
  CDigTapsProp(CVyraSheet *sheet, imgItypeEnum type) : CCameraPage(IDD_DIGCAM_TAPS, sheet, type) {}
  BOOL OnInitDialog() override;
  long FillCamera(CameraInfo *camera) override;
  BOOL OnApply() override { return TRUE; }
  void OnReset() override { Post(kNoticeReset); }
};

class CDigLut : public CCameraPage {
 public:
  CDigLut(CVyraSheet *sheet, imgItypeEnum type) : CCameraPage(IDD_DIGCAM_LUT, sheet, type) {}
  BOOL OnInitDialog() override;
  long FillCamera(CameraInfo *camera) override;
  long SaveCamera(CameraInfo *camera) override;
  BOOL OnSetActive() override { return RefillOnActivation(); }
  BOOL OnApply() override { return m_pCamera ? TRUE : FALSE; }
  void OnReset() override { Post(kNoticeReset); }
  // The bitmap shown now (its resource number; 0 when none).
  UINT ShownBitmap() const { return shown_; }

  CRingCtrlVal m_lowSpin, m_highSpin;

 private:
  void OnTableChoice();
  void OnThreshold(bool high);
  void ShowBitmap(int table);

  kxmfc::CBitmap bitmap_;
  UINT shown_ = 0;
};

class CDigAdvCamProp : public CCameraPage {
 public:
  static constexpr const char *kUnknownKind = "Unknown Value type in Camera file";

  CDigAdvCamProp(CVyraSheet *sheet, imgItypeEnum type) : CCameraPage(IDD_DIGCAM_ADVANCED, sheet, type) {}
  BOOL OnInitDialog() override;
  long FillCamera(CameraInfo *camera) override;
  long SaveCamera(CameraInfo *camera) override;
  BOOL OnSetActive() override { return RefillOnActivation(); }
  BOOL OnApply() override { return m_pCamera ? TRUE : FALSE; }
  void OnReset() override { CameraReset(); }

  CRingCtrlVal m_numberSpin;
  std::uint32_t m_bEcho = 1;  // 0 while the page itself writes into edit 1048
  int m_nSelected = 0;        // the line selected last, kept across fills

 private:
  void OnSelection();
  void OnSpinDelta(int delta);
  void OnNumberEdit();
  void OnChoice();
  // The value of the selected line, or null.
  CameraValue *SelectedValue() const;
  void ShowNumber(const CameraValueInteger &value);
  // After a change of the camera: the Basic page refilled, then 0x0111.
  void Changed(bool listening);
};

class CDigCamPropSheet : public CVyraSheet {
 public:
  CDigCamPropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup);
  CDigCamPropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup);
  ~CDigCamPropSheet() override;

  // The interface record plays no part but for the channel.
  long InitSheet(PCI_VYRA_INTERFACE *, int channel) override;
  long SaveSheet(PCI_VYRA_INTERFACE *) override { return 0; }
  long SetRunMode(std::uint32_t) override { return 0; }
  bool HasCameraOperations() const override { return true; }
  long InitSheet(CameraInfo *camera) override;
  long SaveSheet(CameraInfo *camera) override;

  CDigBasCamProp *m_pBasic = nullptr;
  CDigTapsProp *m_pTaps = nullptr;
  CDigAdvCamProp *m_pAdvanced = nullptr;
  CDigLut *m_pLUT = nullptr;

 private:
  void MakePages();
};

}  // namespace vyrapanels
