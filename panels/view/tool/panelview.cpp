// Opens a sheet of VyraPanels over an interface file of the DATA folder, on
// the simulated machine KX_MACHINE describes (so that the Description page
// shows the boards' ids), or the digital camera sheet over a text camera
// file, with a recording frame window: saves each page as a PNG file
// without any display, or shows the sheet live under X11 until it is
// closed or the time is up. No file is written back.
//
//   panelview [--root FOLDER] [--channel N] [--run-mode N] NAME [--camera FILE] --png PREFIX
//   panelview [--root FOLDER] [--channel N] [--run-mode N] NAME --channel-camera [--hue-lock N]
//             [--test-image FILE] --png PREFIX
//   panelview [--root FOLDER] --camera FILE [--type 32|64] [--choose ATTRIBUTE=ENTRY] --png PREFIX
//   ... --x11 [--seconds N] [--png PREFIX] in place of --png PREFIX
//
// NAME is an interface ("img1" or "img1.iid") of the DATA folder of the
// installation folder FOLDER (else QVVYRAPATH); a digital board's interface
// sheet takes its operating mode from the camera file given. With
// --channel-camera the sheet is the camera sheet of the channel of an
// analog interface (by its board: 2852, 2851 or 2861); --hue-lock sets the
// interface's HueLock mode (0 to 2) for the run; --test-image acquires an
// image as the camera sheet's auto exposure does, with the boards' video
// sources running, and saves it as a PNG file. Without NAME the camera
// file opens in the digital camera sheet of the type (64 unless given);
// --choose picks an entry of a list attribute on its Advanced page first,
// as a user would. The pages go to PREFIX-1-description.png,
// PREFIX-2-lut.png, ... The notices the sheet sent its frame are listed at
// the end.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camerainfo.h"
#include "campages.h"
#include "digcampages.h"
#include "imgr.h"
#include "machine.h"
#include "png.h"
#include "recordingframe.h"
#include "sheets.h"
#include "show.h"
#include "vyraboard.h"
#include "winserver.h"

namespace {

constexpr std::uint32_t kAnalogTypes = 31;  // interface types 1, 2, 4, 8 and 16

int Usage() {
  std::fprintf(stderr,
               "usage: panelview [--root FOLDER] [--channel N] [--run-mode N] NAME [--camera FILE] --png PREFIX\n"
               "       panelview [--root FOLDER] [--channel N] [--run-mode N] NAME --channel-camera [--hue-lock N]\n"
               "                 [--test-image FILE] --png PREFIX\n"
               "       panelview [--root FOLDER] --camera FILE [--type 32|64] [--choose ATTRIBUTE=ENTRY] --png PREFIX\n"
               "       either with --x11 [--seconds N] [--png PREFIX] in place of --png PREFIX\n");
  return 64;
}

int Fail(const std::string &why) {
  std::fprintf(stderr, "panelview: %s\n", why.c_str());
  return 1;
}

std::string Slug(const std::string &caption) {
  std::string out;
  for (char c : caption) out += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
  return out;
}

bool EndsWith(std::string s, const char *tail) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A user's choice of an entry of a list attribute on the Advanced page: its
// line clicked, then the entry chosen in the combo. False when the sheet
// has no such line or entry.
bool ChooseEntry(vyrapanels::CDigCamPropSheet &sheet, const std::string &attribute, const std::string &entry) {
  using namespace kxmfc;
  vyrapanels::CDigAdvCamProp &page = *sheet.m_pAdvanced;
  const HWND list = kxplat::GetDlgItem(page.m_hWnd, vyrapanels::IDC_A_LIST);
  const HWND combo = kxplat::GetDlgItem(page.m_hWnd, vyrapanels::IDC_A_CHOICE);
  const int lines = kxplat::SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (int i = 0; i < lines; ++i) {
    char text[256] = {};
    if (kxplat::SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) >= static_cast<LRESULT>(sizeof text)) continue;
    kxplat::SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(text)));
    const char *name = text + std::strspn(text, " ");
    if (attribute != name) continue;
    kxplat::SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
    kxplat::SendMessageA(page.m_hWnd, kxplat::WM_COMMAND, MakeWParam(vyrapanels::IDC_A_LIST, LBN_SELCHANGE),
                         static_cast<LPARAM>(list));
    const int at = kxplat::SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                        static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(entry.c_str())));
    if (at < 0) return false;
    kxplat::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    kxplat::SendMessageA(page.m_hWnd, kxplat::WM_COMMAND, MakeWParam(vyrapanels::IDC_A_CHOICE, CBN_SELCHANGE),
                         static_cast<LPARAM>(combo));
    return true;
  }
  return false;
}


// A test image as the camera sheet acquires it, as a PNG file: 8-bit
// pixels grey, 32-bit ones as their blue, green and red bytes.
std::string SaveTestImage(vyrapanels::CVyraSheet &sheet, PCI_VYRA_INTERFACE *record,
                          kxmachine::SimulatedMachine &machine, const std::string &file) {
  std::vector<std::uint8_t> buffer;
  std::uint32_t size = 0;
  vyrapanels::ImageShape shape{};
  std::int32_t status;
  {
    kxmachine::VideoFeeder feeder(machine);
    status = vyrapanels::AcquireTestImage(&sheet, record, sheet.CurrentChannel(), &buffer, &size, &shape);
  }
  if (status != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return std::string("the test acquisition failed with status ") + text;
  }
  kxplat::Image image;
  image.width = static_cast<int>(shape.width);
  image.height = static_cast<int>(shape.height);
  image.pixels.resize(std::size_t(shape.width) * shape.height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const std::uint8_t *p = buffer.data() + i * shape.bytesPerPixel;
    image.pixels[i] = shape.bytesPerPixel == 4 ? (std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0])
                                               : std::uint32_t(p[0]) * 0x010101u;
  }
  if (!kxplat::WritePngFile(image, file)) return "cannot write " + file;
  std::printf("%s\n", file.c_str());
  return "";
}

// The interface handle, disposed at the end.
struct Interface {
  IMGR_OBJECT *handle = nullptr;
  ~Interface() {
    if (handle) imgrDispose(handle);
  }
};

}  // namespace

int main(int argc, char **argv) {
  using namespace vyrapanels;
  std::string name, png, root, cameraFile, choose, testImage;
  bool x11 = false, channelCamera = false;
  int seconds = 0, hueLock = -1;
  std::uint32_t channel = 0, runMode = 0, cameraType = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--x11") x11 = true;
    else if (a == "--png" && more) png = argv[++i];
    else if (a == "--root" && more) root = argv[++i];
    else if (a == "--seconds" && more) seconds = std::atoi(argv[++i]);
    else if (a == "--channel" && more) channel = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--run-mode" && more) runMode = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--camera" && more) cameraFile = argv[++i];
    else if (a == "--type" && more) cameraType = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--choose" && more) choose = argv[++i];
    else if (a == "--channel-camera") channelCamera = true;
    else if (a == "--hue-lock" && more) hueLock = std::atoi(argv[++i]);
    else if (a == "--test-image" && more) testImage = argv[++i];
    else if (!a.empty() && a[0] != '-' && name.empty()) name = a;
    else return Usage();
  }
  if ((name.empty() && cameraFile.empty()) || (!x11 && png.empty() && testImage.empty()) || channel > 3)
    return Usage();
  if (!choose.empty() && (!name.empty() || choose.find('=') == std::string::npos)) return Usage();
  // The channel's camera sheet comes from the interface; a camera file
  // names a digital camera sheet's file, not an analog channel's.
  if (channelCamera && (name.empty() || !cameraFile.empty())) return Usage();
  if ((hueLock >= 0 || !testImage.empty()) && !channelCamera) return Usage();
  if (hueLock > 2) return Usage();
  if (!root.empty()) setenv("QVVYRAPATH", root.c_str(), 1);
  if (!name.empty() && EndsWith(name, ".icd"))
    return Fail("\"" + name + "\" is an analog camera file: name its interface with --channel-camera for the " +
                "channel's camera sheet");

  const auto machine = kxmachine::ProgramMachine();
  if (!machine->Problem().empty()) return Fail("the machine KX_MACHINE describes: " + machine->Problem());
  initVyraPanelsDll();

  // A path without folders names a file of the DATA folder.
  std::unique_ptr<CameraInfo> camera;
  if (!cameraFile.empty()) {
    camera = std::make_unique<CameraInfo>(cameraFile, false);
    if (!camera->IsValid())
      return Fail("the camera file \"" + cameraFile + "\" does not load: " + camera->GetErrorMessage());
  }
  Interface file;
  PCI_VYRA_INTERFACE *record = nullptr;
  std::string why;
  std::unique_ptr<CVyraSheet> sheet;
  if (!name.empty()) {
    if (const VyraStatusCode status = imgrOpenInterfaceName(&file.handle, name.c_str())) {
      char data[260] = {};
      imgrGetDataPath(data);
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
      return Fail("no interface \"" + name + "\" opens in the DATA folder \"" + data + "\" (status " + code + ")");
    }
    record = static_cast<PCI_VYRA_INTERFACE *>(file.handle->Data);
    char interfaceName[65] = {};
    std::memcpy(interfaceName, record->InterfaceName, 64);
    if (hueLock >= 0 && record->AnalogData) record->AnalogData->HueLockMode = static_cast<std::uint32_t>(hueLock);
    const auto type = static_cast<imgItypeEnum>(record->Type);
    if (channelCamera && (type & kAnalogTypes) == 0)
      return Fail("the interface \"" + name + "\" is not an analog board's: a digital camera sheet opens with " +
                  "--camera FILE");
    sheet = channelCamera ? MakeCameraSheet(type, interfaceName, 1, &why)
                          : MakeInterfaceSheet(type, interfaceName, record, 1, &why);
  } else {
    sheet = MakeCameraSheet(static_cast<imgItypeEnum>(cameraType), (camera->ManufacturerName() + " " + camera->ModelName()).c_str(), 1, &why);
  }
  if (!sheet) return Fail(why);

  if (x11 && kxplat::StartPresenter(kxplat::PresenterKind::X11, &why) != kxplat::PresenterKind::X11)
    return Fail("no X11 presenter: " + why);
  RecordingFrame frame;
  kxmfc::AfxSetResourceHandle(VyraPanelsModule());
  if (!sheet->Create(nullptr, kPopupSheetStyle, 0)) return Fail("the sheet's window could not be made");
  sheet->SetFrameHandle(frame.Window());
  sheet->SetNodeId(1);
  sheet->InitSheet(record, static_cast<int>(channel));
  if (camera && sheet->HasCameraOperations()) sheet->InitSheet(camera.get());
  sheet->SetRunMode(runMode);
  if (!choose.empty()) {
    const std::size_t eq = choose.find('=');
    auto *cameraSheet = dynamic_cast<CDigCamPropSheet *>(sheet.get());
    if (!cameraSheet || !ChooseEntry(*cameraSheet, choose.substr(0, eq), choose.substr(eq + 1)))
      return Fail("no list attribute with the entry \"" + choose + "\" on the Advanced page");
  }
  sheet->SetWindowPos(nullptr, 40, 40, 0, 0, kxplat::SWP_NOSIZE | kxplat::SWP_NOZORDER);
  sheet->ShowWindow(kxplat::SW_SHOW);
  kxmfc::PaintPending();

  if (!png.empty()) {
    for (int i = 0; i < sheet->GetPageCount(); ++i) {
      sheet->SetActivePage(i);
      kxmfc::PaintPending();
      const std::string caption = sheet->GetPage(i)->m_strCaption.IsEmpty()
                                      ? std::string(kxmfc::AfxFindDialogResource(sheet->GetPage(i)->m_nIDTemplate)->caption)
                                      : sheet->GetPage(i)->m_strCaption.str();
      const std::string file = png + "-" + std::to_string(i + 1) + "-" + Slug(caption) + ".png";
      if (!kxplat::SaveWindowPng(sheet->m_hWnd, file)) return Fail("cannot write " + file);
      std::printf("%s\n", file.c_str());
    }
    sheet->SetActivePage(0);
  }
  if (!testImage.empty()) {
    const std::string failed = SaveTestImage(*sheet, record, *machine, testImage);
    if (!failed.empty()) return Fail(failed);
  }
  if (x11) {
    // Live until the sheet is closed (OK, Cancel, its close box) or the time
    // is up (0: until closed).
    // The time limit closes the sheet as its close box would.
    const kxplat::HANDLE stop = kxplat::CreateEventA(nullptr, kxplat::TRUE, kxplat::FALSE, nullptr);
    const kxplat::HWND window = sheet->m_hWnd;
    std::thread timer([stop, window, seconds] {
      if (seconds > 0 && kxplat::WaitForSingleObject(stop, static_cast<kxplat::DWORD>(seconds) * 1000) == kxplat::WAIT_TIMEOUT)
        kxplat::PostMessageA(window, kxplat::WM_CLOSE, 0, 0);
    });
    sheet->RunModalLoop(0);
    kxplat::SetEvent(stop);
    timer.join();
    kxplat::CloseObjectHandle(stop);
  }
  sheet.reset();
  frame.Sync();
  for (const NoticeRecord &r : frame.Records())
    std::printf("notice 0x%04X %s, lparam %d\n", static_cast<unsigned>(r.code), r.sent ? "sent" : "posted",
                static_cast<int>(r.lparam));
  if (x11) kxplat::StopPresenter();
  return 0;
}
