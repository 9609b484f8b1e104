// The choice of presenter, the screen-changed notice, and the end of the
// session by signal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fdwatch.h"
#include "png.h"
#include "presenter.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

struct PresenterState {
  kxplat::PlainMutex m;  // taken before the server's lock, never inside it
  std::unique_ptr<Presenter> impl KX_GUARDED_BY(m);
  PresenterKind kind KX_GUARDED_BY(m) = PresenterKind::Headless;
};
PresenterState &P() {
  static auto *p = new PresenterState;
  return *p;
}

// The presenter in use, read under the server's lock by ScreenChangedLocked.
Presenter *gActive KX_GUARDED_BY(S().lock) = nullptr;

}  // namespace

void ScreenChangedLocked() {
  ++S().screenVersion;
  if (gActive) gActive->ScreenChanged();
}

}  // namespace win

using namespace win;

PresenterKind StartPresenter(std::string *why) {
  const char *forced = std::getenv("KX_PRESENTER");
  if (forced && std::strcmp(forced, "headless") == 0) return StartPresenter(PresenterKind::Headless, why);
  if (forced && std::strcmp(forced, "x11") == 0) return StartPresenter(PresenterKind::X11, why);
  const char *display = std::getenv("DISPLAY");
  return StartPresenter(display && *display ? PresenterKind::X11 : PresenterKind::Headless, why);
}

PresenterKind StartPresenter(PresenterKind kind, std::string *why) {
  kxplat::PlainLock pg(P().m);
  if (P().impl && P().kind == kind) return kind;
  std::unique_ptr<Presenter> old;
  {
    kxplat::PlainLock g(S().lock);
    gActive = nullptr;
    old = std::move(P().impl);
    P().kind = PresenterKind::Headless;
  }
  old.reset();
  if (kind == PresenterKind::Headless) return kind;
  std::string reason;
  std::unique_ptr<Presenter> x11 = MakeX11Presenter(&reason);
  if (!x11) {
    if (why) *why = reason;
    return PresenterKind::Headless;
  }
  kxplat::PlainLock g(S().lock);
  P().impl = std::move(x11);
  P().kind = PresenterKind::X11;
  gActive = P().impl.get();
  gActive->ScreenChanged();
  return PresenterKind::X11;
}

PresenterKind CurrentPresenter() {
  kxplat::PlainLock pg(P().m);
  return P().kind;
}

void StopPresenter() { StartPresenter(PresenterKind::Headless, nullptr); }

std::uint64_t PresentedFrames() {
  kxplat::PlainLock pg(P().m);
  return P().impl ? P().impl->Frames() : 0;
}

bool SavePresentedPng(const std::string &path) {
  Image image;
  {
    kxplat::PlainLock pg(P().m);
    if (!P().impl || !P().impl->ReadBack(&image)) return false;
  }
  return WritePngFile(image, path);
}

void EndSessionOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The signals are taken by the process's waiting thread, never by a
    // handler: a handler would interrupt a thread anywhere, and under a
    // user-mode emulator it can even lose that thread's thread-local
    // values. The mask is inherited by every thread started afterwards.
    WatchSignals({SIGTERM, SIGINT, SIGHUP}, [](int) {
      InputEvent e;
      e.kind = InputKind::SessionEnd;
      QueueInput(e);
    });
  });
}

}  // namespace kxplat
