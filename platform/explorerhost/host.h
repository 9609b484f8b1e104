// The explorer host: what stands in the configuration explorer's place for
// a provider plug-in. It loads the root plug-in qvRoot ("qvRoot.dll", found
// as the module layer finds libraries) and answers its ordinals, records
// every call, keeps the top nodes that providers register by category,
// binds item-id lists to nodes, and gives a node what the explorer gives it:
// a menu bar (File 0x8000, Edit 0x8040, Help 0x8100) to merge into, a tool
// bar and context menus built from its commands, and a status bar that the
// node writes through the browser object. It loads provider plug-ins and
// calls their exports. One host is connected at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvcenode.h"

namespace kxhost {

constexpr UINT kFileMenuId = 0x8000, kEditMenuId = 0x8040, kHelpMenuId = 0x8100, kExitId = 0x8001;

struct Notification {
  std::int32_t event = 0;
  std::uint32_t flags = 0;
  bool firstNull = true, secondNull = true;
  std::vector<std::uint8_t> first, second;  // deep copies, terminators included
};
struct ChooseRequest {
  std::uint32_t titleId = 0, kind = 0;
};

class ExplorerHost {
 public:
  ExplorerHost();
  ~ExplorerHost();
  ExplorerHost(const ExplorerHost &) = delete;
  ExplorerHost &operator=(const ExplorerHost &) = delete;

  // Whether qvRoot was loaded and connected; else why not.
  bool Connected() const { return connected_; }
  const std::string &Problem() const { return problem_; }
  static ExplorerHost *Current();

  // --- qvRoot's answers and records ---------------------------------------
  // Ordinal 5: the result, and the nodes asked about.
  void SetAboutResult(HRESULT result) { aboutResult_ = result; }
  const std::vector<IQvceNode *> &AboutCalls() const { return aboutCalls_; }
  // Ordinal 7: the result and the items (task-allocated texts) it gives.
  void SetChosenFiles(HRESULT result, std::vector<std::string> items);
  const std::vector<ChooseRequest> &ChooseRequests() const { return chooseRequests_; }
  // Ordinal 9.
  const std::vector<Notification> &Notifications() const { return notifications_; }
  void ClearNotifications() { notifications_.clear(); }
  // Ordinals 14 and 15, in order: "before", then "after <handle>".
  const std::vector<std::string> &ThreadBrackets() const { return brackets_; }
  // Ordinal 13: the browser object's live references beyond the host's own.
  int BrowserReferences() const;
  // The status bar's panes as the browser object set them.
  const std::vector<std::string> &StatusBar() const { return statusBar_; }

  // --- Nodes ---------------------------------------------------------------
  // Ordinal 8 as a provider calls it: the node becomes a top node of the
  // category and gets its own and absolute item ids (one host item).
  HRESULT RegisterTopNode(const kxplat::GUID &category, IQvceNode *node);
  std::vector<IQvceNode *> TopNodes() const;
  // The node an absolute item-id list names: the top node by its first item,
  // then the top node's BindToNode with the rest.
  HRESULT Bind(LPCITEMIDLIST absolute, IQvceNode **out);
  // The tree below the top nodes as text: one line per node, indented two
  // blanks per level, "display name [type] = value" (children by
  // EnumChildren with folders and non-folders).
  std::string DescribeTree();

  // --- What the explorer does with the current node -------------------------
  // A fresh menu bar (File with Exit, Edit, Help) and the node's merge into
  // it; the bar stays until the next Select or the host's end.
  HRESULT Select(IQvceNode *node);
  HMENU MenuBar() const { return bar_; }
  // Hands the bar over (a window shows it and owns it from then on).
  HMENU TakeMenuBar() {
    const HMENU bar = bar_;
    bar_ = 0;
    return bar;
  }
  // The node's status panes as it answers them ("" for one it refuses).
  std::vector<std::string> NodeStatusPanes(IQvceNode *node);
  // The tool bar: the node's tool-bar commands' texts, "|" for a separator.
  std::vector<std::string> Toolbar(IQvceNode *node);
  // The context menu: the node's context commands (by their ids), then the
  // node's AddContextMenuItems(menu, first id). The caller destroys it.
  HMENU ContextMenu(IQvceNode *node, UINT firstId);
  // A chosen context-menu item: ids from firstId up are the node's own
  // extra entries and reach ExecuteCommand with firstId taken off.
  HRESULT ChooseContextItem(IQvceNode *node, UINT id, UINT firstId);
  // Any menu as text: one line per item, indented per submenu level;
  // "-" for a separator, "(grey)" and "(checked)" marks, "[id]".
  static std::string DescribeMenu(HMENU menu);
  static std::string Text(UINT stringId);

  // --- Provider plug-ins -----------------------------------------------------
  // Loads the plug-in at a host path and binds its exports; false with the
  // reason in Problem() when it cannot.
  bool LoadProvider(const std::string &hostPath);
  HRESULT RegisterProvider();
  HRESULT UnregisterProvider();
  HRESULT ProviderCanUnloadNow();
  HRESULT ProviderClassObject(const kxplat::GUID &classId, void **out);
  HRESULT ProviderBindNode(LPCITEMIDLIST list, IQvceNode **out);
  // Every call made to the plug-in, in order ("DllRegisterServer = 0x0").
  const std::vector<std::string> &ProviderCalls() const { return providerCalls_; }

 private:
  struct Browser;
  struct Top {
    kxplat::GUID category;
    IQvceNode *node;
    LPITEMIDLIST own;
  };
  friend struct HostCalls;

  HRESULT ProviderCall(const char *name, HRESULT result);
  void Describe(IQvceNode *node, int depth, int budget, std::string *out);

  bool connected_ = false;
  std::string problem_;
  void *qvRoot_ = nullptr;
  void *provider_ = nullptr;
  HRESULT aboutResult_ = kxplat::S_OK;
  std::vector<IQvceNode *> aboutCalls_;
  HRESULT chooseResult_ = kxplat::E_FAIL;
  std::vector<std::string> chosen_;
  std::vector<ChooseRequest> chooseRequests_;
  std::vector<Notification> notifications_;
  std::vector<std::string> brackets_;
  std::unique_ptr<Browser> browser_;
  std::vector<std::string> statusBar_;
  std::vector<Top> tops_;
  std::uint32_t nextTopId_ = 1;
  HMENU bar_ = 0;
  std::vector<std::string> providerCalls_;
};

}  // namespace kxhost
