// CQvceNode: the explorer node interface implemented once. A provider's
// item derives from it and overrides what it does differently. It keeps the
// node tree with its item ids, the texts and icons the explorer shows, the
// status panes, help, the configuration-file operations, the change
// notifications, and the commands, groups and menus (commands.cpp,
// menus.cpp).
//
// Nodes are not reference counted: a parent owns and deletes its children;
// a node the explorer registered lives until the provider ends.
#pragma once

#include <cstdint>

#include "afxcoll.h"
#include "itemids.h"
#include "qvcenode.h"

namespace kxnodefw {

using kxhost::CString;
using kxhost::DWORD;
using kxhost::HINSTANCE;
using kxhost::HMENU;
using kxhost::HRESULT;
using kxhost::HWND;
using kxhost::IQvceNode;
using kxhost::IQvceNodeClient;
using kxhost::QVCECOMMAND;
using kxhost::QVCEVIEWRESOURCES;
using kxhost::UINT;
using kxhost::UintArray;

class CQvceNode;
// A member operation that takes the node and a command id, or an item.
using IdHandler = HRESULT (CQvceNode::*)(UINT id);
using ItemOperation = HRESULT (CQvceNode::*)(const char *item);

// The first and last ids routed to OnLinkCommand, and how many.
constexpr UINT kFirstLinkId = 3840, kLastLinkId = 4095, kMostLinks = kLastLinkId - kFirstLinkId + 1;
constexpr DWORD kCapabilitiesApplied = 0x01000000;
constexpr HRESULT kAlreadyExists = static_cast<HRESULT>(0x80030050u);

class CQvceNode : public IQvceNode {
 public:
  CQvceNode();
  CQvceNode(const CQvceNode &) = delete;
  CQvceNode &operator=(const CQvceNode &) = delete;

  // --- IQvceNode, slots 0 to 50 --------------------------------------------
  HRESULT QueryInterface(const kxplat::IID &iid, void **out) override;
  HRESULT AddRef() override;
  HRESULT Release() override;
  HRESULT Reserved3(DWORD, DWORD, DWORD) override;
  HRESULT CreateView(const kxplat::RECT &rect, HWND parent, kxplat::IUnknown *browser, kxplat::IUnknown *second,
                     kxplat::IUnknown *third, HWND *out) override;
  HRESULT Reserved5(DWORD, DWORD) override;
  HRESULT BindToNode(LPCITEMIDLIST list, IQvceNode **out) override;
  HRESULT GetItemId(LPITEMIDLIST *out) override;
  HRESULT EnumChildren(DWORD flags, DWORD *count, LPITEMIDLIST **out) override;
  HRESULT GetCommand(UINT id, QVCECOMMAND **out) override;
  HRESULT GetViewResources(QVCEVIEWRESOURCES *out) override;
  HRESULT AddContextMenuItems(HMENU menu, UINT firstId) override;
  HRESULT GetContextMenuCommand(int index, QVCECOMMAND **out) override;
  HRESULT GetDescription(CString *out) override;
  HRESULT GetDisplayName(CString *out) override;
  HRESULT GetValueText(CString *out) override;
  HRESULT GetTypeText(CString *out) override;
  HRESULT GetFullName(CString *out) override;
  HRESULT GetFileType(CString *out) override;
  HRESULT GetResourceInstance(HINSTANCE *out) override;
  HRESULT GetIconIndex(DWORD flags, int *out) override;
  HRESULT GetIconFile(DWORD flags, CString *out) override;
  HRESULT MergeMenus(HMENU menuBar) override;
  HRESULT GetStatusPane(int index, CString *text, std::int16_t *edge) override;
  HRESULT GetStatusPaneCount(DWORD *out) override;
  HRESULT GetImageSetBitmapIds(const UintArray **out) override;
  HRESULT GetImageSetImageCounts(const UintArray **out) override;
  HRESULT GetImageSetInstances(const UintArray **out) override;
  HRESULT GetToolbarCommand(int index, QVCECOMMAND **out) override;
  HRESULT GetToolbarCommandCount(DWORD *out) override;
  HRESULT GetParent(IQvceNode **out) override;
  HRESULT GetAttributes(DWORD *mask) override;
  HRESULT Reserved32() override;
  HRESULT Reserved33(DWORD) override;
  HRESULT InitToolbar() override;
  HRESULT ExecuteCommand(UINT id) override;
  HRESULT InvokeVerb(const char *verb) override;
  HRESULT IsDirty() override;
  HRESULT Reserved38(DWORD) override;
  HRESULT LoadConfiguration(CString path, DWORD mode) override;
  HRESULT LoadResourceString(CString *out, UINT id) override;
  HRESULT NotifyProvider(DWORD first, DWORD second) override;
  HRESULT Reserved42(DWORD, DWORD) override;
  HRESULT SaveConfiguration(CString path, kxplat::BOOL remember) override;
  HRESULT SaveCompleted(CString path) override;
  HRESULT Reserved45(DWORD) override;
  HRESULT SetParentItemId(LPCITEMIDLIST parent) override;
  HRESULT Rename(CString name, DWORD, DWORD) override;
  HRESULT SetItemId(LPCITEMIDLIST list) override;
  HRESULT Advise(IQvceNodeClient *client) override;
  HRESULT Unadvise(IQvceNodeClient *client) override;

  // --- CQvceNode's own, slots 51 to 104 --------------------------------------
  virtual HRESULT BuildRegistryMenu(HMENU menu, const char *keyPath, UINT *nextLink);
  virtual HRESULT SetDisplayName(CString name, DWORD flags);
  virtual ~CQvceNode();
  virtual CQvceNode *FindChild(LPCITEMIDLIST list);
  virtual int GetChildCount();
  virtual HRESULT Reserved56(DWORD);
  virtual HRESULT InsertCommandMenuItem(HMENU menu, UINT id, UINT position, kxplat::BOOL byCommand, UINT offset);
  virtual HRESULT AddCommandToGroup(UINT id, UINT group);
  virtual HRESULT InitContextMenu();
  virtual HRESULT GetContextMenuCommandCount(DWORD *out);
  virtual HRESULT InitStatusPanes();
  virtual HRESULT SetStatusText(const char *textOrId, UINT index, kxplat::BOOL notify);
  virtual HRESULT InitCommands();
  virtual HRESULT EnableCommand(UINT id, kxplat::BOOL enable, kxplat::BOOL refresh);
  virtual HRESULT CheckCommand(UINT id, kxplat::BOOL check, kxplat::BOOL refresh);
  virtual HRESULT IsCommandEnabled(UINT id);
  virtual HRESULT IsCommandChecked(UINT id);
  virtual HRESULT Refresh();
  virtual HRESULT DeleteNode(kxplat::BOOL notify);
  virtual HRESULT OnDelete();
  virtual HRESULT OnInsert();
  virtual HRESULT OnCut();
  virtual HRESULT OnCopy();
  virtual HRESULT OnPaste();
  virtual int CanCut();
  virtual int CanPaste();
  virtual HRESULT OnRename();
  virtual HRESULT OnProperties();
  virtual HRESULT OnCreateShortcut();
  virtual HRESULT OnLaunch();
  virtual HRESULT OnCommand1044();
  virtual HRESULT OnAbout();
  virtual HRESULT OnHelpTopics();
  virtual HRESULT OnHomePage();
  virtual HRESULT OnProductsPage();
  virtual HRESULT OnSearchPage();
  virtual HRESULT OnWhatsThis();
  virtual HRESULT SetHelpContext(DWORD context);
  virtual HRESULT GetHelpContext(DWORD *out);
  virtual HRESULT SetHelpFile(const char *textOrId);
  virtual HRESULT GetHelpFile(CString *out);
  virtual HRESULT OnLinkCommand(UINT id);
  virtual HRESULT OnNewConfiguration();
  virtual HRESULT OnOpenConfiguration();
  virtual HRESULT OnSaveConfiguration();
  virtual HRESULT OnSaveConfigurationAs();
  virtual HRESULT ChooseConfigurationFiles(UINT titleId, DWORD kind, ItemOperation operation);
  virtual HRESULT NewConfiguration(const char *item);
  virtual HRESULT OpenConfigurationFile(const char *item);
  virtual HRESULT SaveConfigurationFile(const char *item);
  virtual HRESULT SetDirty(int dirty);
  virtual HRESULT WriteConfiguration(const char *path);
  virtual HRESULT CreateConfiguration(const char *path);
  virtual HRESULT ReadConfiguration(const char *path);

  // --- Used by the provider ----------------------------------------------------
  void AddChild(CQvceNode *child, DWORD flags);
  HRESULT RemoveChild(CQvceNode *child, DWORD flags);
  DWORD SetCapabilities(DWORD clear, DWORD set, kxplat::BOOL refresh);
  void SetIcons(int normal, int open) {
    iconIndex_ = normal;
    iconOpenIndex_ = open;
  }
  LPCITEMIDLIST GetOwnItemId() const { return ownId_; }
  LPCITEMIDLIST GetAbsoluteItemId() const { return absoluteId_; }
  CQvceNode *Parent() const { return parent_; }
  DWORD Attributes() const { return attributes_; }
  // Texts a derived node sets.
  void SetValueText(const CString &text) { valueText_ = text; }
  void SetTypeText(const CString &text) { typeText_ = text; }
  void SetDescriptionText(const CString &text) { description_ = text; }
  void SetFullName(const CString &text) { fullName_ = text; }
  void SetIconFiles(const CString &normal, const CString &open) {
    iconFile_ = normal;
    iconOpenFile_ = open;
  }
  // The link targets of the last menu merge (command 3840 + n opens n).
  const kxmfc::CArray<CString> &LinkTargets() const { return links_; }
  // The group's command list; null for a value that is not a group bit.
  const UintArray *GroupCommands(UINT group) const;
  // The image set that the next commands made use.
  void SetImageSetCounter(DWORD set) { viewResources_.imageSetCounter = set; }
  DWORD AddImageSet(DWORD instance, DWORD bitmapId, DWORD images);

  // The commands in the context menu and tool bar, for derived nodes.
  UintArray &ContextMenuCommands() { return contextCommands_; }
  UintArray &ToolbarCommands() { return toolbarCommands_; }

  // The process-wide count of live nodes and the shared bitmap (16229) they
  // keep loaded: 0 when no node lives.
  static int LiveNodes();
  static kxplat::HBITMAP SharedBitmap();

 protected:
  // For derived nodes: a command record (replacing one of the same id), a
  // handler for an id without record, the view resources and the status
  // panes (texts and right edges).
  void SetCommand(const QVCECOMMAND &record);
  void SetIdHandler(UINT id, IdHandler handler);
  QVCEVIEWRESOURCES &ViewResources() { return viewResources_; }
  void SetStatusPanes(const CString *texts, const std::int16_t *edges, int count);

  CString valueText_, typeText_, description_;
  CString displayName_, fullName_;

 private:
  using CommandMap = kxmfc::CMap<DWORD, DWORD, QVCECOMMAND *, QVCECOMMAND *>;
  using HandlerMap = kxmfc::CMap<DWORD, DWORD, IdHandler, IdHandler>;
  using ChildMap = kxmfc::CMap<ItemIdKey, const ItemIdKey &, CQvceNode *, CQvceNode *>;

  void FreeCommands();
  void Notify(std::int32_t event, DWORD flags, LPCITEMIDLIST first, LPCITEMIDLIST second);
  HRESULT CallHandler(const QVCECOMMAND *record);
  HRESULT OpenLink(UINT stringId, int show);
  HRESULT CommandAt(const UintArray &list, int index, QVCECOMMAND **out);
  UintArray *Group(UINT group);
  HRESULT InsertGroup(HMENU menu, UINT group, UINT position);
  HRESULT AddRegistryEntries(HMENU help, HMENU file, HMENU tools, HMENU *popups, int *toolsEntries, DWORD *inUse);
  HRESULT BuildRegistryLevel(HMENU menu, const char *keyPath, UINT *nextLink, int depth);

  UintArray contextCommands_;
  UintArray imageInstances_, imageBitmaps_, imageCounts_;
  UintArray toolbarCommands_;
  kxmfc::CArray<CString> paneTexts_;
  kxmfc::CArray<std::int16_t> paneEdges_;
  QVCEVIEWRESOURCES viewResources_{};
  CommandMap commands_;
  HandlerMap handlers_;
  LPITEMIDLIST ownId_ = nullptr, absoluteId_ = nullptr;
  DWORD attributes_ = 0;
  ChildMap children_;
  int dirty_ = 0;
  kxmfc::CList<IQvceNodeClient *, IQvceNodeClient *> clients_;
  CQvceNode *parent_ = nullptr;
  CString iconFile_, iconOpenFile_;
  int iconIndex_ = 0, iconOpenIndex_ = 0;
  DWORD helpContext_ = 0;
  CString helpFile_;
  UintArray groups_[8];
  kxmfc::CArray<CString> links_;
};

}  // namespace kxnodefw
