/*
 * Gives a menu node its identity and finds places for command groups in the explorer's menu bar. A
 * group is first mapped to a top-level menu, Help, File or Tools, and some groups then go on to a
 * titled submenu inside it. Top-level Help and File are found by command id, while Tools and the
 * submenus are found by their text and created when absent.
 */
#include "menunode.h"

#include <algorithm>
#include <cstring>

#include "com.h"
#include "resources.h"

namespace kxnodefw {

using kxplat::E_FAIL;
using kxplat::E_INVALIDARG;
using kxplat::S_OK;

namespace {

constexpr UINT kTypeBitsPassedOver = 0x904;  // separator, bitmap, owner-drawn
constexpr std::size_t kLongestItemText = 128;

// A pointer value below 0x10000 is taken as a string id, the Windows convention for resource
// names, and is never read as text. A null pointer therefore asks for string 0.
kxmfc::CString TextOrString(const char *textOrId) {
  const auto value = reinterpret_cast<std::uintptr_t>(textOrId);
  return value < 0x10000 ? FrameworkString(static_cast<UINT>(value)) : kxmfc::CString(textOrId);
}

}  // namespace

int CQvceMenuNode::InitMenuNode(const char *nameOrId) {
  SetDisplayName(TextOrString(nameOrId), 0);
  SetTypeText("32768");
  kxplat::GUID fresh{};
  kxplat::CoCreateGuid(&fresh);
  LPITEMIDLIST item = MakeProviderItem(&fresh, sizeof fresh);
  SetItemId(item);
  kxplat::CoTaskMemFree(item);
  return 0;
}

// The caller's mask says which details it wants; the type is always added, since the text is
// needed for matching. The caller's structure is written only on a match, so after a 0 it is
// unchanged.
int CQvceMenuNode::FindMenuItem(HMENU menu, const char *textOrId, kxmfc::MENUITEMINFOA *info) {
  if (!info) return 0;
  const kxmfc::CString wanted = TextOrString(textOrId);
  const int count = kxmfc::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    char text[kLongestItemText + 1] = {};
    kxmfc::MENUITEMINFOA item{};
    item.cbSize = sizeof item;
    item.fMask = info->fMask | kxmfc::MIIM_TYPE;
    item.dwTypeData = text;
    item.cch = kLongestItemText;
    if (!kxmfc::GetMenuItemInfoA(menu, static_cast<UINT>(i), kxplat::TRUE, &item)) continue;
    // These items have no ordinary text to compare, so they are skipped before the match.
    if (item.fType & kTypeBitsPassedOver) continue;
    if (wanted != kxmfc::CString(text)) continue;
    info->fType = item.fType;
    info->fState = item.fState;
    info->wID = item.wID;
    info->hSubMenu = item.hSubMenu;
    info->hbmpChecked = item.hbmpChecked;
    info->hbmpUnchecked = item.hbmpUnchecked;
    info->dwItemData = item.dwItemData;
    if (info->dwTypeData && info->cch > 0) {
      // cch counts the terminator here: "Tools" into a buffer of 4 copies "Tool" and then
      // overwrites the last letter, leaving "Too".
      const std::size_t n = std::min<std::size_t>(std::strlen(text) + 1, info->cch);
      std::memcpy(info->dwTypeData, text, n);
      info->dwTypeData[n - 1] = '\0';
    }
    return 1;
  }
  return 0;
}

// Groups 1 and 2 get Help itself, 16 gets File and 64 gets Tools; 4, 8 and 128 get submenus of
// Help, and 32 gets one of Tools. Any other group gives E_INVALIDARG, and out is zero whenever the
// call fails.
HRESULT CQvceMenuNode::GetStandardMenu(HMENU bar, UINT group, HMENU *out) {
  if (!out) return E_INVALIDARG;
  *out = 0;
  HMENU menu = 0;
  auto byCommand = [&](UINT id) {
    kxmfc::MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = kxmfc::MIIM_SUBMENU;
    return kxmfc::GetMenuItemInfoA(bar, id, kxplat::FALSE, &info) ? info.hSubMenu : HMENU{0};
  };
  switch (group) {
    case 1: case 2: case 4: case 8: case 128:
      menu = byCommand(0x8100);
      if (!menu) return E_FAIL;
      break;
    case 16:
      menu = byCommand(0x8000);
      if (!menu) return E_FAIL;
      break;
    case 32: case 64: {
      const kxmfc::CString title = ToolsTitle(bar);
      for (int i = kxmfc::GetMenuItemCount(bar) - 1; i >= 0 && !menu; --i) {
        char text[kLongestItemText + 1] = {};
        if (kxmfc::GetMenuStringA(bar, static_cast<UINT>(i), text, sizeof text, kxplat::MF_BYPOSITION) >= 0 &&
            title == text)
          menu = kxmfc::GetSubMenu(bar, i);
      }
      if (!menu) {
        menu = kxmfc::CreatePopupMenu();
        // By command id, the new menu goes in just before Help (0x8100). Once inserted it belongs
        // to the bar, so it is destroyed here only when the insertion fails.
        if (!kxmfc::InsertMenuA(bar, 0x8100, kxplat::MF_BYCOMMAND | kxmfc::MF_POPUP, menu, title)) {
          kxmfc::DestroyMenu(menu);
          return E_FAIL;
        }
      }
      break;
    }
    default:
      return E_INVALIDARG;
  }
  UINT title = 0;
  switch (group) {
    case 4: title = kStrWebMenu; break;
    case 8: title = kStrTroubleshootingMenu; break;
    case 32: title = kStrSettingsMenu; break;
    case 128: title = kStrGettingStartedMenu; break;
    default: break;
  }
  if (title) {
    kxmfc::MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = kxmfc::MIIM_SUBMENU;
    // The title travels as a string id inside the pointer, which FindMenuItem resolves. An item
    // with the right title but no submenu does not count, and a new submenu is appended.
    if (FindMenuItem(menu, reinterpret_cast<const char *>(std::uintptr_t{title}), &info) && info.hSubMenu) {
      menu = info.hSubMenu;
    } else {
      const HMENU sub = kxmfc::CreatePopupMenu();
      if (!sub || !kxmfc::AppendMenuA(menu, kxmfc::MF_POPUP, sub, FrameworkString(title))) {
        kxmfc::DestroyMenu(sub);
        return E_FAIL;
      }
      menu = sub;
    }
  }
  *out = menu;
  return S_OK;
}

}  // namespace kxnodefw
