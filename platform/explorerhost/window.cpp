/*
 * Builds the frame window that shows a host's nodes as a tree and, for a selected node, its menu
 * bar, tool bar and status panes. Open drives the work: it makes the frame and the tree first,
 * since a failure of either ends in null, then has AddNode fill the tree from each top node and
 * adds the selected node's bars. BuildToolBar collects buttons and their pictures in two lists,
 * joins the pictures into one strip and only then fills the control. The layout is worked out
 * last, when the child windows exist.
 */
#include "window.h"

#include <vector>

#include "com.h"
#include "sample.h"

namespace kxhost {

// Adds the node under parent and then, depth first, its children. A node at depth 15 still lists
// its children; those at depth 16 are shown but not asked for theirs, which also ends the
// recursion should a node lead back to itself.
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
      // Each id is freed once the recursion has returned, whether or not the bind worked; the
      // array that held the ids goes last.
      kxplat::CoTaskMemFree(children[i]);
    }
    kxplat::CoTaskMemFree(children);
  }
  tree_.Expand(item, kxmfc::TVE_EXPAND);
}

using kxplat::COLORREF;

namespace {

constexpr int kImageSide = 16;
constexpr COLORREF kFace = kxplat::RGB(192, 192, 192);  // shows the bar's face
constexpr DWORD kExplorerImages = 0xFFFFFFFF;

// The pictures of one image set as a strip, top row first; empty when the
// set's module has no such bitmap.
bool SetPictures(HINSTANCE instance, UINT bitmapId, int *width, int *height, std::vector<COLORREF> *pixels) {
  // The lookup takes no module, so the resource handle is switched around it and put back at once,
  // found or not. Otherwise later resource loads would search the image set's module.
  const HINSTANCE was = kxmfc::AfxGetResourceHandle();
  kxmfc::AfxSetResourceHandle(instance);
  std::vector<std::uint8_t> dib;
  const bool found = kxmfc::AfxFindBitmapResource(bitmapId, &dib) != 0;
  kxmfc::AfxSetResourceHandle(was);
  return found && kxmfc::AfxDibPixels(dib, width, height, pixels);
}

}  // namespace

bool ExplorerWindow::BuildToolBar(IQvceNode *node) {
  const UintArray *instances = nullptr, *bitmaps = nullptr, *counts = nullptr;
  node->GetImageSetInstances(&instances);
  node->GetImageSetBitmapIds(&bitmaps);
  node->GetImageSetImageCounts(&counts);
  // As the explorer does, the node builds its tool-bar list first.
  node->InitToolbar();
  DWORD commands = 0;
  node->GetToolbarCommandCount(&commands);
  // Without commands no bar is made. Open ignores the result, so the window still appears.
  if (!commands || !toolbar_.Create(this)) return false;
  std::vector<kxmfc::TBBUTTON> buttons;
  std::vector<COLORREF> strip;  // one picture a button, side by side
  std::vector<std::vector<COLORREF>> pictures;
  for (DWORD i = 0; i < commands && i < 256; ++i) {
    QVCECOMMAND *command = nullptr;
    if (node->GetToolbarCommand(static_cast<int>(i), &command) < 0 || !command) continue;
    kxmfc::TBBUTTON b{};
    if (command->flags & QVCECMD_SEPARATOR) {
      b.fsStyle = kxmfc::TBSTYLE_SEP;
      buttons.push_back(b);
      continue;
    }
    std::vector<COLORREF> picture(kImageSide * kImageSide, kFace);
    const DWORD set = command->imageSet;
    // The set number comes from the command, so it is checked against each array before use. A
    // command that fails one of these tests keeps the plain face picture.
    if (instances && bitmaps && counts && set < DWORD(instances->GetSize()) && set < DWORD(bitmaps->GetSize()) &&
        set < DWORD(counts->GetSize()) && command->image >= 0 && DWORD(command->image) < (*counts)[set] &&
        (*instances)[set] != kExplorerImages) {
      int w = 0, h = 0;
      std::vector<COLORREF> px;
      // The strip must hold the whole picture: image 2 needs a width of at least 48. In a strip 64
      // wide, its pixel at x 3, y 1 is read from 1 * 64 + 32 + 3 = 99 and stored at 19. Rows
      // beyond a lower strip's height stay face.
      if (SetPictures(static_cast<HINSTANCE>((*instances)[set]), (*bitmaps)[set], &w, &h, &px) &&
          (command->image + 1) * kImageSide <= w)
        for (int y = 0; y < kImageSide && y < h; ++y)
          for (int x = 0; x < kImageSide; ++x)
            picture[std::size_t(y * kImageSide + x)] = px[std::size_t(y) * std::size_t(w) + std::size_t(command->image * kImageSide + x)];
    }
    // Counts pictures, not commands, because separators have none: in button, separator, button
    // the second button gets picture 1.
    b.iBitmap = static_cast<int>(pictures.size());
    b.idCommand = static_cast<int>(command->id);
    b.fsState = command->flags & QVCECMD_ENABLED ? kxmfc::TBSTATE_ENABLED : 0;
    if ((command->flags & (QVCECMD_CHECKED | QVCECMD_CHECKABLE)) == (QVCECMD_CHECKED | QVCECMD_CHECKABLE))
      b.fsState |= kxmfc::TBSTATE_CHECKED;
    buttons.push_back(b);
    pictures.push_back(std::move(picture));
  }
  if (!pictures.empty()) {
    const int width = kImageSide * static_cast<int>(pictures.size());
    strip.assign(std::size_t(width) * kImageSide, kFace);
    for (std::size_t p = 0; p < pictures.size(); ++p)
      for (int y = 0; y < kImageSide; ++y)
        for (int x = 0; x < kImageSide; ++x)
          strip[std::size_t(y * width) + p * kImageSide + std::size_t(x)] = pictures[p][std::size_t(y * kImageSide + x)];
    // The list is a member because the control is given its address and uses it after this method
    // returns.
    if (toolImages_.CreateFromDib(kxmfc::PackedDib(width, kImageSide, strip), kImageSide, kFace))
      toolbar_.GetToolBarCtrl().SetImageList(&toolImages_);
  }
  for (const kxmfc::TBBUTTON &b : buttons) toolbar_.GetToolBarCtrl().InsertButton(toolbar_.GetCount(), &b);
  return true;
}

std::unique_ptr<ExplorerWindow> ExplorerWindow::Open(ExplorerHost &host, IQvceNode *selected) {
  auto window = std::unique_ptr<ExplorerWindow>(new ExplorerWindow);
  if (!window->Create(nullptr, "Ondex", kxplat::WS_OVERLAPPEDWINDOW, kxplat::RECT{40, 40, 680, 440})) return nullptr;
  // A placeholder size; RecalcLayout below fits the tree into the frame as its main pane.
  const kxplat::RECT none{0, 0, 10, 10};
  if (!window->tree_.Create(kxplat::WS_CHILD | kxplat::WS_VISIBLE | kxmfc::TVS_HASBUTTONS | kxmfc::TVS_HASLINES |
                                kxmfc::TVS_LINESATROOT | kxmfc::TVS_SHOWSELALWAYS,
                            none, window.get(), kxmfc::AFX_IDW_PANE_FIRST))
    return nullptr;
  for (IQvceNode *top : host.TopNodes()) window->AddNode(top, kxmfc::TVI_ROOT, 0);
  if (selected) {
    // Must come before TakeMenuBar, as selecting the node is what merges its menus into the bar
    // taken there.
    host.Select(selected);
    const HMENU bar = host.TakeMenuBar();
    if (bar) window->SetMenu(bar);
    window->BuildToolBar(selected);
  }
  const std::vector<std::string> panes = selected ? host.NodeStatusPanes(selected) : std::vector<std::string>{};
  if (!panes.empty()) {
    // Every pane has the separator id, since its text comes from the host and not from a string
    // resource.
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
