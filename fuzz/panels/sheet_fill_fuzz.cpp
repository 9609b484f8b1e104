// Every page of the analog boards' interface sheets filled from interface
// records with arbitrary field values (the file's ranges are not the
// pages'), then worked as a user and the frame would: choices in every
// combo, a run mode, the frame's bit sets, save and Cancel. Nothing faults,
// no table is indexed past its end (pictures, combo selections, revision
// texts), and a picture shown is one of the six tables'.
//
// An input that starts with a printable character is a text camera file
// instead: the digital camera sheet (Basic, Taps, Advanced, LUT) and the
// digital interface sheet's operating-mode page of both types are filled
// from it and worked the same way (every combo, typed window and threshold
// values, every attribute line picked, integers typed and stepped, list
// entries chosen), then saved. Nothing faults, the attribute list's walk
// has no unbounded recursion, and the LUT picture is one of the six.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camerainfo.h"
#include "digcampages.h"
#include "fuzztemp.h"
#include "imgr.h"
#include "sheetfuzz.h"
#include "msgbox.h"
#include "sheets.h"
#include "winserver.h"

namespace {

using namespace vyrapanels;

using sheetfuzz::Input;
using sheetfuzz::Start;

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

void Drain() {
  kxplat::ClearMessageBoxes();
  kxplat::MSG m;
  while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) {
  }
}

// The user's actions on the camera pages, drawn from the text itself.
struct Choices {
  std::uint32_t state;
  std::uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
};

void Command(const kxmfc::CWnd &page, int id, UINT code) {
  kxplat::SendMessageA(page.m_hWnd, kxplat::WM_COMMAND, kxmfc::MakeWParam(id, code),
                       static_cast<kxmfc::LPARAM>(kxplat::GetDlgItem(page.m_hWnd, id)));
}

void ChooseIn(const kxmfc::CWnd &page, int id, int index) {
  kxplat::SendMessageA(kxplat::GetDlgItem(page.m_hWnd, id), kxmfc::CB_SETCURSEL, static_cast<kxmfc::WPARAM>(index), 0);
  Command(page, id, kxmfc::CBN_SELCHANGE);
}

void TypeIn(const kxmfc::CWnd &page, int id, std::int32_t number) {
  kxplat::SetWindowTextA(kxplat::GetDlgItem(page.m_hWnd, id), std::to_string(number).c_str());
}

void CheckLut(const CDigLut &lut) {
  const UINT shown = lut.ShownBitmap();
  bool known = shown == 0;
  for (UINT id : kLutBitmaps) known = known || shown == id;
  if (!known) std::abort();
}

void WorkCameraSheet(CameraInfo &camera, imgItypeEnum type, HWND frame, Choices &c) {
  CDigCamPropSheet sheet("fuzz", nullptr, 0, type, 1);
  if (!sheet.Create(nullptr, kPopupSheetStyle, 0)) std::abort();
  sheet.SetFrameHandle(frame);
  sheet.InitSheet(nullptr, 0);
  sheet.InitSheet(&camera);
  CheckLut(*sheet.m_pLUT);
  const CDigBasCamProp &basic = *sheet.m_pBasic;
  for (int id : {IDC_B_INTERLACE, IDC_B_MODE, IDC_B_SCALE, IDC_B_INTERLACE, IDC_B_MODE})
    ChooseIn(basic, id, static_cast<int>(c.Next() % 5) - 1);
  for (int id : {IDC_B_LEFT, IDC_B_TOP, IDC_B_WIDTH, IDC_B_HEIGHT})
    TypeIn(basic, id, static_cast<std::int32_t>(c.Next() % 70000) - 1000);
  sheet.SetActivePage(1);  // Basic saved when left

  CDigAdvCamProp &advanced = *sheet.m_pAdvanced;
  sheet.SetActivePage(2);
  const HWND list = kxplat::GetDlgItem(advanced.m_hWnd, IDC_A_LIST);
  const int lines = kxplat::SendMessageA(list, kxmfc::LB_GETCOUNT, 0, 0);
  int choices = 0;
  for (int i = 0; i < lines && i < 32; ++i) {
    kxplat::SendMessageA(list, kxmfc::LB_SETCURSEL, static_cast<kxmfc::WPARAM>(i), 0);
    Command(advanced, IDC_A_LIST, kxmfc::LBN_SELCHANGE);
    // An integer typed (in range or not) and stepped both ways.
    const std::string number = std::to_string(static_cast<double>(static_cast<std::int32_t>(c.Next())) / 64);
    kxplat::SetWindowTextA(kxplat::GetDlgItem(advanced.m_hWnd, IDC_A_NUMBER), number.c_str());
    for (int delta : {1, -1, 5}) {
      kxmfc::NMUPDOWN nm{};
      nm.hdr.hwndFrom = kxplat::GetDlgItem(advanced.m_hWnd, IDC_A_NUMBER_SPIN);
      nm.hdr.idFrom = IDC_A_NUMBER_SPIN;
      nm.hdr.code = kxmfc::UDN_DELTAPOS;
      nm.iDelta = delta;
      kxplat::SendMessageA(advanced.m_hWnd, kxmfc::WM_NOTIFY, IDC_A_NUMBER_SPIN,
                           static_cast<kxmfc::LPARAM>(reinterpret_cast<std::intptr_t>(&nm)));
    }
    // A list entry chosen: the list is built again.
    const HWND combo = kxplat::GetDlgItem(advanced.m_hWnd, IDC_A_CHOICE);
    const int entries = kxplat::SendMessageA(combo, kxmfc::CB_GETCOUNT, 0, 0);
    if (entries > 0 && choices < 8 && kxplat::IsWindowVisible(combo)) {
      ++choices;
      ChooseIn(advanced, IDC_A_CHOICE, static_cast<int>(c.Next() % static_cast<std::uint32_t>(entries)));
    }
  }

  const CDigLut &lut = *sheet.m_pLUT;
  sheet.SetActivePage(3);
  ChooseIn(lut, IDC_L_TABLE, static_cast<int>(c.Next() % 8) - 1);
  CheckLut(lut);
  TypeIn(lut, IDC_L_LOW, static_cast<std::int32_t>(c.Next() % 70000));
  TypeIn(lut, IDC_L_HIGH, static_cast<std::int32_t>(c.Next() % 70000));
  sheet.OnFrameMessage(kFrameSaveCamera | kFrameInitCamera,
                       static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(&camera)));
  CheckLut(lut);
  sheet.m_pBasic->OnReset();
  sheet.PressButton(kxmfc::PSBTN_OK);
}

void WorkOperatingMode(CameraInfo &camera, imgItypeEnum type, Choices &c) {
  C2874PropSheet sheet("fuzz", nullptr, 0, type, nullptr, 1);
  if (!sheet.Create(nullptr, kPopupSheetStyle, 0)) std::abort();
  sheet.InitSheet(&camera);
  const COpMode2874 &op = *sheet.m_pOpMode;
  for (int id = IDC_O2874_H_ENABLE; id <= IDC_O2874_PCLK_DETECT; ++id)
    ChooseIn(op, id, static_cast<int>(c.Next() % 6) - 1);
  TypeIn(op, IDC_O2874_TIMEOUT, static_cast<std::int32_t>(c.Next() % 70000));
  sheet.SaveSheet(&camera);
  sheet.PressButton(kxmfc::PSBTN_CANCEL);
}

int FuzzCameraFile(const std::uint8_t *data, std::size_t size) {
  const std::string path = std::string(kxfuzz::TempFolder()) + "/fuzz.cam";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  CameraInfo camera(path, false);
  Choices c{2166136261u};
  for (std::size_t i = 0; i < size; ++i) c.state = (c.state ^ data[i]) * 16777619u;
  const HWND frame = kxplat::CreateWindowExA(0, kxmfc::kStaticClass, "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
  for (imgItypeEnum type : {32, 64}) {
    WorkCameraSheet(camera, type, frame, c);
    WorkOperatingMode(camera, type, c);
  }
  kxplat::DestroyWindow(frame);
  Drain();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Start();
  if (size > 0 && data[0] >= 0x20) return FuzzCameraFile(data, size);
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
  Drain();
  return 0;
}
