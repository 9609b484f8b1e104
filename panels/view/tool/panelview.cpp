// Opens a sheet of VyraPanels over an interface file of the DATA folder, on
// the simulated machine KX_MACHINE describes (so that the Description page
// shows the boards' ids), with a recording frame window: saves each page as
// a PNG file without any display, or shows the sheet live under X11 until
// it is closed or the time is up. The file is not written back.
//
//   panelview [OPTIONS] NAME --png PREFIX
//   panelview [OPTIONS] NAME --x11 [--seconds N] [--png PREFIX]
//   options: --root FOLDER, --channel N, --run-mode N, --camera, --hue-lock N, --test-image FILE
//
// NAME is an interface ("img1" or "img1.iid") of the DATA folder of the
// installation folder FOLDER (else QVVYRAPATH); the pages go to
// PREFIX-1-description.png, PREFIX-2-lut.png, ... With --camera the sheet
// is the camera sheet of the channel; --hue-lock sets the interface's
// HueLock mode (0 to 2) for the run; --test-image acquires an image as the
// camera sheet's auto exposure does, with the boards' video sources
// running, and saves it as a PNG file. The notices the sheet sent its
// frame are listed at the end.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "campages.h"
#include "imgr.h"
#include "machine.h"
#include "png.h"
#include "recordingframe.h"
#include "sheets.h"
#include "show.h"
#include "vyraboard.h"
#include "winserver.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: panelview [OPTIONS] NAME --png PREFIX\n"
               "       panelview [OPTIONS] NAME --x11 [--seconds N] [--png PREFIX]\n"
               "options: --root FOLDER, --channel N, --run-mode N, --camera, --hue-lock N, --test-image FILE\n");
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

// The boards' video sources run while it exists.
class Feeder {
 public:
  explicit Feeder(kxmachine::SimulatedMachine &machine)
      : thread_([this, &machine] {
          while (running_)
            for (std::size_t i = 0; i < machine.BoardCount(); ++i) machine.Board(i).RunFrames(1);
        }) {}
  ~Feeder() {
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// A test image as the camera sheet acquires it, as a PNG file: 8-bit
// pixels grey, 32-bit ones as their blue, green and red bytes.
std::string SaveTestImage(vyrapanels::CCamPropSheet &sheet, PCI_VYRA_INTERFACE *record,
                          kxmachine::SimulatedMachine &machine, const std::string &file) {
  std::vector<std::uint8_t> buffer;
  std::uint32_t size = 0;
  vyrapanels::CBasCamProp::ImageShape shape{};
  std::int32_t status;
  {
    Feeder feeder(machine);
    status = sheet.m_pBasic->AcquireTestImage(record, &buffer, &size, &shape);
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
  std::string name, png, root, testImage;
  bool x11 = false, camera = false;
  int seconds = 0, hueLock = -1;
  std::uint32_t channel = 0, runMode = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--x11") x11 = true;
    else if (a == "--png" && more) png = argv[++i];
    else if (a == "--root" && more) root = argv[++i];
    else if (a == "--seconds" && more) seconds = std::atoi(argv[++i]);
    else if (a == "--channel" && more) channel = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--run-mode" && more) runMode = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--camera") camera = true;
    else if (a == "--hue-lock" && more) hueLock = std::atoi(argv[++i]);
    else if (a == "--test-image" && more) testImage = argv[++i];
    else if (!a.empty() && a[0] != '-' && name.empty()) name = a;
    else return Usage();
  }
  if (name.empty() || (!x11 && png.empty() && testImage.empty()) || channel > 3 || hueLock > 2 ||
      (!testImage.empty() && !camera))
    return Usage();
  if (!root.empty()) setenv("QVVYRAPATH", root.c_str(), 1);
  if (EndsWith(name, ".icd"))
    return Fail("\"" + name + "\" is a camera file: name its interface, with --camera for the camera sheet");

  const auto machine = kxmachine::ProgramMachine();
  if (!machine->Problem().empty()) return Fail("the machine KX_MACHINE describes: " + machine->Problem());
  initVyraPanelsDll();

  Interface file;
  if (const VyraStatusCode status = imgrOpenInterfaceName(&file.handle, name.c_str())) {
    char data[260] = {};
    imgrGetDataPath(data);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
    return Fail("no interface \"" + name + "\" opens in the DATA folder \"" + data + "\" (status " + code + ")");
  }
  auto *record = static_cast<PCI_VYRA_INTERFACE *>(file.handle->Data);
  char interfaceName[65] = {};
  std::memcpy(interfaceName, record->InterfaceName, 64);
  if (hueLock >= 0 && record->AnalogData) record->AnalogData->HueLockMode = static_cast<std::uint32_t>(hueLock);
  std::string why;
  const auto type = static_cast<imgItypeEnum>(record->Type);
  auto sheet = camera ? MakeCameraSheet(type, interfaceName, 1, &why)
                      : MakeInterfaceSheet(type, interfaceName, record, 1, &why);
  if (!sheet) return Fail(why);

  if (x11 && kxplat::StartPresenter(kxplat::PresenterKind::X11, &why) != kxplat::PresenterKind::X11)
    return Fail("no X11 presenter: " + why);
  RecordingFrame frame;
  kxmfc::AfxSetResourceHandle(VyraPanelsModule());
  if (!sheet->Create(nullptr, kPopupSheetStyle, 0)) return Fail("the sheet's window could not be made");
  sheet->SetFrameHandle(frame.Window());
  sheet->SetNodeId(1);
  sheet->InitSheet(record, static_cast<int>(channel));
  sheet->SetRunMode(runMode);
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
    auto *cameraSheet = dynamic_cast<CCamPropSheet *>(sheet.get());
    if (!cameraSheet) return Fail("the camera sheet of this interface takes no test images");
    const std::string failed = SaveTestImage(*cameraSheet, record, *machine, testImage);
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
