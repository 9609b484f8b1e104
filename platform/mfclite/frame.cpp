// Frames and what they hold: the menu bar, the layout of control bars and
// the pane, command routing through view, document, frame and application,
// menu and bar updates, documents and views, the single-document template
// with the command line, and the static splitter.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <strings.h>

#include "afxext.h"
#include "drawkit.h"

namespace kxmfc {

using namespace drawkit;  // NOLINT: the menu bar draws with the shared helpers

// Runs the single-document window structure, from the template that creates document, frame and
// views down to the panes they are drawn in. The template owns the document but only points to the
// frame; a frame tied to a template reports its WM_DESTROY, and the template then frees the
// document. Documents and views hold plain pointers to each other, and each destructor unlinks its
// side, so either may go first. Frame and splitter each place their children afresh from stored
// sizes in RecalcLayout, which has to run after a change to bars, menu or pane sizes.
bool RegisterTreeClass();
bool RegisterBarClasses();

namespace {

constexpr char kMenuBarClass[] = "KxMenuBar";
constexpr int VK_SCROLL = 0x91;

// Gives null when the object behind the window is not a frame, and callers test for that.
CFrameWnd *FrameOf(HWND hwnd) { return dynamic_cast<CFrameWnd *>(CWnd::FromHandlePermanent(hwnd)); }

// The menu bar's items: (text, left, right) in the bar's client coordinates.
struct BarItem {
  std::string text;
  RECT rect;
};
// The places are worked out anew on each call, so painting, hit testing and GetMenuBarItemRect
// agree even after the menu has changed. Each item is its text width plus 14 and starts where the
// last one ended: widths 20 and 30 give 2 to 36 and 36 to 80.
std::vector<BarItem> BarItems(HWND bar, HMENU menu) {
  std::vector<BarItem> out;
  const int n = kxmfc::GetMenuItemCount(menu);
  const HDC dc = GetDC(bar);
  int x = 2;
  for (int i = 0; i < n; ++i) {
    char text[128] = {};
    GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    std::string shown = text;
    shown.erase(std::remove(shown.begin(), shown.end(), '&'), shown.end());
    const int w = Measure(dc, shown).cx + 14;
    out.push_back(BarItem{shown, RECT{x, 1, x + w, kMenuBarHeight - 1}});
    x += w;
  }
  ReleaseDC(bar, dc);
  return out;
}

LRESULT MenuBarProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  const HWND frameWindow = GetParent(hwnd);
  CFrameWnd *frame = FrameOf(frameWindow);
  // The menu is looked up for each message, so the bar keeps no handle that SetMenu could make
  // stale.
  const HMENU menu = frame && frame->GetMenu() ? frame->GetMenu()->m_hMenu : 0;
  switch (message) {
    case WM_LBUTTONDOWN: {
      if (!menu) return 0;
      const std::vector<BarItem> items = BarItems(hwnd, menu);
      const POINT p{MouseX(l), MouseY(l)};
      for (std::size_t i = 0; i < items.size(); ++i) {
        const RECT &r = items[i].rect;
        // Left is inside and right is outside, so a click on the border of two items hits just one
        // of them.
        if (p.x < r.left || p.x >= r.right) continue;
        const UINT state = kxmfc::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (state & MF_GRAYED) return 0;
        UINT command = 0;
        if (const HMENU sub = GetSubMenu(menu, static_cast<int>(i))) {
          // The window's user data holds the open item's index plus one. Zero means none is open,
          // and WM_PAINT subtracts the one again, so zero becomes -1 and matches no item.
          SetWindowLongA(hwnd, GWL_USERDATA, static_cast<LONG>(i + 1));
          InvalidateRect(hwnd, nullptr, FALSE);
          // TrackPopupMenu does not return until the popup closes, so the sunken edge has to be
          // painted now.
          UpdateWindow(hwnd);
          POINT at{r.left, kMenuBarHeight};
          ClientToScreen(hwnd, &at);
          // With TPM_RETURNCMD the chosen id comes back as the result instead of being sent, so
          // submenu choices and plain bar items share the single SendMessageA below.
          command = static_cast<UINT>(TrackPopupMenu(sub, TPM_LEFTALIGN | TPM_RETURNCMD, at.x, at.y, 0, frameWindow, nullptr));
          // Messages handled while the popup is open can destroy the bar; its handle must not be
          // used after that, and the choice is dropped.
          if (!IsWindow(hwnd)) return 0;
          SetWindowLongA(hwnd, GWL_USERDATA, 0);
          InvalidateRect(hwnd, nullptr, FALSE);
        } else {
          command = kxmfc::GetMenuItemID(menu, static_cast<int>(i));
        }
        // Zero means nothing was chosen, and 0xFFFFFFFF is the answer for an item without a
        // command id. Notification code 0 and a zero lParam mark this as a menu command for
        // CFrameWnd::OnCommand.
        if (command && command != 0xFFFFFFFFu) SendMessageA(frameWindow, WM_COMMAND, MakeWParam(static_cast<int>(command), 0), 0);
        return 0;
      }
      return 0;
    }
    case WM_ERASEBKGND:
      // Reports the background as erased, since WM_PAINT fills the whole client area itself;
      // erasing first would flicker.
      return 1;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT client) {
        Fill(dc, client, GetSysColor(COLOR_MENU));
        if (!menu) return;
        const int open = GetWindowLongA(hwnd, GWL_USERDATA) - 1;
        const std::vector<BarItem> items = BarItems(hwnd, menu);
        for (std::size_t i = 0; i < items.size(); ++i) {
          const bool grey = kxmfc::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED;
          if (static_cast<int>(i) == open) ThinEdge(dc, items[i].rect, false);
          Text(dc, items[i].rect, items[i].text, 1, GetSysColor(grey ? COLOR_GRAYTEXT : COLOR_MENUTEXT));
        }
      });
    default:
      return DefWindowProcA(hwnd, message, w, l);
  }
}

// The state an update handler leaves, for commands that arrive while
// their element is disabled.
class TestCmdUI : public CCmdUI {
 public:
  // Starts as TRUE, so an update handler that never calls Enable does not block the command.
  BOOL enabled = TRUE;
  void Enable(BOOL on) override {
    enabled = on;
    m_bEnableChanged = TRUE;
  }
  // The probe stands for no visible element, so there is nothing to check or label.
  void SetCheck(int) override {}
  void SetText(const char *) override {}
};

std::mutex commandLineLock;
std::vector<std::string> &CommandLine() {
  static auto *v = new std::vector<std::string>;
  return *v;
}
// The list owns its templates; clearing it or removing an entry destroys them.
std::vector<std::unique_ptr<CDocTemplate>> &Templates() {
  static auto *v = new std::vector<std::unique_ptr<CDocTemplate>>;
  return *v;
}

}  // namespace

bool RegisterFrameClasses() {
  const bool ok = RegisterTreeClass() && RegisterBarClasses();
  // The registration stands before "&& ok", so the menu bar class is registered even when one of
  // the others failed.
  return RegisterClassOnce(kMenuBarClass, MenuBarProc, 0, 0, COLOR_MENU) && ok;
}

// Reports this layer's own bar height for the menu, so size calculations match what RecalcLayout
// reserves.
int GetSystemMetrics(int index) {
  if (index == SM_CYMENU) return kMenuBarHeight;
  return ::kxplat::GetSystemMetrics(index);
}

// --- CFrameWnd ---------------------------------------------------------------------------

CFrameWnd::CFrameWnd() {
  // The key indicators show while their key is toggled on.
  auto indicator = [](int vk) { return [vk](CCmdUI *ui) { ui->Enable((GetKeyState(vk) & 1) != 0); }; };
  // Bit 0 of GetKeyState is the toggle state, so the indicator follows the lock and not whether
  // the key is held down.
  MapUpdateCommandUI(ID_INDICATOR_CAPS, indicator(VK_CAPITAL));
  MapUpdateCommandUI(ID_INDICATOR_NUM, indicator(VK_NUMLOCK));
  MapUpdateCommandUI(ID_INDICATOR_SCRL, indicator(VK_SCROLL));
}

CFrameWnd::~CFrameWnd() {
  // A frame deleted with its window still there takes the window down
  // while it is still a frame, so that its template hears of it.
  m_bAutoDelete = FALSE;
  // m_bAutoDelete is cleared above because destroying the window leads to PostNcDestroy, which
  // would otherwise delete the object a second time.
  if (m_hWnd && ::kxplat::IsWindow(m_hWnd)) DestroyWindow();
  if (m_hAccelTable) DestroyAcceleratorTable(m_hAccelTable);
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCTA &) { return TRUE; }

BOOL CFrameWnd::Create(const char *className, const char *title, DWORD style, const RECT &rect, CWnd *parent,
                       UINT menuId, CCreateContext *context) {
  if (m_hWnd) return FALSE;
  // A menu that is already loaded is kept, and menuId is then ignored.
  if (menuId && !m_menu.m_hMenu && !m_menu.LoadMenu(menuId)) return FALSE;
  m_strTitle = title ? title : "";
  // CW_USEDEFAULT in left alone makes the whole rectangle default; its other values are not read.
  const bool defaultPlace = rect.left == CW_USEDEFAULT;
  CREATESTRUCTA cs{};
  cs.lpCreateParams = context;
  cs.hwndParent = parent ? parent->m_hWnd : 0;
  cs.x = rect.left;
  cs.y = defaultPlace ? CW_USEDEFAULT : rect.top;
  cs.cx = defaultPlace ? CW_USEDEFAULT : rect.right - rect.left;
  cs.cy = defaultPlace ? CW_USEDEFAULT : rect.bottom - rect.top;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = m_strTitle;
  cs.lpszClass = className;
  // The hook may change any field of cs, so class, title, style and place are all taken from cs
  // after this call and not from the arguments.
  if (!PreCreateWindow(cs)) return FALSE;
  // FWS_ADDTOTITLE is a flag for the frame and not a window style: it is kept for
  // OnUpdateFrameTitle and stripped before the window is created.
  m_dwFrameStyle = static_cast<DWORD>(cs.style) & FWS_ADDTOTITLE;
  const DWORD windowStyle = static_cast<DWORD>(cs.style) & ~FWS_ADDTOTITLE;
  // A size given by PreCreateWindow counts even at the default place.
  int x = cs.x, y = cs.y, cx = cs.cx, cy = cs.cy;
  // CW_USEDEFAULT has to be replaced before x + cx is formed below. With everything at default the
  // window covers 40, 40 to 680, 520.
  if (x == CW_USEDEFAULT) x = y = 40;
  if (cx == CW_USEDEFAULT || cx <= 0) cx = 640, cy = 480;
  // CreateEx sends WM_CREATE before it returns, and OnCreate picks the context up from here. It
  // belongs to the caller, so it is dropped right after.
  pendingContext_ = context;
  const BOOL ok = CWnd::CreateEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, windowStyle, RECT{x, y, x + cx, y + cy},
                                 parent, 0);
  pendingContext_ = nullptr;
  if (!ok) return FALSE;
  RecalcLayout();
  return TRUE;
}

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd *parent, CCreateContext *context) {
  std::string title;
  AfxFindStringResource(resourceId, &title);
  // The resource string holds fields parted by newlines, and the first is the window title:
  // "Editor\nDoc" gives "Editor". With no newline the whole string is used.
  title = title.substr(0, title.find('\n'));
  // A menu that fails to load does not stop the frame; it is then created with a hidden menu bar.
  if (!m_menu.m_hMenu) m_menu.LoadMenu(resourceId);
  if (!m_hAccelTable) m_hAccelTable = AfxLoadAccelerators(resourceId);
  return Create(nullptr, title.c_str(), style, RECT{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0}, parent, 0, context);
}

int CFrameWnd::OnCreate(CREATESTRUCTA *cs) {
  // The bar window is made even without a menu, only hidden, so SetMenu can show it later.
  // Returning -1 from here makes the creation of the frame fail.
  menuBar_ = CreateWindowExA(0, kMenuBarClass, "", WS_CHILD | (m_menu.m_hMenu ? WS_VISIBLE : 0), 0, 0, 10,
                             kMenuBarHeight, m_hWnd, static_cast<HMENU>(AFX_IDW_MENUBAR), 0, nullptr);
  if (!menuBar_) return -1;
  return OnCreateClient(cs, pendingContext_) ? 0 : -1;
}

BOOL CFrameWnd::OnCreateClient(CREATESTRUCTA *, CCreateContext *context) {
  if (context && context->m_pNewViewClass) return CreateView(context) != nullptr;
  return TRUE;
}

CView *CFrameWnd::CreateView(CCreateContext *context, UINT id) {
  if (!context || !context->m_pNewViewClass) return nullptr;
  CView *view = context->m_pNewViewClass();
  if (!view) return nullptr;
  view->m_bAutoDelete = TRUE;
  RECT r;
  // This size is provisional; RecalcLayout gives the view its real place between the bars.
  GetClientRect(&r);
  if (!view->Create(nullptr, "", WS_CHILD | WS_VISIBLE, r, this, id, context)) {
    delete view;
    return nullptr;
  }
  return view;
}

BOOL CFrameWnd::SetMenu(HMENU menu) {
  // The frame destroys the menu it held, so the old handle must not be used after this call.
  // Passing zero hides the bar and gives its height to the pane.
  if (m_menu.m_hMenu) m_menu.DestroyMenu();
  if (menu) m_menu.Attach(menu);
  if (menuBar_) {
    ::kxplat::ShowWindow(menuBar_, menu ? SW_SHOWNA : SW_HIDE);
    InvalidateRect(menuBar_, nullptr, TRUE);
  }
  RecalcLayout();
  return TRUE;
}

BOOL CFrameWnd::GetMenuBarItemRect(int position, RECT *out) const {
  if (!out || !m_menu.m_hMenu || !menuBar_) return FALSE;
  const std::vector<BarItem> items = BarItems(menuBar_, m_menu.m_hMenu);
  if (position < 0 || position >= static_cast<int>(items.size())) return FALSE;
  *out = items[std::size_t(position)].rect;
  return TRUE;
}

void CFrameWnd::SetActiveView(CView *view) { m_pViewActive = view; }

CDocument *CFrameWnd::GetActiveDocument() const { return m_pViewActive ? m_pViewActive->GetDocument() : nullptr; }

void CFrameWnd::RecalcLayout() {
  if (!m_hWnd) return;
  RECT client;
  GetClientRect(&client);
  int top = 0, bottom = client.bottom;
  if (menuBar_ && (GetWindowLongA(menuBar_, GWL_STYLE) & WS_VISIBLE)) {
    ::kxplat::MoveWindow(menuBar_, 0, 0, client.right, kMenuBarHeight, TRUE);
    top = kMenuBarHeight;
  }
  // Bars take their room in the order they were added, from the outside inward. In a client area
  // 400 high without a menu, a top bar of 28 and a bottom bar of 20 leave the pane y 28 and height
  // 352. Hidden bars take no room.
  for (CControlBar *bar : bars_) {
    if (!bar->m_hWnd || !(bar->GetStyle() & WS_VISIBLE)) continue;
    const int h = bar->CalcHeight();
    if (bar->IsTop()) {
      bar->MoveWindow(0, top, client.right, h);
      top += h;
    } else {
      // Subtracted before the move, because the bar is placed by its top edge.
      bottom -= h;
      bar->MoveWindow(0, bottom, client.right, h);
    }
  }
  // The pane is found by its id, so it can be a plain view or a splitter. Its height is held at
  // zero when the bars need more than the window has.
  if (CWnd *pane = GetDlgItem(static_cast<int>(AFX_IDW_PANE_FIRST)); pane && pane->m_hWnd)
    pane->MoveWindow(0, top, client.right, std::max(bottom - top, 0));
  // A bar that was hidden uncovers the panes: they and theirs paint again.
  std::function<void(HWND)> repaint = [&](HWND h) {
    for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      InvalidateRect(c, nullptr, TRUE);
      repaint(c);
    }
  };
  repaint(m_hWnd);
}

void CFrameWnd::ShowControlBar(CControlBar *bar, BOOL show, BOOL delay) {
  if (!bar || !bar->m_hWnd) return;
  bar->ShowWindow(show ? SW_SHOWNA : SW_HIDE);
  // With delay set the bar changes but the layout does not, so a caller can switch several bars
  // and then call RecalcLayout once.
  if (!delay) RecalcLayout();
}

void CFrameWnd::AddControlBar(CControlBar *bar) {
  // bars_ does not own the bars and holds each one once; a bar takes itself out in its own
  // WM_DESTROY.
  if (std::find(bars_.begin(), bars_.end(), bar) == bars_.end()) bars_.push_back(bar);
  RecalcLayout();
}

void CFrameWnd::RemoveControlBar(CControlBar *bar) {
  bars_.erase(std::remove(bars_.begin(), bars_.end(), bar), bars_.end());
}

void CFrameWnd::UpdateControlBars() {
  for (CControlBar *bar : bars_)
    if (bar->m_hWnd && (bar->GetStyle() & WS_VISIBLE)) bar->OnUpdateCmdUI(this, TRUE);
}

void CFrameWnd::OnUpdateFrameTitle(BOOL addToTitle) {
  // Built from the stored title and not from the window's text, so repeated calls do not pile up
  // document names. A document "Untitled" in the frame "Editor" gives "Untitled - Editor".
  std::string title = m_strTitle.str();
  if (addToTitle && (m_dwFrameStyle & FWS_ADDTOTITLE))
    if (CDocument *doc = GetActiveDocument()) title = doc->GetTitle().str() + " - " + title;
  SetWindowText(title.c_str());
}

void CFrameWnd::InitialUpdateFrame(CDocument *doc, BOOL makeVisible) {
  if (doc && doc->GetDocTemplate()) template_ = doc->GetDocTemplate();
  if (!m_pViewActive) {
    // The first view of the pane, or of the splitter in the pane.
    if (doc && !doc->Views().empty()) SetActiveView(doc->Views().front());
  }
  // Walks a copy of the list, since an initial update may add or remove views and that would
  // invalidate iterators into the original. It runs before the window is shown, so the first paint
  // already has the views' data.
  if (doc)
    for (CView *view : std::vector<CView *>(doc->Views())) view->OnInitialUpdate();
  if (makeVisible) {
    ShowWindow(SW_SHOW);
    UpdateWindow();
  }
  OnUpdateFrameTitle(TRUE);
}

// The first taker ends the search, so a view's handler hides one for the same id in the frame or
// the application. The view passes the command on to its document itself.
BOOL CFrameWnd::OnCmdMsg(UINT id, int code, CCmdUI *ui, bool probe) {
  if (m_pViewActive && m_pViewActive->OnCmdMsg(id, code, ui, probe)) return TRUE;
  if (CWnd::OnCmdMsg(id, code, ui, probe)) return TRUE;
  if (CWinApp *app = AfxGetApp(); app && app->OnCmdMsg(id, code, ui, probe)) return TRUE;
  return FALSE;
}

BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int code = HiWord(wParam);
  const UINT id = static_cast<UINT>(LoWord(wParam));
  // A menu or accelerator command whose element is disabled is not run.
  if ((code == 0 || code == 1) && lParam == 0) {
    // Runs the same update handlers that grey the menu items. An accelerator is thus refused for a
    // disabled command even if its popup was never opened.
    TestCmdUI state;
    state.m_nID = id;
    state.DoUpdate(this, m_bAutoMenuEnable);
    // TRUE counts as handled, so the command goes no further.
    if (!state.enabled) return TRUE;
  }
  return CWnd::OnCommand(wParam, lParam);
}

// Brings the items up to date just before the popup appears. One CCmdUI serves them all, so index
// and id must both be set before each DoUpdate.
void CFrameWnd::OnInitMenuPopup(HMENU popup) {
  CCmdUI ui;
  ui.m_pMenu = CMenu::FromHandle(popup);
  const int n = kxmfc::GetMenuItemCount(popup);
  ui.m_nIndexMax = static_cast<UINT>(n);
  for (int i = 0; i < n; ++i) {
    const UINT id = kxmfc::GetMenuItemID(popup, i);
    if (id == 0 || id == 0xFFFFFFFFu) continue;  // separators and submenus
    ui.m_nIndex = static_cast<UINT>(i);
    ui.m_nID = id;
    ui.DoUpdate(this, m_bAutoMenuEnable);
  }
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // The result of OnCreate is the answer to WM_CREATE, where -1 cancels the window.
      return OnCreate(reinterpret_cast<CREATESTRUCTA *>(static_cast<std::intptr_t>(lParam)));
    case WM_SIZE:
      RecalcLayout();
      return CWnd::WindowProc(message, wParam, lParam);
    case WM_INITMENUPOPUP:
      OnInitMenuPopup(static_cast<HMENU>(wParam));
      return 0;
    case WM_IDLEUPDATECMDUI:
      UpdateControlBars();
      return 0;
    case WM_DESTROY:
      if (CDocTemplate *t = template_) {
        // Cleared before the call, so the template hears of the frame's end once. The template may
        // free its document in that call, while the views are still there.
        template_ = nullptr;
        t->OnFrameDestroyed(this);
      }
      // The views go down with this window, so no later command may be routed to one of them.
      m_pViewActive = nullptr;
      return CWnd::WindowProc(message, wParam, lParam);
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}

BOOL CFrameWnd::PreTranslateMessage(MSG *msg) {
  // WM_CHAR is let through as well as the key messages, since an accelerator table can hold
  // characters. A match arrives at OnCommand with code 1.
  if (m_hAccelTable && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN || msg->message == WM_CHAR))
    return TranslateAcceleratorA(m_hWnd, m_hAccelTable, msg);
  return FALSE;
}

void CFrameWnd::PostNcDestroy() {
  // The object is gone after this, so nothing may touch it once the window's last message is
  // handled. The flag may only be set on frames made with new.
  if (m_bAutoDelete) delete this;
}

LRESULT CControlBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The bar leaves the frame's list while its parent can still be found; otherwise the next layout
  // would use a pointer to a bar that may be deleted.
  if (message == WM_DESTROY)
    if (CFrameWnd *frame = FrameOf(::kxplat::GetParent(m_hWnd))) frame->RemoveControlBar(this);
  return CWnd::WindowProc(message, wParam, lParam);
}

// --- Documents and views ----------------------------------------------------------------------

CDocument::~CDocument() {
  // Views can outlive the document, and their destructor calls RemoveView through this pointer. It
  // is cleared directly because RemoveView would change views_ during the loop.
  for (CView *view : views_) view->m_pDocument = nullptr;
}

BOOL CDocument::OnNewDocument() {
  m_bModified = FALSE;
  m_strTitle = "Untitled";
  return TRUE;
}

// Reads no content: it sets the title from the file part, so "C:\docs\a.txt" gives "a.txt", clears
// the modified flag and adds the path to the recent files. Loading is up to a derived class. A
// null or empty path fails before anything has changed.
BOOL CDocument::OnOpenDocument(const char *path) {
  if (!path || !*path) return FALSE;
  std::string name = path;
  const std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  m_strTitle = CString(name);
  m_bModified = FALSE;
  if (CWinApp *app = AfxGetApp()) app->AddToRecentFileList(path);
  return TRUE;
}

void CDocument::SetTitle(const char *title) { m_strTitle = title ? title : ""; }

// Links both directions; adding the same view twice leaves one entry.
void CDocument::AddView(CView *view) {
  if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
  view->m_pDocument = this;
}

void CDocument::RemoveView(CView *view) {
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
  // The view may have been added to another document since, and that link must stay.
  if (view->m_pDocument == this) view->m_pDocument = nullptr;
}

// The sender is skipped, as the change came from it; a null sender updates all views. The copy
// keeps the loop valid when an update adds or removes a view.
void CDocument::UpdateAllViews(CView *sender, LPARAM hint) {
  for (CView *view : std::vector<CView *>(views_))
    if (view != sender) view->OnUpdate(sender, hint);
}

CView::~CView() {
  if (m_pDocument) m_pDocument->RemoveView(this);
}

BOOL CView::PreCreateWindow(CREATESTRUCTA &) { return TRUE; }

BOOL CView::Create(const char *className, const char *name, DWORD style, const RECT &rect, CWnd *parent, UINT id,
                   CCreateContext *context) {
  CREATESTRUCTA cs{};
  cs.lpszClass = className;
  cs.lpszName = name;
  cs.style = static_cast<LONG>(style);
  if (!PreCreateWindow(cs)) return FALSE;
  // Linked before the window exists, so that handlers running during creation can already reach
  // the document. A failed creation takes the link back.
  if (context && context->m_pCurrentDoc) context->m_pCurrentDoc->AddView(this);
  if (!CWnd::CreateEx(cs.dwExStyle, cs.lpszClass, cs.lpszName ? cs.lpszName : "", static_cast<DWORD>(cs.style), rect,
                      parent, id)) {
    if (m_pDocument) m_pDocument->RemoveView(this);
    return FALSE;
  }
  return TRUE;
}

void CView::OnDraw(CDC *) {}
// A derived OnUpdate must therefore cope with a null sender and a zero hint.
void CView::OnInitialUpdate() { OnUpdate(nullptr, 0); }
void CView::OnUpdate(CView *, LPARAM) { Invalidate(); }

CFrameWnd *CView::GetParentFrame() const {
  // Climbs through all parents, because a view in a splitter has the splitter as its direct parent
  // and the frame above that.
  for (HWND h = ::kxplat::GetParent(m_hWnd); h; h = ::kxplat::GetParent(h))
    if (CFrameWnd *f = FrameOf(h)) return f;
  return nullptr;
}

BOOL CView::OnCmdMsg(UINT id, int code, CCmdUI *ui, bool probe) {
  // The view's own handlers come before the document's.
  if (CWnd::OnCmdMsg(id, code, ui, probe)) return TRUE;
  return m_pDocument && m_pDocument->OnCmdMsg(id, code, ui, probe);
}

LRESULT CView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The frame must not keep a pointer to a view whose window is going.
  if (message == WM_DESTROY)
    if (CFrameWnd *frame = GetParentFrame(); frame && frame->GetActiveView() == this) frame->SetActiveView(nullptr);
  // A click or the focus makes this the active view, which is how commands follow the user from
  // one splitter pane to another.
  if (message == WM_MOUSEACTIVATE || message == WM_SETFOCUS)
    if (CFrameWnd *frame = GetParentFrame()) frame->SetActiveView(this);
  // A view of its own class paints through OnDraw; a control's view leaves
  // painting to the control.
  if (message == WM_PAINT && !m_pfnSuper) {
    // The paint object has to be made even if OnDraw does nothing: it validates the window, and
    // without it WM_PAINT would keep coming.
    CPaintDC dc(this);
    OnPrepareDC(&dc);
    OnDraw(&dc);
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

void CView::PostNcDestroy() {
  if (m_bAutoDelete) delete this;
}

BOOL CTreeView::PreCreateWindow(CREATESTRUCTA &cs) {
  // Replaces whatever class name the caller gave, so the view's window is itself the tree control.
  cs.lpszClass = kTreeClass;
  return CView::PreCreateWindow(cs);
}

BOOL CTreeView::Create(const char *className, const char *name, DWORD style, const RECT &rect, CWnd *parent, UINT id,
                       CCreateContext *context) {
  if (!CView::Create(className, name, style, rect, parent, id, context)) return FALSE;
  // tree_ borrows the view's handle: two objects stand for one window, and the view is the one
  // that owns it.
  tree_.m_hWnd = m_hWnd;
  return TRUE;
}

CTreeView::~CTreeView() { tree_.m_hWnd = 0; }

void CTreeView::PostNcDestroy() {
  // Must come before the base call, which may delete this object and tree_ with it.
  tree_.m_hWnd = 0;
  CView::PostNcDestroy();
}

// --- The single-document template --------------------------------------------------------------

BOOL CDocTemplate::GetDocString(CString &out, int index) const {
  std::string text;
  out.Empty();
  if (!AfxFindStringResource(m_nIDResource, &text)) return FALSE;
  // Each round drops one field from the front. With "Editor\nDoc\nText", index 1 gives "Doc";
  // index 3 finds no newline and fails with out left empty.
  for (int i = 0; i < index; ++i) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string::npos) return FALSE;
    text = text.substr(nl + 1);
  }
  out = CString(text.substr(0, text.find('\n')));
  return TRUE;
}

CSingleDocTemplate::CSingleDocTemplate(UINT resourceId, std::function<CDocument *()> document,
                                       std::function<CFrameWnd *()> frame, std::function<CView *()> view)
    : makeDocument_(std::move(document)), makeFrame_(std::move(frame)), makeView_(std::move(view)) {
  m_nIDResource = resourceId;
}

CSingleDocTemplate::~CSingleDocTemplate() {
  // The frame may call back into OnFrameDestroyed from here, which works because the members still
  // exist while the destructor's body runs.
  if (frame_ && frame_->m_hWnd) frame_->DestroyWindow();
}

// A null path asks for a new document. The first call builds document, frame and view; while that
// document lives, later calls reuse it.
CDocument *CSingleDocTemplate::OpenDocumentFile(const char *path, BOOL makeVisible) {
  if (document_) {
    // One document at a time: it is made new or opened again in place.
    const BOOL ok = path ? document_->OnOpenDocument(path) : document_->OnNewDocument();
    if (!ok) return nullptr;
    if (frame_) frame_->OnUpdateFrameTitle(TRUE);
    return document_.get();
  }
  // Held locally until the frame has loaded, so each early return below frees the document.
  std::unique_ptr<CDocument> doc(makeDocument_ ? makeDocument_() : nullptr);
  if (!doc) return nullptr;
  // InitialUpdateFrame reads this to tie the frame to its template, so it must be set before that
  // call.
  doc->m_pDocTemplate = this;
  CFrameWnd *frame = makeFrame_ ? makeFrame_() : nullptr;
  if (!frame) return nullptr;
  frame->m_bAutoDelete = TRUE;
  CCreateContext context;
  context.m_pNewViewClass = makeView_;
  // Only lent: the view links itself to the document in CView::Create, during LoadFrame.
  context.m_pCurrentDoc = doc.get();
  context.m_pNewDocTemplate = this;
  if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
    // With a window, destroying it also deletes the frame through m_bAutoDelete; without one no
    // PostNcDestroy comes, so it is deleted by hand.
    if (frame->m_hWnd) frame->DestroyWindow();
    else delete frame;
    return nullptr;
  }
  document_ = std::move(doc);
  frame_ = frame;
  const BOOL ok = path ? document_->OnOpenDocument(path) : document_->OnNewDocument();
  if (!ok) {
    frame_->DestroyWindow();  // lets go of the document too
    return nullptr;
  }
  // A main window that is already set stays.
  if (CWinThread *thread = AfxGetThread(); thread && !thread->m_pMainWnd) thread->m_pMainWnd = frame_;
  // Runs after the document has loaded, so the views' first update finds its content.
  frame_->InitialUpdateFrame(document_.get(), makeVisible);
  return document_.get();
}

void CSingleDocTemplate::OnFrameDestroyed(CFrameWnd *frame) {
  // Reports from any frame other than the template's own are ignored.
  if (frame != frame_) return;
  frame_ = nullptr;
  // The document's destructor clears the pointers of views that are still alive, so they can be
  // destroyed after it.
  document_.reset();
}

void CCommandLineInfo::ParseParam(const char *param, BOOL flag, BOOL) {
  if (!param) return;
  if (flag) {
    if (strcasecmp(param, "p") == 0) m_nShellCommand = FilePrint;
    else if (strcasecmp(param, "dde") == 0 || strcasecmp(param, "Embedding") == 0 || strcasecmp(param, "Automation") == 0)
      m_nShellCommand = FileNothing;
    return;
  }
  if (m_strFileName.IsEmpty()) {
    m_strFileName = param;
    // Only the default FileNew turns into FileOpen, so "/p a.txt" and "a.txt /p" both keep
    // FilePrint. Of several plain names the first counts.
    if (m_nShellCommand == FileNew) m_nShellCommand = FileOpen;
  }
}

void AfxSetCommandLine(const std::vector<std::string> &arguments) {
  std::lock_guard<std::mutex> g(commandLineLock);
  CommandLine() = arguments;
}

void AfxParseCommandLine(CCommandLineInfo &info) {
  std::vector<std::string> args;
  {
    // The arguments are copied so that ParseParam, which a derived class may replace, runs without
    // the lock held.
    std::lock_guard<std::mutex> g(commandLineLock);
    args = CommandLine();
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const bool flag = !a.empty() && (a[0] == '/' || a[0] == '-');
    // The flag sign is cut off, and the last value tells whether this is the final argument: "/p",
    // "a.txt" arrive as ("p", flag, not last) and ("a.txt", no flag, last).
    info.ParseParam(flag ? a.c_str() + 1 : a.c_str(), flag, i + 1 == args.size());
  }
}

void AfxAddDocTemplate(CDocTemplate *docTemplate) {
  // The list takes ownership, so the template must come from new and be added only once.
  if (docTemplate) Templates().emplace_back(docTemplate);
}

const std::vector<std::unique_ptr<CDocTemplate>> &AfxDocTemplates() { return Templates(); }
void AfxClearDocTemplates() { Templates().clear(); }

BOOL AfxProcessShellCommand(CCommandLineInfo &info) {
  // Without a template even FileNothing fails. The new and open commands go to the first template
  // only.
  if (Templates().empty()) return FALSE;
  switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
      return Templates().front()->OpenDocumentFile(nullptr) != nullptr;
    case CCommandLineInfo::FileOpen:
      return Templates().front()->OpenDocumentFile(info.m_strFileName) != nullptr;
    case CCommandLineInfo::FileNothing:
      return TRUE;
    case CCommandLineInfo::FilePrint:
      return AfxPrintShellCommand(info);
    default:
      return FALSE;
  }
}

void CWinApp::AddDocTemplate(CDocTemplate *docTemplate) { AfxAddDocTemplate(docTemplate); }
void CWinApp::ParseCommandLine(CCommandLineInfo &info) { AfxParseCommandLine(info); }
BOOL CWinApp::ProcessShellCommand(CCommandLineInfo &info) { return AfxProcessShellCommand(info); }
void CWinApp::OnFileNew() {
  if (!Templates().empty()) Templates().front()->OpenDocumentFile(nullptr);
}

// --- The static splitter -------------------------------------------------------------------------

BOOL CSplitterWnd::CreateStatic(CWnd *parent, int rows, int columns, DWORD style, UINT id) {
  // Fails if the splitter already has a window, so the size tables set up below are not reset
  // under existing panes.
  if (!parent || m_hWnd || rows < 1 || columns < 1 || rows > 16 || columns > 16) return FALSE;
  rows_ = rows;
  columns_ = columns;
  columnSizes_.assign(std::size_t(columns), Size{});
  rowSizes_.assign(std::size_t(rows), Size{});
  RECT r;
  parent->GetClientRect(&r);
  return CWnd::CreateEx(0, nullptr, "", style | WS_CHILD | WS_CLIPCHILDREN, r, parent, id);
}

BOOL CSplitterWnd::CreateView(int row, int column, std::function<CView *()> viewClass, SIZE initialSize,
                              CCreateContext *context) {
  if (!m_hWnd || row < 0 || row >= rows_ || column < 0 || column >= columns_ || !viewClass) return FALSE;
  // A pane holds one view at a time; it can be filled again once that view's window is gone.
  if (GetPane(row, column)) return FALSE;
  CView *view = viewClass();
  if (!view) return FALSE;
  view->m_bAutoDelete = TRUE;
  // Ideal sizes belong to whole columns and rows, so the view created last in a column decides its
  // width, and likewise the height of its row.
  columnSizes_[std::size_t(column)].ideal = initialSize.cx;
  rowSizes_[std::size_t(row)].ideal = initialSize.cy;
  if (!view->Create(nullptr, "", WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{0, 0, initialSize.cx, initialSize.cy}, this,
                    static_cast<UINT>(IdFromRowCol(row, column)), context)) {
    delete view;
    return FALSE;
  }
  RecalcLayout();
  return TRUE;
}

// A pane is the child window with the pane's id, found each time: a view
// destroyed since (its object deleted with its window) is no longer a pane,
// and the pane can be made again.
CWnd *CSplitterWnd::GetPane(int row, int column) const {
  if (!m_hWnd || row < 0 || row >= rows_ || column < 0 || column >= columns_) return nullptr;
  const HWND pane = ::kxplat::GetDlgItem(m_hWnd, IdFromRowCol(row, column));
  return pane ? CWnd::FromHandlePermanent(pane) : nullptr;
}

void CSplitterWnd::SetColumnInfo(int column, int ideal, int minimum) {
  if (column < 0 || column >= columns_) return;
  // Only stored here; the panes move at the next RecalcLayout.
  columnSizes_[std::size_t(column)].ideal = ideal;
  columnSizes_[std::size_t(column)].minimum = minimum;
}

void CSplitterWnd::GetColumnInfo(int column, int &current, int &minimum) const {
  // An unknown column answers zeros. Otherwise current is the width from the last layout, which
  // can be less than the ideal.
  current = minimum = 0;
  if (column < 0 || column >= columns_) return;
  current = columnSizes_[std::size_t(column)].current;
  minimum = columnSizes_[std::size_t(column)].minimum;
}

void CSplitterWnd::SetRowInfo(int row, int ideal, int minimum) {
  if (row < 0 || row >= rows_) return;
  rowSizes_[std::size_t(row)].ideal = ideal;
  rowSizes_[std::size_t(row)].minimum = minimum;
}

void CSplitterWnd::GetRowInfo(int row, int &current, int &minimum) const {
  current = minimum = 0;
  if (row < 0 || row >= rows_) return;
  current = rowSizes_[std::size_t(row)].current;
  minimum = rowSizes_[std::size_t(row)].minimum;
}

namespace {

// Sizes along one direction: each but the last its ideal, cut to what is
// left; the last takes the rest.
void Distribute(std::vector<CSplitterWnd::Size> *sizes, int total, int bar) {
  // The bars between the parts come off first. With a total of 300, bars of 4 and ideals of 100
  // and 250 before a last part, 292 is left: the first gets 100, the second is cut to 192 and the
  // last gets 0.
  int left = total - bar * (static_cast<int>(sizes->size()) - 1);
  for (std::size_t i = 0; i < sizes->size(); ++i) {
    auto &s = (*sizes)[i];
    if (i + 1 == sizes->size()) {
      s.current = std::max(left, 0);
    } else {
      // The upper bound is held at zero or above, because clamp needs its bounds in order and left
      // is negative when the window is narrower than its bars.
      s.current = std::clamp(s.ideal, 0, std::max(left, 0));
      left -= s.current;
    }
  }
}

}  // namespace

void CSplitterWnd::RecalcLayout() {
  if (!m_hWnd) return;
  RECT r;
  GetClientRect(&r);
  Distribute(&columnSizes_, r.right, kSplitterBar);
  Distribute(&rowSizes_, r.bottom, kSplitterBar);
  int y = 0;
  for (int row = 0; row < rows_; ++row) {
    int x = 0;
    const int h = rowSizes_[std::size_t(row)].current;
    for (int column = 0; column < columns_; ++column) {
      const int w = columnSizes_[std::size_t(column)].current;
      // An empty pane keeps its room, so its neighbours do not shift.
      if (CWnd *pane = GetPane(row, column)) pane->MoveWindow(x, y, w, h);
      x += w + kSplitterBar;
    }
    y += h + kSplitterBar;
  }
  // The bars are drawn by the splitter itself, so it has to repaint when they move.
  Invalidate();
}

void CSplitterWnd::OnLButtonDown(UINT, POINT p) {
  int x = 0;
  for (int c = 0; c + 1 < columns_; ++c) {
    x += columnSizes_[std::size_t(c)].current;
    // The bar after column c resizes column c; the last column has none and takes the rest.
    // Columns and rows are tested apart, so pressing where two bars cross drags both.
    if (p.x >= x && p.x < x + kSplitterBar) dragColumn_ = c;
    x += kSplitterBar;
  }
  int y = 0;
  for (int row = 0; row + 1 < rows_; ++row) {
    y += rowSizes_[std::size_t(row)].current;
    if (p.y >= y && p.y < y + kSplitterBar) dragRow_ = row;
    y += kSplitterBar;
  }
  // With the capture, moves and the release still arrive when the pointer leaves the splitter or
  // passes over a pane.
  if (dragColumn_ >= 0 || dragRow_ >= 0) ::kxplat::SetCapture(m_hWnd);
}

void CSplitterWnd::OnMouseMove(UINT, POINT p) {
  if (dragColumn_ < 0 && dragRow_ < 0) return;
  if (dragColumn_ >= 0) {
    int start = 0;
    for (int c = 0; c < dragColumn_; ++c) start += columnSizes_[std::size_t(c)].current + kSplitterBar;
    Size &s = columnSizes_[std::size_t(dragColumn_)];
    // Half a bar is taken off so that the bar stays centred under the pointer: with a start of 0,
    // a bar of 6 and the pointer at 106, the ideal is 103. The minimum applies here only;
    // Distribute may still cut the size to the room there is.
    s.ideal = std::max(p.x - start - kSplitterBar / 2, s.minimum);
  }
  if (dragRow_ >= 0) {
    int start = 0;
    for (int row = 0; row < dragRow_; ++row) start += rowSizes_[std::size_t(row)].current + kSplitterBar;
    Size &s = rowSizes_[std::size_t(dragRow_)];
    s.ideal = std::max(p.y - start - kSplitterBar / 2, s.minimum);
  }
  RecalcLayout();
}

void CSplitterWnd::OnLButtonUp(UINT, POINT) {
  // Without a drag no capture was taken here, so none is released.
  if (dragColumn_ < 0 && dragRow_ < 0) return;
  dragColumn_ = dragRow_ = -1;
  ::kxplat::ReleaseCapture();
}

LRESULT CSplitterWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Decoded for every message but meaningful only for the mouse ones, where lParam holds a
  // position.
  const POINT p{MouseX(lParam), MouseY(lParam)};
  switch (message) {
    case WM_LBUTTONDOWN:
      OnLButtonDown(wParam, p);
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(wParam, p);
      return 0;
    case WM_LBUTTONUP:
      OnLButtonUp(wParam, p);
      return 0;
    case WM_SIZE:
      RecalcLayout();
      // Unlike the mouse messages, a size change also goes on to the base class.
      break;
    case WM_PAINT:
      // Only the bars: the panes paint themselves (a parent's paint may
      // come after its children's).
      return Paint(m_hWnd, [&](HDC dc, RECT r) {
        // The same walk as in OnLButtonDown, so the bars are drawn exactly where they can be
        // grabbed. Row bars are drawn later and cover the column bars where they cross.
        int x = 0;
        for (int c = 0; c + 1 < columns_; ++c) {
          x += columnSizes_[std::size_t(c)].current;
          Edge(dc, RECT{x, 0, x + kSplitterBar, r.bottom}, true);
          x += kSplitterBar;
        }
        int y = 0;
        for (int row = 0; row + 1 < rows_; ++row) {
          y += rowSizes_[std::size_t(row)].current;
          Edge(dc, RECT{0, y, r.right, y + kSplitterBar}, true);
          y += kSplitterBar;
        }
      });
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

}  // namespace kxmfc
