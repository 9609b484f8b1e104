/*
 * Stands in for the explorer: it connects a table of static functions to the root plug-in, so that
 * a call to one of that plug-in's ordinals ends in the one live ExplorerHost found through gHost.
 * HostCalls records what providers ask and answers with results set beforehand. RegisterTopNode
 * fills tops_, which Bind, TopNodes and DescribeTree then read. Select builds a menu bar and a
 * first set of status panes, and the Browser object later overwrites single panes in the same
 * statusBar_. A separately loaded provider is driven through its exports, with each result logged.
 */
#include "host.h"

#include <cstring>

#include "afxmenu.h"
#include "com.h"
#include "module.h"
#include "qvroot.h"

namespace kxhost {

namespace {

// The table's functions carry no context argument, so they reach their host through this pointer.
// It is set by the constructor that connects and cleared by that same host's destructor.
ExplorerHost *gHost = nullptr;

// Takes a deep copy, since the list belongs to the caller and may be gone once the call returns.
// The list must not be null; ChangeNotify tests that first.
std::vector<std::uint8_t> CopyList(const void *list) {
  const std::size_t size = kxplat::ILGetSize(static_cast<LPCITEMIDLIST>(list));
  const auto *p = static_cast<const std::uint8_t *>(list);
  return std::vector<std::uint8_t>(p, p + size);
}

// The longest result, such as "0x80004005", takes 10 characters and a terminator, so 16 bytes are
// enough.
std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

}  // namespace

// The browser object of ordinal 13: counted; its status-bar message sets the
// host's pane.
struct ExplorerHost::Browser final : IQvceBrowser {
  explicit Browser(ExplorerHost *host) : host(host) {}
  ExplorerHost *host;
  int references = 1;  // the host's own

  // Refuses every interface id, IUnknown included, so a caller has to work with the pointer that
  // GetBrowser gave it.
  HRESULT QueryInterface(const kxplat::IID &, void **out) override {
    if (out) *out = nullptr;
    return kxplat::E_NOINTERFACE;
  }
  kxplat::ULONG AddRef() override { return static_cast<kxplat::ULONG>(++references); }
  // The count stops at 1 and nothing is deleted here, because the host's unique_ptr owns the
  // object. A Release too many therefore leaves the host's own reference in place.
  kxplat::ULONG Release() override { return static_cast<kxplat::ULONG>(references > 1 ? --references : 1); }
  HRESULT GetWindow(HWND *out) override {
    if (out) *out = 0;
    return kxplat::E_NOTIMPL;
  }
  HRESULT ContextSensitiveHelp(kxplat::BOOL) override { return kxplat::E_NOTIMPL; }
  HRESULT InsertMenusSB(HMENU, void *) override { return kxplat::E_NOTIMPL; }
  HRESULT SetMenuSB(HMENU, std::uint32_t, HWND) override { return kxplat::E_NOTIMPL; }
  HRESULT RemoveMenusSB(HMENU) override { return kxplat::E_NOTIMPL; }
  HRESULT SetStatusTextSB(const wchar_t *) override { return kxplat::E_NOTIMPL; }
  HRESULT EnableModelessSB(kxplat::BOOL) override { return kxplat::E_NOTIMPL; }
  HRESULT TranslateAcceleratorSB(void *, std::uint16_t) override { return kxplat::E_NOTIMPL; }
  HRESULT BrowseObject(LPCITEMIDLIST, UINT) override { return kxplat::E_NOTIMPL; }
  HRESULT GetViewStateStream(DWORD, void **out) override {
    if (out) *out = nullptr;
    return kxplat::E_NOTIMPL;
  }
  HRESULT GetControlWindow(UINT, HWND *out) override {
    if (out) *out = 0;
    return kxplat::E_NOTIMPL;
  }
  // Accepts one message, the setting of a status pane's text, with the pane index in wparam and a
  // narrow string in lparam. The text is copied, so the sender keeps its buffer.
  HRESULT SendControlMsg(UINT id, UINT message, std::uintptr_t wparam, std::intptr_t lparam,
                         std::intptr_t *result) override {
    // Bounds the resize below, so that a stray index cannot make the bar grow without limit: 255
    // is accepted, 256 is refused.
    constexpr std::uintptr_t kMostPanes = 255;
    if (id != FCW_STATUS || message != SB_SETTEXT || wparam > kMostPanes) return kxplat::E_INVALIDARG;
    const char *text = reinterpret_cast<const char *>(lparam);
    // Panes skipped over become empty texts: index 2 on an empty bar gives three panes, the first
    // two "".
    if (host->statusBar_.size() <= wparam) host->statusBar_.resize(wparam + 1);
    host->statusBar_[wparam] = text ? text : "";
    if (result) *result = 1;
    return kxplat::S_OK;
  }
  HRESULT QueryActiveShellView(void **out) override {
    if (out) *out = nullptr;
    return kxplat::E_NOTIMPL;
  }
  HRESULT OnViewWindowActive(void *) override { return kxplat::E_NOTIMPL; }
  HRESULT SetToolbarItems(void *, UINT, UINT) override { return kxplat::E_NOTIMPL; }
};

// The ordinals' answers, passed on to the connected host.
struct HostCalls {
  // Keeps the plain node pointer without taking a reference, so AboutCalls tells which node was
  // asked about but does not keep it alive.
  static std::int32_t About(void *node) {
    if (!gHost) return kxplat::E_FAIL;
    gHost->aboutCalls_.push_back(static_cast<IQvceNode *>(node));
    return gHost->aboutResult_;
  }
  static std::int32_t ChooseFiles(std::uint32_t titleId, std::uint32_t kind, std::uint32_t *count, void ***items) {
    if (!gHost || !count || !items) return kxplat::E_INVALIDARG;
    // Recorded before the result is looked at, so a request that is then refused still shows up in
    // ChooseRequests.
    gHost->chooseRequests_.push_back({titleId, kind});
    *count = 0;
    *items = nullptr;
    // A negative result is a failure and hands out no items; count and items are already cleared
    // at this point.
    if (gHost->chooseResult_ < 0) return gHost->chooseResult_;
    const std::vector<std::string> &chosen = gHost->chosen_;
    // An empty choice still allocates one slot, so a successful call gives an array even with a
    // count of 0. The array and its texts pass to the caller, as the host keeps no pointer to
    // them.
    auto **array = static_cast<void **>(kxplat::CoTaskMemAlloc(sizeof(void *) * (chosen.size() ? chosen.size() : 1)));
    if (!array) return kxplat::E_OUTOFMEMORY;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      auto *text = static_cast<char *>(kxplat::CoTaskMemAlloc(chosen[i].size() + 1));
      if (!text) {
        // Only the slots before i are filled. If the third text fails (i = 2), array[0] and
        // array[1] are freed, then the array.
        for (std::size_t j = 0; j < i; ++j) kxplat::CoTaskMemFree(array[j]);
        kxplat::CoTaskMemFree(array);
        return kxplat::E_OUTOFMEMORY;
      }
      std::memcpy(text, chosen[i].c_str(), chosen[i].size() + 1);
      array[i] = text;
    }
    *count = static_cast<std::uint32_t>(chosen.size());
    *items = array;
    // Returns the preset code rather than S_OK, so a success code other than 0 reaches the caller
    // along with the items.
    return gHost->chooseResult_;
  }
  static std::int32_t RegisterNode(const void *category, void *node) {
    if (!gHost || !category || !node) return kxplat::E_INVALIDARG;
    return gHost->RegisterTopNode(*static_cast<const kxplat::GUID *>(category), static_cast<IQvceNode *>(node));
  }
  static void ChangeNotify(std::int32_t event, std::uint32_t flags, const void *first, const void *second) {
    if (!gHost) return;
    Notification n;
    n.event = event;
    n.flags = flags;
    // The null flags are kept beside the copies so that a list that was not given can be told
    // apart by a flag rather than by an empty vector.
    n.firstNull = first == nullptr;
    n.secondNull = second == nullptr;
    if (first) n.first = CopyList(first);
    if (second) n.second = CopyList(second);
    gHost->notifications_.push_back(std::move(n));
  }
  static std::int32_t GetBrowser(void **out) {
    if (!gHost || !out) return kxplat::E_FAIL;
    // This reference belongs to the caller, who must Release it; until then BrowserReferences
    // counts it.
    gHost->browser_->AddRef();
    *out = static_cast<IQvceBrowser *>(gHost->browser_.get());
    return kxplat::S_OK;
  }
  static void BeforeThread() {
    if (gHost) gHost->brackets_.push_back("before");
  }
  static void AfterThread(std::uint32_t thread) {
    // The handle is written in hexadecimal: 500 is recorded as "after 0x1F4".
    if (gHost) gHost->brackets_.push_back("after " + Hex(thread));
  }
};

namespace {

// Filled by position, so the order must follow the fields of QvRootHost. It has static storage
// because the root plug-in keeps the pointer, not a copy.
const QvRootHost kTable = {HostCalls::About,        HostCalls::ChooseFiles, HostCalls::RegisterNode,
                           HostCalls::ChangeNotify, HostCalls::GetBrowser,  HostCalls::BeforeThread,
                           HostCalls::AfterThread};

}  // namespace

// Each failure leaves connected_ false and a reason in problem_, and the constructor still
// completes. Callers therefore have to ask Connected().
ExplorerHost::ExplorerHost() : browser_(std::make_unique<Browser>(this)) {
  // A second host stops before loading anything. As connected_ stays false, its destructor leaves
  // gHost to the first one.
  if (gHost) {
    problem_ = "another explorer host is connected";
    return;
  }
  int err = 0;
  qvRoot_ = kxplat::ModuleLoad(QVROOT_LIBRARY, &err);
  if (!qvRoot_) {
    problem_ = std::string("the root plug-in " QVROOT_LIBRARY " could not be loaded: ") + kxplat::ModuleErrorText(err);
    return;
  }
  auto connect = reinterpret_cast<QvRootConnectFn>(kxplat::ModuleSymbol(qvRoot_, QVROOT_CONNECT, &err));
  if (!connect) {
    problem_ = QVROOT_LIBRARY " has no " QVROOT_CONNECT;
    return;
  }
  // Set before connect, so that an ordinal called as soon as the table is in place already finds
  // its host.
  gHost = this;
  connect(&kTable);
  connected_ = true;
}

// The order matters: the table is disconnected and gHost cleared before the plug-ins are unloaded,
// so an ordinal called while the provider unloads meets no host instead of one half destroyed. The
// root plug-in goes last, after the provider that may call it.
ExplorerHost::~ExplorerHost() {
  if (bar_) kxmfc::DestroyMenu(bar_);
  for (Top &t : tops_) kxplat::CoTaskMemFree(t.own);
  if (connected_) {
    int err = 0;
    if (auto connect = reinterpret_cast<QvRootConnectFn>(kxplat::ModuleSymbol(qvRoot_, QVROOT_CONNECT, &err)))
      connect(nullptr);
    gHost = nullptr;
  }
  if (provider_) kxplat::ModuleFree(provider_, nullptr);
  if (qvRoot_) kxplat::ModuleFree(qvRoot_, nullptr);
}

ExplorerHost *ExplorerHost::Current() { return gHost; }

// The items are handed out only if result is not negative. Until this is called, ChooseFiles
// answers with E_FAIL.
void ExplorerHost::SetChosenFiles(HRESULT result, std::vector<std::string> items) {
  chooseResult_ = result;
  chosen_ = std::move(items);
}

int ExplorerHost::BrowserReferences() const { return browser_->references - 1; }

// Makes up an item id for the node, gives it to the node and remembers both. No reference is
// taken, so the node must stay alive for as long as the host may walk or bind to it.
HRESULT ExplorerHost::RegisterTopNode(const kxplat::GUID &category, IQvceNode *node) {
  if (!node) return kxplat::E_INVALIDARG;
  // The host's own item: "ONDX" and a serial number.
  std::uint8_t data[8] = {'O', 'N', 'D', 'X'};
  // Each attempt uses up a number, even one whose allocation then fails. Differing serials keep
  // the items distinct, which Bind relies on to pick the right top node.
  const std::uint32_t serial = nextTopId_++;
  std::memcpy(data + 4, &serial, 4);
  LPITEMIDLIST own = kxplat::ILMakeItem(data, sizeof data);
  if (!own) return kxplat::E_OUTOFMEMORY;
  node->SetItemId(own);
  // A null parent marks a top node: its own item is already its absolute list.
  node->SetParentItemId(nullptr);
  // The host keeps the item for Bind's comparison and frees it in the destructor.
  tops_.push_back({category, node, own});
  return kxplat::S_OK;
}

std::vector<IQvceNode *> ExplorerHost::TopNodes() const {
  std::vector<IQvceNode *> nodes;
  for (const Top &t : tops_) nodes.push_back(t.node);
  return nodes;
}

HRESULT ExplorerHost::Bind(LPCITEMIDLIST absolute, IQvceNode **out) {
  if (!out) return kxplat::E_INVALIDARG;
  *out = nullptr;
  const std::size_t size = kxplat::ILGetSize(absolute);
  // Two bytes are just the terminator, so such a list names no item.
  if (size <= 2) return kxplat::E_INVALIDARG;
  const std::uint16_t first = kxplat::ItemCount(absolute);
  for (const Top &t : tops_) {
    // The counts are compared first, so the memcmp reads the same number of bytes from both items.
    if (kxplat::ItemCount(t.own) != first || std::memcmp(t.own, absolute, first) != 0) continue;
    // With nothing after the first item, the list names the top node itself. Otherwise the node
    // resolves the remainder, which is relative to it.
    LPCITEMIDLIST rest = kxplat::ILNext(absolute);
    if (!rest || kxplat::ItemCount(rest) == 0) {
      *out = t.node;
      return kxplat::S_OK;
    }
    return t.node->BindToNode(rest, out);
  }
  return kxplat::E_FAIL;
}

// Writes the node's own line before testing the budget, then recurses. Starting from depth 0 with
// a budget of 32, a node at depth 32 is still printed but its children are not.
void ExplorerHost::Describe(IQvceNode *node, int depth, int budget, std::string *out) {
  CString name, type, value;
  node->GetDisplayName(&name);
  node->GetTypeText(&type);
  node->GetValueText(&value);
  out->append(std::size_t(depth) * 2, ' ');
  *out += name.str();
  if (!type.IsEmpty()) *out += " [" + type.str() + "]";
  if (!value.IsEmpty()) *out += " = " + value.str();
  *out += "\n";
  if (budget <= 0) return;  // a tree deeper than any explorer shows
  DWORD count = 0;
  LPITEMIDLIST *children = nullptr;
  if (node->EnumChildren(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, &count, &children) < 0)
    return;
  for (DWORD i = 0; i < count; ++i) {
    IQvceNode *child = nullptr;
    // A child that cannot be bound is left out of the text, yet its id is freed below like the
    // others.
    if (node->BindToNode(children[i], &child) >= 0 && child) Describe(child, depth + 1, budget - 1, out);
    kxplat::CoTaskMemFree(children[i]);
  }
  kxplat::CoTaskMemFree(children);
}

std::string ExplorerHost::DescribeTree() {
  std::string out;
  for (const Top &t : tops_) Describe(t.node, 0, 32, &out);
  return out;
}

HRESULT ExplorerHost::Select(IQvceNode *node) {
  if (!node) return kxplat::E_INVALIDARG;
  // Destroys the bar of the previous Select, unless TakeMenuBar has handed it over and left bar_
  // at 0.
  if (bar_) kxmfc::DestroyMenu(bar_);
  bar_ = kxmfc::CreateMenu();
  const struct {
    UINT id;
    const char *title;
  } menus[] = {{kFileMenuId, "&File"}, {kEditMenuId, "&Edit"}, {kHelpMenuId, "&Help"}};
  for (const auto &m : menus) {
    const HMENU popup = kxmfc::CreatePopupMenu();
    if (m.id == kFileMenuId) kxmfc::AppendMenuA(popup, kxmfc::MF_STRING, kExitId, "E&xit");
    kxmfc::MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    // The popups need an id as well as a submenu, so that a node can find File, Edit or Help by id
    // when it merges.
    info.fMask = kxmfc::MIIM_ID | kxmfc::MIIM_SUBMENU | kxmfc::MIIM_TYPE;
    info.wID = m.id;
    info.hSubMenu = popup;
    info.dwTypeData = const_cast<char *>(m.title);
    // By position, 0xFFFFFFFF means after the last item, so the bar reads File, Edit, Help.
    kxmfc::InsertMenuItemA(bar_, 0xFFFFFFFFu, kxplat::TRUE, &info);
  }
  statusBar_.clear();
  DWORD panes = 0;
  // Done before the merge, so a pane that the node sets through the browser object during
  // MergeMenus is not overwritten.
  if (node->GetStatusPaneCount(&panes) >= 0) statusBar_ = NodeStatusPanes(node);
  return node->MergeMenus(bar_);
}

// Asks for at most 256 panes, the same range that SendControlMsg accepts. A refused pane becomes
// "" so that later panes keep their index.
std::vector<std::string> ExplorerHost::NodeStatusPanes(IQvceNode *node) {
  std::vector<std::string> panes;
  DWORD count = 0;
  node->GetStatusPaneCount(&count);
  for (DWORD i = 0; i < count && i < 256; ++i) {
    CString text;
    std::int16_t edge = 0;
    panes.push_back(node->GetStatusPane(static_cast<int>(i), &text, &edge) >= 0 ? text.str() : "");
  }
  return panes;
}

std::string ExplorerHost::Text(UINT stringId) {
  CString text;
  return kxmfc::LoadStringResource(stringId, &text) ? text.str() : std::string();
}

// Unlike the status panes, a command that fails or is null is dropped, so a position in the result
// need not equal the command's index.
std::vector<std::string> ExplorerHost::Toolbar(IQvceNode *node) {
  std::vector<std::string> buttons;
  DWORD count = 0;
  node->GetToolbarCommandCount(&count);
  for (DWORD i = 0; i < count && i < 256; ++i) {
    QVCECOMMAND *command = nullptr;
    if (node->GetToolbarCommand(static_cast<int>(i), &command) < 0 || !command) continue;
    buttons.push_back(command->flags & QVCECMD_SEPARATOR ? "|" : Text(command->textId));
  }
  return buttons;
}

HMENU ExplorerHost::ContextMenu(IQvceNode *node, UINT firstId) {
  const HMENU menu = kxmfc::CreatePopupMenu();
  // The node's standard context entries, by their command ids.
  QVCECOMMAND *command = nullptr;
  // No count is available here: E_FAIL ends the list, while another code with a null command just
  // skips that index.
  for (int i = 0; node->GetContextMenuCommand(i, &command) != kxplat::E_FAIL && i < 256; ++i) {
    if (!command) continue;
    if (command->flags & QVCECMD_SEPARATOR) {
      kxmfc::AppendMenuA(menu, kxplat::MF_SEPARATOR, 0, nullptr);
      continue;
    }
    // A check mark needs both bits. Flags 0x20005 (checkable, enabled, checked) give a checked
    // entry; 0x1 alone gives a grey one without a mark.
    const UINT flags = (command->flags & QVCECMD_ENABLED ? 0 : kxplat::MF_GRAYED) |
                       ((command->flags & (QVCECMD_CHECKED | QVCECMD_CHECKABLE)) ==
                                (QVCECMD_CHECKED | QVCECMD_CHECKABLE)
                            ? kxmfc::MF_CHECKED
                            : 0);
    kxmfc::AppendMenuA(menu, flags, command->id, Text(command->textId).c_str());
  }
  node->AddContextMenuItems(menu, firstId);
  return menu;
}

// With firstId 0x1000, id 0x1005 reaches the node as 5 and id 0x23 stays 0x23. So firstId must lie
// above the standard command ids in the menu.
HRESULT ExplorerHost::ChooseContextItem(IQvceNode *node, UINT id, UINT firstId) {
  return node->ExecuteCommand(id >= firstId ? id - firstId : id);
}

// The bar that Select builds, before any merge, comes out as "&File", then "  E&xit [0x8001]",
// "&Edit" and "&Help", one per line.
std::string ExplorerHost::DescribeMenu(HMENU menu) {
  std::string out;
  struct Level {
    static void Walk(HMENU m, int depth, std::string *out) {
      const int n = kxmfc::GetMenuItemCount(m);
      // Levels 0 to 7 are written; deeper submenus are left out, which also bounds the recursion.
      for (int i = 0; i < n && depth < 8; ++i) {
        char text[256] = {};
        kxmfc::MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = kxmfc::MIIM_TYPE | kxmfc::MIIM_STATE | kxmfc::MIIM_ID | kxmfc::MIIM_SUBMENU |
                     kxmfc::MIIM_CHECKMARKS;
        info.dwTypeData = text;
        // The call replaces cch with the text's length, so info is set up afresh for each item.
        info.cch = sizeof text;
        if (!kxmfc::GetMenuItemInfoA(m, static_cast<UINT>(i), kxplat::TRUE, &info)) continue;
        out->append(std::size_t(depth) * 2, ' ');
        if (info.fType & kxmfc::MFT_SEPARATOR) {
          *out += "-\n";
          continue;
        }
        *out += text;
        if (!info.hSubMenu) *out += " [" + Hex(info.wID) + "]";
        if (info.fState & kxmfc::MFS_GRAYED) *out += " (grey)";
        if (info.fState & kxmfc::MFS_CHECKED) *out += " (checked)";
        if (info.hbmpChecked || info.hbmpUnchecked) *out += " (bitmap)";
        *out += "\n";
        if (info.hSubMenu) Walk(info.hSubMenu, depth + 1, out);
      }
    }
  };
  Level::Walk(menu, 0, &out);
  return out;
}

// Allows one provider for the host's lifetime. A failed load leaves provider_ null, so another
// path may be tried.
bool ExplorerHost::LoadProvider(const std::string &hostPath) {
  int err = 0;
  if (provider_) {
    problem_ = "a provider is loaded already";
    return false;
  }
  provider_ = kxplat::ModuleLoad(hostPath, &err);
  if (!provider_) problem_ = "the provider " + hostPath + " could not be loaded: " + kxplat::ModuleErrorText(err);
  return provider_ != nullptr;
}

// Its argument is evaluated first, so the entry is added after the plug-in has returned. A missing
// export is logged too, as E_FAIL.
HRESULT ExplorerHost::ProviderCall(const char *name, HRESULT result) {
  providerCalls_.push_back(std::string(name) + " = " + Hex(static_cast<std::uint32_t>(result)));
  return result;
}

namespace {

// Gives null both without a module and for a missing symbol. The compiler cannot check F against
// the real export, so it must match exactly.
template <class F>
F Export(void *module, const char *name) {
  int err = 0;
  return module ? reinterpret_cast<F>(kxplat::ModuleSymbol(module, name, &err)) : nullptr;
}

}  // namespace

HRESULT ExplorerHost::RegisterProvider() {
  auto f = Export<HRESULT (*)()>(provider_, "DllRegisterServer");
  return ProviderCall("DllRegisterServer", f ? f() : kxplat::E_FAIL);
}

HRESULT ExplorerHost::UnregisterProvider() {
  auto f = Export<HRESULT (*)()>(provider_, "DllUnregisterServer");
  return ProviderCall("DllUnregisterServer", f ? f() : kxplat::E_FAIL);
}

// By the COM convention, S_FALSE (1) means still in use and is not negative, so compare the result
// with S_OK.
HRESULT ExplorerHost::ProviderCanUnloadNow() {
  auto f = Export<HRESULT (*)()>(provider_, "DllCanUnloadNow");
  return ProviderCall("DllCanUnloadNow", f ? f() : kxplat::E_FAIL);
}

// Asks for IUnknown whatever the class. If the export is missing, out is left untouched, so the
// caller should set it to null beforehand.
HRESULT ExplorerHost::ProviderClassObject(const kxplat::GUID &classId, void **out) {
  auto f = Export<HRESULT (*)(const kxplat::GUID *, const kxplat::IID *, void **)>(provider_, "DllGetClassObject");
  return ProviderCall("DllGetClassObject", f ? f(&classId, &kxplat::IID_IUnknown, out) : kxplat::E_FAIL);
}

// Here too out is not written when the export is missing.
HRESULT ExplorerHost::ProviderBindNode(LPCITEMIDLIST list, IQvceNode **out) {
  auto f = Export<HRESULT (*)(LPCITEMIDLIST, IQvceNode **)>(provider_, "QVCEBindNode");
  return ProviderCall("QVCEBindNode", f ? f(list, out) : kxplat::E_FAIL);
}

}  // namespace kxhost
