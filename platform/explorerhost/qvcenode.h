// The explorer's node interface, as the explorer calls every item a provider
// plug-in shows: IQvceNode (51 operations in fixed slot order, the first
// three in IUnknown's places), the watcher interface IQvceNodeClient, the
// command record QVCECOMMAND, the view-resource block and the browser
// object whose status bar a node writes to.
#pragma once

#include <cstdint>

#include "afxcoll.h"
#include "itemid.h"
#include "ole.h"
#include "winapi.h"

namespace kxhost {

using kxmfc::CString;
using kxplat::DWORD;
using kxplat::HINSTANCE;
using kxplat::HRESULT;
using kxplat::HWND;
using kxplat::LPCITEMIDLIST;
using kxplat::LPITEMIDLIST;
using kxplat::RECT;
using kxplat::UINT;
using HMENU = std::uint32_t;

// Declared early because the handler type below takes a node pointer before the interface is
// defined.
struct IQvceNode;

// The shell's item attribute bits, and the enumeration flags.
constexpr DWORD SFGAO_CANCOPY = 0x1, SFGAO_CANLINK = 0x4, SFGAO_CANRENAME = 0x10, SFGAO_CANDELETE = 0x20,
                SFGAO_HASPROPSHEET = 0x40, SFGAO_HIDDEN = 0x80000, SFGAO_FOLDER = 0x20000000,
                SFGAO_HASSUBFOLDER = 0x80000000;
// The flags are combined: the tree walk passes 0x20 | 0x40 | 0x80 = 0xE0 to get folders, other
// items and hidden ones.
constexpr DWORD SHCONTF_FOLDERS = 0x20, SHCONTF_NONFOLDERS = 0x40, SHCONTF_INCLUDEHIDDEN = 0x80;

// A command's handler: the node's operation, called with the node alone.
using QvceHandler = HRESULT (*)(IQvceNode *node);

// One command of a node (the node owns it; the explorer only reads it).
struct QVCECOMMAND {
  // Becomes the menu entry's id in the standard context menu, and comes back through
  // ExecuteCommand when that entry is chosen.
  UINT id;
  DWORD unused1;
  // The host runs a chosen entry through the node's ExecuteCommand and does not call this pointer
  // itself.
  QvceHandler handler;
  DWORD adjust[3];  // always 0
  DWORD flags;      // QVCECMD_ bits
  // String resource ids. The host loads textId for tool-bar and context entries, but not for
  // separators.
  UINT textId, statusTextId, menuTextId, tooltipTextId;
  std::int32_t image;  // within its image set; -1 none
  DWORD zero[2];
  DWORD imageSet;
  DWORD unused2;
};
// Holds with 4-byte pointers: 15 words of 4 bytes and the handler make 64. An 8-byte pointer would
// give 68, padded to 72, and stop the build.
static_assert(sizeof(QVCECOMMAND) == 64, "the command record is 64 bytes on this target");
// CHECKED shows as a mark only together with CHECKABLE, and an entry without ENABLED is greyed.
constexpr DWORD QVCECMD_CHECKED = 0x1, QVCECMD_ENABLED = 0x4, QVCECMD_SEPARATOR = 0x10000,
                QVCECMD_CHECKABLE = 0x20000;

// The 32-byte block GetViewResources copies out.
struct QVCEVIEWRESOURCES {
  DWORD flags;
  DWORD word1;
  DWORD word2;
  UINT toolbarBitmap;
  DWORD toolbarImages;
  UINT accelerators;
  std::int32_t word6;
  DWORD imageSetCounter;
};
// Eight 4-byte fields and no pointer, so the size is the same whatever the pointer width.
static_assert(sizeof(QVCEVIEWRESOURCES) == 32, "the view-resource block is 32 bytes");

// The explorer's watcher of a node.
struct IQvceNodeClient {
  // IUnknown's three operations are declared here again in the same order rather than inherited,
  // so they take the first three slots.
  virtual HRESULT QueryInterface(const kxplat::IID &iid, void **out) = 0;
  virtual kxplat::ULONG AddRef() = 0;
  virtual kxplat::ULONG Release() = 0;
  virtual HRESULT OnNodeDestroyed() = 0;
  virtual HRESULT OnNodeChanged() = 0;

 protected:
  // Protected and not virtual: a virtual destructor would add to the slot table, and this way
  // nobody can delete a client through the interface.
  ~IQvceNodeClient() = default;
};

using UintArray = kxmfc::CArray<DWORD, DWORD>;

// The slot order is the contract with separately built plug-ins. Adding, removing or moving an
// operation shifts those after it, so the Reserved entries must keep their places. The numbers at
// the right count from 0.
struct IQvceNode {
  virtual HRESULT QueryInterface(const kxplat::IID &iid, void **out) = 0;  // 0
  // AddRef and Release return HRESULT here, not ULONG as in IQvceNodeClient, and the interface
  // does not derive from IUnknown, so a node does not convert to one implicitly.
  virtual HRESULT AddRef() = 0;
  virtual HRESULT Release() = 0;
  virtual HRESULT Reserved3(DWORD, DWORD, DWORD) = 0;
  virtual HRESULT CreateView(const RECT &rect, HWND parent, kxplat::IUnknown *browser, kxplat::IUnknown *second,
                             kxplat::IUnknown *third, HWND *out) = 0;
  virtual HRESULT Reserved5(DWORD, DWORD) = 0;  // 5
  // The list is relative to this node: either what follows a top node's item in an absolute list,
  // or a child id from EnumChildren.
  virtual HRESULT BindToNode(LPCITEMIDLIST list, IQvceNode **out) = 0;
  virtual HRESULT GetItemId(LPITEMIDLIST *out) = 0;
  // On success the caller owns the array and each id in it, and frees them with CoTaskMemFree.
  // After a negative result the host frees nothing.
  virtual HRESULT EnumChildren(DWORD flags, DWORD *count, LPITEMIDLIST **out) = 0;
  virtual HRESULT GetCommand(UINT id, QVCECOMMAND **out) = 0;
  virtual HRESULT GetViewResources(QVCEVIEWRESOURCES *out) = 0;  // 10
  // Entries added here should be numbered from firstId up, since the host takes firstId off again
  // before it calls ExecuteCommand.
  virtual HRESULT AddContextMenuItems(HMENU menu, UINT firstId) = 0;
  // The host asks for index 0, 1, 2 and so on until the answer is E_FAIL, so a node must return
  // exactly that code past its last command.
  virtual HRESULT GetContextMenuCommand(int index, QVCECOMMAND **out) = 0;
  virtual HRESULT GetDescription(CString *out) = 0;
  virtual HRESULT GetDisplayName(CString *out) = 0;
  virtual HRESULT GetValueText(CString *out) = 0;  // 15
  virtual HRESULT GetTypeText(CString *out) = 0;
  virtual HRESULT GetFullName(CString *out) = 0;
  virtual HRESULT GetFileType(CString *out) = 0;
  virtual HRESULT GetResourceInstance(HINSTANCE *out) = 0;
  virtual HRESULT GetIconIndex(DWORD flags, int *out) = 0;  // 20
  virtual HRESULT GetIconFile(DWORD flags, CString *out) = 0;
  virtual HRESULT MergeMenus(HMENU menuBar) = 0;
  // A negative result makes the host show an empty pane at this index instead of dropping it.
  virtual HRESULT GetStatusPane(int index, CString *text, std::int16_t *edge) = 0;
  virtual HRESULT GetStatusPaneCount(DWORD *out) = 0;
  virtual HRESULT GetImageSetBitmapIds(const UintArray **out) = 0;  // 25
  virtual HRESULT GetImageSetImageCounts(const UintArray **out) = 0;
  virtual HRESULT GetImageSetInstances(const UintArray **out) = 0;
  virtual HRESULT GetToolbarCommand(int index, QVCECOMMAND **out) = 0;
  virtual HRESULT GetToolbarCommandCount(DWORD *out) = 0;
  virtual HRESULT GetParent(IQvceNode **out) = 0;  // 30
  virtual HRESULT GetAttributes(DWORD *mask) = 0;
  virtual HRESULT Reserved32() = 0;
  virtual HRESULT Reserved33(DWORD) = 0;
  virtual HRESULT InitToolbar() = 0;
  virtual HRESULT ExecuteCommand(UINT id) = 0;  // 35
  virtual HRESULT InvokeVerb(const char *verb) = 0;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Reserved38(DWORD) = 0;
  // The path is a CString passed by value, so host and plug-in must agree on that class's layout.
  virtual HRESULT LoadConfiguration(CString path, DWORD mode) = 0;
  virtual HRESULT LoadResourceString(CString *out, UINT id) = 0;  // 40
  virtual HRESULT NotifyProvider(DWORD first, DWORD second) = 0;
  virtual HRESULT Reserved42(DWORD, DWORD) = 0;
  virtual HRESULT SaveConfiguration(CString path, kxplat::BOOL remember) = 0;
  virtual HRESULT SaveCompleted(CString path) = 0;
  virtual HRESULT Reserved45(DWORD) = 0;  // 45
  // Null for a top node, which the host sets right after SetItemId.
  virtual HRESULT SetParentItemId(LPCITEMIDLIST parent) = 0;
  virtual HRESULT Rename(CString name, DWORD, DWORD) = 0;
  virtual HRESULT SetItemId(LPCITEMIDLIST list) = 0;
  virtual HRESULT Advise(IQvceNodeClient *client) = 0;
  virtual HRESULT Unadvise(IQvceNodeClient *client) = 0;  // 50

 protected:
  // Protected for the same reason as in IQvceNodeClient: a node's lifetime is not the host's to
  // end with delete.
  ~IQvceNode() = default;
};

// The explorer's browser object (the shell browser's layout): the caller
// uses SendControlMsg, the fifteenth slot, and Release.
struct IQvceBrowser : kxplat::IUnknown {
  // Three slots from IUnknown and the eleven from here to GetControlWindow put SendControlMsg
  // fifteenth, so even those that merely answer E_NOTIMPL must stay.
  virtual HRESULT GetWindow(HWND *out) = 0;
  virtual HRESULT ContextSensitiveHelp(kxplat::BOOL enter) = 0;
  virtual HRESULT InsertMenusSB(HMENU shared, void *widths) = 0;
  virtual HRESULT SetMenuSB(HMENU shared, std::uint32_t olemenu, HWND active) = 0;
  virtual HRESULT RemoveMenusSB(HMENU shared) = 0;
  virtual HRESULT SetStatusTextSB(const wchar_t *text) = 0;
  virtual HRESULT EnableModelessSB(kxplat::BOOL enable) = 0;
  virtual HRESULT TranslateAcceleratorSB(void *msg, std::uint16_t id) = 0;
  virtual HRESULT BrowseObject(LPCITEMIDLIST list, UINT flags) = 0;
  virtual HRESULT GetViewStateStream(DWORD mode, void **out) = 0;
  virtual HRESULT GetControlWindow(UINT id, HWND *out) = 0;
  virtual HRESULT SendControlMsg(UINT id, UINT message, std::uintptr_t wparam, std::intptr_t lparam,
                                 std::intptr_t *result) = 0;  // the fifteenth slot
  virtual HRESULT QueryActiveShellView(void **out) = 0;
  virtual HRESULT OnViewWindowActive(void *view) = 0;
  virtual HRESULT SetToolbarItems(void *buttons, UINT count, UINT flags) = 0;

 protected:
  ~IQvceBrowser() = default;
};
// 1025 is WM_USER + 1, the narrow-character form of the message, which is why lparam is read as a
// char string.
constexpr UINT FCW_STATUS = 1, SB_SETTEXT = 1025;

}  // namespace kxhost
