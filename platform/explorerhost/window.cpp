#include "window.h"

#include <vector>

#include "com.h"

namespace kxhost {

void ExplorerWindow::AddNode(IQvceNode *node, kxmfc::HTREEITEM parent, int depth) {
  CString name, value;
  node->GetDisplayName(&name);
  node->GetValueText(&value);
  std::string text = name.str();
  if (!value.IsEmpty()) text += " = " + value.str();
  const kxmfc::HTREEITEM item = tree_.InsertItem(text.c_str(), 0, 0, parent, kxmfc::TVI_LAST);
  DWORD count = 0;
  LPITEMIDLIST *children = nullptr;
  if (depth < 16 && node->EnumChildren(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &count, &children) >= 0) {
    for (DWORD i = 0; i < count; ++i) {
      IQvceNode *child = nullptr;
      if (node->BindToNode(children[i], &child) >= 0 && child) AddNode(child, item, depth + 1);
      kxplat::CoTaskMemFree(children[i]);
    }
    kxplat::CoTaskMemFree(children);
  }
  tree_.Expand(item, kxmfc::TVE_EXPAND);
}

std::unique_ptr<ExplorerWindow> ExplorerWindow::Open(ExplorerHost &host, IQvceNode *selected) {
  auto window = std::unique_ptr<ExplorerWindow>(new ExplorerWindow);
  if (!window->Create(nullptr, "Ondex", kxplat::WS_OVERLAPPEDWINDOW, kxplat::RECT{40, 40, 680, 440})) return nullptr;
  const kxplat::RECT none{0, 0, 10, 10};
  if (!window->tree_.Create(kxplat::WS_CHILD | kxplat::WS_VISIBLE | kxmfc::TVS_HASBUTTONS | kxmfc::TVS_HASLINES |
                                kxmfc::TVS_LINESATROOT | kxmfc::TVS_SHOWSELALWAYS,
                            none, window.get(), kxmfc::AFX_IDW_PANE_FIRST))
    return nullptr;
  for (IQvceNode *top : host.TopNodes()) window->AddNode(top, kxmfc::TVI_ROOT, 0);
  if (selected) {
    host.Select(selected);
    const HMENU bar = host.TakeMenuBar();
    if (bar) window->SetMenu(bar);
  }
  const std::vector<std::string> panes = selected ? host.NodeStatusPanes(selected) : std::vector<std::string>{};
  if (!panes.empty()) {
    std::vector<UINT> ids(panes.size(), kxmfc::ID_SEPARATOR);
    if (window->status_.Create(window.get()) &&
        window->status_.SetIndicators(ids.data(), static_cast<int>(ids.size()))) {
      for (std::size_t i = 0; i < panes.size(); ++i)
        window->status_.SetPaneText(static_cast<int>(i), panes[i].c_str());
    }
  }
  window->RecalcLayout();
  window->ShowWindow(kxplat::SW_SHOW);
  return window;
}

}  // namespace kxhost
