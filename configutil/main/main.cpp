// The program VyraConfig: the configuration utility on the simulated machine
// the environment describes (KX_MACHINE). With --png FILE it starts, saves
// its main window as a picture and ends instead of running.
#include <cstdio>
#include <string>

#include "machine.h"
#include "mainframe.h"
#include "show.h"
#include "treeview.h"
#include "vyraconfig.h"
#include "winserver.h"

int main(int argc, char **argv) {
  std::string png;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--png" && i + 1 < argc) {
      png = argv[++i];
    } else {
      std::fprintf(stderr, "usage: VyraConfig [--png FILE]\n");
      return 64;
    }
  }
  const auto machine = kxmachine::ProgramMachine();
  vyraconfig::UtilityHooks().makeFrame = [] { return static_cast<kxmfc::CFrameWnd *>(new vyraconfig::CMainFrame); };
  vyraconfig::UtilityHooks().makeView = [] { return static_cast<kxmfc::CView *>(new vyraconfig::CVyraTreeView); };
  vyraconfig::CVyraTreeApp app;
  vyraconfig::RegisterMainFrameResources(app.m_hInstance);
  if (png.empty()) return kxmfc::AfxWinMain();
  if (!app.InitInstance()) return 1;
  kxmfc::PaintPending();
  const bool saved = app.m_pMainWnd && kxplat::SaveWindowPng(app.m_pMainWnd->m_hWnd, png);
  if (app.m_pMainWnd) app.m_pMainWnd->DestroyWindow();
  app.ExitInstance();
  return saved ? 0 : 1;
}
