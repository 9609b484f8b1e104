// The explorer host as a window: the node tree of the host's top nodes (each
// item "name" or "name = value", every level expanded), the current node's
// merged menu bar, its tool bar and its status panes. Shown headless (a PNG of it) or
// live under X11 like every window of the class layer.
#pragma once

#include <memory>
#include <string>

#include "afxext.h"
#include "host.h"

namespace kxhost {

class ExplorerWindow : public kxmfc::CFrameWnd {
 public:
  // Selects the node in the host (its menus merge into a fresh bar) and
  // makes the window; null when a window cannot be made.
  static std::unique_ptr<ExplorerWindow> Open(ExplorerHost &host, IQvceNode *selected);
  kxmfc::CTreeCtrl &Tree() { return tree_; }
  kxmfc::CStatusBar &Status() { return status_; }
  // The node's tool-bar commands as buttons (separators too), each with the
  // picture its image set and image index name: the set's bitmap in the
  // module of the set's instance, the explorer's own set (instance
  // 0xFFFFFFFF) as the bare face.
  kxmfc::CToolBar &ToolBar() { return toolbar_; }

 private:
  void AddNode(IQvceNode *node, kxmfc::HTREEITEM parent, int depth);
  bool BuildToolBar(IQvceNode *node);
  kxmfc::CTreeCtrl tree_;
  kxmfc::CToolBar toolbar_;
  kxmfc::CImageList toolImages_;
  kxmfc::CStatusBar status_;
};

}  // namespace kxhost
