// The menu-bar merge and the menus other products declare in the registry.
#include <optional>
#include <string>

#include "afxmenu.h"
#include "com.h"
#include "cregistry.h"
#include "menunode.h"
#include "node.h"
#include "resources.h"
#include "shell.h"

namespace kxnodefw {

using kxplat::E_FAIL;
using kxplat::E_INVALIDARG;
using kxplat::S_OK;

namespace {

// Registry menus nest; deeper than this they are not followed (a product's
// entries could otherwise recurse without end).
constexpr int kDeepestRegistryMenu = 8;
constexpr std::size_t kLongestKeyName = 260;

// Empty until the first call of ToolsTitle. After that the bar passed in no longer matters, so the
// first bar seen decides the title for the process.
std::optional<kxmfc::CString> gToolsTitle;

kxmfc::CString ItemText(HMENU menu, UINT item, kxplat::BOOL byPosition) {
  char text[129] = {};
  kxmfc::MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = kxmfc::MIIM_TYPE;
  info.dwTypeData = text;
  info.cch = 128;
  if (!kxmfc::GetMenuItemInfoA(menu, item, byPosition, &info)) return {};
  return kxmfc::CString(text);
}

HMENU SubmenuByCommand(HMENU bar, UINT id) {
  kxmfc::MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = kxmfc::MIIM_SUBMENU;
  return kxmfc::GetMenuItemInfoA(bar, id, kxplat::FALSE, &info) ? info.hSubMenu : 0;
}

// The last menu-bar item titled `title`, searching from the end.
HMENU MenuTitled(HMENU bar, const kxmfc::CString &title) {
  // An item with the right title but no submenu is passed over and the search goes on towards the
  // front.
  for (int i = kxmfc::GetMenuItemCount(bar) - 1; i >= 0; --i)
    if (ItemText(bar, static_cast<UINT>(i), kxplat::TRUE) == title)
      if (const HMENU sub = kxmfc::GetSubMenu(bar, i)) return sub;
  return 0;
}

// Adds a plain registry item: a link for a web address while links are
// left, else a greyed entry that does nothing.
void AddRegistryItem(HMENU menu, UINT position, const std::string &name, const kxmfc::CString &description,
                     kxmfc::CArray<kxmfc::CString> &links, UINT *nextLink) {
  // The link's id and its place in links must stay in step, because OnLinkCommand turns the id
  // back into an index: with *nextLink at 2 the item gets id 3842 and the address must land in
  // links[2]. That is why the address is added and the counter raised together.
  if (kxplat::IsWebAddress(description) && *nextLink < kMostLinks) {
    kxmfc::InsertMenuA(menu, position, kxplat::MF_BYPOSITION, kFirstLinkId + *nextLink, name.c_str());
    links.Add(description);
    ++*nextLink;
  } else {
    kxmfc::InsertMenuA(menu, position, kxplat::MF_BYPOSITION | kxplat::MF_GRAYED, 0, name.c_str());
  }
}

}  // namespace

kxmfc::CString ToolsTitle(HMENU bar) {
  if (!gToolsTitle) {
    kxmfc::CString title = FrameworkString(kStrToolsMenu);
    // 0x11 is the primary language id of Japanese. The language alone is not enough: the File menu
    // must carry the Japanese title as well, so an explorer in another language keeps the
    // framework's string.
    if (kxplat::PRIMARYLANGID(kxplat::GetUserDefaultLangID()) == 0x11 &&
        ItemText(bar, 0x8000, kxplat::FALSE) == kJapaneseFileTitle)
      title = kJapaneseToolsTitle;
    gToolsTitle = title;
  }
  return *gToolsTitle;
}

void ForgetToolsTitle() { gToolsTitle.reset(); }

// Inserts the group's commands in list order at consecutive positions. An unknown group has no
// list and inserts nothing, and a command that is refused does not stop the others.
HRESULT CQvceNode::InsertGroup(HMENU menu, UINT group, UINT position) {
  const UintArray *list = GroupCommands(group);
  for (int i = 0; list && i < list->GetSize(); ++i)
    InsertCommandMenuItem(menu, (*list)[i], position + static_cast<UINT>(i), kxplat::FALSE, 0);
  return S_OK;
}

// Appends one item per subkey, in enumeration order. Each subkey is first built as a popup of its
// own; if that stays empty the subkey is a plain item instead. nextLink is shared by all levels,
// so link ids stay unique across the whole tree.
HRESULT CQvceNode::BuildRegistryLevel(HMENU menu, const char *keyPath, UINT *nextLink, int depth) {
  kxplat::RegKey key = 0;
  const std::int32_t opened = kxplat::RegOpenKeyEx(kxplat::kRegClassesRoot, keyPath, 0, kxplat::kRegRead, &key);
  if (opened != kxplat::kRegSuccess) return opened;
  const CRegistry registry;
  for (std::uint32_t index = 0;; ++index) {
    char name[kLongestKeyName + 1];
    // RegEnumKeyEx overwrites the size with the name's length, so it has to be set again for each
    // subkey.
    std::uint32_t size = sizeof name;
    if (kxplat::RegEnumKeyEx(key, index, name, &size) != kxplat::kRegSuccess) break;
    const std::string path = std::string(keyPath) + "\\" + name;
    kxmfc::CString description;
    registry.ReadString(path.c_str(), "Description", &description);
    const HMENU popup = kxmfc::CreatePopupMenu();
    // The top call has depth 1, so levels 1 to 8 are read. Keys below level 8 are ignored, and
    // their parent becomes a plain item.
    if (depth < kDeepestRegistryMenu) BuildRegistryLevel(popup, path.c_str(), nextLink, depth + 1);
    if (kxmfc::GetMenuItemCount(popup) > 0) {
      kxmfc::AppendMenuA(menu, kxmfc::MF_POPUP, popup, name);
    } else {
      kxmfc::DestroyMenu(popup);
      AddRegistryItem(menu, 0xFFFFFFFFu, name, description, links_, nextLink);
    }
  }
  kxplat::RegCloseKey(key);
  return 0;
}

// Does not clear links_, so *nextLink has to equal the number of links already held; otherwise the
// new ids would open the wrong targets.
HRESULT CQvceNode::BuildRegistryMenu(HMENU menu, const char *keyPath, UINT *nextLink) {
  if (!keyPath || !nextLink) return E_INVALIDARG;
  return BuildRegistryLevel(menu, keyPath, nextLink, 1);
}

// Rebuilds Edit, then sorts the registry entries into File, Help, Tools and four popups made in
// advance, and last adds the node's own command groups. The order matters because positions are
// worked out from what has been inserted so far. A popup that ends up unused is destroyed, and one
// that is inserted belongs to its parent menu.
HRESULT CQvceNode::MergeMenus(HMENU bar) {
  // Each merge numbers its links from 3840, so the targets of earlier
  // merges go first; otherwise 3840 + n would open a stale target.
  links_.RemoveAll();
  const HMENU file = SubmenuByCommand(bar, 0x8000), edit = SubmenuByCommand(bar, 0x8040),
              help = SubmenuByCommand(bar, 0x8100);
  const kxmfc::CString toolsTitle = ToolsTitle(bar);
  HMENU tools = MenuTitled(bar, toolsTitle);
  // Remembers who owns the Tools menu: one found on the bar must never be destroyed here, while a
  // new one must be either inserted or destroyed before the end.
  const bool toolsCreated = tools == 0;
  if (toolsCreated) tools = kxmfc::CreatePopupMenu();
  const HMENU web = kxmfc::CreatePopupMenu(), trouble = kxmfc::CreatePopupMenu(),
              starting = kxmfc::CreatePopupMenu(), settings = kxmfc::CreatePopupMenu();
  // The list is used without a null test, so only the eight one-bit group numbers may be passed.
  auto used = [&](UINT group) { return GroupCommands(group)->GetSize() > 0; };
  bool webUsed = used(4), troubleUsed = used(8), startingUsed = used(128), settingsUsed = used(32),
       fileUsed = used(16), helpUsed = used(1), toolsUsed = used(64);
  auto discard = [&] {
    for (HMENU m : {web, trouble, starting, settings}) kxmfc::DestroyMenu(m);
    if (toolsCreated) kxmfc::DestroyMenu(tools);
  };
  // Checked before any menu on the bar is changed, so a failed merge leaves the bar as it was,
  // though the old links are already gone.
  if (!file || !edit || !help || !tools) {
    discard();
    return E_FAIL;
  }
  while (kxmfc::GetMenuItemCount(edit) > 0) kxmfc::DeleteMenu(edit, 0, kxplat::MF_BYPOSITION);
  const UINT editCommands[] = {1033, 1034, 1035, 1031};
  // Edit was just emptied, so i is both the order and the final position: cut, copy, paste,
  // delete.
  for (UINT i = 0; i < 4; ++i) InsertCommandMenuItem(edit, editCommands[i], i, kxplat::FALSE, 0);

  // Entries other products declare under the explorer's class key.
  int toolsEntries = 0;
  UINT nextLink = 0;
  const kxmfc::CString menusKey = FrameworkString(kStrMenusKey);
  kxplat::RegKey key = 0;
  if (kxplat::RegOpenKeyEx(kxplat::kRegClassesRoot, menusKey, 0, kxplat::kRegRead, &key) == kxplat::kRegSuccess) {
    const CRegistry registry;
    for (std::uint32_t index = 0;; ++index) {
      char name[kLongestKeyName + 1];
      std::uint32_t size = sizeof name;
      if (kxplat::RegEnumKeyEx(key, index, name, &size) != kxplat::kRegSuccess) break;
      const std::string path = menusKey.str() + "\\" + name;
      kxmfc::CString description;
      // Stays 0 when the value is missing or has another type, and the switch then skips the
      // entry.
      std::uint32_t type = 0;
      registry.ReadString(path.c_str(), "Description", &description);
      registry.ReadDword(path.c_str(), "Type", &type);
      HMENU target = 0;
      UINT place = 0xFFFFFFFFu;  // the end
      switch (type) {
        // Place 0 puts each new entry ahead of the earlier ones, so entries enumerated as A, B
        // appear as B, A. The popups filled at the end keep the enumeration order.
        case 1: target = help, place = 0, helpUsed = true; break;
        case 4: target = web, webUsed = true; break;
        case 8: target = trouble, troubleUsed = true; break;
        case 16: target = file, place = 0, fileUsed = true; break;
        case 32: target = settings, settingsUsed = true; break;
        case 64: target = tools, place = 0, toolsUsed = true, ++toolsEntries; break;
        case 128: target = starting, startingUsed = true; break;
        // Continues the loop over the registry keys, not just the switch, so no popup is made for
        // an unknown type. Type 2 is skipped too, though it exists as a command group.
        default: continue;
      }
      const HMENU popup = kxmfc::CreatePopupMenu();
      BuildRegistryLevel(popup, path.c_str(), &nextLink, 1);
      if (kxmfc::GetMenuItemCount(popup) > 0) {
        kxmfc::InsertMenuA(target, place, kxplat::MF_BYPOSITION | kxmfc::MF_POPUP, popup, name);
      } else {
        kxmfc::DestroyMenu(popup);
        AddRegistryItem(target, place, name, description, links_, &nextLink);
      }
    }
    kxplat::RegCloseKey(key);
  }

  // Inserted at 0 after the registry entries, so the node's own File commands come before them.
  if (fileUsed) InsertGroup(file, 16, 0);
  // The registry entries already fill the first toolsEntries positions, so the group starts right
  // after them.
  InsertGroup(tools, 64, static_cast<UINT>(toolsEntries));
  if (settingsUsed) {
    const UintArray *list = GroupCommands(32);
    const int count = kxmfc::GetMenuItemCount(settings);
    for (int i = 0; i < list->GetSize(); ++i)
      InsertCommandMenuItem(settings, (*list)[i], static_cast<UINT>(count + i), kxplat::FALSE, 0);
    // With 2 registry entries and 3 commands of group 64, the commands take positions 2 to 4 and
    // Settings goes in at 5, ahead of whatever the menu held before.
    const UINT after = static_cast<UINT>(toolsEntries + GroupCommands(64)->GetSize());
    kxmfc::InsertMenuA(tools, after, kxplat::MF_BYPOSITION | kxmfc::MF_POPUP, settings,
                       FrameworkString(kStrSettingsMenu));
  } else {
    kxmfc::DestroyMenu(settings);
  }
  if (toolsCreated) {
    // A new Tools menu goes in just before Help, and only now, when it is known whether anything
    // was put into it.
    if (toolsUsed || settingsUsed) kxmfc::InsertMenuA(bar, 0x8100, kxplat::MF_BYCOMMAND | kxmfc::MF_POPUP, tools, toolsTitle);
    else kxmfc::DestroyMenu(tools);
  }

  UINT helpAt = 0;
  if (helpUsed) {
    InsertGroup(help, 1, 0);
    // Only the group's commands are counted, so the submenus below go between them and the
    // registry entries of type 1. If Help has registry entries but no group 1 commands, the
    // submenus start at 0.
    helpAt = static_cast<UINT>(GroupCommands(1)->GetSize());
  }
  const struct {
    bool used;
    HMENU popup;
    UINT group;
    UINT title;
  } submenus[] = {{startingUsed, starting, 128, kStrGettingStartedMenu},
                  {troubleUsed, trouble, 8, kStrTroubleshootingMenu},
                  {webUsed, web, 4, kStrWebMenu}};
  for (const auto &s : submenus) {
    if (!s.used) {
      kxmfc::DestroyMenu(s.popup);
      continue;
    }
    // Goes in front of the registry entries already in the popup. The bitmap loop relies on this:
    // the first positions of the web menu are exactly the group's commands, so registry links get
    // no bitmap.
    InsertGroup(s.popup, s.group, 0);
    if (s.group == 4)
      for (int i = 0; i < GroupCommands(4)->GetSize(); ++i)
        kxmfc::SetMenuItemBitmaps(s.popup, static_cast<UINT>(i), kxplat::MF_BYPOSITION, SharedBitmap(), SharedBitmap());
    // helpAt moves on only for submenus really inserted, so unused ones leave no gap and group 2
    // follows directly after the last one.
    kxmfc::InsertMenuA(help, helpAt++, kxplat::MF_BYPOSITION | kxmfc::MF_POPUP, s.popup, FrameworkString(s.title));
  }
  InsertGroup(help, 2, helpAt);
  return S_OK;
}

}  // namespace kxnodefw
