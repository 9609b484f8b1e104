// The program VyraConfig: the configuration utility on the simulated machine
// the environment describes (KX_MACHINE), whose boards' video sources run
// while it does.
//
//   VyraConfig                      the utility, until its window is closed
//   VyraConfig [--select B[.C]] [--grab [--frames N]] [--png FILE]
//              [--screen-png FILE] [--x11 [--seconds N]]
//
// --select chooses the B-th board of the tree from the top (0 the first)
// and, with .C, its channel C, as a click would; --grab then starts a grab
// of the selection and waits until the video window shows its rate, or
// with --frames until it has drawn N frames, and tells how many frames it
// drew with the window's title. --png
// saves the main window as a picture, --screen-png the whole screen (the
// main window with the video window beside it; live, as the X server shows
// it); the program then ends.
// --x11 shows the windows live on DISPLAY (until the main window is closed,
// or for N seconds) before the pictures are taken.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "machine.h"
#include "mainframe.h"
#include "show.h"
#include "treeview.h"
#include "vidwin.h"
#include "vyraconfig.h"
#include "winserver.h"

namespace {

constexpr char kUsage[] =
    "usage: VyraConfig [--select B[.C]] [--grab [--frames N]] [--png FILE] [--screen-png FILE] [--x11 [--seconds "
    "N]]\n";

struct Options {
  int board = -1, channel = -1;
  bool grab = false, x11 = false;
  int seconds = 0;
  long frames = 0;  // 0: until the title shows the rate
  std::string png, screenPng;
  bool Scripted() const { return board >= 0 || grab || x11 || !png.empty() || !screenPng.empty(); }
};

bool ParseSelection(const std::string &text, Options *o) {
  char *end = nullptr;
  const long board = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || board < 0 || board > 99) return false;
  o->board = static_cast<int>(board);
  if (*end == '\0') return true;
  if (*end != '.') return false;
  const char *rest = end + 1;
  const long channel = std::strtol(rest, &end, 10);
  if (end == rest || *end != '\0' || channel < 0 || channel > 3) return false;
  o->channel = static_cast<int>(channel);
  return true;
}

bool ParseOptions(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--png" && hasValue) o->png = argv[++i];
    else if (a == "--screen-png" && hasValue) o->screenPng = argv[++i];
    else if (a == "--select" && hasValue) {
      if (!ParseSelection(argv[++i], o)) return false;
    } else if (a == "--seconds" && hasValue) o->seconds = std::atoi(argv[++i]);
    else if (a == "--frames" && hasValue) {
      char *end = nullptr;
      o->frames = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || o->frames < 1 || o->frames > 1000000) return false;
    } else if (a == "--grab") o->grab = true;
    else if (a == "--x11") o->x11 = true;
    else return false;
  }
  return (!o->grab || o->board >= 0) && (o->frames == 0 || o->grab);
}

// Dispatches the waiting messages, paints included, for about `ms`
// milliseconds, or until `done` answers true.
template <class Done>
void Pump(int ms, Done done) {
  const std::int64_t end = kxplat::MonotonicUs() + std::int64_t(ms) * 1000;
  while (!done() && kxplat::MonotonicUs() < end) {
    kxmfc::PaintPending();
    kxplat::Sleep(20);
  }
  kxmfc::PaintPending();
}

// The tree's item of board `board` (from the top) and its channel; 0 when
// there is none.
kxmfc::HTREEITEM FindItem(kxmfc::CTreeCtrl &tree, int board, int channel) {
  kxmfc::HTREEITEM item = tree.GetChildItem(tree.GetRootItem());
  for (int i = 0; item && i < board; ++i) item = tree.GetNextSiblingItem(item);
  if (!item || channel < 0) return item;
  item = tree.GetChildItem(item);
  for (int i = 0; item && i < channel; ++i) item = tree.GetNextSiblingItem(item);
  return item;
}

std::string WindowText(kxmfc::HWND window) {
  char text[256] = {};
  kxplat::GetWindowTextA(window, text, sizeof text);
  return text;
}

int RunScripted(vyraconfig::CVyraTreeApp &app, const Options &o) {
  if (!app.InitInstance()) return 1;
  auto *frame = dynamic_cast<vyraconfig::CMainFrame *>(app.m_pMainWnd);
  int status = 0;
  if (frame && o.board >= 0) {
    vyraconfig::CVyraTreeView *tree = frame->TreeView();
    const kxmfc::HTREEITEM item = tree ? FindItem(tree->GetTreeCtrl(), o.board, o.channel) : 0;
    if (!item) {
      std::fprintf(stderr, "VyraConfig: the tree has no item %d%s%s\n", o.board, o.channel >= 0 ? "." : "",
                   o.channel >= 0 ? std::to_string(o.channel).c_str() : "");
      status = 1;
    } else {
      tree->GetTreeCtrl().SelectItem(item);
      Pump(200, [] { return false; });
      if (o.grab) {
        frame->OnGrab();
        // The grab shows its rate in the video window's title, or has
        // drawn the frames asked for.
        const auto drawn = [frame] {
          vyraconfig::CVidWin *video = frame->VideoWindow();
          return video && video->Grab() ? video->Grab()->framesShown.load() : 0u;
        };
        const auto showing = [frame, &o, &drawn] {
          const vyraconfig::CVidWin *video = frame->VideoWindow();
          if (o.frames > 0) return drawn() >= static_cast<std::uint32_t>(o.frames);
          return video && video->m_hWnd && WindowText(video->m_hWnd).find("fps:") != std::string::npos;
        };
        // A grab that stopped (a time-out) shows nothing more.
        const auto stopped = [frame] { return !frame->VideoWindow() || frame->VideoWindow()->RunState() == 0; };
        Pump(120000, [&] { return showing() || stopped(); });
        if (!showing()) {
          std::fprintf(stderr, "VyraConfig: the grab showed %u frames\n", drawn());
          status = 1;
        } else {
          // The title the worker posted last.
          Pump(100, [] { return false; });
          const vyraconfig::CVidWin *video = frame->VideoWindow();
          std::printf("grab: %u frames drawn, \"%s\"\n", drawn(), WindowText(video->m_hWnd).c_str());
        }
      }
    }
  }
  if (o.x11) {
    const kxmfc::HWND main = app.m_pMainWnd ? app.m_pMainWnd->m_hWnd : 0;
    Pump(o.seconds > 0 ? o.seconds * 1000 : 1 << 30, [main] { return !kxplat::IsWindow(main); });
  }
  if (app.m_pMainWnd && kxplat::IsWindow(app.m_pMainWnd->m_hWnd)) {
    kxmfc::PaintPending();
    // No pictures of a run that did not do what was asked.
    if (status == 0 && !o.png.empty() && !kxplat::SaveWindowPng(app.m_pMainWnd->m_hWnd, o.png)) {
      std::fprintf(stderr, "VyraConfig: cannot write %s\n", o.png.c_str());
      status = 1;
    }
    // Live, the screen is what the X server shows.
    const auto saveScreen = [&o] {
      return o.x11 ? kxplat::SavePresentedPng(o.screenPng) : kxplat::SaveScreenPng(o.screenPng);
    };
    if (status == 0 && !o.screenPng.empty() && !saveScreen()) {
      std::fprintf(stderr, "VyraConfig: cannot write %s\n", o.screenPng.c_str());
      status = 1;
    }
    if (frame) frame->StopVideoGrab();
    if (frame && frame->VideoWindow() && frame->VideoWindow()->RunState() != 0) frame->VideoWindow()->StopMultiSnap();
    Pump(200, [] { return false; });
    // Closed as the user closes it: the window's place and the boards'
    // interfaces go to the profile.
    app.m_pMainWnd->SendMessage(kxplat::WM_CLOSE);
    Pump(200, [&app] { return !app.m_pMainWnd || !kxplat::IsWindow(app.m_pMainWnd->m_hWnd); });
  }
  app.ExitInstance();
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const auto machine = kxmachine::ProgramMachine();
  kxmachine::VideoFeeder feeder(*machine);
  if (options.x11) {
    std::string why;
    if (kxplat::StartPresenter(kxplat::PresenterKind::X11, &why) != kxplat::PresenterKind::X11) {
      std::fprintf(stderr, "VyraConfig: no X11 presenter: %s\n", why.c_str());
      return 1;
    }
  }
  vyraconfig::UtilityHooks().makeFrame = [] { return static_cast<kxmfc::CFrameWnd *>(new vyraconfig::CMainFrame); };
  vyraconfig::UtilityHooks().makeView = [] { return static_cast<kxmfc::CView *>(new vyraconfig::CVyraTreeView); };
  vyraconfig::CVyraTreeApp app;
  vyraconfig::RegisterMainFrameResources(app.m_hInstance);
  if (!options.Scripted()) return kxmfc::AfxWinMain();
  const int status = RunScripted(app, options);
  kxplat::StopPresenter();
  return status;
}
