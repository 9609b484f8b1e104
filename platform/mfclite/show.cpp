// The showables' registry and their PNG pictures.
#include "show.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "gallery.h"
#include "sample.h"
#include "winserver.h"

namespace kxmfc {

namespace {

// Guards the map below and is held only while the map is read or written.
std::mutex lock;
// Made on first use and not destroyed, so the map is there for registrations during static
// initialization and for calls during exit.
std::map<std::string, ShowableFactory> &Factories() {
  static auto *m = new std::map<std::string, ShowableFactory>;
  return *m;
}

// A modeless sheet that keeps its buttons: the modeless flag is cleared
// while it starts.
class ButtonedSheet : public CGallerySheet {
 public:
  BOOL OnInitDialog() override {
    // The sheet's OnInitDialog makes the OK, Cancel and Apply row only while this flag is clear.
    // It is set again afterwards because the sheet still runs modeless.
    m_psh.dwFlags &= ~PSH_MODELESS;
    const BOOL r = CGallerySheet::OnInitDialog();
    m_psh.dwFlags |= PSH_MODELESS;
    return r;
  }
};

void RegisterGalleryShowables() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterShowable("gallery", [] {
      auto d = std::make_unique<CGalleryDialog>();
      if (!d->Create(kGalleryDialog)) return std::unique_ptr<CWnd>();
      d->ShowWindow(SW_SHOW);
      return std::unique_ptr<CWnd>(std::move(d));
    });
    RegisterShowable("gallery-sheet", [] {
      // A popup that keeps its buttons, as the panels' sheets do.
      auto s = std::make_unique<ButtonedSheet>();
      if (!s->Create(nullptr, 0x90C80081)) return std::unique_ptr<CWnd>();
      return std::unique_ptr<CWnd>(std::move(s));
    });
  });
}

}  // namespace

// A second registration under the same name replaces the first.
void RegisterShowable(const std::string &name, ShowableFactory factory) {
  std::lock_guard<std::mutex> g(lock);
  Factories()[name] = std::move(factory);
}

// Registers the built-in entries first, so the list is complete even as the first call. Named
// showables come in the map's alphabetical order, then the dialog templates.
std::vector<std::string> ShowableNames() {
  RegisterGallery();
  RegisterGalleryShowables();
  RegisterSample();
  std::vector<std::string> out;
  {
    std::lock_guard<std::mutex> g(lock);
    for (const auto &entry : Factories()) out.push_back(entry.first);
  }
  for (const auto &[module, id] : AfxListDialogResources())
    out.push_back("dialog:" + std::to_string(id) + " (" + AfxModuleName(module) + ")");
  return out;
}

std::unique_ptr<CWnd> MakeShowable(const std::string &name, std::string *why) {
  RegisterGallery();
  RegisterGalleryShowables();
  RegisterSample();
  // The factory is copied under the lock and called after its release; a factory that registers a
  // showable itself would otherwise lock the same mutex twice.
  ShowableFactory factory;
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = Factories().find(name);
    if (it != Factories().end()) factory = it->second;
  }
  if (factory) {
    auto w = factory();
    if (!w && why) *why = "\"" + name + "\" could not be made";
    return w;
  }
  if (name.rfind("dialog:", 0) == 0) {
    char *end = nullptr;
    const unsigned long id = std::strtoul(name.c_str() + 7, &end, 10);
    // Refuses a name without digits, such as "dialog:", one with text after the number, such as
    // "dialog:12x", and numbers above 65535.
    if (end == name.c_str() + 7 || *end != '\0' || id > 0xFFFF) {
      if (why) *why = "\"" + name + "\" names no dialog number";
      return nullptr;
    }
    auto d = std::make_unique<CDialog>();
    if (!d->Create(static_cast<UINT>(id))) {
      if (why) *why = "no dialog template " + std::to_string(id) + " is registered";
      return nullptr;
    }
    d->ShowWindow(SW_SHOW);
    return d;
  }
  if (why) *why = "nothing called \"" + name + "\" is registered (--list shows what is)";
  return nullptr;
}

void PaintPending() {
  MSG m;
  // The limit ends the loop even when handling messages keeps producing new ones, as a window that
  // invalidates itself while painting does.
  for (int i = 0; i < 100000 && PeekMessageA(&m, 0, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

bool SaveShowablePng(const std::string &name, const std::string &path, std::string *why) {
  auto w = MakeShowable(name, why);
  if (!w) return false;
  // The picture is taken only after the waiting paints have run, since a new window has not drawn
  // itself yet.
  PaintPending();
  if (!SaveWindowPng(w->m_hWnd, path)) {
    if (why) *why = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace kxmfc
