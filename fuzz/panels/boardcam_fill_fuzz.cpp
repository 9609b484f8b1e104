// The camera sheets of the 2861 (Basic, Color, Decoder, Processing) and of
// the 2851 (Basic) filled from analog camera records and analog blocks
// with arbitrary field values, then worked as a user and the frame would:
// every page made active, text typed into the edits, combos chosen,
// sliders dragged, the aspect spin stepped, a run mode, auto range and
// auto exposure without a driver, save, apply or Cancel. Nothing faults, no
// combo shows an item past its list (representations, lock speeds, the
// decoder's combos), and what a save computes stays in its field's range.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cam2851.h"
#include "cam2861.h"
#include "imgr.h"
#include "msgbox.h"
#include "analogsheetfuzz.h"
#include "sheetfuzz.h"
#include "winserver.h"

namespace {

using namespace vyrapanels;

using sheetfuzz::Input;
using sheetfuzz::PageOf;
using sheetfuzz::Start;

const int kEdits[] = {IDC_K_NAME,    IDC_K_LEFT,        IDC_K_WIDTH,     IDC_K_HEIGHT,   IDC_K_WHITE_LEVEL,
                      IDC_KC_BRIGHTNESS, IDC_KC_CONTRAST, IDC_KC_SATURATION, IDC_KP_RED,  IDC_KP_PHASE,
                      IDC_KP_HUE,    IDC_KP_HSL_CORING, IDC_M_NAME,      IDC_M_LEFT,     IDC_M_WIDTH,
                      IDC_M_WHITE,   IDC_M_BLACK,       IDC_M_ASPECT};
const int kCombos[] = {IDC_K_MODE,          IDC_K_SCALE,           IDC_K_LOCK_SPEED,      IDC_K_REPRESENTATION,
                       IDC_KC_SETUP,        IDC_KD_LUMA_BANDWIDTH, IDC_KD_LUMA_COMB,      IDC_KD_CHROMA_TRAP,
                       IDC_KD_PEAKING,      IDC_KD_CHROMA_PROCESS, IDC_KD_CHROMA_BANDWIDTH, IDC_KD_CHROMA_COMB,
                       IDC_KP_RGB_CORING,   IDC_M_MODE,            IDC_M_SCALE,           IDC_M_LOCK_SPEED,
                       IDC_M_TYPE,          IDC_K_TYPE};
const int kSliders[] = {IDC_KC_BRIGHTNESS_SLIDER, IDC_KC_CONTRAST_SLIDER, IDC_KC_SATURATION_SLIDER,
                        IDC_KP_PHASE_SLIDER, IDC_KP_HUE_SLIDER};

// Every combo of the sheet shows one of its items or none.
void CheckCombos(CVyraSheet &sheet) {
  for (int id : kCombos)
    if (kxmfc::CPropertyPage *page = PageOf(sheet, id)) {
      const HWND combo = kxplat::GetDlgItem(page->m_hWnd, id);
      const int at = kxplat::SendMessageA(combo, kxmfc::CB_GETCURSEL, 0, 0);
      if (at < -1 || at >= kxplat::SendMessageA(combo, kxmfc::CB_GETCOUNT, 0, 0)) std::abort();
    }
}

void CheckCamera(const PCI_VYRA_ANALOG_CAMERA &c, bool is2861, const PCI_VYRA_ANALOG_CAMERA &before) {
  if (is2861) {
    // A representation the save writes is one of the table's.
    if (c.KRMOutputFunction != before.KRMOutputFunction) {
      bool listed = false;
      for (const Representation2861 &r : kRepresentations2861) listed |= r.value == c.KRMOutputFunction;
      if (!listed) std::abort();
    }
    for (double gain : {c.KRMRedGain, c.KRMGreenGain, c.KRMBlueGain})
      if (!(gain >= 0 && gain <= 65.535)) std::abort();
  } else {
    if (c.ML6431_Hdelay > 165) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Start();
  Input in{data, size};
  const bool is2861 = (in.Byte() & 1) != 0;
  const int channel = static_cast<int>(in.Byte() & 7);  // 4 to 7 are past the channels
  const std::uint8_t present = in.Byte();

  sheetfuzz::AnalogRecord made;
  made.Fill(in, is2861 ? 8u : 2u, present);
  PCI_VYRA_INTERFACE &record = made.record;
  PCI_VYRA_ANALOG_CAMERA (&cameras)[4] = made.cameras;

  // The rules by themselves.
  std::uint8_t window[4];
  in.Fill(window, sizeof window);
  const double spread = ByteStdDev(window);
  if (!(spread >= 0 && spread <= 128)) std::abort();
  double level = 0, contrast = 0, brightness = 0;
  float o = 0, m = 0;
  in.Fill(&o, sizeof o);
  in.Fill(&m, sizeof m);
  if (AutoRangeWhiteLevel(cameras[0].CameraType, window[0], o, m, &level) && !(level == level)) std::abort();
  AutoRangeColour(cameras[0].CameraType, window[1], window[2], &contrast, &brightness);
  if (!(contrast > 0 && contrast <= 1.5) || !(brightness >= -50.2 && brightness <= 49.81)) std::abort();
  if (RepresentationSelection2861(cameras[0].KRMOutputFunction) > 7) std::abort();

  std::unique_ptr<CVyraSheet> sheet;
  const int popup = (present & 0x20) ? 0 : 1;
  if (is2861) sheet = std::make_unique<CCam2861PropSheet>("fuzz", nullptr, 0, 8, popup);
  else sheet = std::make_unique<CCam2851PropSheet>("fuzz", nullptr, 0, 2, popup);
  kxmfc::AfxSetResourceHandle(VyraPanelsModule());
  if (!sheet->Create(nullptr, kPopupSheetStyle, 0)) std::abort();
  const HWND frame = kxplat::CreateWindowExA(0, kxmfc::kStaticClass, "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
  sheet->SetFrameHandle(frame);
  PCI_VYRA_ANALOG_CAMERA before{};
  if (const PCI_VYRA_ANALOG_CAMERA *c = ChannelCamera(&record, static_cast<std::uint32_t>(channel))) before = *c;
  sheet->InitSheet(&record, channel);
  CheckCombos(*sheet);
  sheet->SetRunMode(in.Byte() % 4);
  for (int p = 0; p < 4; ++p) sheet->SetActivePage(in.Byte() % sheet->GetPageCount());
  // Typing, choosing, dragging.
  sheetfuzz::TypeAndChoose(*sheet, in, kEdits, kCombos);
  for (int id : kSliders) {
    kxmfc::CPropertyPage *page = PageOf(*sheet, id);
    if (!page) continue;
    const HWND slider = kxplat::GetDlgItem(page->m_hWnd, id);
    const int position = static_cast<std::int16_t>(in.Byte() << 8 | in.Byte());
    kxplat::SendMessageA(slider, kxmfc::TBM_SETPOS, kxplat::TRUE, position);
    for (int code : {static_cast<int>(kxmfc::TB_THUMBTRACK), static_cast<int>(kxmfc::TB_ENDTRACK)})
      kxplat::SendMessageA(page->m_hWnd, kxmfc::WM_HSCROLL, kxmfc::MakeWParam(code, position),
                           static_cast<kxmfc::LPARAM>(slider));
  }
  // The spins stepped by their arrow keys.
  for (int id : {IDC_M_ASPECT, IDC_M_WHITE, IDC_KP_GREEN})
    if (kxmfc::CPropertyPage *page = PageOf(*sheet, id))
      kxplat::SendMessageA(kxplat::GetDlgItem(page->m_hWnd, id), kxplat::WM_KEYDOWN,
                           (in.Byte() & 1) ? kxplat::VK_UP : kxplat::VK_DOWN, 0);
  if (in.Byte() & 1) {
    if (auto *s = dynamic_cast<CCam2861PropSheet *>(sheet.get())) s->m_pBasic->OnAutoRange();
    if (auto *s = dynamic_cast<CCam2851PropSheet *>(sheet.get())) s->m_pBasic->OnAutoExposure();
  }
  sheet->OnFrameMessage(in.Byte() & 0x0B, static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(&record)));
  CheckCombos(*sheet);
  sheet->SaveSheet(&record);
  if (const PCI_VYRA_ANALOG_CAMERA *c = ChannelCamera(&record, static_cast<std::uint32_t>(channel)))
    CheckCamera(*c, is2861, before);
  sheet->SetActivePage(0);
  sheet->PressButton(in.Byte() & 1 ? kxmfc::PSBTN_CANCEL : kxmfc::PSBTN_APPLYNOW);
  sheet->DestroyWindow();
  sheet.reset();
  kxplat::DestroyWindow(frame);
  kxplat::ClearMessageBoxes();
  kxplat::MSG msg;
  while (kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE)) {
  }
  return 0;
}
