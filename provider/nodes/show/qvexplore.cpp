// Shows the provider's items in the explorer host: a top node as the
// explorer registers it, the software item (the version of "vyra.dll") and
// one board's three attribute items, with the selected node's menus and
// status panes. Headless as a PNG, or live in a window of an X server.
//
//   qvexplore [--module [--sheet]] --png FILE [--screen-png FILE]
//   qvexplore [--module [--sheet]] --x11 [--seconds N] [--png FILE] [--screen-png FILE]
//
// With --module the provider module itself runs: its top nodes, the boards
// the driver interface library finds on the simulated machine KX_MACHINE
// describes (none without a driver) and the software item, as the explorer
// binds them. --sheet selects the first board and opens its interface
// sheet, on the sheet's own thread as the Properties command does;
// --screen-png writes the screen with both windows (under X11 what the X
// server shows, read back from it at the end of the run).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "com.h"
#include "infonodes.h"
#include "interfacenode.h"
#include "machine.h"
#include "providermodule.h"
#include "vyranode.h"
#include "show.h"
#include "window.h"
#include "winserver.h"

namespace {

// A top node of the devices category with one board made by hand; the
// board.
kxnodefw::CQvceNode *MakeSample(kxhost::ExplorerHost &host) {
  auto *top = new kxnodefw::CQvceNode;
  top->SetDisplayName("Devices and Interfaces", 0);
  const kxplat::GUID devices = {0x7D1B3E20, 0x4C5A, 0x4F8E, {0x9B, 0x21, 0x6A, 0x0C, 0x33, 0x5E, 0x71, 0x02}};
  host.RegisterTopNode(devices, top);
  auto *board = new kxnodefw::CQvceNode;
  board->SetDisplayName("img0: PCI-2874", 0);
  const std::uint32_t boardWord = 0x00010000;
  kxplat::LPITEMIDLIST id = kxnodefw::MakeProviderItem(&boardWord, sizeof boardWord);
  board->SetItemId(id);
  kxplat::CoTaskMemFree(id);
  top->AddChild(board, 0);
  // Its attributes, made and numbered as the binding code does.
  auto *name = new kxnodes::CQvceVyraAttribute(1, "Name");
  auto *serial = new kxnodes::CQvceVyraAttribute(0, "Serial Number");
  auto *description = new kxnodes::CQvceVyraAttribute(1, "Description");
  name->SetTextValue("img0");
  serial->SetNumberValue(0x286DA1);
  description->SetTextValue("PCI-2874 digital frame grabber");
  for (kxnodes::CQvceVyraAttribute *a : {name, serial, description}) {
    a->InitAttribute();
    board->AddChild(a, 0);
  }
  auto *software = new kxnodes::CQvceVyraInfo;
  software->InitInfo(0);
  top->AddChild(software, 0);
  board->SetStatusText("Board img0: 3 attributes", 0, 0);
  return board;
}

// The first board's interface node below the devices category, or null.
qvvyra::CQvceVyraInterface *FirstBoard(kxnodefw::CQvceNode *devices) {
  kxplat::DWORD count = 0;
  kxplat::LPITEMIDLIST *ids = nullptr;
  qvvyra::CQvceVyraInterface *first = nullptr;
  if (devices->EnumChildren(kxhost::SHCONTF_FOLDERS | kxhost::SHCONTF_NONFOLDERS, &count, &ids) < 0) return nullptr;
  for (kxplat::DWORD i = 0; i < count; ++i) {
    if (!first) first = dynamic_cast<qvvyra::CQvceVyraInterface *>(devices->FindChild(ids[i]));
    kxplat::CoTaskMemFree(ids[i]);
  }
  kxplat::CoTaskMemFree(ids);
  return first;
}

// Serves the messages of this thread's windows (the sheet's thread sends
// some to the explorer's window while it makes the sheet) and paints.
void Serve() {
  kxplat::MSG m;
  while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) {
    kxplat::TranslateMessage(&m);
    kxplat::DispatchMessageA(&m);
  }
  kxmfc::PaintPending();
}

// The node's sheet window once its thread made it (0 after a minute).
kxplat::HWND AwaitSheet(qvvyra::CVyraQvceNode *node) {
  const std::int64_t end = kxplat::MonotonicUs() + 60000000;
  while (kxplat::MonotonicUs() < end) {
    // The sheet's thread holds the mutex while it may be sending to this
    // thread: the mutex is only tried, and this thread's messages served.
    if (kxplat::WaitForSingleObject(qvvyra::PropertySheetMutex(), 0) == kxplat::WAIT_OBJECT_0) {
      const kxplat::HWND sheet = node->SheetBlock().sheetWindow;
      kxplat::ReleaseMutex(qvvyra::PropertySheetMutex());
      if (sheet) return sheet;
    }
    Serve();
    kxplat::Sleep(10);
  }
  return 0;
}

constexpr char kUsage[] =
    "usage: qvexplore [--module [--sheet]] --png FILE [--screen-png FILE] | --x11 [--seconds N] [--png FILE] "
    "[--screen-png FILE]\n";

}  // namespace

int main(int argc, char **argv) {
  std::string png, screenPng;
  bool x11 = false, module = false, sheet = false;
  int seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--x11") x11 = true;
    else if (a == "--module") module = true;
    else if (a == "--sheet") sheet = true;
    else if (a == "--png" && i + 1 < argc) png = argv[++i];
    else if (a == "--screen-png" && i + 1 < argc) screenPng = argv[++i];
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else {
      std::fputs(kUsage, stderr);
      return 64;
    }
  }
  if ((!x11 && png.empty() && screenPng.empty()) || (sheet && !module)) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  // The boards and the driver interface library of the simulated machine.
  const auto machine = module ? kxmachine::ProgramMachine() : nullptr;
  std::string why;
  if (x11 && kxplat::StartPresenter(kxplat::PresenterKind::X11, &why) != kxplat::PresenterKind::X11) {
    std::fprintf(stderr, "qvexplore: no X11 presenter: %s\n", why.c_str());
    return 1;
  }
  kxhost::ExplorerHost host;
  if (!host.Connected()) {
    std::fprintf(stderr, "qvexplore: %s\n", host.Problem().c_str());
    return 1;
  }
  kxnodefw::CQvceNode *sample = nullptr, *shown = nullptr;
  qvvyra::CQvceVyraInterface *board = nullptr;
  if (module) {
    // The module's categories as the explorer binds them: devices first.
    if (!qvvyra::AttachProvider()) return 1;
    kxhost::IQvceNode *node = nullptr;
    for (int i = 1; i >= 0; --i)
      QVCEBindNode(qvvyra::CategoryMap()[i].node->GetOwnItemId(), &node);
    shown = qvvyra::CategoryMap()[0].node;
    shown->SetDisplayName("Devices and Interfaces", 0);
    qvvyra::CategoryMap()[1].node->SetDisplayName("Software", 0);
    if (sheet) {
      board = FirstBoard(shown);
      if (!board) {
        std::fprintf(stderr, "qvexplore: no board to open a sheet for\n");
        qvvyra::DetachProvider();
        return 1;
      }
      shown = board;
    }
  } else {
    shown = sample = MakeSample(host);
  }
  auto window = kxhost::ExplorerWindow::Open(host, shown);
  if (!window) {
    std::fprintf(stderr, "qvexplore: the window could not be made\n");
    return 1;
  }
  kxmfc::PaintPending();
  kxplat::HWND sheetWindow = 0;
  if (board) {
    board->ExecuteCommand(qvvyra::kCmdProperties);
    sheetWindow = AwaitSheet(board);
    if (!sheetWindow) std::fprintf(stderr, "qvexplore: the interface sheet did not open\n");
    // Let the sheet's thread paint its pages.
    for (int i = 0; i < 50; ++i) {
      Serve();
      kxplat::Sleep(10);
    }
  }
  if (!png.empty() && !kxplat::SaveWindowPng(window->m_hWnd, png)) {
    std::fprintf(stderr, "qvexplore: cannot write %s\n", png.c_str());
    return 1;
  }
  if (!x11 && !screenPng.empty() && !kxplat::SaveScreenPng(screenPng)) {
    std::fprintf(stderr, "qvexplore: cannot write %s\n", screenPng.c_str());
    return 1;
  }
  int status = 0;
  if (x11) {
    const std::int64_t end = kxplat::MonotonicUs() + std::int64_t(seconds) * 1000000;
    while (kxplat::IsWindow(window->m_hWnd) && kxplat::IsWindowVisible(window->m_hWnd) &&
           (seconds <= 0 || kxplat::MonotonicUs() < end)) {
      Serve();
      kxplat::Sleep(20);
    }
    // Under X11 the screen is what the X server shows, read back from it.
    if (!screenPng.empty() && !kxplat::SavePresentedPng(screenPng)) {
      std::fprintf(stderr, "qvexplore: cannot read the X server's picture into %s\n", screenPng.c_str());
      status = 1;
    }
  }
  if (sheetWindow && kxplat::IsWindow(sheetWindow)) {
    const kxplat::HANDLE thread = board->SheetBlock().threadHandle;
    kxplat::PostMessageA(sheetWindow, kxplat::WM_CLOSE, 0, 0);
    if (thread) kxplat::WaitForSingleObject(thread, 10000);
  }
  window.reset();
  if (sample) delete sample->Parent();
  qvvyra::DetachProvider();
  kxplat::StopPresenter();
  return status;
}
