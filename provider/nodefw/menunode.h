// CQvceMenuNode: a framework node with a fresh item id of its own, which
// finds the explorer's standard menus for a command group; and the title of
// the Tools menu that every merge looks for.
#pragma once

#include "afxmenu.h"
#include "node.h"

namespace kxnodefw {

class CQvceMenuNode : public CQvceNode {
 public:
  CQvceMenuNode() = default;

  // The display name (a text, or a string id below 0x10000), the type text
  // "32768" and a new own item id: the class identifier and a fresh GUID.
  virtual int InitMenuNode(const char *nameOrId);
  // The menu of the explorer's menu bar that a command group goes to
  // (Algorithms of the merge); missing submenus are made.
  virtual HRESULT GetStandardMenu(HMENU menuBar, UINT group, HMENU *out);
  // The first item titled exactly so (a text, or a string id below
  // 0x10000), separators, bitmaps and owner-drawn items passed over: 1 and
  // the item's information, else 0.
  virtual int FindMenuItem(HMENU menu, const char *textOrId, kxmfc::MENUITEMINFOA *info);
};

// The Tools menu's title: computed once per process from the user's
// language and the File menu's title, then kept. Forget starts again (tests).
kxmfc::CString ToolsTitle(HMENU menuBar);
void ForgetToolsTitle();

}  // namespace kxnodefw
