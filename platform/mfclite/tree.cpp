// Image lists and the tree control ("SysTreeView32"): the items, their
// rows, hit testing, selection with its notices, expansion and drawing.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>

#include "afxext.h"
#include "drawkit.h"

namespace kxmfc {

using namespace drawkit;  // NOLINT: the tree draws with the shared helpers

// --- Image lists -----------------------------------------------------------------------------

namespace {

// One list with its images stored one after another: pixel (x, y) of image i is at (i * height +
// y) * width + x.
struct ImageList {
  int width = 0, height = 0, count = 0;
  COLORREF mask = 0;
  std::vector<COLORREF> pixels;  // the strip, top row first
};

// All image lists of the process, found by handle; m guards both the map and the counter for new
// handles.
struct ImageLists {
  std::mutex m;
  std::map<HIMAGELIST, ImageList> lists;
  std::uint32_t next = 1;
};
// Not destroyed at exit, so static objects that still hold a list can delete it then.
ImageLists &IL() {
  static auto *l = new ImageLists;
  return *l;
}

}  // namespace

// Turns a packed bitmap (header, colour table, pixel rows) into colour values, top row first. The
// outputs are written only on success.
bool AfxDibPixels(const std::vector<std::uint8_t> &dib, int *width, int *height, std::vector<COLORREF> *out) {
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib.data(), sizeof h);
  // The limit of 4096 in each direction keeps the size calculations below small and the negation
  // of a negative height within range.
  if (h.biSize < sizeof h || h.biSize > dib.size() || h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 4096 ||
      h.biHeight > 4096 || h.biHeight < -4096)
    return false;
  // A zero biClrUsed means the full table for up to 8 bits per pixel: 256 entries at 8 bits, so
  // with a 40-byte header the pixels start at 40 + 256 * 4 = 1064.
  const std::size_t colours = h.biClrUsed ? h.biClrUsed : h.biBitCount <= 8 ? (1u << h.biBitCount) : 0;
  if (colours > 256) return false;
  const std::size_t bitsAt = h.biSize + colours * sizeof(RGBQUAD);
  const int w = h.biWidth, rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
  // hence 16 bytes.
  const std::size_t stride = ((std::size_t(w) * h.biBitCount + 31) / 32) * 4;
  // The start is checked first, so that the subtraction cannot wrap below zero.
  if (bitsAt > dib.size() || stride * std::size_t(rows) > dib.size() - bitsAt) return false;
  const HDC screen = GetDC(0);
  const HBITMAP bitmap = CreateDIBitmap(screen, &h, CBM_INIT, dib.data() + bitsAt,
                                        reinterpret_cast<const BITMAPINFO *>(dib.data()), DIB_RGB_COLORS);
  bool ok = bitmap != 0;
  std::vector<std::uint32_t> raw(std::size_t(w) * std::size_t(rows));
  if (ok) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height asks for the rows from the top down, whichever way the source stores them.
    info.bmiHeader.biHeight = -rows;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    ok = GetDIBits(screen, bitmap, 0, static_cast<UINT>(rows), raw.data(), &info, DIB_RGB_COLORS) == rows;
    DeleteObject(bitmap);
  }
  ReleaseDC(0, screen);
  if (!ok) return false;
  out->resize(raw.size());
  // The 32-bit pixels have red in bits 16 to 23 while a COLORREF has it in the lowest byte:
  // 0x00FF8000 becomes RGB(255, 128, 0), which is 0x000080FF.
  for (std::size_t i = 0; i < raw.size(); ++i) (*out)[i] = RGB((raw[i] >> 16) & 0xFF, (raw[i] >> 8) & 0xFF, raw[i] & 0xFF);
  *width = w;
  *height = rows;
  return true;
}

// Cuts the strip into images of the given width. FALSE if this object already has a list, if the
// bitmap cannot be read or if the strip is narrower than one image.
BOOL CImageList::CreateFromDib(const std::vector<std::uint8_t> &dib, int width, COLORREF mask) {
  if (m_hImageList || width <= 0) return FALSE;
  ImageList list;
  int stripWidth = 0;
  if (!AfxDibPixels(dib, &stripWidth, &list.height, &list.pixels) || stripWidth < width) return FALSE;
  list.width = width;
  // Columns left over at the right are dropped: a strip 70 wide gives four images of 16 and leaves
  // out 6 columns.
  list.count = stripWidth / width;
  // The top byte is cleared because the pixels made by RGB have none, and drawing compares the two
  // for equality.
  list.mask = mask & 0xFFFFFF;
  // The strip is kept as it came; images are cut out when drawn.
  std::vector<COLORREF> strip(std::move(list.pixels));
  list.pixels.assign(std::size_t(list.count) * std::size_t(width) * std::size_t(list.height), 0);
  for (int i = 0; i < list.count; ++i)
    for (int y = 0; y < list.height; ++y)
      for (int x = 0; x < width; ++x)
        list.pixels[(std::size_t(i) * std::size_t(list.height) + std::size_t(y)) * std::size_t(width) + std::size_t(x)] =
            strip[std::size_t(y) * std::size_t(stripWidth) + std::size_t(i * width + x)];
  std::lock_guard<std::mutex> g(IL().m);
  m_hImageList = 0xC0000000u | (IL().next++ & 0x0FFFFFFFu);
  IL().lists[m_hImageList] = std::move(list);
  return TRUE;
}

BOOL CImageList::Create(UINT bitmapId, int width, int, COLORREF mask) {
  std::vector<std::uint8_t> dib;
  if (!AfxFindBitmapResource(bitmapId, &dib)) return FALSE;
  return CreateFromDib(dib, width, mask);
}

// Erases the shared entry at once. A tree that was given this handle still holds it, but then gets
// size 0 x 0 and draws no images.
BOOL CImageList::DeleteImageList() {
  if (!m_hImageList) return FALSE;
  std::lock_guard<std::mutex> g(IL().m);
  IL().lists.erase(m_hImageList);
  m_hImageList = 0;
  return TRUE;
}

int CImageList::GetImageCount() const { return ImageListCount(m_hImageList); }
SIZE CImageList::GetImageSize() const { return ImageListSize(m_hImageList); }
BOOL CImageList::Draw(CDC *dc, int image, POINT at, UINT style) const {
  return dc ? ImageListDraw(m_hImageList, image, dc->m_hDC, at.x, at.y, style) : FALSE;
}

// An unknown or deleted handle counts as an empty list.
int ImageListCount(HIMAGELIST list) {
  std::lock_guard<std::mutex> g(IL().m);
  auto it = IL().lists.find(list);
  return it == IL().lists.end() ? 0 : it->second.count;
}

SIZE ImageListSize(HIMAGELIST list) {
  std::lock_guard<std::mutex> g(IL().m);
  auto it = IL().lists.find(list);
  return it == IL().lists.end() ? SIZE{0, 0} : SIZE{it->second.width, it->second.height};
}

BOOL ImageListDraw(HIMAGELIST list, int image, HDC dc, int x, int y, UINT style) {
  // The entry is copied under the lock and drawn from the copy, so another thread can delete the
  // list meanwhile and the lock is not held during the slow pixel calls.
  ImageList copy;
  {
    std::lock_guard<std::mutex> g(IL().m);
    auto it = IL().lists.find(list);
    if (it == IL().lists.end() || image < 0 || image >= it->second.count) return FALSE;
    copy = it->second;
  }
  const std::size_t at = std::size_t(image) * std::size_t(copy.height) * std::size_t(copy.width);
  for (int j = 0; j < copy.height; ++j)
    for (int i = 0; i < copy.width; ++i) {
      const COLORREF c = copy.pixels[at + std::size_t(j) * std::size_t(copy.width) + std::size_t(i)];
      // The mask colour is transparent; ILD_NORMAL draws it as the background.
      if (c == copy.mask) {
        if (!(style & ILD_TRANSPARENT)) SetPixelV(dc, x + i, y + j, GetBkColor(dc));
        continue;
      }
      SetPixelV(dc, x + i, y + j, c);
    }
  return TRUE;
}

// --- The tree control ---------------------------------------------------------------------

namespace {

// One item. A parent of 0 marks a root; state holds the TVIS_ flags together with the number of
// the state image.
struct Node {
  HTREEITEM parent = 0;
  std::vector<HTREEITEM> children;
  std::string text;
  int image = 0, selectedImage = 0;
  UINT state = 0;
  LPARAM data = 0;
};

// The whole state of one tree window, made in WM_NCCREATE and deleted in WM_NCDESTROY. Items refer
// to one another by handle, not by pointer; handles count up from 1 and are not used again after a
// deletion.
struct TreeState {
  std::map<HTREEITEM, Node> nodes;
  std::vector<HTREEITEM> roots;
  HTREEITEM selected = 0;
  HIMAGELIST normal = 0, stateImages = 0;
  HTREEITEM next = 1;
};

// Null before the state is made and after the window is destroyed. Code that has sent a notice
// must call this again, because the parent's handler may have destroyed the window.
TreeState *StateOf(HWND hwnd) {
  return reinterpret_cast<TreeState *>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(GetWindowLongA(hwnd, 0))));
}

// The lookup for handles that come from outside; null for an unknown one. Indexing nodes directly
// would add an empty item instead.
Node *NodeOf(TreeState *s, HTREEITEM item) {
  auto it = s->nodes.find(item);
  return it == s->nodes.end() ? nullptr : &it->second;
}

// The list that holds the children of parent, or the roots for 0. The parent must exist, since
// indexing would otherwise create it.
std::vector<HTREEITEM> &SiblingsOf(TreeState *s, HTREEITEM parent) {
  return parent ? s->nodes[parent].children : s->roots;
}

struct Row {
  HTREEITEM item;
  int depth;
};

// The rows shown: every root, and the children of expanded items.
std::vector<Row> VisibleRows(TreeState *s) {
  // Walks the tree with a stack onto which siblings go in reverse, so the first one comes off
  // first. With roots A (expanded, children a1 and a2) and B, the rows are A, a1, a2, B.
  std::vector<Row> rows;
  std::vector<Row> stack;
  for (auto it = s->roots.rbegin(); it != s->roots.rend(); ++it) stack.push_back(Row{*it, 0});
  while (!stack.empty()) {
    const Row r = stack.back();
    stack.pop_back();
    rows.push_back(r);
    const Node &n = s->nodes[r.item];
    if (n.state & TVIS_EXPANDED)
      for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back(Row{*it, r.depth + 1});
  }
  return rows;
}

// The parts of an item's row, in client coordinates.
struct RowParts {
  RECT row, button, stateIcon, icon, label;
};

// Lays out one row from left to right: indent, button, state image, image, label. Drawing and hit
// testing both use it, so what is drawn and what can be clicked agree.
RowParts PartsOf(HWND hwnd, TreeState *s, const Row &r, int index) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  RECT client;
  GetClientRect(hwnd, &client);
  RowParts p{};
  // There is no scroll offset: row k starts k row heights below the top of the client area.
  const int top = index * kTreeRowHeight, bottom = top + kTreeRowHeight;
  p.row = RECT{0, top, client.right, bottom};
  // With TVS_LINESATROOT the roots move one indent to the right and get a button column of their
  // own.
  const int level = r.depth + ((style & TVS_LINESATROOT) ? 1 : 0);
  int x = level * kTreeIndent;
  // Without that style a root has a button rectangle of zero width, so it shows no button and
  // cannot be toggled by a click there.
  p.button = level > 0 ? RECT{x - kTreeIndent, top, x, bottom} : RECT{0, top, 0, bottom};
  x += 2;
  // The room is taken in every row once a state list is set, also for items without a state image,
  // so that the labels of one level line up.
  if (s->stateImages) {
    const SIZE sz = ImageListSize(s->stateImages);
    p.stateIcon = RECT{x, top, x + sz.cx, bottom};
    x += sz.cx;
  } else {
    p.stateIcon = RECT{x, top, x, bottom};
  }
  if (s->normal) {
    const SIZE sz = ImageListSize(s->normal);
    p.icon = RECT{x, top, x + sz.cx, bottom};
    x += sz.cx + 2;
  } else {
    p.icon = RECT{x, top, x, bottom};
  }
  const HDC dc = GetDC(hwnd);
  // The 6 extra pixels are split by DrawTree, which starts the text 3 pixels inside the label.
  const int width = Measure(dc, s->nodes[r.item].text).cx + 6;
  ReleaseDC(hwnd, dc);
  p.label = RECT{x, top + 1, x + width, bottom - 1};
  return p;
}

// The right and bottom edges do not belong to the rectangle, so a point on the border of two parts
// falls into just one.
bool Inside(const RECT &r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Returns the item of the row under the point, even beside its label; flags tells which part was
// hit. 0 comes back only outside the rows or the client width.
HTREEITEM HitTest(HWND hwnd, TreeState *s, POINT p, UINT *flags) {
  const std::vector<Row> rows = VisibleRows(s);
  // Negative values need their own case because integer division rounds toward zero and would
  // place points just above the client area in row 0.
  const int index = p.y < 0 ? -1 : p.y / kTreeRowHeight;
  RECT client;
  GetClientRect(hwnd, &client);
  if (index < 0 || index >= static_cast<int>(rows.size()) || p.x < 0 || p.x >= client.right) {
    *flags = TVHT_NOWHERE;
    return 0;
  }
  const RowParts parts = PartsOf(hwnd, s, rows[std::size_t(index)], index);
  const Node &n = s->nodes[rows[std::size_t(index)].item];
  // The tests run in order and the first match wins. A button column without children counts as
  // indent, and an empty state image place falls through to the later tests.
  if (Inside(parts.button, p)) *flags = n.children.empty() ? TVHT_ONITEMINDENT : TVHT_ONITEMBUTTON;
  else if (p.x < parts.button.left) *flags = TVHT_ONITEMINDENT;
  else if (Inside(parts.stateIcon, p) && (n.state & TVIS_STATEIMAGEMASK)) *flags = TVHT_ONITEMSTATEICON;
  else if (Inside(parts.icon, p)) *flags = TVHT_ONITEMICON;
  else if (p.x >= parts.icon.right && p.x < parts.label.right) *flags = TVHT_ONITEMLABEL;
  else if (p.x < parts.icon.left) *flags = TVHT_ONITEMINDENT;
  else *flags = TVHT_ONITEMRIGHT;
  return rows[std::size_t(index)].item;
}

// Describes an item for a notice. The text is not included (pszText is null), so a handler that
// wants it must ask for it by hItem. The item must exist.
void FillItem(TreeState *s, HTREEITEM item, TVITEMA *out, UINT mask) {
  Node &n = s->nodes[item];
  out->mask = mask;
  out->hItem = item;
  out->state = n.state;
  out->stateMask = 0xFFFF;
  out->lParam = n.data;
  out->iImage = n.image;
  out->iSelectedImage = n.selectedImage;
  out->cChildren = n.children.empty() ? 0 : 1;
  out->pszText = nullptr;
}

// Sends the notice to the parent and returns its answer. The parent runs its handler before this
// returns and may change or destroy the tree, so pointers into the state must be fetched again.
LRESULT SendNotice(HWND hwnd, NMHDR *header, UINT code) {
  header->hwndFrom = hwnd;
  header->idFrom = static_cast<UINT>(GetWindowLongA(hwnd, GWL_ID));
  header->code = code;
  return SendMessageA(GetParent(hwnd), WM_NOTIFY, header->idFrom,
                      static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(header)));
}

// Selection: TVN_SELCHANGING (an answer of TRUE refuses), the change, then
// TVN_SELCHANGED with the old and the new item. The parents of the new item
// open so that it shows.
bool Select(HWND hwnd, TreeState *s, HTREEITEM item, UINT action) {
  if (item && !NodeOf(s, item)) return false;
  // Choosing the current item again succeeds without any notice. An item of 0 clears the
  // selection.
  if (item == s->selected) return true;
  NMTREEVIEWA nm{};
  nm.action = action;
  if (s->selected) FillItem(s, s->selected, &nm.itemOld, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
  if (item) FillItem(s, item, &nm.itemNew, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
  if (SendNotice(hwnd, &nm.hdr, TVN_SELCHANGINGA)) return false;
  s = StateOf(hwnd);  // the handler may have destroyed the window
  // The handler may also have deleted the item that was about to be selected.
  if (!s || (item && !NodeOf(s, item))) return false;
  // Looked up again because the old item may have been deleted in the handler; with no old
  // selection this finds nothing.
  if (Node *old = NodeOf(s, s->selected)) old->state &= ~TVIS_SELECTED;
  s->selected = item;
  if (item) {
    s->nodes[item].state |= TVIS_SELECTED;
    // Opens every ancestor directly, without a TVN_ITEMEXPANDED notice.
    for (HTREEITEM p = s->nodes[item].parent; p; p = s->nodes[p].parent) s->nodes[p].state |= TVIS_EXPANDED;
  }
  Redraw(hwnd);
  // Filled again because the new item now carries TVIS_SELECTED; itemOld keeps the state it had
  // before the change.
  if (s->selected) FillItem(s, s->selected, &nm.itemNew, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
  // This is the last step, so nothing touches the state after a handler that may destroy the
  // window.
  SendNotice(hwnd, &nm.hdr, TVN_SELCHANGEDA);
  return true;
}

// Opens, closes or toggles an item. The mouse and the keyboard ask for a notice through notify,
// TVM_EXPAND does not. FALSE for an unknown item or action.
bool Expand(HWND hwnd, TreeState *s, HTREEITEM item, UINT code, bool notify) {
  Node *n = NodeOf(s, item);
  if (!n) return false;
  const UINT before = n->state;
  if ((code & 3) == TVE_EXPAND) n->state |= TVIS_EXPANDED;
  else if ((code & 3) == TVE_COLLAPSE) n->state &= ~TVIS_EXPANDED;
  else if ((code & 3) == TVE_TOGGLE) n->state ^= TVIS_EXPANDED;
  else return false;
  // An item already in the wanted state counts as success, with no redraw and no notice.
  if (n->state == before) return true;
  // A collapsed branch gives the selection to its root.
  if (!(n->state & TVIS_EXPANDED))
    for (HTREEITEM p = s->selected ? s->nodes[s->selected].parent : 0; p; p = s->nodes[p].parent)
      if (p == item) {
        Select(hwnd, s, item, TVC_UNKNOWN);
        // Select has sent notices, so s may be null now and n may be stale; below, the item is
        // found again through s.
        s = StateOf(hwnd);
        break;
      }
  Redraw(hwnd);
  if (notify && s) {
    NMTREEVIEWA nm{};
    nm.action = (s->nodes[item].state & TVIS_EXPANDED) ? TVE_EXPAND : TVE_COLLAPSE;
    FillItem(s, item, &nm.itemNew, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
    SendNotice(hwnd, &nm.hdr, TVN_ITEMEXPANDEDA);
  }
  return true;
}

// Deletes the item and everything under it, the children first. It does not take the item out of
// its parent's list; TVM_DELETEITEM does that beforehand.
void Erase(TreeState *s, HTREEITEM item) {
  Node *n = NodeOf(s, item);
  if (!n) return;
  const std::vector<HTREEITEM> children = n->children;
  for (HTREEITEM c : children) Erase(s, c);
  // A deleted selection is just cleared: no neighbour is selected and no notice is sent.
  if (s->selected == item) s->selected = 0;
  s->nodes.erase(item);
}

// Adds an item and returns its handle, or 0 when the parent does not exist. Only the fields named
// in the mask are taken, and the text is copied.
HTREEITEM Insert(TreeState *s, const TVINSERTSTRUCTA *in) {
  const HTREEITEM parent = (in->hParent == TVI_ROOT) ? 0 : in->hParent;
  if (parent && !NodeOf(s, parent)) return 0;
  Node n;
  n.parent = parent;
  const TVITEMA &i = in->item;
  if ((i.mask & TVIF_TEXT) && i.pszText) n.text = i.pszText;
  if (i.mask & TVIF_IMAGE) n.image = i.iImage;
  if (i.mask & TVIF_SELECTEDIMAGE) n.selectedImage = i.iSelectedImage;
  // TVIS_SELECTED is filtered out, because a flag set here would disagree with s->selected, which
  // only Select changes.
  if (i.mask & TVIF_STATE) n.state = i.state & i.stateMask & ~UINT(TVIS_SELECTED);
  if (i.mask & TVIF_PARAM) n.data = i.lParam;
  const HTREEITEM handle = s->next++;
  std::vector<HTREEITEM> &siblings = SiblingsOf(s, parent);
  auto at = siblings.end();
  if (in->hInsertAfter == TVI_FIRST) {
    at = siblings.begin();
  } else if (in->hInsertAfter == TVI_SORT) {
    // Goes before the first sibling that sorts after it, ignoring case, so equal texts keep their
    // order of insertion: "b" into "a", "B", "c" lands between "B" and "c". This relies on the
    // siblings being sorted already.
    at = std::find_if(siblings.begin(), siblings.end(),
                      [&](HTREEITEM h) { return strcasecmp(s->nodes[h].text.c_str(), n.text.c_str()) > 0; });
  } else if (in->hInsertAfter != TVI_LAST) {
    // An unknown sibling leaves the position at the end.
    auto after = std::find(siblings.begin(), siblings.end(), in->hInsertAfter);
    if (after != siblings.end()) at = after + 1;
  }
  siblings.insert(at, handle);
  s->nodes[handle] = std::move(n);
  return handle;
}

HTREEITEM NextItem(TreeState *s, HTREEITEM item, UINT code) {
  // The root, the caret and the first visible row do not depend on item, so they are answered
  // before it is looked up and work with an item of 0.
  if (code == TVGN_ROOT) return s->roots.empty() ? 0 : s->roots.front();
  if (code == TVGN_CARET) return s->selected;
  // The first root is the top row, as the rows are not scrolled.
  if (code == TVGN_FIRSTVISIBLE) return s->roots.empty() ? 0 : s->roots.front();
  Node *n = NodeOf(s, item);
  if (!n) return 0;
  switch (code) {
    case TVGN_PARENT:
      return n->parent;
    case TVGN_CHILD:
      return n->children.empty() ? 0 : n->children.front();
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
      const std::vector<HTREEITEM> &siblings = SiblingsOf(s, n->parent);
      auto it = std::find(siblings.begin(), siblings.end(), item);
      // Returns 0 at either end of the list; the neighbours are siblings, so this does not step
      // into another branch.
      if (code == TVGN_NEXT) return (it == siblings.end() || it + 1 == siblings.end()) ? 0 : *(it + 1);
      return it == siblings.begin() ? 0 : *(it - 1);
    }
    case TVGN_NEXTVISIBLE: {
      const std::vector<Row> rows = VisibleRows(s);
      // Stops one short of the end, so the last row has no successor; an item hidden in a closed
      // branch gives 0 as well.
      for (std::size_t k = 0; k + 1 < rows.size(); ++k)
        if (rows[k].item == item) return rows[k + 1].item;
      return 0;
    }
    default:
      return 0;
  }
}

// Draws the background and then each visible row: lines, button, state image, image and label. The
// button comes after the lines so that its filled box covers their crossing.
void DrawTree(HWND hwnd, TreeState *s, HDC dc, const RECT &client) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  Fill(dc, client, GetSysColor(COLOR_WINDOW));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  const std::vector<Row> rows = VisibleRows(s);
  const COLORREF lineColour = GetSysColor(COLOR_BTNSHADOW);
  const bool focused = GetFocus() == hwnd;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Row &r = rows[k];
    const Node &n = s->nodes[r.item];
    const RowParts p = PartsOf(hwnd, s, r, static_cast<int>(k));
    const int midY = (p.row.top + p.row.bottom) / 2;
    if ((style & TVS_HASLINES) && p.button.right > p.button.left) {
      const int midX = (p.button.left + p.button.right) / 2;
      // The stub to the item, the line down to the next sibling, and the
      // lines of the ancestors that have siblings below.
      for (int x = midX; x < p.button.right; x += 2) SetPixelV(dc, x, midY, lineColour);
      const std::vector<HTREEITEM> &siblings = SiblingsOf(s, n.parent);
      const bool last = siblings.empty() || siblings.back() == r.item;
      const bool first = n.parent == 0 && !siblings.empty() && siblings.front() == r.item;
      // The first root's line starts at the middle of its row, as nothing is above it, and the
      // last sibling's ends there. For a single root both ends are midY and nothing is drawn.
      for (int y = first ? midY : p.row.top; y < (last ? midY : p.row.bottom); y += 2) SetPixelV(dc, midX, y, lineColour);
      int x = midX - kTreeIndent;
      // Goes up one ancestor and one indent to the left at a time. A line passes through this row
      // only where the ancestor has a later sibling for it to lead to.
      for (HTREEITEM a = n.parent; a && x > 0; a = s->nodes[a].parent, x -= kTreeIndent) {
        const std::vector<HTREEITEM> &up = SiblingsOf(s, s->nodes[a].parent);
        if (!up.empty() && up.back() != a)
          for (int y = p.row.top; y < p.row.bottom; y += 2) SetPixelV(dc, x, y, lineColour);
      }
    }
    if ((style & TVS_HASBUTTONS) && !n.children.empty() && p.button.right > p.button.left) {
      const int midX = (p.button.left + p.button.right) / 2;
      // The box is 9 x 9 pixels around the middle: for midX = 8 it spans 4 to 12, as the right
      // edge 13 is left out.
      RECT box{midX - 4, midY - 4, midX + 5, midY + 5};
      Fill(dc, box, GetSysColor(COLOR_WINDOW));
      const HBRUSH frame = CreateSolidBrush(lineColour);
      FrameRect(dc, &box, frame);
      DeleteObject(frame);
      Line(dc, midX - 2, midY, midX + 3, midY, GetSysColor(COLOR_WINDOWTEXT));
      // The upright stroke turns the minus of an open item into the plus of a closed one.
      if (!(n.state & TVIS_EXPANDED)) Line(dc, midX, midY - 2, midX, midY + 3, GetSysColor(COLOR_WINDOWTEXT));
    }
    // The state image's number is in bits 12 to 15: a state of 0x2020 gives 2. Zero means no
    // image, so image 0 of the state list is not drawn.
    const UINT stateImage = (n.state & TVIS_STATEIMAGEMASK) >> 12;
    if (s->stateImages && stateImage > 0) {
      const SIZE sz = ImageListSize(s->stateImages);
      ImageListDraw(s->stateImages, static_cast<int>(stateImage), dc, p.stateIcon.left, midY - sz.cy / 2, ILD_TRANSPARENT);
    }
    if (s->normal) {
      const SIZE sz = ImageListSize(s->normal);
      const int image = (n.state & TVIS_SELECTED) ? n.selectedImage : n.image;
      ImageListDraw(s->normal, image, dc, p.icon.left, midY - sz.cy / 2, ILD_TRANSPARENT);
    }
    const bool selected = n.state & TVIS_SELECTED;
    COLORREF text = GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    // With the focus the label is highlighted; without it the selection is marked in the button
    // colour, and only if TVS_SHOWSELALWAYS is set.
    if (selected && (focused || (style & TVS_SHOWSELALWAYS))) {
      Fill(dc, p.label, GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
      if (focused) text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    RECT t = p.label;
    t.left += 3;
    Text(dc, t, n.text, 0, text);
  }
}

// The window procedure. Each case works on the state fetched at the top and fetches it again after
// a step that can run foreign code and destroy the window.
LRESULT TreeProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) SetWindowLongA(hwnd, 0, static_cast<LONG>(reinterpret_cast<std::uintptr_t>(new TreeState)));
  TreeState *s = StateOf(hwnd);
  if (message == WM_NCDESTROY) {
    delete s;
    SetWindowLongA(hwnd, 0, 0);
    return DefWindowProcA(hwnd, message, w, l);
  }
  // Messages that come before the state is made or after it is deleted get the default handling.
  if (!s) return DefWindowProcA(hwnd, message, w, l);
  auto itemArg = [&] { return static_cast<HTREEITEM>(l); };
  switch (message) {
    case TVM_INSERTITEMA: {
      const auto *in = reinterpret_cast<const TVINSERTSTRUCTA *>(static_cast<std::intptr_t>(l));
      if (!in) return 0;
      const HTREEITEM h = Insert(s, in);
      if (h) Redraw(hwnd);
      return static_cast<LRESULT>(h);
    }
    case TVM_DELETEITEM: {
      if (itemArg() == TVI_ROOT || itemArg() == 0) {
        // Deletes all items. The handle counter goes on, so old handles stay invalid instead of
        // naming new items.
        s->nodes.clear();
        s->roots.clear();
        s->selected = 0;
      } else {
        Node *n = NodeOf(s, itemArg());
        if (!n) return FALSE;
        std::vector<HTREEITEM> &siblings = SiblingsOf(s, n->parent);
        // The item leaves its sibling list first, because its parent can no longer be read from
        // the node after Erase.
        siblings.erase(std::remove(siblings.begin(), siblings.end(), itemArg()), siblings.end());
        Erase(s, itemArg());
      }
      Redraw(hwnd);
      return TRUE;
    }
    case TVM_EXPAND:
      return Expand(hwnd, s, itemArg(), w, false) ? TRUE : FALSE;
    case TVM_GETITEMRECT: {
      auto *r = reinterpret_cast<RECT *>(static_cast<std::intptr_t>(l));
      if (!r) return FALSE;
      HTREEITEM item;
      // The caller passes the item's handle in the first bytes of the rectangle, so it is read
      // before the result overwrites it.
      std::memcpy(&item, r, sizeof item);
      const std::vector<Row> rows = VisibleRows(s);
      // Only items in a visible row have a rectangle; for one inside a closed branch the answer is
      // FALSE.
      for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k].item == item) {
          const RowParts p = PartsOf(hwnd, s, rows[k], static_cast<int>(k));
          *r = w ? p.label : p.row;
          return TRUE;
        }
      return FALSE;
    }
    case TVM_GETCOUNT:
      return static_cast<LRESULT>(s->nodes.size());
    case TVM_SETIMAGELIST: {
      // Any value other than TVSIL_STATE means the normal list. The tree keeps only the handle and
      // returns the previous one, and does not delete either list.
      HIMAGELIST &slot = (static_cast<int>(w) == TVSIL_STATE) ? s->stateImages : s->normal;
      const HIMAGELIST before = slot;
      slot = static_cast<HIMAGELIST>(l);
      Redraw(hwnd);
      return static_cast<LRESULT>(before);
    }
    case TVM_GETNEXTITEM:
      return static_cast<LRESULT>(NextItem(s, itemArg(), w));
    case TVM_SELECTITEM:
      if (w != TVGN_CARET) return FALSE;
      return Select(hwnd, s, itemArg(), TVC_UNKNOWN) ? TRUE : FALSE;
    case TVM_GETITEMA: {
      auto *item = reinterpret_cast<TVITEMA *>(static_cast<std::intptr_t>(l));
      Node *n = item ? NodeOf(s, item->hItem) : nullptr;
      if (!n) return FALSE;
      if (item->mask & TVIF_TEXT && item->pszText && item->cchTextMax > 0) {
        // Room is kept for the zero: with cchTextMax 5, "Channel" is cut to "Chan".
        const std::size_t k = std::min<std::size_t>(n->text.size(), std::size_t(item->cchTextMax - 1));
        std::memcpy(item->pszText, n->text.data(), k);
        item->pszText[k] = '\0';
      }
      if (item->mask & TVIF_IMAGE) item->iImage = n->image;
      if (item->mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = n->selectedImage;
      if (item->mask & TVIF_STATE) item->state = n->state & item->stateMask;
      if (item->mask & TVIF_PARAM) item->lParam = n->data;
      if (item->mask & TVIF_CHILDREN) item->cChildren = n->children.empty() ? 0 : 1;
      return TRUE;
    }
    case TVM_SETITEMA: {
      const auto *item = reinterpret_cast<const TVITEMA *>(static_cast<std::intptr_t>(l));
      Node *n = item ? NodeOf(s, item->hItem) : nullptr;
      if (!n) return FALSE;
      if (item->mask & TVIF_TEXT) n->text = item->pszText ? item->pszText : "";
      if (item->mask & TVIF_IMAGE) n->image = item->iImage;
      if (item->mask & TVIF_SELECTEDIMAGE) n->selectedImage = item->iSelectedImage;
      // Selection goes through TVM_SELECTITEM, never through the state.
      if (item->mask & TVIF_STATE) {
        const UINT mask = item->stateMask & ~UINT(TVIS_SELECTED);
        // Changes only the bits named by the mask: state 0x0020 with a new value of 0x2000 and
        // mask 0xF000 becomes 0x2020, so the item stays expanded.
        n->state = (n->state & ~mask) | (item->state & mask);
      }
      if (item->mask & TVIF_PARAM) n->data = item->lParam;
      Redraw(hwnd);
      return TRUE;
    }
    case TVM_HITTEST: {
      auto *info = reinterpret_cast<TVHITTESTINFO *>(static_cast<std::intptr_t>(l));
      if (!info) return 0;
      info->hItem = HitTest(hwnd, s, info->pt, &info->flags);
      return static_cast<LRESULT>(info->hItem);
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(hwnd);
      // Moving the focus runs the handlers of both windows, so the state is fetched again.
      s = StateOf(hwnd);
      if (!s) return 0;
      UINT flags = 0;
      const HTREEITEM item = HitTest(hwnd, s, POINT{MouseX(l), MouseY(l)}, &flags);
      if (!item) return 0;
      // A click on the button opens or closes the item without selecting it; only the other parts
      // of the row select.
      if (flags & TVHT_ONITEMBUTTON) return Expand(hwnd, s, item, TVE_TOGGLE, true), 0;
      if (flags & (TVHT_ONITEM | TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT)) Select(hwnd, s, item, TVC_BYMOUSE);
      s = StateOf(hwnd);
      if (message == WM_LBUTTONDBLCLK && s && (flags & (TVHT_ONITEMLABEL | TVHT_ONITEMICON))) {
        NMHDR h{};
        // A nonzero answer to NM_DBLCLK means that the parent handled the double click, and the
        // item is then not toggled.
        if (!SendNotice(hwnd, &h, NM_DBLCLK) && (s = StateOf(hwnd)) != nullptr) Expand(hwnd, s, item, TVE_TOGGLE, true);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      NMHDR h{};
      // The notice carries no position or item; a parent that needs them has to find the pointer
      // and use TVM_HITTEST. The same holds for NM_RCLICK, and the right button does not change
      // the selection.
      SendNotice(hwnd, &h, NM_CLICK);
      return 0;
    }
    case WM_RBUTTONUP: {
      NMHDR h{};
      SendNotice(hwnd, &h, NM_RCLICK);
      return 0;
    }
    case WM_KEYDOWN: {
      const std::vector<Row> rows = VisibleRows(s);
      // Stays -1 without a visible selection; Down then selects row 0, and Up does nothing.
      int at = -1;
      for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k].item == s->selected) at = static_cast<int>(k);
      Node *n = NodeOf(s, s->selected);
      switch (w) {
        case VK_DOWN:
          if (at + 1 < static_cast<int>(rows.size())) Select(hwnd, s, rows[std::size_t(at + 1)].item, TVC_BYKEYBOARD);
          break;
        case VK_UP:
          if (at > 0) Select(hwnd, s, rows[std::size_t(at - 1)].item, TVC_BYKEYBOARD);
          break;
        case VK_RIGHT:
          // The right key works in two steps: a closed item opens, and an open one passes the
          // selection to its first child.
          if (n && !n->children.empty()) {
            if (n->state & TVIS_EXPANDED) Select(hwnd, s, n->children.front(), TVC_BYKEYBOARD);
            else Expand(hwnd, s, s->selected, TVE_EXPAND, true);
          }
          break;
        case VK_LEFT:
          // The reverse: an open item with children closes, any other passes the selection to its
          // parent. A root without open children stays selected.
          if (n && (n->state & TVIS_EXPANDED) && !n->children.empty()) Expand(hwnd, s, s->selected, TVE_COLLAPSE, true);
          else if (n && n->parent) Select(hwnd, s, n->parent, TVC_BYKEYBOARD);
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_GETDLGCODE:
      return 0x0001;  // the arrow keys are the tree's
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SIZE:
      // The focus and the enabled state change the colours of the text and the selection, so the
      // whole tree is drawn again.
      Redraw(hwnd);
      return DefWindowProcA(hwnd, message, w, l);
    case WM_ERASEBKGND:
      // DrawTree fills the background itself; erasing it beforehand would only cause flicker.
      return 1;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) { DrawTree(hwnd, s, dc, r); });
    case WM_PRINTCLIENT: {
      // The client area into the given context (printing).
      RECT r;
      GetClientRect(hwnd, &r);
      DrawTree(hwnd, s, static_cast<HDC>(w), r);
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, w, l);
  }
}

}  // namespace

// CS_DBLCLKS is needed to receive WM_LBUTTONDBLCLK at all, and the 4 extra window bytes hold the
// state pointer that StateOf reads.
bool RegisterTreeClass() { return RegisterClassOnce(kTreeClass, TreeProc, CS_DBLCLKS, 4, COLOR_WINDOW); }

// --- CTreeCtrl ---------------------------------------------------------------------------

HTREEITEM CTreeCtrl::InsertItem(const char *text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCTA in{};
  in.hParent = parent;
  in.hInsertAfter = after;
  // The structure wants a writable pointer, so the text is copied. The copy need only last for the
  // call, as Insert stores its own string.
  std::string copy = text ? text : "";
  in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  in.item.pszText = copy.data();
  in.item.iImage = image;
  in.item.iSelectedImage = selectedImage;
  return InsertItem(&in);
}

HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCTA *insert) {
  return static_cast<HTREEITEM>(Send(TVM_INSERTITEMA, 0, Ptr(insert)));
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const {
  // The buffer starts zeroed, so an unknown item gives an empty text. Texts longer than 1023 bytes
  // are cut.
  char text[1024] = {};
  TVITEMA i{};
  i.mask = TVIF_TEXT;
  i.hItem = item;
  i.pszText = text;
  i.cchTextMax = sizeof text;
  GetItem(&i);
  return CString(text);
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, const char *text) {
  std::string copy = text ? text : "";
  TVITEMA i{};
  i.mask = TVIF_TEXT;
  i.hItem = item;
  i.pszText = copy.data();
  return SetItem(&i);
}

// Returns 0 for an unknown item, which cannot be told apart from an item whose data is 0.
DWORD CTreeCtrl::GetItemData(HTREEITEM item) const {
  TVITEMA i{};
  i.mask = TVIF_PARAM;
  i.hItem = item;
  return GetItem(&i) ? static_cast<DWORD>(i.lParam) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD data) {
  TVITEMA i{};
  i.mask = TVIF_PARAM;
  i.hItem = item;
  i.lParam = static_cast<LPARAM>(data);
  return SetItem(&i);
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  TVITEMA i{};
  i.mask = TVIF_STATE;
  i.hItem = item;
  i.stateMask = mask;
  return GetItem(&i) ? i.state & mask : 0;
}

// Changes only the bits in mask. TVIS_SELECTED has no effect here, because TVM_SETITEMA filters it
// out.
BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  TVITEMA i{};
  i.mask = TVIF_STATE;
  i.hItem = item;
  i.state = state;
  i.stateMask = mask;
  return SetItem(&i);
}

// On FALSE both outputs keep their old values.
BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int &image, int &selectedImage) const {
  TVITEMA i{};
  i.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  i.hItem = item;
  if (!GetItem(&i)) return FALSE;
  image = i.iImage;
  selectedImage = i.iSelectedImage;
  return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
  TVITEMA i{};
  i.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  i.hItem = item;
  i.iImage = image;
  i.iSelectedImage = selectedImage;
  return SetItem(&i);
}

HTREEITEM CTreeCtrl::HitTest(POINT p, UINT *flags) const {
  TVHITTESTINFO info{p, 0, 0};
  const HTREEITEM item = HitTest(&info);
  if (flags) *flags = info.flags;
  return item;
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, RECT *rect, BOOL textOnly) const {
  if (!rect) return FALSE;
  // TVM_GETITEMRECT reads the item's handle from the start of the rectangle. On failure those
  // bytes stay there, so the rectangle is meaningful only after TRUE.
  std::memcpy(rect, &item, sizeof item);
  return Send(TVM_GETITEMRECT, static_cast<WPARAM>(textOnly), Ptr(rect));
}

}  // namespace kxmfc
