// The four pages of the analog camera sheet filled from analog camera
// records and analog blocks with arbitrary field values (the camera file's
// ranges are not the pages'), then worked as a user and the frame would:
// every page made active, the aspect slider moved, text typed into the
// edits, combos chosen, a spin stepped, a run mode, auto exposure without a
// driver, save and Cancel. Nothing faults, no division goes unguarded
// (HCOUNTStartRef 0, Scale), no table is indexed past its end (camera
// types, pixel formats), and every timing field a save writes stays in
// the camera file's range.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "campages.h"
#include "imgr.h"
#include "analogsheetfuzz.h"
#include "sheetfuzz.h"
#include "msgbox.h"
#include "winserver.h"

namespace {

using namespace vyrapanels;

using sheetfuzz::Input;
using sheetfuzz::PageOf;
using sheetfuzz::Start;

const int kEdits[] = {IDC_CB_LEFT,        IDC_CB_WIDTH,     IDC_CB_WHITE,      IDC_CB_BLACK,      IDC_CB_NAME,
                      IDC_CA_CLAMP_START, IDC_CA_CLAMP_STOP, IDC_CA_HCOUNT,    IDC_CC_BRIGHTNESS, IDC_CC_CONTRAST,
                      IDC_CX_BURST_START, IDC_CX_TINT,       IDC_CX_HUE,        IDC_CX_POST_GAIN};
const int kCombos[] = {IDC_CB_INTERLACE, IDC_CB_MODE, IDC_CB_SCALE, IDC_CB_CHROMA, IDC_CA_SYNC,
                       IDC_CC_REPRESENTATION, IDC_CX_CLEAN_CHROMA};

// What a save may write for the fields the pages compute.
void CheckCamera(const PCI_VYRA_ANALOG_CAMERA &c) {
  if (c.ML6431_Hdelay > 4096) std::abort();
  if (c.ZeroStart > 4095 || c.ZeroStop > 4095) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Start();
  Input in{data, size};
  const int channel = static_cast<int>(in.Byte() & 7);  // 4 to 7 are past the channels
  const std::uint8_t present = in.Byte();

  sheetfuzz::AnalogRecord made;
  made.Fill(in, 1, present);
  PCI_VYRA_INTERFACE &record = made.record;
  PCI_VYRA_ANALOG_DATA &analog = made.analog;
  PCI_VYRA_ANALOG_CAMERA (&cameras)[4] = made.cameras;

  // The tables by themselves: any output function has a format.
  const PixelFormat format = TestImageFormat(analog.HueLockMode, cameras[0].KRMOutputFunction);
  if (format.bytesPerPixel != 1 && format.bytesPerPixel != 4) std::abort();

  CCamPropSheet sheet("fuzz", nullptr, 0, 1, (present & 0x20) ? 0 : 1);
  kxmfc::AfxSetResourceHandle(VyraPanelsModule());
  if (!sheet.Create(nullptr, kPopupSheetStyle, 0)) std::abort();
  const HWND frame = kxplat::CreateWindowExA(0, kxmfc::kStaticClass, "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
  sheet.SetFrameHandle(frame);
  sheet.InitSheet(&record, channel);
  const int type = kxplat::SendMessageA(kxplat::GetDlgItem(sheet.m_pBasic->m_hWnd, IDC_CB_TYPE), kxmfc::CB_GETCURSEL, 0, 0);
  if (type < -1 || type > 8) std::abort();
  sheet.SetRunMode(in.Byte() % 4);
  for (int p = 0; p < 4; ++p) sheet.SetActivePage(in.Byte() % 4);
  // The aspect slider, at any position.
  sheet.m_pAdvanced->Rescale(static_cast<int>(static_cast<std::int16_t>(in.Byte() << 8 | in.Byte())));
  // Typing and choosing.
  sheetfuzz::TypeAndChoose(sheet, in, kEdits, kCombos);
  // The White spin stepped by its arrow key.
  kxplat::SendMessageA(kxplat::GetDlgItem(sheet.m_pBasic->m_hWnd, IDC_CB_WHITE), kxplat::WM_KEYDOWN,
                       (in.Byte() & 1) ? kxplat::VK_UP : kxplat::VK_DOWN, 0);
  if (in.Byte() & 1) sheet.m_pBasic->OnAutoExposure();
  sheet.OnFrameMessage(in.Byte() & 0x0B, static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(&record)));
  sheet.SaveSheet(&record);
  if (const PCI_VYRA_ANALOG_CAMERA *c = ChannelCamera(&record, static_cast<std::uint32_t>(channel))) CheckCamera(*c);
  sheet.SetActivePage(0);
  sheet.PressButton(in.Byte() & 1 ? kxmfc::PSBTN_CANCEL : kxmfc::PSBTN_APPLYNOW);
  sheet.DestroyWindow();
  kxplat::DestroyWindow(frame);
  kxplat::ClearMessageBoxes();
  kxplat::MSG m;
  while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) {
  }
  return 0;
}
