// The Advanced page of the analog camera sheet: clamp, noise gate, field
// gate, HCOUNT and sync detection, and the aspect-ratio correction that
// rescales every horizontal value from its reference.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "campages.h"
#include "controls.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

// The index into this table is the spin number used all over the page: 0 and 1 clamp, 2 and 3
// noise gate, 4 and 5 field gate, 6 HCOUNT. kSpinIds, m_spins, Field and Reference must keep the
// same order.
constexpr int kEdits[7] = {IDC_CA_CLAMP_START, IDC_CA_CLAMP_STOP, IDC_CA_NGATE_START, IDC_CA_NGATE_STOP,
                           IDC_CA_FIELD_START, IDC_CA_FIELD_STOP, IDC_CA_HCOUNT};
constexpr int kSpinIds[7] = {IDC_CA_CLAMP_START_SPIN, IDC_CA_CLAMP_STOP_SPIN, IDC_CA_NGATE_START_SPIN,
                             IDC_CA_NGATE_STOP_SPIN,  IDC_CA_FIELD_START_SPIN, IDC_CA_FIELD_STOP_SPIN,
                             IDC_CA_HCOUNT_SPIN};
constexpr int kHcount = 6;
constexpr std::uint32_t kLargestTiming = 4095;

// Clamps instead of narrowing, since the slider range of a very large reference would otherwise
// wrap.
int ToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The zero window a quarter of the clamp window inside it, computed signed
// so that a stop below the start cannot wrap.
void ZeroWindow(std::uint32_t start, std::uint32_t stop, std::uint32_t *zeroStart, std::uint32_t *zeroStop) {
  // A clamp from 100 to 180 gives a quarter of 20 and a zero window from 120 to 160. With the ends
  // swapped the quarter is -20 and the result 160 to 120, still inside the range.
  const std::int64_t d = (std::int64_t(stop) - std::int64_t(start)) >> 2;
  *zeroStart = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t(start) + d, 0, kLargestTiming));
  *zeroStop = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t(stop) - d, 0, kLargestTiming));
}

void ShowPercent(HWND edit, double percent) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f%%", percent);
  if (edit) ::kxplat::SetWindowTextA(edit, text);
}

}  // namespace

BOOL CAdvCamProp::OnInitDialog() {
  CVyraPage::OnInitDialog();
  FillCombo(IDC_CA_SYNC, {"25mv", "50mv", "100mv", "125mv"});
  for (int i = 0; i < 7; ++i) {
    m_spins[i].CreateWithBuddy(this, ItemObject(*this, kEdits[i]), 0, 4095, static_cast<UINT>(kSpinIds[i]), 170);
    MapCommand(EN_CHANGE, static_cast<UINT>(kEdits[i]), [this, i] { OnEdit(i); });
  }
  // The sync combo has no spin, so it reports as -1. OnEdit then skips the clamp check and sends a
  // different notice.
  MapCommand(CBN_SELCHANGE, IDC_CA_SYNC, [this] { OnEdit(-1); });
  if (const HWND slider = Item(IDC_CA_SLIDER)) {
    ::kxplat::SendMessageA(slider, TBM_SETLINESIZE, 0, 1);
    ::kxplat::SendMessageA(slider, TBM_SETPAGESIZE, 0, 4);
  }
  MapCommand(BN_CLICKED, IDC_PAGE_RESET, [this] { OnReset(); });
  // Raised last: until then OnEdit leaves out its clamp check, so changes raised while the spins
  // are being built cannot be refused.
  m_bReady = 1;
  if (Popup()) ::kxplat::ShowWindow(Item(IDC_PAGE_RESET), SW_HIDE);
  SetModified(FALSE);
  return TRUE;
}

// Maps a spin number to the record field it edits. Only the clamp pair depends on m_nHueLock, so
// that member has to be set before any call. Reference must choose by the same rule, or a value
// would be scaled from another setting's reference.
std::uint32_t *CAdvCamProp::Field(PCI_VYRA_ANALOG_CAMERA &c, int spin) const {
  const bool composite = m_nHueLock == 2;
  switch (spin) {
    case 0: return composite ? &c.KRMClampStart : &c.ClampStart;
    case 1: return composite ? &c.KRMClampStop : &c.ClampStop;
    case 2: return &c.NoiseGateStart;
    case 3: return &c.NoiseGateStop;
    case 4: return &c.FieldGateStart;
    case 5: return &c.FieldGateStop;
    default: return &c.HCOUNTStart;
  }
}

std::uint32_t *CAdvCamProp::Reference(PCI_VYRA_ANALOG_CAMERA &c, int spin) const {
  const bool composite = m_nHueLock == 2;
  switch (spin) {
    case 0: return composite ? &c.KRMClampStartRef : &c.ClampStartRef;
    case 1: return composite ? &c.KRMClampStopRef : &c.ClampStopRef;
    case 2: return &c.NoiseGateStartRef;
    case 3: return &c.NoiseGateStopRef;
    case 4: return &c.FieldGateStartRef;
    case 5: return &c.FieldGateStopRef;
    default: return &c.HCOUNTStartRef;
  }
}

void CAdvCamProp::ShowFrom(PCI_VYRA_ANALOG_CAMERA &camera) {
  for (int i = 0; i < 7; ++i) SetSpinPosition(m_spins[i], *Field(camera, i));
  Select(IDC_CA_SYNC, camera.SYNCDetect);
  // The clamp pair is read back from the spins and not taken from the camera, so OnEdit later
  // restores a value that the spin really held.
  clampStart_ = SpinPosition(m_spins[0]);
  clampStop_ = SpinPosition(m_spins[1]);
}

long CAdvCamProp::Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  if (!Begin(record, channel)) return -1;
  PCI_VYRA_ANALOG_CAMERA &camera = *Camera();
  // Must come before ShowFrom, which picks the clamp fields through it.
  m_nHueLock = HueLock();
  // These references are kept apart from the working camera. Rescale scales from slider_ and
  // OnReset from reset_, both starting from the same values.
  slider_ = reset_ = Kept{camera.ACQWinXoffRef,       camera.ACQWinWidthRef,   camera.KRMColorBurstStartRef,
                          camera.KRMColorBurstStopRef, camera.KRMBlankStartRef, camera.KRMBlankStopRef,
                          camera.KRMImageXStartRef};
  // The working camera is a full copy. Slider moves and recomputed references go into it, so the
  // record keeps its own timing values until a save.
  if (Sheet()) Sheet()->m_WorkingCamera = camera;
  ShowFrom(camera);
  const std::int64_t r = camera.HCOUNTStartRef;
  // The slider spans 8.1 % to each side of the reference, rounded to the nearest. For a reference
  // of 780 that is 63, so it runs from 717 to 843 with a tick every 6.
  const std::int64_t e = TruncField(double(r) * 0.081 + 0.5);
  if (const HWND slider = Item(IDC_CA_SLIDER)) {
    ::kxplat::SendMessageA(slider, TBM_SETRANGEMIN, FALSE, ToInt(r - e));
    ::kxplat::SendMessageA(slider, TBM_SETRANGEMAX, TRUE, ToInt(r + e));
    ::kxplat::SendMessageA(slider, TBM_SETTICFREQ, static_cast<WPARAM>(e / 10), 0);
    ::kxplat::SendMessageA(slider, TBM_SETPOS, TRUE, ToInt(camera.HCOUNTStart));
  }
  // A reference of 0 reads as an infinite correction.
  const double percent = camera.HCOUNTStartRef == 0 ? std::numeric_limits<double>::infinity()
                                                    : (double(camera.HCOUNTStart) / camera.HCOUNTStartRef - 1) * 100;
  ShowPercent(Item(IDC_CA_PERCENT), percent);
  const PCI_VYRA_ANALOG_DATA *analog = Analog();
  // Without analog data only the camera type decides. When the correction is unavailable its
  // controls are hidden and the HCOUNT spin is enabled instead, so HCOUNT is set either by the
  // slider or by hand.
  const bool available = !(camera.CameraType >= 5 || (analog && analog->SlaveAcqMode == 2));
  for (int id : {IDC_CA_SLIDER, IDC_CA_GROUP, IDC_CA_PERCENT})
    if (const HWND item = Item(id)) ::kxplat::ShowWindow(item, available ? SW_SHOW : SW_HIDE);
  m_spins[kHcount].EnableWithBuddy(available ? FALSE : TRUE);
  return 0;
}

void CAdvCamProp::Save(PCI_VYRA_INTERFACE *record) {
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, m_nChannel);
  if (!camera || !m_bHasCamera || !m_hWnd) return;
  for (int i = 0; i < 7; ++i) *Field(*camera, i) = SpinPosition(m_spins[i]);
  Store(Selection(IDC_CA_SYNC), &camera->SYNCDetect);
  ZeroWindow(camera->ClampStart, camera->ClampStop, &camera->ZeroStart, &camera->ZeroStop);
  // HCOUNT counts from 0, so a value of 779 means a line of 780 pixels.
  camera->ML6431_LinePixels = camera->HCOUNTStart + 1;
  const std::uint32_t type = camera->CameraType;
  // For 780 pixels and the second constant the delay is 159.772 - 57.096 = 102.676, stored as 102.
  // For 944 pixels and the first it is 164.902 - 69.1008 = 95.8012, stored as 95.
  const double c = (type == 2 || type == 3 || type == 7) ? 164.902 : 159.772;
  // A line too long for the sync chip's delay gives a delay of 0, not a
  // wrapped one that the camera file would refuse.
  camera->ML6431_Hdelay = TruncField(c - camera->ML6431_LinePixels * 0.0732);
}

void CAdvCamProp::SetRunMode(std::uint32_t mode) {
  if (m_bHasCamera) Enable(IDC_CA_SYNC, mode != 1 && mode != 2);
}

void CAdvCamProp::OnEdit(int spin) {
  // A clamp start above its stop is refused: the changed spin goes back.
  if ((spin == 0 || spin == 1) && m_bReady && m_bHasCamera) {
    const std::uint32_t start = SpinPosition(m_spins[0]), stop = SpinPosition(m_spins[1]);
    const std::uint32_t previous = spin == 0 ? clampStart_ : clampStop_;
    // With a clamp from 100 to 180, a start of 200 is put back to 100 and no notice is sent. The
    // comparison with the previous value ends the exchange when the restored spin reports its own
    // change, and lets a pair that was already reversed in the record stand.
    if (start > stop && SpinPosition(m_spins[spin]) != previous) {
      SetSpinPosition(m_spins[spin], previous);
      return;
    }
    clampStart_ = start;
    clampStop_ = stop;
  }
  if (!Listening()) return;
  Send(spin < 0 ? kNoticeApplyTable : kNoticeApplyNow);
  RecomputeReferences();
  SetModified(TRUE);
}

// The reverse of Rescale: divides the shown values by the slider's ratio, so that the next slider
// move starts from what the user typed. At position 819 with a reference of 779 the ratio is
// 820/780, and a typed 105 gives a reference of 100, which Rescale turns back into 105.
void CAdvCamProp::RecomputeReferences() {
  if (!Sheet() || !m_bHasCamera) return;
  PCI_VYRA_ANALOG_CAMERA &w = Sheet()->m_WorkingCamera;
  int position = 0;
  if (const HWND slider = Item(IDC_CA_SLIDER)) position = ::kxplat::SendMessageA(slider, TBM_GETPOS, 0, 0);
  // Computed once before the loop, because the loop also rewrites HCOUNTStartRef, on which the
  // ratio rests.
  const double ratio = (double(position) + 1) / (double(w.HCOUNTStartRef) + 1);
  // Also turns away NaN, and keeps the division below from a ratio of 0.
  if (!(ratio > 0)) return;
  for (int i = 0; i < 7; ++i) *Reference(w, i) = TruncField(SpinPosition(m_spins[i]) / ratio + 0.5);
  ZeroWindow(w.ClampStartRef, w.ClampStopRef, &w.ZeroStartRef, &w.ZeroStopRef);
}

void CAdvCamProp::OnHScroll(UINT code, UINT, CWnd *bar) {
  const HWND slider = Item(IDC_CA_SLIDER);
  if (!bar || !slider || bar->m_hWnd != slider || code > TB_THUMBTRACK) return;
  Rescale(::kxplat::SendMessageA(slider, TBM_GETPOS, 0, 0));
}

void CAdvCamProp::Rescale(int position) {
  PCI_VYRA_ANALOG_CAMERA *camera = m_pRecord ? Camera() : nullptr;
  if (!camera || !Sheet()) return;
  // The ratio is one of line lengths, hence the 1 added to both counts. Position 819 on a
  // reference of 779 shows as 5.128%.
  const double ratio = (double(position) + 1) / (double(camera->HCOUNTStartRef) + 1);
  ShowPercent(Item(IDC_CA_PERCENT), (ratio - 1) * 100);
  PCI_VYRA_ANALOG_CAMERA &w = Sheet()->m_WorkingCamera;
  // Each move scales from the references and never from the last result, so rounding errors do not
  // pile up while the slider is dragged.
  auto scaled = [ratio](std::uint32_t reference) { return TruncField(reference * ratio + 0.5); };
  w.HSYNCStart = scaled(w.HSYNCStartRef);
  w.HSYNCStop = scaled(w.HSYNCStopRef);
  w.NoiseGateStart = scaled(w.NoiseGateStartRef);
  w.NoiseGateStop = scaled(w.NoiseGateStopRef);
  w.FieldGateStart = scaled(w.FieldGateStartRef);
  w.FieldGateStop = scaled(w.FieldGateStopRef);
  w.HCOUNTStart = scaled(w.HCOUNTStartRef);
  w.VSYNCSample = scaled(w.VSYNCSampleRef);
  if (m_nHueLock == 2) {
    w.KRMClampStart = scaled(w.KRMClampStartRef);
    w.KRMClampStop = scaled(w.KRMClampStopRef);
    w.KRMZeroStart = scaled(w.KRMZeroStartRef);
    w.KRMZeroStop = scaled(w.KRMZeroStopRef);
    w.KRMColorBurstStart = scaled(slider_.burstStart);
    w.KRMColorBurstStop = scaled(slider_.burstStop);
    w.KRMBlankStart = scaled(slider_.blankStart);
    w.KRMBlankStop = scaled(slider_.blankStop);
    w.KRMImageXStart = scaled(slider_.imageX);
  } else {
    w.ClampStart = scaled(w.ClampStartRef);
    w.ClampStop = scaled(w.ClampStopRef);
    w.ZeroStart = scaled(w.ZeroStartRef);
    w.ZeroStop = scaled(w.ZeroStopRef);
  }
  w.ACQWinXoff = scaled(slider_.xoff);
  w.ACQWinWidth = scaled(slider_.width);
  // Taken from the combo first, because ShowFrom below selects the working camera's value and
  // would undo a choice not yet saved.
  Store(Selection(IDC_CA_SYNC), &w.SYNCDetect);
  // These values have no control on this page and Save does not write them, so they go to the
  // record at once. When m_nHueLock is not 2 the KRM ones were not rescaled above.
  camera->KRMColorBurstStart = w.KRMColorBurstStart;
  camera->KRMColorBurstStop = w.KRMColorBurstStop;
  camera->KRMBlankStart = w.KRMBlankStart;
  camera->KRMBlankStop = w.KRMBlankStop;
  camera->KRMImageXStart = w.KRMImageXStart;
  camera->ACQWinXoff = w.ACQWinXoff;
  camera->ACQWinWidth = w.ACQWinWidth;
  // Has to follow the copies, since the Basic page is refilled from the record.
  if (Sheet()->m_pBasic) Sheet()->m_pBasic->QuietFill(m_pRecord, m_nChannel);
  // The spins are set one after the other. Scaling a clamp of 1000 to 1040 by 1.05 sets the start
  // to 1050 while the stop still shows 1040, and OnEdit would refuse it if the page were ready.
  m_bReady = 0;
  ShowFrom(w);
  m_bReady = 1;
  Send(kNoticeApplyNow);
}

void CAdvCamProp::OnReset() {
  if (PCI_VYRA_ANALOG_CAMERA *camera = m_pRecord ? Camera() : nullptr) {
    // Quietly: the reset refills the page at once, and the frame hears
    // only the reset's own notices.
    m_bReady = 0;
    SetSpinPosition(m_spins[kHcount], camera->HCOUNTStart);
    m_bReady = 1;
    // The ratio comes from the record's own HCOUNT and not from the slider, so the values that
    // Rescale wrote straight into the record return to what belongs to that HCOUNT.
    const double x = StepRatio(camera->HCOUNTStart, camera->HCOUNTStartRef);
    auto scaled = [x](std::uint32_t reference) { return TruncField(x * reference + 0.5); };
    camera->ACQWinXoff = scaled(reset_.xoff);
    camera->ACQWinWidth = scaled(reset_.width);
    camera->KRMColorBurstStart = scaled(reset_.burstStart);
    camera->KRMColorBurstStop = scaled(reset_.burstStop);
    camera->KRMBlankStart = scaled(reset_.blankStart);
    camera->KRMBlankStop = scaled(reset_.blankStop);
    camera->KRMImageXStart = scaled(reset_.imageX);
    if (Sheet() && Sheet()->m_pBasic) Sheet()->m_pBasic->QuietFill(m_pRecord, m_nChannel);
    // The refill comes last, so that it shows the restored record and replaces the working camera
    // with it.
    QuietFill(m_pRecord, m_nChannel);
  }
  // Both notices go out even when there was no camera to reset. A popup sheet posts only the
  // second.
  if (!Popup()) Post(kNoticeRefilled);
  Post(kNoticeReset);
}

}  // namespace vyrapanels
