// The Color, Decoder and Processing pages of the 2861's camera sheet: the
// colour decoder's settings with their sliders, the contrast and
// saturation coupling, the luma and chroma filters, and the colour
// processing's gains, angles and coring.
#include <cmath>
#include <cstdio>
#include <limits>

#include "cam2861.h"
#include "controls.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

// Contrast × saturation at most 255/128.
constexpr double kLargestProduct = 1.9921875;
// The gain spins take kSpinTextStyle, because OnGainStep and Fill write their edits as a decimal
// gain while the spin counts thousandths. The two 0 to 255 coring spins take kSpinWindowStyle.
constexpr UINT kSpinWindowStyle = 170, kSpinTextStyle = 168;

// A slider position from a value already bounded or not: truncated toward
// zero, NaN as 0, the int range kept.
int Position(double value) {
  // NaN has to be caught first: every ordered comparison with it is false, so it would pass both
  // limit tests below and reach the cast.
  if (!(value == value)) return 0;
  // Converting a double outside the int range is undefined behaviour, so both limits are tested
  // before the cast.
  if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

void SetUpSlider(HWND slider, int minimum, int maximum, int ticks) {
  if (!slider) return;
  ::kxplat::SendMessageA(slider, TBM_SETLINESIZE, 0, 1);
  ::kxplat::SendMessageA(slider, TBM_SETPAGESIZE, 0, 4);
  ::kxplat::SendMessageA(slider, TBM_SETRANGEMIN, FALSE, minimum);
  ::kxplat::SendMessageA(slider, TBM_SETRANGEMAX, TRUE, maximum);
  ::kxplat::SendMessageA(slider, TBM_SETTICFREQ, static_cast<WPARAM>(ticks), 0);
}

// A missing slider reads as position 0, the same as a slider standing at 0.
int SliderAt(HWND slider) { return slider ? ::kxplat::SendMessageA(slider, TBM_GETPOS, 0, 0) : 0; }
void MoveSlider(HWND slider, int position) {
  if (slider) ::kxplat::SendMessageA(slider, TBM_SETPOS, TRUE, position);
}

// The ready flag cleared while a rule works, then put back as it was.
class Busy {
 public:
  // Holds a reference to the page's flag as well as its old value. Scopes may nest: an inner one
  // saves 0 and puts 0 back, so the flag stays cleared until the outermost scope ends. The page
  // must outlive the object.
  explicit Busy(std::uint32_t &ready) : ready_(ready), kept_(ready) { ready_ = 0; }
  ~Busy() { ready_ = kept_; }
  Busy(const Busy &) = delete;
  Busy &operator=(const Busy &) = delete;

 private:
  std::uint32_t &ready_;
  std::uint32_t kept_;
};

}  // namespace

// --- Color -----------------------------------------------------------------------------------

CColorCam2861::CColorCam2861(CCam2861PropSheet *sheet) : CAnalogCameraPage(IDD_CAM2861_COLOR, sheet) {}

// The ready flag is raised only after the sliders, the list and the handlers are set up.
// OnBrightnessEdit, OnProductEdit and OnHScroll return at once while it is 0.
BOOL CColorCam2861::OnInitDialog() {
  CVyraPage::OnInitDialog();
  // Brightness moves in tenths, so -500 to 500 stands for -50.0 to 50.0. Contrast and saturation
  // move in hundredths, so 50 to 150 stands for 0.50 to 1.50. Fill, the edit rules and OnHScroll
  // must use the same scales.
  SetUpSlider(Item(IDC_KC_BRIGHTNESS_SLIDER), -500, 500, 100);
  SetUpSlider(Item(IDC_KC_CONTRAST_SLIDER), 50, 150, 10);
  SetUpSlider(Item(IDC_KC_SATURATION_SLIDER), 50, 150, 10);
  FillCombo(IDC_KC_SETUP, {"Disabled", "Enabled"});
  MapCommand(EN_CHANGE, IDC_KC_BRIGHTNESS, [this] {
    OnBrightnessEdit();
    Notice();
  });
  MapCommand(EN_CHANGE, IDC_KC_CONTRAST, [this] {
    OnProductEdit(true);
    Notice();
  });
  MapCommand(EN_CHANGE, IDC_KC_SATURATION, [this] {
    OnProductEdit(false);
    Notice();
  });
  MapCommand(CBN_SELCHANGE, IDC_KC_SETUP, [this] { Notice(); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  m_bReady = 1;
  if (Popup()) ::kxplat::ShowWindow(Item(IDC_PAGE_RESET), SW_HIDE);
  SetModified(FALSE);
  return TRUE;
}

void CColorCam2861::Notice() { UserChange(kNoticeApplyTable); }

long CColorCam2861::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  if (!Begin(record, channel)) return -1;
  const PCI_VYRA_ANALOG_CAMERA &camera = *Camera();
  SetDouble(IDC_KC_BRIGHTNESS, "%.2f", camera.KRMBrightness);
  SetDouble(IDC_KC_CONTRAST, "%.2f", camera.KRMContrast);
  SetDouble(IDC_KC_SATURATION, "%.2f", camera.KRMSaturation);
  // The slider positions are computed from the record's values and not from the texts, which hold
  // only two decimals. A brightness of 12.5 gives position 125, a contrast of 1.2 gives 120.
  MoveSlider(Item(IDC_KC_BRIGHTNESS_SLIDER), Position(RoundedProduct(camera.KRMBrightness, 10)));
  MoveSlider(Item(IDC_KC_CONTRAST_SLIDER), Position(RoundedProduct(camera.KRMContrast, 100)));
  MoveSlider(Item(IDC_KC_SATURATION_SLIDER), Position(RoundedProduct(camera.KRMSaturation, 100)));
  Select(IDC_KC_SETUP, camera.KRMNTSCIREEnable);
  return 0;
}

// Writes to the record passed in, which need not be the one the page was filled from, but for the
// channel of the last fill. Without a camera or a window the record stays untouched.
void CColorCam2861::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel);
  if (!camera || !m_bHasCamera || !m_hWnd) return;
  // The reference takes the same value as the setting, so after a save the two agree.
  camera->KRMBrightness = camera->KRMBrightnessRef = ReadDouble(IDC_KC_BRIGHTNESS);
  camera->KRMContrast = camera->KRMContrastRef = ReadDouble(IDC_KC_CONTRAST);
  camera->KRMSaturation = camera->KRMSaturationRef = ReadDouble(IDC_KC_SATURATION);
  Store(Selection(IDC_KC_SETUP), &camera->KRMNTSCIREEnable);
}

void CColorCam2861::OnBrightnessEdit() {
  if (!m_bReady) return;
  Busy busy(m_bReady);
  // The scale goes in both ways: 10 slider positions for one unit of brightness, 0.1 units for one
  // position. The two factors must stay reciprocal, or edit and slider drift apart.
  FollowEdit(IDC_KC_BRIGHTNESS, IDC_KC_BRIGHTNESS_SLIDER, -500, 500, 10, 0.1, "%.2f");
}

// Keeps contrast times saturation within kLargestProduct. The value being edited gives way and the
// other one is only read, so typing in one edit never changes the other.
void CColorCam2861::OnProductEdit(bool contrast) {
  if (!m_bReady) return;
  Busy busy(m_bReady);
  const int edit = contrast ? IDC_KC_CONTRAST : IDC_KC_SATURATION;
  const int slider = contrast ? IDC_KC_CONTRAST_SLIDER : IDC_KC_SATURATION_SLIDER;
  const double value = ReadDouble(edit), other = ReadDouble(contrast ? IDC_KC_SATURATION : IDC_KC_CONTRAST);
  // With saturation at 1.50, a typed contrast of 1.50 makes 2.25, which is above 1.9921875. The
  // allowed value is 1.328125 - 0.01 = 1.318125, shown as 1.32, and 1.32 * 1.50 = 1.98 fits again.
  if (value * other > kLargestProduct) {
    // The 0.01 leaves room for the rounding to two decimals, which can add up to 0.005 and would
    // otherwise push the product back over the limit. The divisor cannot be 0 here, since the
    // product would then not have exceeded the limit.
    const double allowed = kLargestProduct / other - 0.01;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", allowed);
    SetChangedText(edit, text);
    MoveSlider(Item(slider), Position(RoundedProduct(allowed, 100)));
  } else {
    FollowEdit(edit, slider, 50, 150, 100, 0.01, "%.2f");
  }
}

void CColorCam2861::OnHScroll(UINT code, UINT, CWnd *bar) {
  if (!bar || !m_bReady) return;
  const HWND slider = bar->m_hWnd;
  // The codes up to TB_THUMBTRACK are the line, page and thumb moves. They only rewrite the text,
  // with the flag cleared so that the edit rules do not answer and move the slider under the
  // user's hand.
  if (code <= TB_THUMBTRACK) {
    Busy busy(m_bReady);
    const int position = SliderAt(slider);
    if (slider == Item(IDC_KC_BRIGHTNESS_SLIDER)) {
      SetDouble(IDC_KC_BRIGHTNESS, "%.2f", position * 0.1);
    } else if (slider == Item(IDC_KC_CONTRAST_SLIDER)) {
      // The edit keeps its value until the product allows the position.
      if (position * SliderAt(Item(IDC_KC_SATURATION_SLIDER)) * 0.0001 <= kLargestProduct)
        SetDouble(IDC_KC_CONTRAST, "%.2f", position * 0.01);
    } else if (slider == Item(IDC_KC_SATURATION_SLIDER)) {
      // Both positions are hundredths, so their product is in ten-thousandths. 130 and 150 make
      // 1.95 and are accepted; 140 and 150 make 2.1, and the edit keeps its text.
      if (position * SliderAt(Item(IDC_KC_CONTRAST_SLIDER)) * 0.0001 <= kLargestProduct)
        SetDouble(IDC_KC_SATURATION, "%.2f", position * 0.01);
    }
  } else if (code == TB_ENDTRACK) {
    Notice();
    OnBrightnessEdit();
  }
}

// --- Decoder ---------------------------------------------------------------------------------

namespace {

// Ties a combo to its record field through a pointer to member, so that init, fill and save can
// run over one table. The items member does not own its strings' array; that array lives as long
// as the namespace-scope table, so do not keep a copy of a list made from a shorter-lived one.
struct DecoderCombo {
  int id;
  std::uint32_t PCI_VYRA_ANALOG_CAMERA::*field;
  std::initializer_list<const char *> items;
};

// The position of an item in its list is the value the record holds, so items may not be reordered
// or removed without changing the meaning of saved records. A new filter needs only a row here and
// the array size raised.
const DecoderCombo kDecoderCombos[7] = {
    {IDC_KD_LUMA_BANDWIDTH, &PCI_VYRA_ANALOG_CAMERA::KRMLumaBandwidth, {"Full", "High", "Medium", "Low"}},
    {IDC_KD_LUMA_COMB, &PCI_VYRA_ANALOG_CAMERA::KRMLumaComb, {"Disabled", "1 line", "2 lines"}},
    {IDC_KD_CHROMA_TRAP, &PCI_VYRA_ANALOG_CAMERA::KRMChromaTrap, {"Disabled", "Enabled"}},
    {IDC_KD_PEAKING, &PCI_VYRA_ANALOG_CAMERA::KRMPeakingEnable, {"Disabled", "Enabled"}},
    {IDC_KD_CHROMA_PROCESS, &PCI_VYRA_ANALOG_CAMERA::KRMChromaProcess, {"Always off", "Always on", "Auto-detect"}},
    {IDC_KD_CHROMA_BANDWIDTH, &PCI_VYRA_ANALOG_CAMERA::KRMChromaBandwidth, {"High", "Low"}},
    {IDC_KD_CHROMA_COMB, &PCI_VYRA_ANALOG_CAMERA::KRMChromaComb, {"Disabled", "1 line", "2 lines"}},
};

}  // namespace

CDecoder2861Prop::CDecoder2861Prop(CCam2861PropSheet *sheet) : CAnalogCameraPage(IDD_CAM2861_DECODER, sheet) {}

BOOL CDecoder2861Prop::OnInitDialog() {
  CVyraPage::OnInitDialog();
  for (const DecoderCombo &c : kDecoderCombos) {
    FillCombo(c.id, c.items);
    // The handler takes the id by value, so it does not depend on the loop's reference.
    MapCommand(CBN_SELCHANGE, static_cast<UINT>(c.id), [this, id = c.id] {
      if (id == IDC_KD_LUMA_BANDWIDTH) LumaBandwidthRule();
      UserChange(kNoticeApplyTable);
    });
  }
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

void CDecoder2861Prop::LumaBandwidthRule() {
  // Peaking and the chroma trap apply only to a narrowed luma band.
  const bool narrowed = Selection(IDC_KD_LUMA_BANDWIDTH) != 0;
  // Selection 0 is "Full" and switches both combos off; every other selection switches them on.
  // The combos keep their selection while disabled.
  Enable(IDC_KD_PEAKING, narrowed);
  Enable(IDC_KD_CHROMA_TRAP, narrowed);
}

long CDecoder2861Prop::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  if (!Begin(record, channel)) return -1;
  const PCI_VYRA_ANALOG_CAMERA &camera = *Camera();
  for (const DecoderCombo &c : kDecoderCombos) {
    // The luma comb is handled apart because its item texts depend on the camera type of the
    // channel being shown, so its list is filled anew at each fill.
    if (c.id != IDC_KD_LUMA_COMB) {
      Select(c.id, camera.*c.field);
      continue;
    }
    // The 625-line standard has no one-line luma comb.
    const bool pal = camera.CameraType == 2 || camera.CameraType == 3 || camera.CameraType == 7;
    // The unusable item is renamed and not removed, so that "2 lines" stays at position 2 and the
    // positions still match the stored values.
    FillCombo(c.id, {"Disabled", pal ? "N/A in PAL" : "1 line", "2 lines"});
    // A stored 1 under these camera types is shown as "Disabled". If the user then saves without
    // touching the combo, the record gets 0 in place of 1.
    Select(c.id, pal && camera.KRMLumaComb == 1 ? 0 : camera.KRMLumaComb);
  }
  return 0;
}

void CDecoder2861Prop::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel);
  if (!camera || !m_bHasCamera || !m_hWnd) return;
  // Disabled combos are stored too, so the peaking and chroma trap choices survive a full luma
  // band.
  for (const DecoderCombo &c : kDecoderCombos) Store(Selection(c.id), &(camera->*c.field));
}

// --- Processing ------------------------------------------------------------------------------

namespace {

// These three tables and m_gainSpins share one index: 0 red, 1 green, 2 blue. Their order has to
// change together.
constexpr int kGainEdits[3] = {IDC_KP_RED, IDC_KP_GREEN, IDC_KP_BLUE};
constexpr int kGainSpins[3] = {IDC_KP_RED_SPIN, IDC_KP_GREEN_SPIN, IDC_KP_BLUE_SPIN};
constexpr double PCI_VYRA_ANALOG_CAMERA::*kGainFields[3] = {
    &PCI_VYRA_ANALOG_CAMERA::KRMRedGain, &PCI_VYRA_ANALOG_CAMERA::KRMGreenGain, &PCI_VYRA_ANALOG_CAMERA::KRMBlueGain};
// In thousandths, the gains run from 0.800 to 1.198. OnGainEdit repeats these limits as numbers
// and as texts, so a change here must be made there as well.
constexpr int kLowestGain = 800, kHighestGain = 1198;

// A gain as its spin's thousandths, to the nearest: the spin is what the
// save stores, and a truncated 1.023 (1022.99... thousandths) would lose a
// thousandth at every fill and save.
std::uint32_t GainPosition(double gain) {
  return static_cast<std::uint32_t>(Position(std::floor(RoundedProduct(gain, 1000) + 0.5)));
}

}  // namespace

C2861Processing::C2861Processing(CCam2861PropSheet *sheet) : CAnalogCameraPage(IDD_CAM2861_PROCESSING, sheet) {}

BOOL C2861Processing::OnInitDialog() {
  CVyraPage::OnInitDialog();
  // A single entry that applies from second 0 with a step of 1 replaces the control's default
  // acceleration, so a held arrow keeps moving by one thousandth.
  static const UDACCEL kOneStep[1] = {{0, 1}};
  for (int i = 0; i < 3; ++i) {
    m_gainSpins[i].CreateWithBuddy(this, ItemObject(*this, kGainEdits[i]), kLowestGain, kHighestGain,
                                   static_cast<UINT>(kGainSpins[i]), kSpinTextStyle);
    if (m_gainSpins[i].m_hWnd) m_gainSpins[i].SetAccel(1, kOneStep);
    // A result of 0 lets the control carry out its move; the handler only brings the decimal text
    // in line with it.
    MapNotify(UDN_DELTAPOS, static_cast<UINT>(kGainSpins[i]), [this, i](NMHDR *h, LRESULT *r) {
      OnGainStep(h, kGainEdits[i]);
      *r = 0;
    });
    MapCommand(EN_CHANGE, static_cast<UINT>(kGainEdits[i]), [this, i] { OnGainEdit(i); });
  }
  m_hslCoringSpin.CreateWithBuddy(this, ItemObject(*this, IDC_KP_HSL_CORING), 0, 255, IDC_KP_HSL_CORING_SPIN,
                                  kSpinWindowStyle);
  m_replaceSpin.CreateWithBuddy(this, ItemObject(*this, IDC_KP_REPLACE), 0, 255, IDC_KP_REPLACE_SPIN, kSpinWindowStyle);
  // Both angle sliders count halves, so -360 to 360 stands for -180.0 to 180.0. The 2 and 0.5 in
  // OnAngleEdit and the 0.5 in OnHScroll rest on this.
  SetUpSlider(Item(IDC_KP_PHASE_SLIDER), -360, 360, 72);
  SetUpSlider(Item(IDC_KP_HUE_SLIDER), -360, 360, 72);
  FillCombo(IDC_KP_RGB_CORING, {"No coring", "1", "3", "7"});
  MapCommand(EN_CHANGE, IDC_KP_PHASE, [this] {
    OnAngleEdit(IDC_KP_PHASE, IDC_KP_PHASE_SLIDER);
    Notice();
  });
  MapCommand(EN_CHANGE, IDC_KP_HUE, [this] {
    OnAngleEdit(IDC_KP_HUE, IDC_KP_HUE_SLIDER);
    Notice();
  });
  MapCommand(EN_CHANGE, IDC_KP_HSL_CORING, [this] { Notice(); });
  MapCommand(EN_CHANGE, IDC_KP_REPLACE, [this] { Notice(); });
  MapCommand(CBN_SELCHANGE, IDC_KP_RGB_CORING, [this] { Notice(); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  m_bReady = 1;
  if (Popup()) ::kxplat::ShowWindow(Item(IDC_PAGE_RESET), SW_HIDE);
  SetModified(FALSE);
  return TRUE;
}

void C2861Processing::Notice() { UserChange(kNoticeApplyTable); }

long C2861Processing::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  if (!Begin(record, channel)) return -1;
  const PCI_VYRA_ANALOG_CAMERA &camera = *Camera();
  for (int i = 0; i < 3; ++i) {
    const double gain = camera.*kGainFields[i];
    SetSpinPosition(m_gainSpins[i], GainPosition(gain));
    SetDouble(kGainEdits[i], "%01.3f", gain);
  }
  // Unlike the Color page's fill, no slider is moved here. The angle edits' change handler calls
  // OnAngleEdit, which hands the slider to FollowEdit.
  SetDouble(IDC_KP_HUE, "%01.1f", camera.KRMHueStartAngle);
  SetDouble(IDC_KP_PHASE, "%01.1f", camera.KRMChromaPhase);
  SetSpinPosition(m_hslCoringSpin, camera.KRMHSLCoringLevel);
  SetSpinPosition(m_replaceSpin, camera.KRMHueCoringReplaceValue);
  Select(IDC_KP_RGB_CORING, camera.KRMRGBCoringLevel);
  return 0;
}

void C2861Processing::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel);
  if (!camera || !m_bHasCamera || !m_hWnd) return;
  // The gains come from the spins and not from the texts, so they are stored as whole thousandths:
  // position 1023 becomes 1.023. The angles below are read from their texts.
  for (int i = 0; i < 3; ++i) camera->*kGainFields[i] = SpinPosition(m_gainSpins[i]) * 0.001;
  camera->KRMHueStartAngle = ReadDouble(IDC_KP_HUE);
  camera->KRMChromaPhase = ReadDouble(IDC_KP_PHASE);
  camera->KRMHSLCoringLevel = SpinPosition(m_hslCoringSpin);
  camera->KRMHueCoringReplaceValue = SpinPosition(m_replaceSpin);
  Store(Selection(IDC_KP_RGB_CORING), &camera->KRMRGBCoringLevel);
}

void C2861Processing::OnGainStep(NMHDR *header, int edit) {
  if (!m_bReady) return;
  const auto *step = reinterpret_cast<const NMUPDOWN *>(header);
  // iPos is the position before the step. From 1000 with a delta of 1 the text becomes 1.001; from
  // 1198 the next position 1199 is out of range, so the text stays at 1.198.
  const int next = step->iPos + step->iDelta;
  SetDouble(edit, "%01.3f", (next < kLowestGain || next > kHighestGain ? step->iPos : next) * 0.001);
}

void C2861Processing::OnGainEdit(int i) {
  if (!m_bReady) return;
  {
    Busy busy(m_bReady);
    const double value = ReadDouble(kGainEdits[i]);
    int position;
    // A value outside the range is replaced in the edit as well as in the spin: 1.5 becomes 1.198
    // with position 1198, and 0.5 becomes 0.800 with position 800.
    if (value > 1.198) {
      SetChangedText(kGainEdits[i], "1.198");
      position = kHighestGain;
    } else if (value < 0.8) {
      SetChangedText(kGainEdits[i], "0.800");
      position = kLowestGain;
    } else {
      position = static_cast<int>(GainPosition(value));
    }
    SetSpinPosition(m_gainSpins[i], static_cast<std::uint32_t>(position));
  }
  if (m_pVyraSheet && m_pVyraSheet->GetFrameHandle()) {
    Send(kNoticeApplyTable);
    SetModified(TRUE);
  }
}

// Has no ready test of its own, unlike OnBrightnessEdit, so it also runs for a text that Fill or
// OnHScroll has set.
void C2861Processing::OnAngleEdit(int edit, int slider) { FollowEdit(edit, slider, -360, 360, 2, 0.5, "%01.1f"); }

void C2861Processing::OnHScroll(UINT code, UINT, CWnd *bar) {
  if (!bar) return;
  const HWND slider = bar->m_hWnd;
  // Any other scrolling control on the page gives 0 and is ignored.
  const int edit = slider == Item(IDC_KP_PHASE_SLIDER) ? IDC_KP_PHASE : slider == Item(IDC_KP_HUE_SLIDER) ? IDC_KP_HUE : 0;
  if (!edit) return;
  if (code <= TB_THUMBTRACK) {
    Busy busy(m_bReady);
    // Position -45 writes -22.5. Busy puts the flag back to what it was, so a scroll that arrives
    // before the page is ready does not make it ready.
    SetDouble(edit, "%01.1f", SliderAt(slider) * 0.5);
  } else if (code == TB_ENDTRACK) {
    Notice();
  }
}

}  // namespace vyrapanels
