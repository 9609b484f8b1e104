// Shows a registered dialog or sheet: as a PNG file (headless), or live in
// a window of an X server until it is closed or the time is up.
//
//   mfcshow --list
//   mfcshow NAME --png FILE
//   mfcshow NAME --x11 [--seconds N] [--png FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "show.h"
#include "winserver.h"

int main(int argc, char **argv) {
  using namespace kxmfc;
  std::string name, png;
  bool list = false, x11 = false;
  int seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") list = true;
    else if (a == "--x11") x11 = true;
    else if (a == "--png" && i + 1 < argc) png = argv[++i];
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (!a.empty() && a[0] != '-' && name.empty()) name = a;
    else {
      std::fprintf(stderr, "mfcshow: unknown argument \"%s\"\n", a.c_str());
      return 2;
    }
  }
  if (list) {
    for (const std::string &n : ShowableNames()) std::printf("%s\n", n.c_str());
    return 0;
  }
  if (name.empty() || (!x11 && png.empty())) {
    std::fprintf(stderr, "usage: mfcshow --list | NAME --png FILE | NAME --x11 [--seconds N] [--png FILE]\n");
    return 2;
  }
  std::string why;
  if (x11 && StartPresenter(PresenterKind::X11, &why) != PresenterKind::X11) {
    std::fprintf(stderr, "mfcshow: no X11 presenter: %s\n", why.c_str());
    return 1;
  }
  auto window = MakeShowable(name, &why);
  if (!window) {
    std::fprintf(stderr, "mfcshow: %s\n", why.c_str());
    return 1;
  }
  PaintPending();
  if (!png.empty() && !SaveWindowPng(window->m_hWnd, png)) {
    std::fprintf(stderr, "mfcshow: cannot write %s\n", png.c_str());
    return 1;
  }
  if (x11) {
    // Live until the window is closed or the time is up (0: until closed).
    const std::int64_t end = kxplat::MonotonicUs() + std::int64_t(seconds) * 1000000;
    while (IsWindow(window->m_hWnd) && IsWindowVisible(window->m_hWnd) &&
           (seconds <= 0 || kxplat::MonotonicUs() < end)) {
      PaintPending();
      Sleep(20);
    }
  }
  window.reset();
  StopPresenter();
  return 0;
}
