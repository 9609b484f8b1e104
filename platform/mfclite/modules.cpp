// Resource modules: the templates, bitmaps and strings each module of ours
// registers, the thread's resource module and the extension-library chain.
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "afxext.h"
#include "afxwin.h"
#include "loaded.h"
#include "afxmenu.h"

namespace kxmfc {

namespace {

// The tables for one registered module, each keyed by resource id. Dialog templates sit behind
// shared pointers to const, so a lookup hands out the stored template itself, while the other
// kinds are copied out.
struct Module {
  std::string name;
  void *registration = nullptr;
  std::map<UINT, std::shared_ptr<const DialogResource>> dialogs;
  std::map<UINT, std::vector<std::uint8_t>> bitmaps;
  std::map<UINT, std::string> strings;
  std::map<UINT, std::vector<MenuResourceItem>> menus;
  std::map<UINT, std::vector<ACCEL>> accelerators;
  std::map<UINT, ToolBarResource> toolbars;
};

// The mutex guards both the map and the chain. The chain holds plain pointers and owns none of
// them: the CDynLinkLibrary constructor adds an entry, and its destructor or
// AfxTermExtensionModule takes it out.
struct Modules {
  std::mutex m;
  std::map<HINSTANCE, Module> modules;
  std::vector<CDynLinkLibrary *> chain;  // in the order they joined
};

Modules &M() {
  static Modules *m = new Modules;  // threads may search during shut-down
  return *m;
}

// Zero means this thread has made no choice, and AfxGetResourceHandle then falls back to the
// program's instance.
thread_local HINSTANCE tResource = 0;

HINSTANCE HandleOf(void *registration) {
  return static_cast<HINSTANCE>(reinterpret_cast<std::uintptr_t>(registration));
}

// The search order: the thread's module, the program's, then the chain.
std::vector<HINSTANCE> SearchOrderLocked(Modules &m) {
  std::vector<HINSTANCE> order;
  // Drops zero handles and repeats, so a module is searched once, at its earliest place. With
  // thread module 5, program 1 and a chain of 1, 7, the order is 5, 1, 7.
  auto add = [&](HINSTANCE h) {
    if (h && std::find(order.begin(), order.end(), h) == order.end()) order.push_back(h);
  };
  add(AfxGetResourceHandle());
  add(AfxGetInstanceHandle());
  for (const CDynLinkLibrary *lib : m.chain) add(lib->m_hResource);
  return order;
}

// The first module in search order that holds the id wins, so a thread's module can override the
// program's resource of the same id. The result is copied out while the lock is held, because the
// table may change once it is released. On a miss, out is left untouched. The mutex is not
// recursive, so member must not call anything here that locks it.
template <class T, class F>
bool Search(UINT id, F member, T *out) {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  for (HINSTANCE h : SearchOrderLocked(m)) {
    auto it = m.modules.find(h);
    // A handle may be in the search order without having an entry, for instance a chained library
    // whose module was unregistered; the search moves on to the next one.
    if (it == m.modules.end()) continue;
    const auto &table = member(it->second);
    auto found = table.find(id);
    if (found != table.end()) {
      *out = found->second;
      return true;
    }
  }
  return false;
}

}  // namespace

HINSTANCE AfxRegisterModule(const char *fileName) {
  if (!fileName || !*fileName) return 0;
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  // Registering a name again returns the handle it already has and keeps the resources added so
  // far. A module that is loaded but has no entry here goes on to be registered below.
  if (void *existing = kxplat::GetModuleHandleA(fileName)) {
    const HINSTANCE h = HandleOf(existing);
    if (m.modules.count(h)) return h;
  }
  void *registration = kxplat::RegisterLoadedModule(fileName, nullptr, 0);
  if (!registration) return 0;
  const HINSTANCE h = HandleOf(registration);
  Module &mod = m.modules[h];
  mod.name = fileName;
  mod.registration = registration;
  return h;
}

void AfxUnregisterModule(HINSTANCE module) {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  auto it = m.modules.find(module);
  if (it == m.modules.end()) return;
  // The registration pointer lives in the entry, so it has to be used before the erase.
  kxplat::UnregisterLoadedModule(it->second.registration);
  m.modules.erase(it);
}

BOOL AfxAddDialogResource(HINSTANCE module, UINT id, DialogResource dialog) {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  auto it = m.modules.find(module);
  if (it == m.modules.end()) return FALSE;
  // Adding an id again replaces the template, but callers still holding the old pointer keep a
  // valid object.
  it->second.dialogs[id] = std::make_shared<const DialogResource>(std::move(dialog));
  return TRUE;
}

BOOL AfxAddBitmapResource(HINSTANCE module, UINT id, std::vector<std::uint8_t> dib) {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  auto it = m.modules.find(module);
  if (it == m.modules.end()) return FALSE;
  it->second.bitmaps[id] = std::move(dib);
  return TRUE;
}

BOOL AfxAddStringResource(HINSTANCE module, UINT id, std::string text) {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  auto it = m.modules.find(module);
  if (it == m.modules.end()) return FALSE;
  it->second.strings[id] = std::move(text);
  return TRUE;
}

namespace {

// The member function must return a reference to the table, hence the explicit reference return
// types in the lambdas below; returning by value would store the entry in a temporary copy.
template <class T, class F>
BOOL AddTo(HINSTANCE module, UINT id, F member, T value) {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  auto it = m.modules.find(module);
  if (it == m.modules.end()) return FALSE;
  member(it->second)[id] = std::move(value);
  return TRUE;
}

}  // namespace

BOOL AfxAddMenuResource(HINSTANCE module, UINT id, std::vector<MenuResourceItem> bar) {
  return AddTo(module, id, [](Module &mod) -> auto & { return mod.menus; }, std::move(bar));
}

BOOL AfxFindMenuResource(UINT id, std::vector<MenuResourceItem> *bar) {
  std::vector<MenuResourceItem> found;
  if (!Search(id, [](const Module &mod) -> const auto & { return mod.menus; }, &found)) return FALSE;
  // A null pointer turns the call into a plain test for whether the id exists.
  if (bar) *bar = std::move(found);
  return TRUE;
}

BOOL AfxAddAcceleratorResource(HINSTANCE module, UINT id, std::vector<ACCEL> table) {
  return AddTo(module, id, [](Module &mod) -> auto & { return mod.accelerators; }, std::move(table));
}

HACCEL AfxLoadAccelerators(UINT id) {
  std::vector<ACCEL> found;
  if (!Search(id, [](const Module &mod) -> const auto & { return mod.accelerators; }, &found)) return 0;
  // Search has released the lock by now, and the table is built from this call's own copy, so each
  // successful lookup creates a new one.
  return CreateAcceleratorTableA(found.data(), static_cast<int>(found.size()));
}

BOOL AfxAddToolBarResource(HINSTANCE module, UINT id, ToolBarResource bar) {
  return AddTo(module, id, [](Module &mod) -> auto & { return mod.toolbars; }, std::move(bar));
}

BOOL AfxFindToolBarResource(UINT id, ToolBarResource *bar) {
  ToolBarResource found;
  if (!Search(id, [](const Module &mod) -> const auto & { return mod.toolbars; }, &found)) return FALSE;
  if (bar) *bar = std::move(found);
  return TRUE;
}

std::shared_ptr<const DialogResource> AfxFindDialogResource(UINT id) {
  std::shared_ptr<const DialogResource> out;
  // The result can be ignored because a miss leaves out null, which is what the caller gets.
  Search(id, [](const Module &mod) -> const auto & { return mod.dialogs; }, &out);
  return out;
}

BOOL AfxFindBitmapResource(UINT id, std::vector<std::uint8_t> *dib) {
  std::vector<std::uint8_t> found;
  if (!Search(id, [](const Module &mod) -> const auto & { return mod.bitmaps; }, &found)) return FALSE;
  if (dib) *dib = std::move(found);
  return TRUE;
}

BOOL AfxFindStringResource(UINT id, std::string *text) {
  std::string found;
  if (!Search(id, [](const Module &mod) -> const auto & { return mod.strings; }, &found)) return FALSE;
  if (text) *text = std::move(found);
  return TRUE;
}

BOOL LoadStringResource(UINT id, CString *out) {
  std::string text;
  if (!AfxFindStringResource(id, &text)) return FALSE;
  if (out) *out = CString(text);
  return TRUE;
}

// Pairs come sorted by handle and then id, not in search order, and an id present in two modules
// is listed twice.
std::vector<std::pair<HINSTANCE, UINT>> AfxListDialogResources() {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  std::vector<std::pair<HINSTANCE, UINT>> out;
  for (const auto &[h, mod] : m.modules)
    for (const auto &entry : mod.dialogs) out.emplace_back(h, entry.first);
  return out;
}

std::string AfxModuleName(HINSTANCE module) {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  auto it = m.modules.find(module);
  return it == m.modules.end() ? std::string() : it->second.name;
}

HINSTANCE AfxGetResourceHandle() { return tResource ? tResource : AfxGetInstanceHandle(); }
// Passing zero restores the fallback to the program's instance. Only the calling thread is
// affected.
void AfxSetResourceHandle(HINSTANCE module) { tResource = module; }

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE &state, HINSTANCE module) {
  if (!module) return FALSE;
  {
    // The lock covers only the check that the module is registered; state belongs to the caller
    // and is filled in after it is released.
    Modules &m = M();
    std::lock_guard<std::mutex> g(m.m);
    if (!m.modules.count(module)) return FALSE;
  }
  state.hModule = module;
  state.hResource = module;
  state.bInitialized = TRUE;
  return TRUE;
}

// Matching is by m_hModule, not by the resource handle that searches use. The library objects are
// only unlinked, not deleted.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE &state) {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  // Libraries still in the chain for this module leave it with the module.
  m.chain.erase(std::remove_if(m.chain.begin(), m.chain.end(),
                               [&](const CDynLinkLibrary *lib) { return lib->m_hModule == state.hModule; }),
                m.chain.end());
  state.bInitialized = FALSE;
}

// Both handles are copied here, so AfxInitExtensionModule must have filled in state first; later
// changes to state do not reach this object.
CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE &state) : m_hModule(state.hModule), m_hResource(state.hResource) {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  m.chain.push_back(this);
}

CDynLinkLibrary::~CDynLinkLibrary() {
  Modules &m = M();
  std::lock_guard<std::mutex> g(m.m);
  // If AfxTermExtensionModule has already unlinked this object, nothing matches and the erase does
  // nothing, so either order of teardown works.
  m.chain.erase(std::remove(m.chain.begin(), m.chain.end(), this), m.chain.end());
}

}  // namespace kxmfc
