// The node's commands: the standard table, enabling and checking, execution,
// shell verbs, the context and tool-bar lists, groups and menu items.
#include <cstdio>
#include <cstring>

#include "afxmenu.h"
#include "node.h"
#include "resources.h"
#include "shell.h"

namespace kxnodefw {

using kxplat::E_FAIL;
using kxplat::E_INVALIDARG;
using kxplat::S_FALSE;
using kxplat::S_OK;

namespace {

// Handlers are the node's operations, called through its virtual table.
template <HRESULT (CQvceNode::*Operation)()>
HRESULT Call(IQvceNode *node) {
  // The cast is unchecked, so these handlers may be given only a node that really is a CQvceNode;
  // ExecuteCommand passes its own object.
  return (static_cast<CQvceNode *>(node)->*Operation)();
}

// One row that InitCommands turns into a record. The single text id serves as the menu, status and
// tool tip text alike; 0 means the command has no string of its own.
struct StandardCommand {
  UINT id;
  UINT text;
  kxhost::QvceHandler handler;
  std::int32_t image;
};
const StandardCommand kStandard[] = {
    {1024, 16141, Call<&CQvceNode::OnInsert>, 6},
    {1025, 16167, Call<&CQvceNode::Refresh>, 4},
    {1026, 16144, Call<&CQvceNode::OnNewConfiguration>, 6},
    {1027, 16145, Call<&CQvceNode::OnSaveConfiguration>, 8},
    {1028, 16163, Call<&CQvceNode::OnSaveConfigurationAs>, 8},
    {1029, 16146, Call<&CQvceNode::OnOpenConfiguration>, 7},
    {1030, 16155, Call<&CQvceNode::OnRename>, 13},
    {1031, 16154, Call<&CQvceNode::OnDelete>, 5},
    {1032, 16156, Call<&CQvceNode::OnProperties>, 10},
    {1033, 16157, Call<&CQvceNode::OnCut>, 0},
    {1034, 16158, Call<&CQvceNode::OnCopy>, 1},
    {1035, 16159, Call<&CQvceNode::OnPaste>, 2},
    {1036, 16160, Call<&CQvceNode::OnCreateShortcut>, 1},
    {1037, 16187, Call<&CQvceNode::OnAbout>, 11},
    {1038, 16188, Call<&CQvceNode::OnHelpTopics>, 11},
    {1039, 16172, Call<&CQvceNode::OnHomePage>, 11},
    {1040, 16173, Call<&CQvceNode::OnProductsPage>, 11},
    {1041, 16174, Call<&CQvceNode::OnSearchPage>, 12},
    {1042, 16190, Call<&CQvceNode::OnLaunch>, 7},
    {1043, 16191, Call<&CQvceNode::OnWhatsThis>, 11},
    {1044, 0, Call<&CQvceNode::OnCommand1044>, -1},
};

// The verbs the shell sends, compared case-sensitively in this order.
struct Verb {
  const char *text;
  UINT command;
  HRESULT (CQvceNode::*operation)();
};
const Verb kVerbs[] = {
    {"delete", 1031, &CQvceNode::OnDelete},       {"cut", 1033, &CQvceNode::OnCut},
    {"copy", 1034, &CQvceNode::OnCopy},           {"paste", 1035, &CQvceNode::OnPaste},
    {"NewFolder", 1024, &CQvceNode::OnInsert},    {"properties", 1032, &CQvceNode::OnProperties},
    {"shortcut", 1036, &CQvceNode::OnCreateShortcut}, {"rename", 1030, &CQvceNode::OnRename},
};

// Turns a one-bit group number into an index into groups_: 1 gives 0, 32 gives 5 and 128 gives 7.
// Zero, a mix of bits such as 3, and 256 give -1, which the callers turn into a null list.
int GroupIndex(UINT group) {
  for (int i = 0; i < 8; ++i)
    if (group == (1u << i)) return i;
  return -1;
}

}  // namespace

// The map owns its records. GetNextAssoc moves pos on before the record is deleted, and RemoveAll
// then drops the pointers, which would otherwise dangle.
void CQvceNode::FreeCommands() {
  for (kxmfc::POSITION pos = commands_.GetStartPosition(); pos;) {
    DWORD id = 0;
    QVCECOMMAND *record = nullptr;
    commands_.GetNextAssoc(pos, id, record);
    delete record;
  }
  commands_.RemoveAll();
}

// Rebuilds the table from nothing: records stored through SetCommand are lost and the standard
// commands are enabled and unchecked again, so customising has to come afterwards. Entries of
// handlers_ outside the link range are left as they were.
HRESULT CQvceNode::InitCommands() {
  FreeCommands();
  viewResources_.imageSetCounter = 0;
  auto *separator = new QVCECOMMAND{};
  separator->flags = kxhost::QVCECMD_SEPARATOR;
  separator->image = -1;
  // The command lists hold 0 wherever a dividing line goes, so the separator is looked up under
  // that key like an ordinary command.
  commands_.SetAt(0, separator);
  for (const StandardCommand &c : kStandard) {
    auto *record = new QVCECOMMAND{};
    record->id = c.id;
    record->handler = c.handler;
    record->flags = kxhost::QVCECMD_ENABLED;
    record->textId = record->statusTextId = record->menuTextId = record->tooltipTextId = c.text;
    record->image = c.image;
    record->imageSet = viewResources_.imageSetCounter;
    QVCECOMMAND *old = nullptr;
    if (commands_.Lookup(c.id, old)) delete old;
    commands_.SetAt(c.id, record);
  }
  // The whole link range is registered before any link exists; OnLinkCommand later checks the id
  // against the links actually held.
  for (UINT id = kFirstLinkId; id <= kLastLinkId; ++id) handlers_.SetAt(id, &CQvceNode::OnLinkCommand);
  InitStatusPanes();
  InitContextMenu();
  return S_OK;
}

// Stores a heap copy, owned by the map, in place of the record with the same id. Nothing is merged
// from the old record, so the caller has to fill in the flags, handler and texts as well as the
// field it wants changed.
void CQvceNode::SetCommand(const QVCECOMMAND &record) {
  QVCECOMMAND *old = nullptr;
  if (commands_.Lookup(record.id, old)) delete old;
  commands_.SetAt(record.id, new QVCECOMMAND(record));
}

void CQvceNode::SetIdHandler(UINT id, IdHandler handler) { handlers_.SetAt(id, handler); }

// The record handed out still belongs to the node: the caller must not delete it, and the pointer
// is good only until SetCommand or InitCommands replaces that record.
HRESULT CQvceNode::GetCommand(UINT id, QVCECOMMAND **out) {
  if (!out) return E_INVALIDARG;
  QVCECOMMAND *record = nullptr;
  *out = commands_.Lookup(id, record) ? record : nullptr;
  return record ? S_OK : E_FAIL;
}

// Tells two failures apart: E_FAIL means the index lies outside the list, so a caller counting up
// from 0 can stop there, while E_INVALIDARG means the list holds an id that has no record.
HRESULT CQvceNode::CommandAt(const UintArray &list, int index, QVCECOMMAND **out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (index < 0 || index >= list.GetSize()) return E_FAIL;
  QVCECOMMAND *record = nullptr;
  if (!commands_.Lookup(list[index], record)) return E_INVALIDARG;
  *out = record;
  return S_OK;
}

HRESULT CQvceNode::GetContextMenuCommand(int index, QVCECOMMAND **out) { return CommandAt(contextCommands_, index, out); }
HRESULT CQvceNode::GetToolbarCommand(int index, QVCECOMMAND **out) { return CommandAt(toolbarCommands_, index, out); }

HRESULT CQvceNode::InitContextMenu() {
  contextCommands_.RemoveAll();
  // Index 3 and index 6 are separators: cut, copy and paste come first, then shortcut and delete,
  // then properties.
  for (UINT id : {1033u, 1034u, 1035u, 0u, 1036u, 1031u, 0u, 1032u}) contextCommands_.Add(id);
  return S_OK;
}

HRESULT CQvceNode::InitToolbar() {
  toolbarCommands_.RemoveAll();
  return S_OK;
}

// The flag changes in the stored record, so execution, verbs and menu items built later all see
// it. A caller changing several commands can pass refresh only with the last one.
HRESULT CQvceNode::EnableCommand(UINT id, kxplat::BOOL enable, kxplat::BOOL refresh) {
  QVCECOMMAND *record = nullptr;
  if (!commands_.Lookup(id, record)) return E_FAIL;
  record->flags = enable ? record->flags | kxhost::QVCECMD_ENABLED : record->flags & ~kxhost::QVCECMD_ENABLED;
  if (refresh) Refresh();
  return S_OK;
}

HRESULT CQvceNode::CheckCommand(UINT id, kxplat::BOOL check, kxplat::BOOL refresh) {
  QVCECOMMAND *record = nullptr;
  if (!commands_.Lookup(id, record)) return E_FAIL;
  record->flags = check ? record->flags | kxhost::QVCECMD_CHECKED : record->flags & ~kxhost::QVCECMD_CHECKED;
  if (refresh) Refresh();
  return S_OK;
}

// S_FALSE is a success code, so a disabled command must be told apart by comparing with S_OK, as
// InvokeVerb does; a test for a non-negative result would take it as enabled.
HRESULT CQvceNode::IsCommandEnabled(UINT id) {
  QVCECOMMAND *record = nullptr;
  if (!commands_.Lookup(id, record)) return E_FAIL;
  return record->flags & kxhost::QVCECMD_ENABLED ? S_OK : S_FALSE;
}

HRESULT CQvceNode::IsCommandChecked(UINT id) {
  QVCECOMMAND *record = nullptr;
  if (!commands_.Lookup(id, record)) return E_FAIL;
  return record->flags & kxhost::QVCECMD_CHECKED ? S_OK : S_FALSE;
}

UintArray *CQvceNode::Group(UINT group) {
  const int i = GroupIndex(group);
  return i < 0 ? nullptr : &groups_[i];
}

const UintArray *CQvceNode::GroupCommands(UINT group) const {
  const int i = GroupIndex(group);
  return i < 0 ? nullptr : &groups_[i];
}

// The id is not checked against the commands, and adding it twice lists it twice. An id still
// without a record when the menu is built is refused by InsertCommandMenuItem.
HRESULT CQvceNode::AddCommandToGroup(UINT id, UINT group) {
  UintArray *list = Group(group);
  if (!list) return E_INVALIDARG;
  list->Add(id);
  return S_OK;
}

// A record takes precedence over an id handler: when the record is disabled or has no handler the
// call fails here and does not fall through to handlers_. The lower bound also keeps out the
// separator's id 0.
HRESULT CQvceNode::ExecuteCommand(UINT id) {
  if (id < 1024 || id > 0x7FFF) return E_INVALIDARG;
  QVCECOMMAND *record = nullptr;
  if (commands_.Lookup(id, record)) {
    if (!record->handler || !(record->flags & kxhost::QVCECMD_ENABLED)) return E_FAIL;
    return record->handler(this);
  }
  IdHandler handler = nullptr;
  if (handlers_.Lookup(id, handler) && handler) return (this->*handler)(id);
  return E_FAIL;
}

// Calls the operation directly, so a handler replaced through SetCommand does not change what the
// verb does, though the record's enabled flag still counts. A known verb whose command is disabled
// ends in E_INVALIDARG, just like an unknown one.
HRESULT CQvceNode::InvokeVerb(const char *verb) {
  if (!verb) return E_FAIL;
  for (const Verb &v : kVerbs)
    if (std::strcmp(verb, v.text) == 0 && IsCommandEnabled(v.command) == S_OK) return (this->*v.operation)();
  return E_INVALIDARG;
}

// The offset shifts the command id into the caller's id range: command 1033 with offset 100 is
// inserted as 1133. What comes back from the menu must have the same offset taken off before
// ExecuteCommand can use it.
HRESULT CQvceNode::InsertCommandMenuItem(HMENU menu, UINT id, UINT position, kxplat::BOOL byCommand, UINT offset) {
  QVCECOMMAND *record = nullptr;
  if (GetCommand(id, &record) < 0 || !record) return E_INVALIDARG;
  CString text;
  if (!(record->flags & kxhost::QVCECMD_SEPARATOR)) {
    // Of the standard commands only 1044 has no text, and it appears as "Command 1044
    // (0x00000414)".
    if (record->menuTextId) {
      LoadResourceString(&text, record->menuTextId);
    } else {
      // String 16176, "Command %d (0x%p)", filled in by hand: the address
      // conversion is the platform's eight hexadecimal digits.
      text.Format("Command %d (0x%08X)", static_cast<int>(id), id);
    }
  }
  UINT flags = byCommand ? kxplat::MF_BYCOMMAND : kxplat::MF_BYPOSITION;
  if (!(record->flags & kxhost::QVCECMD_ENABLED)) flags |= kxplat::MF_GRAYED;
  if (record->flags & kxhost::QVCECMD_SEPARATOR) flags |= kxplat::MF_SEPARATOR;
  // A check mark needs both flags. InitCommands does not set the checkable one, so CheckCommand
  // alone puts no mark on a standard command.
  if ((record->flags & (kxhost::QVCECMD_CHECKED | kxhost::QVCECMD_CHECKABLE)) ==
      (kxhost::QVCECMD_CHECKED | kxhost::QVCECMD_CHECKABLE))
    flags |= kxmfc::MF_CHECKED;
  return kxmfc::InsertMenuA(menu, position, flags, id + offset, text) ? S_OK : E_FAIL;
}

// The id's distance from kFirstLinkId is the index into links_, so the ids and the array must be
// filled in step. The lower bound is tested first because the subtraction is unsigned and would
// wrap.
HRESULT CQvceNode::OnLinkCommand(UINT id) {
  if (id < kFirstLinkId || id - kFirstLinkId >= static_cast<UINT>(links_.GetSize())) return E_FAIL;
  const CString &target = links_[static_cast<int>(id - kFirstLinkId)];
  kxplat::SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = kxplat::SEE_MASK_FLAG_NO_UI | kxplat::SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = target;
  info.nShow = kxplat::SW_SHOWNORMAL;
  return kxplat::ShellExecuteExA(&info) ? S_OK : E_FAIL;
}

}  // namespace kxnodefw
