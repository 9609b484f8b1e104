// Shows the provider's items in the explorer host: a top node as the
// explorer registers it, the software item (the version of "vyra.dll") and
// one board's three attribute items, with the selected node's menus and
// status panes. Headless as a PNG, or live in a window of an X server.
//
//   qvexplore [--module] --png FILE
//   qvexplore [--module] --x11 [--seconds N] [--png FILE]
//
// With --module the provider module itself runs: its top nodes, the boards
// the driver interface library finds (none without a driver) and the
// software item, as the explorer binds them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "com.h"
#include "infonodes.h"
#include "providermodule.h"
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

}  // namespace

int main(int argc, char **argv) {
  std::string png;
  bool x11 = false, module = false;
  int seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--x11") x11 = true;
    else if (a == "--module") module = true;
    else if (a == "--png" && i + 1 < argc) png = argv[++i];
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: qvexplore [--module] --png FILE | --x11 [--seconds N] [--png FILE]\n");
      return 64;
    }
  }
  if (!x11 && png.empty()) {
    std::fprintf(stderr, "usage: qvexplore [--module] --png FILE | --x11 [--seconds N] [--png FILE]\n");
    return 64;
  }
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
  if (module) {
    // The module's categories as the explorer binds them: devices first.
    if (!qvvyra::AttachProvider()) return 1;
    kxhost::IQvceNode *node = nullptr;
    for (int i = 1; i >= 0; --i)
      QVCEBindNode(qvvyra::CategoryMap()[i].node->GetOwnItemId(), &node);
    shown = qvvyra::CategoryMap()[0].node;
    shown->SetDisplayName("Devices and Interfaces", 0);
    qvvyra::CategoryMap()[1].node->SetDisplayName("Software", 0);
  } else {
    shown = sample = MakeSample(host);
  }
  auto window = kxhost::ExplorerWindow::Open(host, shown);
  if (!window) {
    std::fprintf(stderr, "qvexplore: the window could not be made\n");
    return 1;
  }
  kxmfc::PaintPending();
  if (!png.empty() && !kxplat::SaveWindowPng(window->m_hWnd, png)) {
    std::fprintf(stderr, "qvexplore: cannot write %s\n", png.c_str());
    return 1;
  }
  if (x11) {
    const std::int64_t end = kxplat::MonotonicUs() + std::int64_t(seconds) * 1000000;
    while (kxplat::IsWindow(window->m_hWnd) && kxplat::IsWindowVisible(window->m_hWnd) &&
           (seconds <= 0 || kxplat::MonotonicUs() < end)) {
      kxmfc::PaintPending();
      kxplat::Sleep(20);
    }
  }
  window.reset();
  if (sample) delete sample->Parent();
  qvvyra::DetachProvider();
  kxplat::StopPresenter();
  return 0;
}
