// Every page of the analog boards' interface sheets filled from interface
// records with arbitrary field values (the file's ranges are not the
// pages'), then worked as a user and the frame would: choices in every
// combo, a run mode, the frame's bit sets, save and Cancel. Nothing faults,
// no table is indexed past its end (pictures, combo selections, revision
// texts), and a picture shown is one of the six tables'.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imgr.h"
#include "msgbox.h"
#include "sheets.h"
#include "winserver.h"

namespace {

using namespace vyrapanels;

struct Input {
  const std::uint8_t *data;
  std::size_t size, at = 0;
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  void Fill(void *out, std::size_t n) {
    auto *p = static_cast<std::uint8_t *>(out);
    for (std::size_t i = 0; i < n; ++i) p[i] = Byte();
  }
};

void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  kxplat::ResetWindowServer();
  kxplat::SetMessageBoxEcho(false);
  kxplat::StartTestClock(1000);
  if (!AttachVyraPanels()) std::abort();
  initVyraPanelsDll();
}

// Every combo of the sheet's pages, by page.
const std::vector<std::vector<int>> &CombosOf(imgItypeEnum type) {
  static const std::vector<std::vector<int>> k2852 = {
      {}, {IDC_L2852_TABLE},
      {IDC_O2852_HUELOCK, IDC_O2852_SLAVE, IDC_O2852_CSYNC_SOURCE, IDC_O2852_CSYNC, IDC_O2852_HSYNC, IDC_O2852_VSYNC,
       IDC_O2852_PCLK, IDC_O2852_PCLK_SELECT}};
  static const std::vector<std::vector<int>> k2851 = {
      {}, {IDC_L2852_TABLE}, {IDC_O2851_CSYNC, IDC_O2851_SLAVE, IDC_O2851_DIRECTION}};
  static const std::vector<std::vector<int>> k2861 = {{}, {IDC_L2861_TABLE}, {IDC_O2861_INPUT}};
  return type == 8 ? k2861 : type == 2 ? k2851 : k2852;
}

void CheckPicture(const CVyraSheet &sheet) {
  const auto *lut = dynamic_cast<const CLutPage *>(sheet.GetPage(1));
  if (!lut) std::abort();
  const UINT shown = lut->ShownBitmap();
  bool known = shown == 0;
  for (UINT id : kLutBitmaps) known = known || shown == id;
  if (!known) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Start();
  Input in{data, size};
  static const imgItypeEnum kTypes[3] = {1, 2, 8};
  const imgItypeEnum type = kTypes[in.Byte() % 3];
  const int channel = static_cast<int>(static_cast<std::int8_t>(in.Byte()));  // also out of range
  const std::uint8_t present = in.Byte();

  PCI_VYRA_ANALOG_DATA analog;
  PCI_VYRA_ANALOG_CAMERA cameras[4];
  IMGR_OBJECT handles[4];
  PCI_VYRA_INTERFACE record;
  std::memset(&record, 0, sizeof record);
  in.Fill(&analog, sizeof analog);
  in.Fill(&cameras, sizeof cameras);
  in.Fill(record.InterfaceName, sizeof record.InterfaceName);  // not always terminated
  record.Type = static_cast<std::uint32_t>(type);
  record.SerialNumber = analog.SerialNumber;
  record.AnalogData = (present & 0x10) ? nullptr : &analog;
  for (int c = 0; c < 4; ++c) {
    std::memset(&handles[c], 0, sizeof handles[c]);
    handles[c].Magic = kImgrMagic;
    handles[c].Kind = kImgrKindCamera;
    handles[c].Data = &cameras[c];
    record.CameraHandle[c] = (present >> c) & 1 ? &handles[c] : nullptr;
  }

  std::string why;
  auto sheet = MakeInterfaceSheet(type, "fuzz", &record, 1, &why);
  if (!sheet) std::abort();
  kxmfc::AfxSetResourceHandle(VyraPanelsModule());
  if (!sheet->Create(nullptr, kPopupSheetStyle, 0)) std::abort();
  const HWND frame = kxplat::CreateWindowExA(0, kxmfc::kStaticClass, "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
  sheet->SetFrameHandle(frame);
  sheet->InitSheet(&record, channel);
  CheckPicture(*sheet);
  sheet->SetRunMode(in.Byte() % 4);
  // The user's choices, arbitrary indexes included.
  const auto &combos = CombosOf(type);
  for (std::size_t p = 0; p < combos.size(); ++p) {
    kxmfc::CPropertyPage *page = sheet->GetPage(static_cast<int>(p));
    for (int id : combos[p]) {
      const HWND combo = kxplat::GetDlgItem(page->m_hWnd, id);
      kxplat::SendMessageA(combo, kxmfc::CB_SETCURSEL, static_cast<std::int8_t>(in.Byte()), 0);
      kxplat::SendMessageA(page->m_hWnd, kxplat::WM_COMMAND, kxmfc::MakeWParam(id, kxmfc::CBN_SELCHANGE),
                           static_cast<kxmfc::LPARAM>(combo));
      CheckPicture(*sheet);
    }
  }
  sheet->OnFrameMessage(in.Byte() & 0x1F, static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(&record)));
  sheet->SaveSheet(&record);
  CheckPicture(*sheet);
  sheet->PressButton(kxmfc::PSBTN_CANCEL);
  sheet.reset();
  kxplat::DestroyWindow(frame);
  kxplat::ClearMessageBoxes();
  kxplat::MSG m;
  while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) {
  }
  return 0;
}
