/*
 * Implements the behaviour that a tree node has unless a derived class overrides it: lookup by
 * item id, texts and icons, status panes, help, configuration files and clipboard. Children sit in
 * a map keyed by their own item id, and requests such as binding, attributes and deletion recurse
 * down through it. An item id has to be set before a node is added to its parent, because that id
 * is both the map key and the tail of the absolute id. Calls to the surrounding program go through
 * the hooks of QvRoot and ProviderHooks, which are tested before use. Many operations are stubs
 * that return a fixed result for derived nodes to replace.
 */
#include "node.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "afxwin.h"
#include "com.h"
#include "hostpath.h"
#include "qvroot.h"
#include "qvrootimports.h"
#include "resources.h"
#include "shell.h"

namespace kxnodefw {

using kxplat::E_FAIL;
using kxplat::E_INVALIDARG;
using kxplat::E_NOTIMPL;
using kxplat::E_OUTOFMEMORY;
using kxplat::S_FALSE;
using kxplat::S_OK;

namespace {

// The live nodes and the bitmap they share; touched on the explorer's
// user-interface thread only.
int gLiveNodes = 0;
kxmfc::CBitmap *gSharedBitmap = nullptr;

// GetFileType refuses a value text with more characters than this before it tries to split it.
constexpr std::size_t kLongestPath = 260;

}  // namespace

int CQvceNode::LiveNodes() { return gLiveNodes; }
kxplat::HBITMAP CQvceNode::SharedBitmap() { return gSharedBitmap ? static_cast<kxplat::HBITMAP>(*gSharedBitmap) : 0; }

CQvceNode::CQvceNode() {
  FrameworkModule();
  commands_.InitHashTable(17);
  handlers_.InitHashTable(17);
  children_.InitHashTable(17);
  FreeCommands();
  // The class layer's application object carries no help file, so the
  // framework's own name is the help file.
  CQvceNode::SetHelpFile(reinterpret_cast<const char *>(std::uintptr_t{kStrHelpFile}));
  helpContext_ = 0;
  viewResources_ = QVCEVIEWRESOURCES{0, 0, 0, 0, 15, 0, -1, 0};
  // The three image arrays run in parallel, so these lines together form set 0. Adding to one
  // without the others would shift the sets against each other.
  imageInstances_.Add(0xFFFFFFFFu);
  imageBitmaps_.Add(0);
  imageCounts_.Add(15);
  CQvceNode::InitCommands();
  dirty_ = 0;
  attributes_ = 0;
  // Clearing all bits first leaves just these three set, plus the mark SetCapabilities adds
  // itself. It runs after SetHelpFile because command 1043 is enabled by a non-empty help file.
  // During construction CanCut and CanPaste resolve to this class, so a derived node that
  // overrides them must call SetCapabilities again.
  SetCapabilities(0xFFFFFFFFu, kxhost::SFGAO_FOLDER | kxhost::SFGAO_CANRENAME | kxhost::SFGAO_CANDELETE, 0);
  CQvceNode::AddCommandToGroup(1038, 1);
  CQvceNode::AddCommandToGroup(1037, 2);
  for (UINT id : {1039u, 1040u, 1041u}) CQvceNode::AddCommandToGroup(id, 4);
  for (UINT id : {1026u, 1029u, 1027u, 1028u, 0u}) CQvceNode::AddCommandToGroup(id, 16);
  // The test uses the count before the increment, so only a node created while no other lives
  // loads the bitmap; later ones share it.
  if (gLiveNodes++ == 0) {
    gSharedBitmap = new kxmfc::CBitmap;
    gSharedBitmap->LoadBitmap(kCheckBitmap);
  }
}

// Clients are told first, while the ids and children still exist. Each one leaves the list before
// its call, so a client that calls Unadvise from there finds no entry of its own, unless it was
// registered twice.
CQvceNode::~CQvceNode() {
  while (!clients_.IsEmpty()) clients_.RemoveHead()->OnNodeDestroyed();
  kxplat::CoTaskMemFree(ownId_);
  kxplat::CoTaskMemFree(absoluteId_);
  ownId_ = absoluteId_ = nullptr;
  // Children are taken out of the map before they go, so a child's own
  // removal from its parent finds nothing to change.
  std::vector<CQvceNode *> children;
  // The loop only collects pointers; deleting inside it would run child destructors while the map
  // is still being walked.
  for (kxmfc::POSITION pos = children_.GetStartPosition(); pos;) {
    ItemIdKey key;
    CQvceNode *child = nullptr;
    children_.GetNextAssoc(pos, key, child);
    children.push_back(child);
  }
  children_.RemoveAll();
  // Children are deleted directly and not through DeleteNode, so none can refuse and no change
  // notification goes out.
  for (CQvceNode *child : children) {
    child->parent_ = nullptr;
    delete child;
  }
  // The children are already gone here, and this node's own count kept the bitmap loaded while
  // they were destroyed.
  if (--gLiveNodes == 0) {
    delete gSharedBitmap;
    gSharedBitmap = nullptr;
  }
  FreeCommands();
}

// --- IQvceNode -----------------------------------------------------------------

HRESULT CQvceNode::QueryInterface(const kxplat::IID &, void **) { return E_NOTIMPL; }
// Neither call changes a lifetime: holding a pointer does not keep the node alive, and releasing
// it does not delete the node.
HRESULT CQvceNode::AddRef() { return E_NOTIMPL; }
HRESULT CQvceNode::Release() { return E_NOTIMPL; }
HRESULT CQvceNode::Reserved3(DWORD, DWORD, DWORD) { return E_NOTIMPL; }

HRESULT CQvceNode::CreateView(const kxplat::RECT &, HWND, kxplat::IUnknown *, kxplat::IUnknown *, kxplat::IUnknown *,
                              HWND *out) {
  if (out) *out = 0;
  return E_NOTIMPL;
}

HRESULT CQvceNode::Reserved5(DWORD, DWORD) { return E_NOTIMPL; }

// Resolves one level per call: the leading item selects a child, and the remainder is passed to
// that child. For a list A, B, C this node finds A, A finds B, and B finds C and returns it, since
// nothing is left after C.
HRESULT CQvceNode::BindToNode(LPCITEMIDLIST list, IQvceNode **out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  CQvceNode *child = FindChild(list);
  if (!child) return E_FAIL;
  LPCITEMIDLIST rest = kxplat::ILNext(list);
  if (!rest || kxplat::ItemCount(rest) == 0) {
    *out = child;
    return S_OK;
  }
  // The deeper result goes into a local first, so the caller's pointer stays null when a lower
  // level fails.
  IQvceNode *found = nullptr;
  const HRESULT r = child->BindToNode(rest, &found);
  if (r < 0) return r;
  *out = found;
  return S_OK;
}

// Hands out the node's own pointer, not a copy, so the caller must not free it. It is valid until
// SetParentItemId or the destructor replaces or frees it, and it is null before an absolute id has
// been made.
HRESULT CQvceNode::GetItemId(LPITEMIDLIST *out) {
  if (!out) return E_INVALIDARG;
  *out = absoluteId_;
  return S_OK;
}

// On success with a non-zero count the caller owns the array and each id in it, and frees them
// with the task allocator. Having no matching children is also success, with a count of 0 and a
// null array. The order is that of the hash map, not the order of insertion.
HRESULT CQvceNode::EnumChildren(DWORD flags, DWORD *count, LPITEMIDLIST **out) {
  if (!count || !out) return E_INVALIDARG;
  *count = 0;
  *out = nullptr;
  const int n = children_.GetCount();
  if (n == 0) return S_OK;
  auto **array = static_cast<LPITEMIDLIST *>(kxplat::CoTaskMemAlloc(sizeof(LPITEMIDLIST) * std::size_t(n)));
  if (!array) return S_OK;
  DWORD added = 0;
  for (kxmfc::POSITION pos = children_.GetStartPosition(); pos;) {
    ItemIdKey key;
    CQvceNode *child = nullptr;
    children_.GetNextAssoc(pos, key, child);
    // GetAttributes narrows the mask to the bits the child has, so the two bits asked about must
    // be set beforehand.
    DWORD attributes = kxhost::SFGAO_FOLDER | kxhost::SFGAO_HIDDEN;
    child->GetAttributes(&attributes);
    const bool folder = attributes & kxhost::SFGAO_FOLDER, hidden = attributes & kxhost::SFGAO_HIDDEN;
    if (((flags & kxhost::SHCONTF_FOLDERS) && folder) || ((flags & kxhost::SHCONTF_NONFOLDERS) && !folder) ||
        ((flags & kxhost::SHCONTF_INCLUDEHIDDEN) && hidden)) {
      // The index advances only for a successful clone, so the array has no gaps.
      if (LPITEMIDLIST copy = kxplat::ILClone(child->ownId_)) array[added++] = copy;
    }
  }
  if (added == 0) {
    kxplat::CoTaskMemFree(array);
    return S_OK;
  }
  // The array was sized for all children, so the unused tail is given back. If the shrink fails,
  // the larger block is still valid and is returned as it is.
  if (added < static_cast<DWORD>(n)) {
    if (void *smaller = kxplat::CoTaskMemRealloc(array, sizeof(LPITEMIDLIST) * added))
      array = static_cast<LPITEMIDLIST *>(smaller);
  }
  *count = added;
  *out = array;
  return S_OK;
}

HRESULT CQvceNode::GetViewResources(QVCEVIEWRESOURCES *out) {
  if (!out) return E_INVALIDARG;
  *out = viewResources_;
  return S_OK;
}

HRESULT CQvceNode::AddContextMenuItems(HMENU, UINT) { return E_NOTIMPL; }

namespace {

HRESULT Give(CString *out, const CString &text) {
  if (!out) return E_INVALIDARG;
  *out = text;
  return S_OK;
}

}  // namespace

HRESULT CQvceNode::GetDescription(CString *out) { return Give(out, description_); }
HRESULT CQvceNode::GetDisplayName(CString *out) { return Give(out, displayName_); }
HRESULT CQvceNode::GetValueText(CString *out) { return Give(out, valueText_); }
HRESULT CQvceNode::GetTypeText(CString *out) { return Give(out, typeText_); }
HRESULT CQvceNode::GetFullName(CString *out) { return Give(out, fullName_); }

// Accepts two forms of value text. A bare extension such as ".cfg" gives "cfg" with S_FALSE; a
// path with drive, folder and extension such as "C:\a\b.cfg" gives the whole text with S_OK.
// Anything else, such as "b.cfg", fails and leaves the output untouched.
HRESULT CQvceNode::GetFileType(CString *out) {
  if (!out || static_cast<std::size_t>(valueText_.GetLength()) > kLongestPath) return E_FAIL;
  // Split as the platform splits a path: drive, folder, name, extension.
  const std::string &path = valueText_.str();
  std::size_t at = 0;
  std::string drive, folder, name, extension;
  if (path.size() >= 2 && path[1] == ':') {
    drive = path.substr(0, 2);
    at = 2;
  }
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos && slash >= at) {
    folder = path.substr(at, slash + 1 - at);
    at = slash + 1;
  }
  // A dot before the last separator belongs to a folder. In "C:\a.b\c" the dot is at 4 and the
  // name starts at 7, so there is no extension.
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= at) {
    name = path.substr(at, dot - at);
    extension = path.substr(dot);
  } else {
    name = path.substr(at);
  }
  // This test comes before the full-path test, so "C:\a\.cfg" also yields "cfg" with S_FALSE. A
  // lone "." is too short to count as an extension.
  if (name.empty() && extension.size() >= 2) {
    *out = extension.substr(1).c_str();
    return S_FALSE;
  }
  if (!drive.empty() && !folder.empty() && !extension.empty()) {
    *out = valueText_;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CQvceNode::GetResourceInstance(HINSTANCE *out) {
  if (!out) return E_INVALIDARG;
  *out = kxmfc::AfxGetResourceHandle();
  return *out ? S_OK : E_FAIL;
}

// Bit 0 of the flags selects the open icon, here and in GetIconFile; other bits are ignored.
HRESULT CQvceNode::GetIconIndex(DWORD flags, int *out) {
  if (!out) return E_INVALIDARG;
  *out = flags & 1 ? iconOpenIndex_ : iconIndex_;
  return S_OK;
}

HRESULT CQvceNode::GetIconFile(DWORD flags, CString *out) { return Give(out, flags & 1 ? iconOpenFile_ : iconFile_); }

// Both outputs are optional, so a caller can ask for just the text or just the edge. The index
// must be valid in both arrays.
HRESULT CQvceNode::GetStatusPane(int index, CString *text, std::int16_t *edge) {
  if (index < 0 || index >= paneTexts_.GetSize() || index >= paneEdges_.GetSize()) return E_FAIL;
  if (text) *text = paneTexts_[index];
  if (edge) *edge = paneEdges_[index];
  return S_OK;
}

// The count is written even when the two pane arrays differ in length; the result then reports the
// mismatch.
HRESULT CQvceNode::GetStatusPaneCount(DWORD *out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<DWORD>(paneTexts_.GetSize());
  return paneTexts_.GetSize() == paneEdges_.GetSize() ? S_OK : E_FAIL;
}

// This and the next two methods return pointers to the node's live arrays. They stay owned by the
// node, show later AddImageSet calls, and must not be used after the node is deleted.
HRESULT CQvceNode::GetImageSetBitmapIds(const UintArray **out) {
  if (!out) return E_INVALIDARG;
  *out = &imageBitmaps_;
  return S_OK;
}

HRESULT CQvceNode::GetImageSetImageCounts(const UintArray **out) {
  if (!out) return E_INVALIDARG;
  *out = &imageCounts_;
  return S_OK;
}

HRESULT CQvceNode::GetImageSetInstances(const UintArray **out) {
  if (!out) return E_INVALIDARG;
  *out = &imageInstances_;
  return S_OK;
}

// Appends to all three arrays and returns the index of the new set. The constructor filled set 0,
// so the first call returns 1.
DWORD CQvceNode::AddImageSet(DWORD instance, DWORD bitmapId, DWORD images) {
  imageInstances_.Add(instance);
  imageBitmaps_.Add(bitmapId);
  imageCounts_.Add(images);
  return static_cast<DWORD>(imageInstances_.GetSize() - 1);
}

HRESULT CQvceNode::GetToolbarCommandCount(DWORD *out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<DWORD>(toolbarCommands_.GetSize());
  return S_OK;
}

// A node without a parent returns S_OK with a null pointer, so callers must test the pointer and
// not only the result.
HRESULT CQvceNode::GetParent(IQvceNode **out) {
  if (!out) return E_INVALIDARG;
  *out = parent_;
  return S_OK;
}

// The mask is both question and answer: bits the node lacks are cleared from it. Asking a newly
// constructed node for SFGAO_FOLDER and SFGAO_CANCOPY leaves only SFGAO_FOLDER.
HRESULT CQvceNode::GetAttributes(DWORD *mask) {
  if (!mask) return E_INVALIDARG;
  // The subfolder bit is worked out afresh on each call, so AddChild and RemoveChild need not
  // maintain it. Attributes() returns the stored value without this step.
  attributes_ &= ~kxhost::SFGAO_HASSUBFOLDER;
  for (kxmfc::POSITION pos = children_.GetStartPosition(); pos;) {
    ItemIdKey key;
    CQvceNode *child = nullptr;
    children_.GetNextAssoc(pos, key, child);
    DWORD childMask = kxhost::SFGAO_FOLDER;
    // The child recomputes its own subfolder bit in turn, so one query can reach deep into the
    // tree. The search at each level ends at the first child that is a folder.
    child->GetAttributes(&childMask);
    if (childMask & kxhost::SFGAO_FOLDER) {
      attributes_ |= kxhost::SFGAO_HASSUBFOLDER;
      break;
    }
  }
  *mask &= attributes_;
  return S_OK;
}

HRESULT CQvceNode::Reserved32() { return S_OK; }
HRESULT CQvceNode::Reserved33(DWORD) { return E_FAIL; }
// S_FALSE is a success code, so a caller must compare with S_OK; testing for a non-negative result
// would treat a clean node as dirty.
HRESULT CQvceNode::IsDirty() { return dirty_ ? S_OK : S_FALSE; }
HRESULT CQvceNode::Reserved38(DWORD) { return E_FAIL; }

// Two bits of the mode choose the action. With neither, it only checks that the file does not
// exist yet; 0x1000 creates and needs the file absent; 0x20000 reads and needs it present; with
// both, nothing is created or read and the call succeeds. A path that cannot be turned into a host
// path counts as absent.
HRESULT CQvceNode::LoadConfiguration(CString path, DWORD mode) {
  std::string host;
  bool exists = false;
  if (kxplat::HostPathOf(path.str(), &host)) {
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      exists = true;
      ::close(fd);
    } else {
      // Only a missing file or folder means absent. Another error, such as denied permission,
      // counts as present, so the create case will not run over a file that merely could not be
      // opened.
      exists = errno != ENOENT && errno != ENOTDIR;
    }
  }
  HRESULT r = S_OK;
  switch (mode & 0x21000) {
    case 0:
      r = exists ? kAlreadyExists : S_OK;
      break;
    case 0x1000:
      r = exists ? E_FAIL : CreateConfiguration(path);
      break;
    case 0x20000:
      r = exists ? ReadConfiguration(path) : E_FAIL;
      break;
    default:
      r = S_OK;
      break;
  }
  // The path is remembered for a later SaveConfiguration without a path. kAlreadyExists is
  // negative as an HRESULT, so that outcome keeps the earlier path.
  if (r >= 0) valueText_ = path;
  return r;
}

HRESULT CQvceNode::LoadResourceString(CString *out, UINT id) {
  if (!out) return E_INVALIDARG;
  FrameworkModule();
  return kxmfc::LoadStringResource(id, out) ? S_OK : E_FAIL;
}

HRESULT CQvceNode::NotifyProvider(DWORD first, DWORD second) {
  if (ProviderHooks().nodeHook) ProviderHooks().nodeHook(first, second, this);
  return S_OK;
}

HRESULT CQvceNode::Reserved42(DWORD, DWORD) { return E_FAIL; }

// An empty path saves to the remembered one. The actual writing is left to the virtual
// WriteConfiguration.
HRESULT CQvceNode::SaveConfiguration(CString path, kxplat::BOOL remember) {
  CString target = valueText_;
  if (!path.IsEmpty()) {
    target = path;
    if (remember) valueText_ = path;
  }
  if (WriteConfiguration(target) < 0) return E_FAIL;
  // Saving a copy elsewhere without remembering it leaves the node dirty, because the file it is
  // tied to has not been updated.
  if (remember || path.IsEmpty()) SetDirty(0);
  return S_OK;
}

HRESULT CQvceNode::SaveCompleted(CString path) {
  valueText_ = path;
  return S_OK;
}

HRESULT CQvceNode::Reserved45(DWORD) { return S_OK; }

// The absolute id is the parent's id followed by the node's own: parent A, B and own id C give A,
// B, C. With only one of them, that one is copied. Existing children are not updated, so an
// already built subtree needs this call on its nodes from the top down. The argument must not be
// this node's own absolute id, which is freed first.
HRESULT CQvceNode::SetParentItemId(LPCITEMIDLIST parent) {
  kxplat::CoTaskMemFree(absoluteId_);
  absoluteId_ = nullptr;
  if (parent && ownId_) absoluteId_ = kxplat::ILCombine(parent, ownId_);
  else if (ownId_) absoluteId_ = kxplat::ILClone(ownId_);
  else if (parent) absoluteId_ = kxplat::ILClone(parent);
  return absoluteId_ ? S_OK : E_OUTOFMEMORY;
}

// Changes the text alone: the item id, and so the parent's map key, stays the same, and the zero
// flags mean no notification.
HRESULT CQvceNode::Rename(CString name, DWORD, DWORD) {
  SetDisplayName(name, 0);
  return S_OK;
}

// Updates neither the absolute id nor the key in the parent's map. Call it before AddChild; after
// a later change RemoveChild would look under the new id and miss the entry. The argument must not
// be the pointer from GetOwnItemId, as that block is freed first.
HRESULT CQvceNode::SetItemId(LPCITEMIDLIST list) {
  kxplat::CoTaskMemFree(ownId_);
  ownId_ = kxplat::ILClone(list);
  return S_OK;
}

// The list holds plain pointers, so a client must stay alive until it calls Unadvise or receives
// OnNodeDestroyed. One registered twice is called twice and needs two Unadvise calls.
HRESULT CQvceNode::Advise(IQvceNodeClient *client) {
  clients_.AddTail(client);
  return S_OK;
}

HRESULT CQvceNode::Unadvise(IQvceNodeClient *client) {
  if (kxmfc::POSITION pos = clients_.Find(client)) clients_.RemoveAt(pos);
  return S_OK;
}

// --- CQvceNode's own -----------------------------------------------------------

HRESULT CQvceNode::SetDisplayName(CString name, DWORD flags) {
  displayName_ = name;
  // The old and new ids are the same because only the text has changed.
  if (flags & 1) Notify(0x20000, 0x1000, absoluteId_, absoluteId_);
  return S_OK;
}

// Returns null both for an unusable id and for one that no child has. BindToNode relies on this
// method, so an override also changes what can be bound.
CQvceNode *CQvceNode::FindChild(LPCITEMIDLIST list) {
  const ItemIdKey key(list);
  if (!key.Valid()) return nullptr;
  CQvceNode *child = nullptr;
  return children_.Lookup(key, child) ? child : nullptr;
}

int CQvceNode::GetChildCount() { return children_.GetCount(); }
HRESULT CQvceNode::Reserved56(DWORD) { return E_NOTIMPL; }

HRESULT CQvceNode::GetContextMenuCommandCount(DWORD *out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<DWORD>(contextCommands_.GetSize());
  return S_OK;
}

// Leaves one empty pane, so SetStatusText can write to index 0.
HRESULT CQvceNode::InitStatusPanes() {
  paneTexts_.RemoveAll();
  paneEdges_.RemoveAll();
  paneTexts_.Add(CString());
  paneEdges_.Add(-1);
  return S_OK;
}

// Both inputs must hold at least count entries. The two arrays are refilled together, which keeps
// their lengths equal as GetStatusPaneCount requires.
void CQvceNode::SetStatusPanes(const CString *texts, const std::int16_t *edges, int count) {
  paneTexts_.RemoveAll();
  paneEdges_.RemoveAll();
  for (int i = 0; i < count; ++i) {
    paneTexts_.Add(texts[i]);
    paneEdges_.Add(edges[i]);
  }
}

// The first argument is either a text pointer or a string id carried in a pointer; values up to
// 0xFFFF are taken as ids, so null means id 0. The pane must already exist, since this call does
// not add one.
HRESULT CQvceNode::SetStatusText(const char *textOrId, UINT index, kxplat::BOOL notify) {
  if (index >= static_cast<UINT>(paneTexts_.GetSize())) return E_FAIL;
  const auto value = reinterpret_cast<std::uintptr_t>(textOrId);
  if (value <= 0xFFFF) {
    CString text;
    LoadResourceString(&text, static_cast<UINT>(value));
    paneTexts_[static_cast<int>(index)] = text;
  } else {
    paneTexts_[static_cast<int>(index)] = textOrId;
  }
  // The stored text is updated whether or not a browser is available; a missing browser is not an
  // error.
  if (notify) {
    void *object = nullptr;
    if (QvRoot().browser && QvRoot().browser(&object) >= 0 && object) {
      auto *browser = static_cast<kxhost::IQvceBrowser *>(object);
      std::intptr_t result = 0;
      browser->SendControlMsg(kxhost::FCW_STATUS, kxhost::SB_SETTEXT, index,
                              reinterpret_cast<std::intptr_t>(static_cast<const char *>(paneTexts_[static_cast<int>(index)])),
                              &result);
      browser->Release();
    }
  }
  return S_OK;
}

HRESULT CQvceNode::Refresh() {
  // GetNext moves the position on before the client is called, so a client may remove itself from
  // the list during its callback.
  for (kxmfc::POSITION pos = clients_.GetHeadPosition(); pos;) clients_.GetNext(pos)->OnNodeChanged();
  return S_OK;
}

// Deletes the subtree from the bottom up, then this node. After S_OK the object no longer exists
// and the caller must not touch it.
HRESULT CQvceNode::DeleteNode(kxplat::BOOL notify) {
  // A node the explorer registered has no parent: it lives until the
  // provider ends, so the request is refused and nothing is deleted.
  if (!parent_) return E_FAIL;
  bool failed = false;
  for (kxmfc::POSITION pos = children_.GetStartPosition(); pos;) {
    ItemIdKey key;
    CQvceNode *child = nullptr;
    children_.GetNextAssoc(pos, key, child);  // the next entry is taken before the child leaves
    // Children go without notification, as the one for the topmost node covers them. A refusal
    // does not stop the loop: the other children are still deleted, while this node stays.
    if (child->DeleteNode(0) < 0) failed = true;
  }
  if (failed) return E_FAIL;
  // Must come before the delete, because the notification uses this node's absolute id.
  parent_->RemoveChild(this, notify);
  delete this;
  return S_OK;
}

HRESULT CQvceNode::OnDelete() { return DeleteNode(1); }
HRESULT CQvceNode::OnInsert() { return E_NOTIMPL; }

// The node is deleted only once its name is on the clipboard. As with DeleteNode, it is gone after
// success.
HRESULT CQvceNode::OnCut() {
  if (OnCopy() < 0) return E_FAIL;
  return OnDelete();
}

HRESULT CQvceNode::OnCopy() {
  CString text;
  GetFullName(&text);
  if (text.IsEmpty()) return E_FAIL;
  // One byte more than the length holds the terminating null that CF_TEXT requires.
  const kxplat::HGLOBAL block = kxplat::GlobalAlloc(kxplat::GMEM_MOVEABLE | kxplat::GMEM_DDESHARE | kxplat::GMEM_ZEROINIT,
                                                    static_cast<DWORD>(text.GetLength() + 1));
  if (!block) return E_FAIL;
  if (void *p = kxplat::GlobalLock(block)) {
    std::memcpy(p, static_cast<const char *>(text), std::size_t(text.GetLength()) + 1);
    kxplat::GlobalUnlock(block);
  }
  if (!kxplat::OpenClipboard(0)) {
    kxplat::GlobalFree(block);
    return E_FAIL;
  }
  const bool handed = kxplat::SetClipboardData(kxplat::CF_TEXT, block) != 0;
  // Once SetClipboardData succeeds the system owns the block, so it is freed here only on failure.
  if (!handed) kxplat::GlobalFree(block);
  const bool closed = kxplat::CloseClipboard() != 0;
  return handed && closed ? S_OK : E_FAIL;
}

HRESULT CQvceNode::OnPaste() { return E_NOTIMPL; }
// SetCapabilities reads this and CanPaste to enable commands 1033 and 1035. An override whose
// answer changes takes effect at the next SetCapabilities call.
int CQvceNode::CanCut() { return 0; }
int CQvceNode::CanPaste() { return 0; }
HRESULT CQvceNode::OnRename() { return E_NOTIMPL; }
HRESULT CQvceNode::OnProperties() { return E_NOTIMPL; }
HRESULT CQvceNode::OnCreateShortcut() { return E_NOTIMPL; }
HRESULT CQvceNode::OnLaunch() { return E_NOTIMPL; }
HRESULT CQvceNode::OnCommand1044() { return E_NOTIMPL; }

HRESULT CQvceNode::OnAbout() { return QvRoot().about ? QvRoot().about(this) : E_FAIL; }

HRESULT CQvceNode::OnHelpTopics() {
  return kxplat::WinHelpA(0, helpFile_, kxplat::HELP_FINDER, 0) ? S_OK : E_FAIL;
}

HRESULT CQvceNode::OpenLink(UINT stringId, int show) {
  // The structure below only points into this string, so it has to live until ShellExecuteExA
  // returns.
  const CString target = FrameworkString(stringId);
  kxplat::SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = kxplat::SEE_MASK_FLAG_NO_UI | kxplat::SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = target;
  info.nShow = show;
  return kxplat::ShellExecuteExA(&info) ? S_OK : E_FAIL;
}

HRESULT CQvceNode::OnHomePage() { return OpenLink(kStrHomePage, kxplat::SW_SHOW); }
HRESULT CQvceNode::OnProductsPage() { return OpenLink(kStrProductsPage, kxplat::SW_SHOW); }
HRESULT CQvceNode::OnSearchPage() { return OpenLink(kStrSearchPage, kxplat::SW_SHOW); }

HRESULT CQvceNode::OnWhatsThis() {
  return kxplat::WinHelpA(0, helpFile_, kxplat::HELP_CONTEXT, helpContext_) ? S_OK : E_FAIL;
}

HRESULT CQvceNode::SetHelpContext(DWORD context) {
  helpContext_ = context;
  return S_OK;
}

HRESULT CQvceNode::GetHelpContext(DWORD *out) {
  if (out) *out = helpContext_;
  return S_OK;
}

// Takes a text or a string id by the same 0xFFFF rule as SetStatusText. Command 1043 is not
// updated here; that happens at the next SetCapabilities call.
HRESULT CQvceNode::SetHelpFile(const char *textOrId) {
  const auto value = reinterpret_cast<std::uintptr_t>(textOrId);
  helpFile_ = value > 0xFFFF ? CString(textOrId) : FrameworkString(static_cast<UINT>(value));
  return S_OK;
}

HRESULT CQvceNode::GetHelpFile(CString *out) { return Give(out, helpFile_); }

HRESULT CQvceNode::OnNewConfiguration() {
  return ChooseConfigurationFiles(kStrNewConfiguration, 1, &CQvceNode::NewConfiguration);
}
HRESULT CQvceNode::OnOpenConfiguration() {
  return ChooseConfigurationFiles(kStrOpenConfiguration, 2, &CQvceNode::OpenConfigurationFile);
}
HRESULT CQvceNode::OnSaveConfiguration() {
  return ChooseConfigurationFiles(kStrSaveConfiguration, 4, &CQvceNode::SaveConfigurationFile);
}
// Differs from a plain save in the title and kind given to the chooser; the operation run on each
// chosen item is the same.
HRESULT CQvceNode::OnSaveConfigurationAs() {
  return ChooseConfigurationFiles(kStrSaveConfigurationAs, 8, &CQvceNode::SaveConfigurationFile);
}

// A missing chooser or a failed choice is treated as nothing chosen and returns S_OK. The
// operation is a pointer to a virtual member, so a derived node's override is the one that runs.
// Its result is not passed on.
HRESULT CQvceNode::ChooseConfigurationFiles(UINT titleId, DWORD kind, ItemOperation operation) {
  std::uint32_t count = 0;
  void **items = nullptr;
  if (!QvRoot().chooseFiles || QvRoot().chooseFiles(titleId, kind, &count, &items) < 0) return S_OK;
  for (std::uint32_t i = 0; items && i < count; ++i) {
    (this->*operation)(static_cast<const char *>(items[i]));
    // Each item is freed right after its operation, so an operation that needs the text later must
    // copy it. The array itself goes last.
    kxplat::CoTaskMemFree(items[i]);
  }
  kxplat::CoTaskMemFree(items);
  return S_OK;
}

HRESULT CQvceNode::NewConfiguration(const char *) { return S_OK; }
HRESULT CQvceNode::OpenConfigurationFile(const char *) { return S_OK; }
HRESULT CQvceNode::SaveConfigurationFile(const char *) { return S_OK; }

HRESULT CQvceNode::SetDirty(int dirty) {
  dirty_ = dirty;
  return S_OK;
}

// These three succeed without doing anything, so loading and saving also work for a node that
// stores no configuration.
HRESULT CQvceNode::WriteConfiguration(const char *) { return S_OK; }
HRESULT CQvceNode::CreateConfiguration(const char *) { return S_OK; }
HRESULT CQvceNode::ReadConfiguration(const char *) { return S_OK; }

// --- The tree --------------------------------------------------------------------

void CQvceNode::AddChild(CQvceNode *child, DWORD flags) {
  // The child passes into this node's ownership. Bit 0 of the flags announces it and bit 1 keeps
  // the absolute id it already has, so 3 does both.
  if (!child) return;
  child->parent_ = this;
  // Uses this node's absolute id as it is now, so a tree is best attached from the root downwards.
  if (!(flags & 2)) child->SetParentItemId(absoluteId_);
  const ItemIdKey key(child->ownId_);
  CQvceNode *previous = nullptr;
  if (children_.Lookup(key, previous) && previous != child) children_.RemoveKey(key);
  children_.SetAt(key, child);
  // Sent after the map holds the child, so a listener that binds to the id at once can find it.
  if ((flags & 1) && child->absoluteId_) Notify(8, 0x1000, child->absoluteId_, nullptr);
}

// Only takes the child out of the map. The child is not deleted and its parent pointer is
// unchanged, so the caller becomes responsible for it.
HRESULT CQvceNode::RemoveChild(CQvceNode *child, DWORD flags) {
  if (!child || !child->ownId_ || children_.IsEmpty()) return E_INVALIDARG;
  const ItemIdKey key(child->ownId_);
  if (!children_.RemoveKey(key)) return E_INVALIDARG;
  if ((flags & 1) && child->absoluteId_) Notify(16, 0x1000, child->absoluteId_, nullptr);
  return S_OK;
}

DWORD CQvceNode::SetCapabilities(DWORD clear, DWORD set, kxplat::BOOL refresh) {
  // Clearing comes first, so a bit named in both arguments ends up set.
  attributes_ = (attributes_ & ~clear) | set;
  EnableCommand(1033, CanCut(), 0);
  EnableCommand(1034, (attributes_ & kxhost::SFGAO_CANCOPY) != 0, 0);
  EnableCommand(1035, CanPaste(), 0);
  EnableCommand(1036, (attributes_ & kxhost::SFGAO_CANLINK) != 0, 0);
  EnableCommand(1031, (attributes_ & kxhost::SFGAO_CANDELETE) != 0, 0);
  EnableCommand(1030, (attributes_ & kxhost::SFGAO_CANRENAME) != 0, 0);
  EnableCommand(1043, !helpFile_.IsEmpty(), 0);
  // Only the last of the eight calls passes the refresh request on, so a refresh is asked for
  // once, after all states are set.
  EnableCommand(1032, (attributes_ & kxhost::SFGAO_HASPROPSHEET) != 0, refresh);
  attributes_ |= kCapabilitiesApplied;
  return attributes_;
}

// Without a hook the change is dropped silently, so the tree can be built and altered with no
// explorer listening.
void CQvceNode::Notify(std::int32_t event, DWORD flags, LPCITEMIDLIST first, LPCITEMIDLIST second) {
  if (QvRoot().changeNotify) QvRoot().changeNotify(event, flags, first, second);
}

}  // namespace kxnodefw
