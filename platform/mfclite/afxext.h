// The frame side of the class layer: device contexts and palettes, image
// lists and the tree control, frames with a menu bar, tool bars and a
// status bar, documents and views with their single-document template,
// the static splitter, and the file dialogs.
//
// Command routing in a frame: a command or update request goes to the
// active view, then its document, then the frame, then the application
// (the first with a handler takes it). Menus update their items when they
// open (WM_INITMENUPOPUP); tool bars and the status bar update their
// buttons and panes when the frame's thread is idle (OnIdle) or when
// asked (CFrameWnd::UpdateControlBars).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "afxwin.h"

namespace kxmfc {

// --- Device contexts, palettes ---------------------------------------------------------------

class CPalette : public CGdiObject {
 public:
  operator HPALETTE() const { return static_cast<HPALETTE>(m_hObject); }  // NOLINT
  BOOL CreatePalette(const LOGPALETTE *palette) { return Attach(::kxplat::CreatePalette(palette)); }
  int GetEntryCount() const { return static_cast<int>(GetPaletteEntries(*this, 0, 0, nullptr)); }
};

class CDC {
 public:
  CDC() = default;
  virtual ~CDC();
  CDC(const CDC &) = delete;
  CDC &operator=(const CDC &) = delete;

  HDC m_hDC = 0;
  operator HDC() const { return m_hDC; }  // NOLINT
  HDC GetSafeHdc() const { return m_hDC; }
  // A temporary object for the handle (kept by the calling thread).
  static CDC *FromHandle(HDC dc);
  BOOL Attach(HDC dc);
  HDC Detach();
  // A memory context compatible with the other (the screen for null).
  BOOL CreateCompatibleDC(CDC *other);
  BOOL DeleteDC();

  CGdiObject *SelectObject(CGdiObject *object);  // the previous object as a temporary one
  HGDIOBJ SelectObject(HGDIOBJ object) { return ::kxplat::SelectObject(m_hDC, object); }
  CPalette *SelectPalette(CPalette *palette, BOOL forceBackground);
  UINT RealizePalette() { return ::kxplat::RealizePalette(m_hDC); }

  BOOL BitBlt(int x, int y, int width, int height, CDC *source, int sx, int sy, DWORD rop) {
    return ::kxplat::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : 0, sx, sy, rop);
  }
  BOOL StretchBlt(int x, int y, int width, int height, CDC *source, int sx, int sy, int sw, int sh, DWORD rop) {
    return ::kxplat::StretchBlt(m_hDC, x, y, width, height, source ? source->m_hDC : 0, sx, sy, sw, sh, rop);
  }
  void FillSolidRect(const RECT &r, COLORREF colour);
  BOOL TextOut(int x, int y, const char *text);
  COLORREF SetTextColor(COLORREF c) { return ::kxplat::SetTextColor(m_hDC, c); }
  COLORREF SetBkColor(COLORREF c) { return ::kxplat::SetBkColor(m_hDC, c); }
  int SetBkMode(int mode) { return ::kxplat::SetBkMode(m_hDC, mode); }
  BOOL MoveTo(int x, int y) { return MoveToEx(m_hDC, x, y, nullptr); }
  BOOL LineTo(int x, int y) { return ::kxplat::LineTo(m_hDC, x, y); }
  BOOL Rectangle(int l, int t, int r, int b) { return ::kxplat::Rectangle(m_hDC, l, t, r, b); }
  // As the server's StretchDIBits, and 16- and 32-bit bit-field bitmaps
  // (BI_BITFIELDS: three masks after the header) as well.
  int StretchDIBits(int x, int y, int width, int height, int sx, int sy, int sw, int sh, const void *bits,
                    const BITMAPINFO *info, UINT usage, DWORD rop);
  COLORREF GetPixel(int x, int y) const { return ::kxplat::GetPixel(m_hDC, x, y); }
  COLORREF SetPixel(int x, int y, COLORREF c) { return ::kxplat::SetPixel(m_hDC, x, y, c); }
  // Virtual: the printer's context answers for its pages (afxprint.h).
  virtual int GetDeviceCaps(int index) const { return ::kxplat::GetDeviceCaps(m_hDC, index); }
  // Set while the context draws a printed or previewed page.
  BOOL m_bPrinting = FALSE;
  BOOL IsPrinting() const { return m_bPrinting; }
};

// StretchDIBits with bit-field bitmaps: their pixels become 32-bit colour
// (each mask's field made 8 bits by the one bit-field rule,
// BitFieldChannel) and go the server's way; any other bitmap goes straight
// to the server. 0 for a malformed bit-field header.
int StretchDib(HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh, const void *bits,
               const BITMAPINFO *info, UINT usage, DWORD rop);

// The paint bracket of a window's WM_PAINT.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd *wnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 private:
  HWND hwnd_;
};

// The client area of a window, from any thread (GetDC / ReleaseDC).
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd *wnd);
  ~CClientDC() override;

 private:
  HWND hwnd_;
};

// --- Image lists ------------------------------------------------------------------------

using HIMAGELIST = std::uint32_t;
constexpr UINT ILD_NORMAL = 0, ILD_TRANSPARENT = 1;

// Images of one size cut from a bitmap strip; pixels of the mask colour
// are transparent when drawn.
class CImageList {
 public:
  CImageList() = default;
  ~CImageList() { DeleteImageList(); }
  CImageList(const CImageList &) = delete;
  CImageList &operator=(const CImageList &) = delete;

  HIMAGELIST m_hImageList = 0;
  operator HIMAGELIST() const { return m_hImageList; }  // NOLINT
  // The bitmap resource of that id, cut into images `width` pixels wide;
  // FALSE when the bitmap is missing or narrower than one image.
  BOOL Create(UINT bitmapId, int width, int grow, COLORREF mask);
  // From a packed bitmap (header, colour table, rows) held by the caller.
  BOOL CreateFromDib(const std::vector<std::uint8_t> &dib, int width, COLORREF mask);
  BOOL DeleteImageList();
  int GetImageCount() const;
  SIZE GetImageSize() const;
  BOOL Draw(CDC *dc, int image, POINT at, UINT style) const;
};
// The calls the tree control draws with.
BOOL ImageListDraw(HIMAGELIST list, int image, HDC dc, int x, int y, UINT style);
// A packed bitmap's pixels as colour values, top row first, and its size;
// false for a malformed bitmap (or one wider or taller than 4096).
bool AfxDibPixels(const std::vector<std::uint8_t> &dib, int *width, int *height, std::vector<COLORREF> *out);
int ImageListCount(HIMAGELIST list);
SIZE ImageListSize(HIMAGELIST list);

// --- The tree control ("SysTreeView32") -----------------------------------------------------

using HTREEITEM = std::uint32_t;
constexpr char kTreeClass[] = "SysTreeView32";
constexpr HTREEITEM TVI_ROOT = 0xFFFF0000u, TVI_FIRST = 0xFFFF0001u, TVI_LAST = 0xFFFF0002u, TVI_SORT = 0xFFFF0003u;
constexpr DWORD TVS_HASBUTTONS = 0x1, TVS_HASLINES = 0x2, TVS_LINESATROOT = 0x4, TVS_SHOWSELALWAYS = 0x20;
constexpr UINT TVIF_TEXT = 0x1, TVIF_IMAGE = 0x2, TVIF_PARAM = 0x4, TVIF_STATE = 0x8, TVIF_HANDLE = 0x10,
               TVIF_SELECTEDIMAGE = 0x20, TVIF_CHILDREN = 0x40;
constexpr UINT TVIS_SELECTED = 0x2, TVIS_EXPANDED = 0x20, TVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }
constexpr UINT TVE_COLLAPSE = 1, TVE_EXPAND = 2, TVE_TOGGLE = 3;
constexpr UINT TVGN_ROOT = 0, TVGN_NEXT = 1, TVGN_PREVIOUS = 2, TVGN_PARENT = 3, TVGN_CHILD = 4,
               TVGN_FIRSTVISIBLE = 5, TVGN_NEXTVISIBLE = 6, TVGN_CARET = 9;
constexpr int TVSIL_NORMAL = 0, TVSIL_STATE = 2;
constexpr UINT TVC_UNKNOWN = 0, TVC_BYMOUSE = 1, TVC_BYKEYBOARD = 2;
constexpr UINT TVHT_NOWHERE = 0x1, TVHT_ONITEMICON = 0x2, TVHT_ONITEMLABEL = 0x4, TVHT_ONITEMINDENT = 0x8,
               TVHT_ONITEMBUTTON = 0x10, TVHT_ONITEMRIGHT = 0x20, TVHT_ONITEMSTATEICON = 0x40,
               TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON;
constexpr UINT TVM_INSERTITEMA = 0x1100, TVM_DELETEITEM = 0x1101, TVM_EXPAND = 0x1102, TVM_GETITEMRECT = 0x1104,
               TVM_GETCOUNT = 0x1105, TVM_SETIMAGELIST = 0x1109, TVM_GETNEXTITEM = 0x110A, TVM_SELECTITEM = 0x110B,
               TVM_GETITEMA = 0x110C, TVM_SETITEMA = 0x110D, TVM_HITTEST = 0x1111;
constexpr UINT TVN_SELCHANGINGA = static_cast<UINT>(-401), TVN_SELCHANGEDA = static_cast<UINT>(-402),
               TVN_ITEMEXPANDEDA = static_cast<UINT>(-406), NM_CLICK = static_cast<UINT>(-2),
               NM_DBLCLK = static_cast<UINT>(-3), NM_RCLICK = static_cast<UINT>(-5);
// Draws the client area into the context of wParam (the tree answers it).
constexpr UINT WM_PRINTCLIENT = 0x0318, PRF_CLIENT = 0x4;
// Rows are this tall; each level is indented by this much.
constexpr int kTreeRowHeight = 18, kTreeIndent = 19;

struct TVITEMA {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  char *pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
};
struct TVINSERTSTRUCTA {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  TVITEMA item;
};
struct NMTREEVIEWA {
  NMHDR hdr;
  UINT action;
  TVITEMA itemOld;
  TVITEMA itemNew;
  POINT ptDrag;
};
struct TVHITTESTINFO {
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
};
static_assert(sizeof(TVITEMA) == 40, "a tree item record is 40 bytes on this target");

class CTreeCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CreateEx(0, kTreeClass, "", style, rect, parent, id);
  }
  HTREEITEM InsertItem(const char *text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM after = TVI_LAST);
  HTREEITEM InsertItem(const TVINSERTSTRUCTA *insert);
  BOOL DeleteItem(HTREEITEM item) { return Send(TVM_DELETEITEM, 0, item); }
  BOOL DeleteAllItems() { return Send(TVM_DELETEITEM, 0, TVI_ROOT); }
  BOOL GetItem(TVITEMA *item) const { return Send(TVM_GETITEMA, 0, Ptr(item)); }
  BOOL SetItem(const TVITEMA *item) { return Send(TVM_SETITEMA, 0, Ptr(item)); }
  CString GetItemText(HTREEITEM item) const;
  BOOL SetItemText(HTREEITEM item, const char *text);
  DWORD GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, DWORD data);
  UINT GetItemState(HTREEITEM item, UINT mask) const;
  BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
  BOOL GetItemImage(HTREEITEM item, int &image, int &selectedImage) const;
  BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
  HTREEITEM GetNextItem(HTREEITEM item, UINT code) const { return Send(TVM_GETNEXTITEM, code, item); }
  HTREEITEM GetRootItem() const { return GetNextItem(0, TVGN_ROOT); }
  HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
  HTREEITEM GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
  HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
  HTREEITEM GetSelectedItem() const { return GetNextItem(0, TVGN_CARET); }
  BOOL ItemHasChildren(HTREEITEM item) const { return GetChildItem(item) != 0; }
  // Selects the item (0: none) with the selection notices, by program.
  BOOL SelectItem(HTREEITEM item) { return Send(TVM_SELECTITEM, TVGN_CARET, item); }
  BOOL Expand(HTREEITEM item, UINT code) { return Send(TVM_EXPAND, code, item); }
  HTREEITEM HitTest(POINT p, UINT *flags = nullptr) const;
  HTREEITEM HitTest(TVHITTESTINFO *info) const { return Send(TVM_HITTEST, 0, Ptr(info)); }
  // The row's rectangle (the label's alone with textOnly); FALSE when the
  // item is not shown.
  BOOL GetItemRect(HTREEITEM item, RECT *rect, BOOL textOnly) const;
  UINT GetCount() const { return static_cast<UINT>(Send(TVM_GETCOUNT, 0, 0)); }
  // The previous list's handle.
  HIMAGELIST SetImageList(CImageList *list, int which) {
    return static_cast<HIMAGELIST>(Send(TVM_SETIMAGELIST, static_cast<WPARAM>(which), list ? list->m_hImageList : 0));
  }

 protected:
  LRESULT Send(UINT m, WPARAM w, LPARAM l) const { return SendMessageA(m_hWnd, m, w, l); }
  LRESULT Send(UINT m, WPARAM w, HTREEITEM item) const { return Send(m, w, static_cast<LPARAM>(item)); }
  static LPARAM Ptr(const void *p) { return static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(p)); }
};

// --- Documents, views, frames ------------------------------------------------------------------

class CDocument;
class CView;
class CFrameWnd;
class CDocTemplate;
class CPrintInfo;

// What a frame needs to make its views.
struct CCreateContext {
  std::function<CView *()> m_pNewViewClass;
  CDocument *m_pCurrentDoc = nullptr;
  CDocTemplate *m_pNewDocTemplate = nullptr;
};

class CDocument : public CCmdTarget {
 public:
  ~CDocument() override;
  virtual BOOL OnNewDocument();
  // Documents of this layer hold no file contents: opening names the
  // document after the file and puts it on the recent-file list.
  virtual BOOL OnOpenDocument(const char *path);
  virtual BOOL IsModified() { return m_bModified; }
  virtual void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
  const CString &GetTitle() const { return m_strTitle; }
  virtual void SetTitle(const char *title);
  void AddView(CView *view);
  void RemoveView(CView *view);
  const std::vector<CView *> &Views() const { return views_; }
  void UpdateAllViews(CView *sender, LPARAM hint = 0);
  CDocTemplate *GetDocTemplate() const { return m_pDocTemplate; }

  CString m_strTitle;
  BOOL m_bModified = FALSE;
  CDocTemplate *m_pDocTemplate = nullptr;

 private:
  std::vector<CView *> views_;
};

class CView : public CWnd {
 public:
  // Maps the print commands (afxprint.h).
  CView();
  ~CView() override;
  CDocument *GetDocument() const { return m_pDocument; }
  // Creates the window as a child of the parent (a frame or a splitter).
  virtual BOOL Create(const char *className, const char *name, DWORD style, const RECT &rect, CWnd *parent, UINT id,
                      CCreateContext *context);
  virtual BOOL PreCreateWindow(CREATESTRUCTA &cs);
  virtual void OnDraw(CDC *dc);
  virtual void OnInitialUpdate();
  virtual void OnUpdate(CView *sender, LPARAM hint);
  CFrameWnd *GetParentFrame() const;

  // Printing (afxprint.h): preparation (TRUE goes on; the standard one
  // returns DoPreparePrinting, which shows the print dialog unless the
  // print is direct), the hooks around the job, the context's set-up for
  // each page (and for painting, with no print information) and the page
  // itself (OnDraw by default; a control's view draws the control's image).
  virtual BOOL OnPreparePrinting(CPrintInfo *info);
  BOOL DoPreparePrinting(CPrintInfo *info);
  virtual void OnBeginPrinting(CDC *dc, CPrintInfo *info);
  virtual void OnPrepareDC(CDC *dc, CPrintInfo *info = nullptr);
  virtual void OnPrint(CDC *dc, CPrintInfo *info);
  virtual void OnEndPrinting(CDC *dc, CPrintInfo *info);
  void OnFilePrint(BOOL direct);
  void OnFilePrintPreview();

  // Views route commands to their document after themselves.
  BOOL OnCmdMsg(UINT id, int code, CCmdUI *ui, bool probe = false) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void PostNcDestroy() override;

  CDocument *m_pDocument = nullptr;
  // Views made by a template or splitter belong to their window.
  BOOL m_bAutoDelete = FALSE;
};

// A view that is a tree control.
class CTreeView : public CView {
 public:
  CTreeCtrl &GetTreeCtrl() { return tree_; }
  BOOL PreCreateWindow(CREATESTRUCTA &cs) override;
  BOOL Create(const char *className, const char *name, DWORD style, const RECT &rect, CWnd *parent, UINT id,
              CCreateContext *context) override;
  ~CTreeView() override;
  void PostNcDestroy() override;

 private:
  CTreeCtrl tree_;  // speaks for the view's own window; never attached
};

// Ids of a frame's children.
constexpr UINT AFX_IDW_PANE_FIRST = 0xE900, AFX_IDW_TOOLBAR = 0xE800, AFX_IDW_STATUS_BAR = 0xE801,
               AFX_IDW_MENUBAR = 0xE7FF, ID_SEPARATOR = 0, ID_INDICATOR_CAPS = 0xE701, ID_INDICATOR_NUM = 0xE702,
               ID_INDICATOR_SCRL = 0xE703;
// Frame styles: the document's name in the title.
constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
constexpr DWORD CBRS_TOP = 0x1000, CBRS_BOTTOM = 0x2000, CBRS_TOOLTIPS = 0x0010, CBRS_FLYBY = 0x0800;
// The standard command ids.
constexpr UINT ID_FILE_NEW = 57600, ID_FILE_OPEN = 57601, ID_FILE_SAVE = 57603, ID_FILE_SAVE_AS = 57604,
               ID_APP_EXIT = 57665, ID_APP_ABOUT = 57664;
// The height of the menu bar frames draw.
constexpr int kMenuBarHeight = 20;
constexpr int SM_CYMENU = 15;
// The server's metrics plus the menu bar's height (SM_CYMENU).
int GetSystemMetrics(int index);

class CControlBar;

class CFrameWnd : public CWnd {
 public:
  CFrameWnd();
  ~CFrameWnd() override;

  // Makes the frame with a menu bar from the menu resource (0: none).
  BOOL Create(const char *className, const char *title, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
              const RECT &rect = RECT{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0}, CWnd *parent = nullptr, UINT menuId = 0,
              CCreateContext *context = nullptr);
  // The menu, accelerators and title (the first field of string resource
  // `resourceId`) of one resource id.
  virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd *parent = nullptr,
                         CCreateContext *context = nullptr);
  // The creation record before the window is made: styles may be taken out.
  virtual BOOL PreCreateWindow(CREATESTRUCTA &cs);
  // WM_CREATE: -1 refuses the window.
  virtual int OnCreate(CREATESTRUCTA *cs);
  // Makes the view (the context's) in the client area; a frame that holds a
  // splitter makes that instead.
  virtual BOOL OnCreateClient(CREATESTRUCTA *cs, CCreateContext *context);
  CView *CreateView(CCreateContext *context, UINT id = AFX_IDW_PANE_FIRST);

  CMenu *GetMenu() { return m_menu.m_hMenu ? &m_menu : nullptr; }
  // Replaces the menu bar's menu (the frame owns it); redraws the bar.
  BOOL SetMenu(HMENU menu);
  HWND MenuBarWindow() const { return menuBar_; }
  // The menu bar item's rectangle in the bar's client coordinates.
  BOOL GetMenuBarItemRect(int position, RECT *out) const;

  CView *GetActiveView() const { return m_pViewActive; }
  void SetActiveView(CView *view);
  CDocument *GetActiveDocument() const;
  // Lays out the menu bar, the visible control bars and the pane.
  virtual void RecalcLayout();
  void ShowControlBar(CControlBar *bar, BOOL show, BOOL delay);
  void AddControlBar(CControlBar *bar);
  void RemoveControlBar(CControlBar *bar);
  // Runs the update handlers of every control bar's buttons and panes.
  void UpdateControlBars();
  // The title from the document when FWS_ADDTOTITLE is set.
  virtual void OnUpdateFrameTitle(BOOL addToTitle);
  void InitialUpdateFrame(CDocument *doc, BOOL makeVisible);

  BOOL OnCmdMsg(UINT id, int code, CCmdUI *ui, bool probe = false) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG *msg) override;
  void PostNcDestroy() override;

  CString m_strTitle;
  HACCEL m_hAccelTable = 0;
  // Menu items without any handler are greyed when their pop-up opens.
  BOOL m_bAutoMenuEnable = TRUE;
  CView *m_pViewActive = nullptr;
  // Frames made by a template belong to their window.
  BOOL m_bAutoDelete = FALSE;
  // FWS_ADDTOTITLE when the document's name is in the title.
  DWORD m_dwFrameStyle = 0;

 protected:
  CMenu m_menu;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void OnInitMenuPopup(HMENU popup);
  CCreateContext *pendingContext_ = nullptr;
  CDocTemplate *template_ = nullptr;  // told when the window goes
  HWND menuBar_ = 0;
  std::vector<CControlBar *> bars_;
};

// --- Control bars ------------------------------------------------------------------------------

class CControlBar : public CWnd {
 public:
  // Runs the update handlers of the bar's elements against the target.
  virtual void OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler) = 0;
  // The height the bar takes in its frame.
  virtual int CalcHeight() const = 0;
  // A bar that goes leaves its frame's layout.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DWORD m_dwStyle = 0;
  BOOL IsTop() const { return !(m_dwStyle & CBRS_BOTTOM); }
};

constexpr UINT TBBS_BUTTON = 0x00, TBBS_SEPARATOR = 0x01, TBBS_CHECKBOX = 0x02;
constexpr BYTE TBSTATE_CHECKED = 0x01, TBSTATE_PRESSED = 0x02, TBSTATE_ENABLED = 0x04, TBSTATE_HIDDEN = 0x08;
constexpr BYTE TBSTYLE_BUTTON = 0x00, TBSTYLE_SEP = 0x01, TBSTYLE_CHECK = 0x02;
constexpr UINT TB_ENABLEBUTTON = 0x401, TB_CHECKBUTTON = 0x402, TB_PRESSBUTTON = 0x403, TB_ISBUTTONENABLED = 0x409,
               TB_ISBUTTONCHECKED = 0x40A, TB_ISBUTTONPRESSED = 0x40B, TB_SETSTATE = 0x411, TB_GETSTATE = 0x412,
               TB_DELETEBUTTON = 0x416, TB_GETBUTTON = 0x417, TB_BUTTONCOUNT = 0x418, TB_COMMANDTOINDEX = 0x419,
               TB_GETITEMRECT = 0x41D, TB_INSERTBUTTONA = 0x415, TB_SETIMAGELIST = 0x430;
constexpr char kToolBarClass[] = "ToolbarWindow32", kStatusBarClass[] = "msctls_statusbar32";
// A button is this big; its image is 16 by 15 pixels.
constexpr int kToolButtonWidth = 23, kToolButtonHeight = 22, kToolSeparatorWidth = 8;

struct TBBUTTON {
  int iBitmap;
  int idCommand;
  BYTE fsState;
  BYTE fsStyle;
  BYTE bReserved[2];
  DWORD dwData;
  int iString;
};

// A tool bar resource: the buttons' commands (ID_SEPARATOR for a gap); the
// images are the bitmap resource of the same id, in button order.
struct ToolBarResource {
  int imageWidth = 16, imageHeight = 15;
  std::vector<UINT> ids;
};
BOOL AfxAddToolBarResource(HINSTANCE module, UINT id, ToolBarResource bar);
BOOL AfxFindToolBarResource(UINT id, ToolBarResource *bar);

// The tool bar's window as a control: the TB_ messages.
class CToolBarCtrl {
 public:
  HWND m_hWnd = 0;
  BOOL EnableButton(int id, BOOL enable = TRUE) { return Send(TB_ENABLEBUTTON, id, enable); }
  BOOL CheckButton(int id, BOOL check = TRUE) { return Send(TB_CHECKBUTTON, id, check); }
  BOOL PressButton(int id, BOOL press = TRUE) { return Send(TB_PRESSBUTTON, id, press); }
  BOOL IsButtonEnabled(int id) const { return Send(TB_ISBUTTONENABLED, id, 0); }
  BOOL IsButtonChecked(int id) const { return Send(TB_ISBUTTONCHECKED, id, 0); }
  BOOL IsButtonPressed(int id) const { return Send(TB_ISBUTTONPRESSED, id, 0); }
  int GetState(int id) const { return Send(TB_GETSTATE, id, 0); }
  BOOL SetState(int id, UINT state) { return Send(TB_SETSTATE, id, static_cast<LPARAM>(state)); }
  BOOL DeleteButton(int index) { return Send(TB_DELETEBUTTON, index, 0); }
  BOOL InsertButton(int index, const TBBUTTON *button) {
    return Send(TB_INSERTBUTTONA, index, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(button)));
  }
  BOOL GetButton(int index, TBBUTTON *button) const {
    return Send(TB_GETBUTTON, index, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(button)));
  }
  int GetButtonCount() const { return Send(TB_BUTTONCOUNT, 0, 0); }
  int CommandToIndex(UINT id) const { return Send(TB_COMMANDTOINDEX, static_cast<int>(id), 0); }
  BOOL GetItemRect(int index, RECT *r) const {
    return Send(TB_GETITEMRECT, index, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(r)));
  }
  // The images the buttons' image indexes name; the list stays the caller's.
  BOOL SetImageList(const CImageList *list) {
    return Send(TB_SETIMAGELIST, 0, static_cast<LPARAM>(list ? list->m_hImageList : HIMAGELIST(0)));
  }

 private:
  LRESULT Send(UINT m, int w, LPARAM l) const { return SendMessageA(m_hWnd, m, static_cast<WPARAM>(w), l); }
};

class CToolBar : public CControlBar {
 public:
  BOOL CreateEx(CWnd *parent, DWORD ctrlStyle = 0, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP,
                UINT id = AFX_IDW_TOOLBAR);
  BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR) {
    return CreateEx(parent, 0, style, id);
  }
  // Buttons and images from the tool bar resource of that id.
  BOOL LoadToolBar(UINT id);
  int GetCount() const { return ctrl_.GetButtonCount(); }
  UINT GetItemID(int index) const;
  int CommandToIndex(UINT id) const { return ctrl_.CommandToIndex(id); }
  void GetButtonInfo(int index, UINT &id, UINT &style, int &image) const;
  void SetButtonInfo(int index, UINT id, UINT style, int image);
  UINT GetButtonStyle(int index) const;
  void SetButtonStyle(int index, UINT style);
  CToolBarCtrl &GetToolBarCtrl() { return ctrl_; }
  const CToolBarCtrl &GetToolBarCtrl() const { return ctrl_; }

  void OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler) override;
  int CalcHeight() const override { return kToolButtonHeight + 6; }

 private:
  CToolBarCtrl ctrl_;
  std::unique_ptr<CImageList> images_;
};

class CStatusBar : public CControlBar {
 public:
  BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
  // One pane per id: ID_SEPARATOR gives the stretching message pane, any
  // other id a pane whose text is its string resource (the key indicators
  // have "CAP", "NUM" and "SCRL" of their own).
  BOOL SetIndicators(const UINT *ids, int count);
  BOOL SetPaneText(int index, const char *text, BOOL update = TRUE);
  CString GetPaneText(int index) const;
  UINT GetItemID(int index) const;
  int CommandToIndex(UINT id) const;
  int GetCount() const { return static_cast<int>(panes_.size()); }
  // The pane's text shows only while it is enabled.
  BOOL IsPaneEnabled(int index) const;
  void EnablePane(int index, BOOL on);

  void OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler) override;
  int CalcHeight() const override { return 20; }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Pane {
    UINT id;
    std::string text;
    int width;
    bool enabled;
  };
  std::vector<Pane> panes_;
};

// --- The static splitter ----------------------------------------------------------------------

class CSplitterWnd : public CWnd {
 public:
  // A static splitter of rows x columns (at most 16 each) as the parent's
  // pane; the panes are made with CreateView. A pane whose view is
  // destroyed is empty again (GetPane answers null) and may be made anew.
  BOOL CreateStatic(CWnd *parent, int rows, int columns, DWORD style = WS_CHILD | WS_VISIBLE,
                    UINT id = AFX_IDW_PANE_FIRST);
  BOOL CreateView(int row, int column, std::function<CView *()> viewClass, SIZE initialSize, CCreateContext *context);
  CWnd *GetPane(int row, int column) const;
  int IdFromRowCol(int row, int column) const { return static_cast<int>(AFX_IDW_PANE_FIRST) + row * 16 + column; }
  void SetColumnInfo(int column, int ideal, int minimum);
  void GetColumnInfo(int column, int &current, int &minimum) const;
  void SetRowInfo(int row, int ideal, int minimum);
  void GetRowInfo(int row, int &current, int &minimum) const;
  int GetRowCount() const { return rows_; }
  int GetColumnCount() const { return columns_; }
  // Places the panes from the column and row sizes.
  virtual void RecalcLayout();
  // Dragging a split bar with the left button moves it.
  virtual void OnMouseMove(UINT flags, POINT point);
  virtual void OnLButtonDown(UINT flags, POINT point);
  virtual void OnLButtonUp(UINT flags, POINT point);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The width of a split bar.
  static constexpr int kSplitterBar = 7;
  struct Size {
    int ideal = 0, minimum = 0, current = 0;
  };

 private:
  int rows_ = 0, columns_ = 0;
  std::vector<Size> columnSizes_, rowSizes_;
  int dragColumn_ = -1, dragRow_ = -1;
};

// --- Documents and their template --------------------------------------------------------------

class CDocTemplate {
 public:
  virtual ~CDocTemplate() = default;
  virtual CDocument *OpenDocumentFile(const char *path, BOOL makeVisible = TRUE) = 0;
  // The frame's window is going: the template lets go of it and its document.
  virtual void OnFrameDestroyed(CFrameWnd *) {}
  // The template string's fields (resource `m_nIDResource`, "\n"-separated):
  // 0 window title, 1 document name, 2 new-file name, ...
  BOOL GetDocString(CString &out, int index) const;
  UINT m_nIDResource = 0;
};

// One document, one frame and one view at a time.
class CSingleDocTemplate : public CDocTemplate {
 public:
  CSingleDocTemplate(UINT resourceId, std::function<CDocument *()> document, std::function<CFrameWnd *()> frame,
                     std::function<CView *()> view);
  ~CSingleDocTemplate() override;
  // A null path: a new document (made, and the frame with its view made on
  // first use); FALSE / null when a step fails.
  CDocument *OpenDocumentFile(const char *path, BOOL makeVisible = TRUE) override;
  CDocument *Document() const { return document_.get(); }
  CFrameWnd *Frame() const { return frame_; }
  void OnFrameDestroyed(CFrameWnd *frame) override;

 private:
  std::function<CDocument *()> makeDocument_;
  std::function<CFrameWnd *()> makeFrame_;
  std::function<CView *()> makeView_;
  std::unique_ptr<CDocument> document_;
  CFrameWnd *frame_ = nullptr;
};

// What the command line asks for.
class CCommandLineInfo {
 public:
  enum Shell { FileNew, FileOpen, FilePrint, FileNothing };
  Shell m_nShellCommand = FileNew;
  CString m_strFileName;
  BOOL m_bShowSplash = TRUE;
  // One argument: "/p" prints, "/dde" and "/Embedding" open nothing here;
  // the first other argument is the file.
  virtual void ParseParam(const char *param, BOOL flag, BOOL last);
};
// Parses the arguments the application was started with (SetCommandLine).
void AfxParseCommandLine(CCommandLineInfo &info);
void AfxSetCommandLine(const std::vector<std::string> &arguments);
// Registers the template with the application (which owns it from then on).
void AfxAddDocTemplate(CDocTemplate *docTemplate);
// FileNew: the first template's new document; FileOpen: the file. FALSE
// when that fails. FilePrint: AfxPrintShellCommand.
BOOL AfxProcessShellCommand(CCommandLineInfo &info);
// Opens the file (or a new document) without showing it, prints its active
// view directly, closes its frame and returns FALSE: the program ends.
BOOL AfxPrintShellCommand(CCommandLineInfo &info);
// The registered templates; dropped with AfxClearDocTemplates.
const std::vector<std::unique_ptr<CDocTemplate>> &AfxDocTemplates();
void AfxClearDocTemplates();

// --- File dialogs ------------------------------------------------------------------------------

constexpr DWORD OFN_READONLY = 0x1, OFN_OVERWRITEPROMPT = 0x2, OFN_HIDEREADONLY = 0x4, OFN_NOCHANGEDIR = 0x8,
                OFN_PATHMUSTEXIST = 0x800, OFN_FILEMUSTEXIST = 0x1000;

struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  const char *lpstrFilter;  // pairs of zero-terminated texts, ending with an empty one
  DWORD nFilterIndex;       // 1-based
  char *lpstrFile;
  DWORD nMaxFile;
  const char *lpstrInitialDir;
  const char *lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  const char *lpstrDefExt;
};

// What a file dialog offered, for tests and records.
struct FileDialogOffer {
  bool open = true;
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;  // (text, pattern)
  int filterIndex = 1;
  std::string defaultExtension, initialName, initialFolder;
  DWORD flags = 0;
  std::vector<std::string> files;  // the folder's files the first filter shows
};
// Called on the dialog's thread with its window once it shows, before its
// loop runs (tests type the answer and press its buttons); empty: none.
using FileDialogObserver = std::function<void(HWND dialog, const FileDialogOffer &offer)>;
void SetFileDialogObserver(FileDialogObserver observer);
std::vector<FileDialogOffer> FileDialogOffers();
void ClearFileDialogOffers();
// The items of the dialog.
constexpr UINT kFileNameEdit = 1152, kFileTypeCombo = 1136, kFileList = 1120, kFileFolderText = 1091;

class CFileDialog : public CDialog {
 public:
  // The filter is "text|pattern|text|pattern||".
  CFileDialog(BOOL open, const char *defaultExtension = nullptr, const char *fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char *filter = nullptr,
              CWnd *parent = nullptr);
  // IDOK with the chosen path, IDCANCEL, or -1 when the window cannot be made.
  INT_PTR DoModal() override;
  CString GetPathName() const { return CString(path_); }
  CString GetFileName() const;
  CString GetFileExt() const;
  CString GetFileTitle() const;
  FileDialogOffer Offer() const;

  OPENFILENAMEA m_ofn{};

  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  void FillList();
  bool open_;
  std::string filter_, defExt_, title_, folder_, path_;
  char file_[260] = {};
};

}  // namespace kxmfc
