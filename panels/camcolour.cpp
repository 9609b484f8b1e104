// The Color and Color Advanced pages of the analog camera sheet: the colour
// decoder's settings, enabled by the interface's HueLock mode, with sliders
// that follow their edits within the sliders' ranges.
#include <cstdio>

#include "campages.h"
#include "controls.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

// A slider and the edit that shows its value: position = value × scale.
struct SliderEdit {
  // The limits are slider positions, not values of the edit: the contrast range of 50 to 150
  // stands for 0.50 to 1.50.
  int slider, edit;
  int minimum, maximum, ticks;
  double scale, step;  // step = 1 / scale, as the edit shows a position
  const char *format;
};

// The EN_CHANGE handlers keep references to these entries long after OnInitDialog has returned, so
// the table has to stay at namespace scope.
constexpr SliderEdit kColourSliders[3] = {
    {IDC_CC_BRIGHTNESS_SLIDER, IDC_CC_BRIGHTNESS, -500, 500, 100, 10, 0.1, "%.3f"},
    {IDC_CC_CONTRAST_SLIDER, IDC_CC_CONTRAST, 50, 150, 10, 100, 0.01, "%.3f"},
    {IDC_CC_SATURATION_SLIDER, IDC_CC_SATURATION, 50, 150, 10, 100, 0.01, "%.3f"},
};
constexpr SliderEdit kAdvancedSliders[2] = {
    {IDC_CX_HUE_SLIDER, IDC_CX_HUE, -1800, 1800, 360, 10, 0.1, "%.2f"},
    {IDC_CX_TINT_SLIDER, IDC_CX_TINT, -250, 250, 50, 10, 0.1, "%.2f"},
};

// The index of a text is the value kept in KRMOutputFunction, so new entries can only go at the
// end.
constexpr const char *kRepresentations[17] = {
    "RGB 32-bit",       "Red 8-bit",         "Green 8-bit",      "Blue 8-bit",       "Luminance 8-bit",
    "Hue 8-bit",        "Saturation 8-bit",  "Intensity 8-bit",  "Luminance 16-bit", "Hue 16-bit",
    "Saturation 16-bit", "Intensity 16-bit", "RGB 48-bit",       "RGB 24-bit",       "RGB 16-bit",
    "HSL 32-bit",       "HSI 32-bit"};

// This table, kWindowSpins, WindowField and WindowReference share one index from 0 to 4. An entry
// that is moved in one of them has to move in all four, or a spin would write another field.
constexpr int kWindowEdits[5] = {IDC_CX_BURST_START, IDC_CX_BURST_STOP, IDC_CX_BLANK_START, IDC_CX_BLANK_STOP,
                                 IDC_CX_XSHIFT};
constexpr int kWindowSpins[5] = {IDC_CX_BURST_START_SPIN, IDC_CX_BURST_STOP_SPIN, IDC_CX_BLANK_START_SPIN,
                                 IDC_CX_BLANK_STOP_SPIN, IDC_CX_XSHIFT_SPIN};

// A page size of 0 leaves the control's own page step. Only the second range message asks for a
// redraw, so the slider is painted once with both limits in place.
void SetUpSlider(HWND slider, const SliderEdit &s, int pageSize) {
  if (!slider) return;
  ::kxplat::SendMessageA(slider, TBM_SETLINESIZE, 0, 1);
  if (pageSize) ::kxplat::SendMessageA(slider, TBM_SETPAGESIZE, 0, pageSize);
  ::kxplat::SendMessageA(slider, TBM_SETRANGEMIN, FALSE, s.minimum);
  ::kxplat::SendMessageA(slider, TBM_SETRANGEMAX, TRUE, s.maximum);
  ::kxplat::SendMessageA(slider, TBM_SETTICFREQ, static_cast<WPARAM>(s.ticks), 0);
}

// Returns a place inside the camera, so Fill reads and Save writes through the same table. The
// index is not checked and has to be 0 to 4.
std::uint32_t *WindowField(PCI_VYRA_ANALOG_CAMERA &c, int i) {
  std::uint32_t *fields[5] = {&c.KRMColorBurstStart, &c.KRMColorBurstStop, &c.KRMBlankStart, &c.KRMBlankStop,
                              &c.KRMImageXStart};
  return fields[i];
}

std::uint32_t *WindowReference(PCI_VYRA_ANALOG_CAMERA &c, int i) {
  std::uint32_t *fields[5] = {&c.KRMColorBurstStartRef, &c.KRMColorBurstStopRef, &c.KRMBlankStartRef,
                              &c.KRMBlankStopRef, &c.KRMImageXStartRef};
  return fields[i];
}

}  // namespace

// The edit's value bounded by its slider's range; the slider follows.
void CAnalogCameraPage::FollowEdit(int edit, int slider, int minimum, int maximum, double scale, double step,
                             const char *format) {
  double p = RoundedProduct(ReadDouble(edit), scale);
  if (p != p) p = 0;  // text such as "nan" reads as 0
  int position;
  char limit[64];
  if (p > maximum) {
    // A contrast typed as 2 gives position 200, beyond 150, so the edit is rewritten as 1.500 and
    // the slider goes to its end. Text within the range is never reformatted, which leaves
    // half-typed numbers alone.
    std::snprintf(limit, sizeof limit, format, maximum * step);
    SetChangedText(edit, limit);
    position = maximum;
  } else if (p < minimum) {
    std::snprintf(limit, sizeof limit, format, minimum * step);
    SetChangedText(edit, limit);
    position = minimum;
  } else {
    position = static_cast<int>(p);
  }
  // Setting the position from code sends no scroll message, so the slider does not write back into
  // the edit being typed in.
  if (const HWND item = Item(slider)) ::kxplat::SendMessageA(item, TBM_SETPOS, TRUE, position);
}

// --- Color -----------------------------------------------------------------------------------

BOOL CColorCamProp::OnInitDialog() {
  CVyraPage::OnInitDialog();
  m_averagingSpin.CreateWithBuddy(this, ItemObject(*this, IDC_CC_AVERAGING), 1, 128, IDC_CC_AVERAGING_SPIN, 170);
  FillCombo(IDC_CC_REPRESENTATION, {});
  if (const HWND combo = Item(IDC_CC_REPRESENTATION))
    for (const char *text : kRepresentations)
      ::kxplat::SendMessageA(combo, CB_ADDSTRING, 0, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(text)));
  for (const SliderEdit &s : kColourSliders) {
    SetUpSlider(Item(s.slider), s, 4);
    MapCommand(EN_CHANGE, static_cast<UINT>(s.edit), [this, &s] {
      // The value is bounded before the change is reported, so the sheet finds a value within the
      // slider's range when it reads the page.
      FollowEdit(s.edit, s.slider, s.minimum, s.maximum, s.scale, s.step, s.format);
      UserChange(kNoticeApplyNow);
    });
  }
  MapCommand(EN_CHANGE, IDC_CC_AVERAGING, [this] { UserChange(kNoticeApplyNow); });
  MapCommand(CBN_SELCHANGE, IDC_CC_REPRESENTATION, [this] { UserChange(kNoticeApplyNow); });
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  m_bReady = 1;
  if (Popup()) ::kxplat::ShowWindow(Item(IDC_PAGE_RESET), SW_HIDE);
  SetModified(FALSE);
  return TRUE;
}

long CColorCamProp::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  if (!Begin(record, channel)) return -1;
  const PCI_VYRA_ANALOG_CAMERA &camera = *Camera();
  m_nHueLock = HueLock();
  // HueLock mode 1 opens the representation and the averaging, mode 2 the three sliders as well,
  // and any other mode leaves them all disabled.
  const bool composite = m_nHueLock == 2, colour = m_nHueLock == 1 || m_nHueLock == 2;
  for (const SliderEdit &s : kColourSliders) {
    Enable(s.slider, composite);
    Enable(s.edit, composite);
  }
  Enable(IDC_CC_REPRESENTATION, colour);
  m_averagingSpin.EnableWithBuddy(colour ? TRUE : FALSE);
  SetSpinPosition(m_averagingSpin, camera.KRMFrameCount);
  Select(IDC_CC_REPRESENTATION, camera.KRMOutputFunction);
  // The sliders are not set here. Writing an edit raises its EN_CHANGE rule, which moves the
  // slider to match.
  SetDouble(IDC_CC_BRIGHTNESS, "%.3f", camera.KRMBrightness);
  SetDouble(IDC_CC_CONTRAST, "%.3f", camera.KRMContrast);
  SetDouble(IDC_CC_SATURATION, "%.3f", camera.KRMSaturation);
  return 0;
}

void CColorCamProp::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel);
  // A page that shows no camera must not write, or its empty controls would replace the record's
  // values.
  if (!camera || !m_bHasCamera || !m_hWnd) return;
  camera->KRMFrameCount = SpinPosition(m_averagingSpin);
  Store(Selection(IDC_CC_REPRESENTATION), &camera->KRMOutputFunction);
  camera->KRMBrightness = ReadDouble(IDC_CC_BRIGHTNESS);
  camera->KRMContrast = ReadDouble(IDC_CC_CONTRAST);
  camera->KRMSaturation = ReadDouble(IDC_CC_SATURATION);
}

void CColorCamProp::OnHScroll(UINT code, UINT, CWnd *bar) {
  // The codes above TB_THUMBTRACK are left out, among them the TB_ENDTRACK that closes a movement
  // whose positions were already taken over.
  if (!bar || code > TB_THUMBTRACK) return;
  // The position is read from the control itself, so line, page and drag moves are treated alike:
  // brightness position 125 writes 12.500. The edit's own rule then reports the change.
  for (const SliderEdit &s : kColourSliders)
    if (bar->m_hWnd == Item(s.slider))
      SetDouble(s.edit, s.format, ::kxplat::SendMessageA(bar->m_hWnd, TBM_GETPOS, 0, 0) * s.step);
}

void CColorCamProp::OnReset() {
  // Unsaved edits are dropped by filling the page again from the record, which this page changes
  // only in Save.
  if (m_pRecord) QuietFill(m_pRecord, m_nChannel);
  if (!Popup()) Post(kNoticeRefilled);
  Post(kNoticeReset);
}

// --- Color Advanced --------------------------------------------------------------------------

BOOL CAdvColCamProp::OnInitDialog() {
  CVyraPage::OnInitDialog();
  for (int i = 0; i < 5; ++i)
    m_spins[i].CreateWithBuddy(this, ItemObject(*this, kWindowEdits[i]), 0, 32767, static_cast<UINT>(kWindowSpins[i]),
                               170);
  FillCombo(IDC_CX_CLEAN_CHROMA, {"Off", "On"});
  FillCombo(IDC_CX_SETUP_CORRECTION, {"Off", "On"});
  auto notice = [this] {
    // Changes made by the page itself, such as those of a fill, are not reported and leave the
    // working camera as it is.
    if (!Listening()) return;
    Send(kNoticeApplyTable);
    // Only the sheet's working copy gets new references during editing. Those of the record wait
    // until OnKillActive.
    if (Sheet() && m_bHasCamera) UpdateReferences(Sheet()->m_WorkingCamera);
    SetModified(TRUE);
  };
  for (const SliderEdit &s : kAdvancedSliders) {
    SetUpSlider(Item(s.slider), s, 0);
    // The notice is captured by value, because the local variable is gone when OnInitDialog
    // returns, while the handler lives on.
    MapCommand(EN_CHANGE, static_cast<UINT>(s.edit), [this, &s, notice] {
      FollowEdit(s.edit, s.slider, s.minimum, s.maximum, s.scale, s.step, s.format);
      notice();
    });
  }
  for (int id : {IDC_CX_XSHIFT, IDC_CX_BLANK_START, IDC_CX_BLANK_STOP, IDC_CX_SETUP_VALUE, IDC_CX_POST_GAIN,
                 IDC_CX_BURST_START, IDC_CX_BURST_STOP})
    MapCommand(EN_CHANGE, static_cast<UINT>(id), notice);
  for (int id : {IDC_CX_CLEAN_CHROMA, IDC_CX_SETUP_CORRECTION}) MapCommand(CBN_SELCHANGE, static_cast<UINT>(id), notice);
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  m_bReady = 1;
  if (Popup()) ::kxplat::ShowWindow(Item(IDC_PAGE_RESET), SW_HIDE);
  SetModified(FALSE);
  return TRUE;
}

long CAdvColCamProp::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  if (!Begin(record, channel)) return -1;
  PCI_VYRA_ANALOG_CAMERA &camera = *Camera();
  m_nHueLock = HueLock();
  EnableAll(m_nHueLock == 2, false);
  // Each fill starts the working copy afresh from the record, so references worked out from
  // abandoned edits do not survive a reset.
  if (Sheet()) Sheet()->m_WorkingCamera = camera;
  for (int i = 0; i < 5; ++i) SetSpinPosition(m_spins[i], *WindowField(camera, i));
  Select(IDC_CX_CLEAN_CHROMA, camera.KRMSoftChromaFilter);
  Select(IDC_CX_SETUP_CORRECTION, camera.KRMNTSCIREEnable);
  SetDouble(IDC_CX_SETUP_VALUE, "%.2lf", camera.KRMNTSCIREValue);
  SetDouble(IDC_CX_POST_GAIN, "%.2lf", camera.KRMPostProcessGain);
  SetDouble(IDC_CX_HUE, "%.2f", camera.KRMHueStartAngle);
  SetDouble(IDC_CX_TINT, "%.2f", camera.KRMChromaPhase);
  return 0;
}

void CAdvColCamProp::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel);
  if (!camera || !m_bHasCamera || !m_hWnd) return;
  // Writes the five values but not their references, so a caller that needs both in step has to
  // call UpdateReferences as well.
  for (int i = 0; i < 5; ++i) *WindowField(*camera, i) = SpinPosition(m_spins[i]);
  Store(Selection(IDC_CX_CLEAN_CHROMA), &camera->KRMSoftChromaFilter);
  Store(Selection(IDC_CX_SETUP_CORRECTION), &camera->KRMNTSCIREEnable);
  camera->KRMNTSCIREValue = ReadDouble(IDC_CX_SETUP_VALUE);
  camera->KRMPostProcessGain = ReadDouble(IDC_CX_POST_GAIN);
  camera->KRMHueStartAngle = ReadDouble(IDC_CX_HUE);
  camera->KRMChromaPhase = ReadDouble(IDC_CX_TINT);
}

// Takes the values from the spins, not from the camera passed in, so the page has to be filled
// first. The sum with 0.5 rounds to the nearest step: 75 at a ratio of 2 gives 37.5 and is stored
// as 38.
void CAdvColCamProp::UpdateReferences(PCI_VYRA_ANALOG_CAMERA &camera) {
  const double ratio = StepRatio(camera.HCOUNTStart, camera.HCOUNTStartRef);
  for (int i = 0; i < 5; ++i) *WindowReference(camera, i) = TruncField(SpinPosition(m_spins[i]) / ratio + 0.5);
}

BOOL CAdvColCamProp::OnKillActive() {
  // When the sheet is closing, nothing is written from here. Otherwise the values are saved first,
  // so that values and references in the record describe the same window.
  if (!m_bClosing && m_pRecord) {
    Save(m_pRecord);
    // The references follow the values only when the page is left.
    if (PCI_VYRA_ANALOG_CAMERA *camera = Camera(); camera && m_bHasCamera) UpdateReferences(*camera);
  }
  // A nonzero result lets the sheet switch to another page, which this page never refuses.
  return TRUE;
}

void CAdvColCamProp::OnHScroll(UINT code, UINT, CWnd *bar) {
  if (!bar || code > TB_THUMBTRACK) return;
  // Works as on the Color page, with two decimals: tint position -125 writes -12.50.
  for (const SliderEdit &s : kAdvancedSliders)
    if (bar->m_hWnd == Item(s.slider))
      SetDouble(s.edit, s.format, ::kxplat::SendMessageA(bar->m_hWnd, TBM_GETPOS, 0, 0) * s.step);
}

void CAdvColCamProp::OnReset() {
  if (m_pRecord) QuietFill(m_pRecord, m_nChannel);
  if (!Popup()) Post(kNoticeRefilled);
  Post(kNoticeReset);
}

}  // namespace vyrapanels
