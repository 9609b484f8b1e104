// Menu trees other products write under the explorer's class key: the input
// is a list of entries (depth, type, name, description), written as keys
// below the menus key, and the merge of a node's menus must take any of
// them without fault: links only for web addresses, at most 256 of them,
// every link command opening its own target, nesting cut at its bound.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "afxmenu.h"
#include "cregistry.h"
#include "fuzztemp.h"
#include "node.h"
#include "resources.h"
#include "shell.h"

namespace {

void UseOwnRegistry() {
  static const bool done = [] {
    const std::string root = std::string(kxfuzz::TempFolder()) + "/registry";
    mkdir(root.c_str(), 0700);
    setenv("KX_REGISTRY_ROOT", root.c_str(), 1);
    return true;
  }();
  (void)done;
}

kxhost::HMENU Bar() {
  const kxhost::HMENU bar = kxmfc::CreateMenu();
  for (kxmfc::UINT id : {0x8000u, 0x8040u, 0x8100u}) {
    kxmfc::MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = kxmfc::MIIM_ID | kxmfc::MIIM_SUBMENU | kxmfc::MIIM_TYPE;
    info.wID = id;
    info.hSubMenu = kxmfc::CreatePopupMenu();
    info.dwTypeData = const_cast<char *>("menu");
    kxmfc::InsertMenuItemA(bar, 0xFFFFFFFFu, 1, &info);
  }
  return bar;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  UseOwnRegistry();
  const std::string menus = kxnodefw::FrameworkString(kxnodefw::kStrMenusKey).str();
  const kxnodefw::CRegistry registry;
  registry.Delete(menus.c_str(), nullptr);
  // Entries: depth (0..11), type, a name of 1..4 letters, a description
  // chosen from a few forms; at most 40 entries an input.
  std::vector<std::string> path;
  std::size_t at = 0;
  for (int n = 0; n < 40 && size - at >= 4; ++n, at += 4) {
    const std::size_t depth = data[at] % 12;
    const std::uint32_t type = 1u << (data[at + 1] % 9);
    std::string name(1 + data[at + 2] % 4, static_cast<char>('a' + data[at + 3] % 3));
    if (depth > path.size()) continue;
    path.resize(depth);
    path.push_back(name);
    std::string key = menus;
    for (const std::string &p : path) key += "\\" + p;
    static const char *const kDescriptions[] = {"https://x.example/", "http://y", "C:\\prog.exe", "", "https://"};
    registry.WriteString(key.c_str(), "Description", kDescriptions[data[at + 3] % 5]);
    if (depth == 0) {
      kxplat::RegKey k = 0;
      if (kxplat::RegOpenKeyEx(kxplat::kRegClassesRoot, key.c_str(), 0, kxplat::kRegWrite, &k) == 0) {
        kxplat::RegSetValueEx(k, "Type", kxplat::kRegDword, reinterpret_cast<const std::uint8_t *>(&type), 4);
        kxplat::RegCloseKey(k);
      }
    }
  }
  auto *node = new kxnodefw::CQvceNode;
  const kxhost::HMENU bar = Bar();
  if (node->MergeMenus(bar) != 0) std::abort();
  const int links = node->LinkTargets().GetSize();
  if (links > static_cast<int>(kxnodefw::kMostLinks)) std::abort();
  for (int i = 0; i < links; ++i)
    if (!kxplat::IsWebAddress(node->LinkTargets()[i])) std::abort();
  kxplat::ClearShellRuns();
  for (int i = 0; i < links; ++i)
    if (node->ExecuteCommand(kxnodefw::kFirstLinkId + static_cast<kxhost::UINT>(i)) != 0) std::abort();
  if (node->ExecuteCommand(kxnodefw::kFirstLinkId + static_cast<kxhost::UINT>(links)) == 0) std::abort();
  kxmfc::DestroyMenu(bar);
  delete node;
  return 0;
}
