// The class layer on the window server: applications and their threads,
// resource modules, windows, dialogs from templates, the standard controls'
// classes, bitmaps, the wait cursor and message boxes. The property sheets
// are in afxdlgs.h, strings and collections in afxcoll.h.
//
// Handlers: the framework's own messages (dialog start, OK, Cancel, close,
// destroy, scrolls, page activation) are virtual operations. Control
// notifications and private messages go through each window's map, filled
// by its constructor or OnInitDialog (MapCommand, MapNotify, MapMessage); a
// code without an entry falls to the virtual OnCommand / OnNotify.
//
// Threads: a window belongs to the thread that made it and runs there;
// another thread reaches it with SendMessage (which waits until the owner's
// loop takes the message) or PostMessage.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "afxcoll.h"
#include "afxmenu.h"
#include "controls.h"
#include "winapi.h"

namespace kxmfc {

using INT_PTR = std::int32_t;
using LPVOID = void *;

// --- Resource modules --------------------------------------------------------------
//
// Every shared object of ours registers its dialog templates, bitmaps and
// strings under its module handle; a search looks in the thread's resource
// module first, then in the program's, then along the extension libraries
// (CDynLinkLibrary) in the order they joined.

struct DialogItemResource {
  WORD id;
  std::string className;  // "BUTTON", "EDIT", "COMBOBOX", ...
  std::string text;
  DWORD style;  // WS_CHILD and WS_VISIBLE are added
  short x, y, cx, cy;  // dialog units
};

struct DialogResource {
  std::string caption;
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string fontName = "MS Sans Serif";
  WORD pointSize = 8;
  std::vector<DialogItemResource> items;
};

// A module of ours by its platform file name ("VyraPanels.dll"); the handle
// of an existing registration of that name when there is one. 0 on failure.
HINSTANCE AfxRegisterModule(const char *fileName);
// Forgets the module and its resources.
void AfxUnregisterModule(HINSTANCE module);
BOOL AfxAddDialogResource(HINSTANCE module, UINT id, DialogResource dialog);
// A packed device-independent bitmap (header, colour table, rows).
BOOL AfxAddBitmapResource(HINSTANCE module, UINT id, std::vector<std::uint8_t> dib);
BOOL AfxAddStringResource(HINSTANCE module, UINT id, std::string text);
// Searches along the chain; null / false when no module has it.
std::shared_ptr<const DialogResource> AfxFindDialogResource(UINT id);
BOOL AfxFindBitmapResource(UINT id, std::vector<std::uint8_t> *dib);
BOOL AfxFindStringResource(UINT id, std::string *text);
// Templates registered in any module, for the show tool: (module, id).
std::vector<std::pair<HINSTANCE, UINT>> AfxListDialogResources();
std::string AfxModuleName(HINSTANCE module);

// The calling thread's resource module (the program's until set).
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
HINSTANCE AfxGetInstanceHandle();

struct AFX_EXTENSION_MODULE {
  BOOL bInitialized = FALSE;
  HINSTANCE hModule = 0;
  HINSTANCE hResource = 0;
};
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE &state, HINSTANCE module);
void AfxTermExtensionModule(AFX_EXTENSION_MODULE &state);

// An extension library's place in the resource search, while it lives.
class CDynLinkLibrary {
 public:
  explicit CDynLinkLibrary(AFX_EXTENSION_MODULE &state);
  ~CDynLinkLibrary();
  CDynLinkLibrary(const CDynLinkLibrary &) = delete;
  CDynLinkLibrary &operator=(const CDynLinkLibrary &) = delete;
  HINSTANCE m_hModule;
  HINSTANCE m_hResource;
};

// --- Windows ------------------------------------------------------------------------

class CWnd;
class CDataExchange;
class CCmdTarget;
class CDocTemplate;
class CCommandLineInfo;

// The state of one user-interface element of a command (a menu item, a
// tool-bar button, a status-bar pane) while its update handler runs.
class CCmdUI {
 public:
  virtual ~CCmdUI() = default;
  UINT m_nID = 0;
  UINT m_nIndex = 0;         // the item's position in its menu or bar
  UINT m_nIndexMax = 0;
  CMenu *m_pMenu = nullptr;  // the pop-up that holds a menu item
  CWnd *m_pOther = nullptr;  // the bar that holds a button or pane
  BOOL m_bEnableChanged = FALSE;
  BOOL m_bContinueRouting = FALSE;

  virtual void Enable(BOOL on = TRUE);
  virtual void SetCheck(int check = 1);  // 0 clear, 1 checked
  virtual void SetText(const char *text);
  // The handler lets the next target in the route decide too.
  void ContinueRouting() { m_bContinueRouting = TRUE; }
  // Runs the element's update handler along the target's route; without
  // one, with disableIfNoHandler, the element is enabled exactly when the
  // route has a handler for the command. TRUE when a handler ran.
  BOOL DoUpdate(CCmdTarget *target, BOOL disableIfNoHandler);
};

// The code OnCmdMsg gets for an update request.
constexpr int CN_UPDATE_COMMAND_UI = -1;

// What takes commands: a map of handlers per (notification code, id), per
// range of ids, and update handlers per id or range. A menu command has
// code 0, an accelerator's code 1 (which finds the code-0 handlers too).
class CCmdTarget {
 public:
  CCmdTarget() = default;
  virtual ~CCmdTarget() = default;
  CCmdTarget(const CCmdTarget &) = delete;
  CCmdTarget &operator=(const CCmdTarget &) = delete;

  // A later entry for the same key replaces the earlier.
  void MapCommand(UINT code, UINT id, std::function<void()> handler);
  void MapCommandRange(UINT first, UINT last, std::function<void(UINT)> handler);
  void MapUpdateCommandUI(UINT id, std::function<void(CCmdUI *)> handler);
  void MapUpdateCommandUIRange(UINT first, UINT last, std::function<void(CCmdUI *)> handler);
  // Runs the handler for the command (code >= 0) or the update request
  // (CN_UPDATE_COMMAND_UI with `ui`); with `probe` only says whether there
  // is one. Routing targets (frames, views) pass it on to others.
  virtual BOOL OnCmdMsg(UINT id, int code, CCmdUI *ui, bool probe = false);

 private:
  struct CommandEntry {
    UINT code, first, last;
    bool update;
    std::function<void(UINT)> command;
    std::function<void(CCmdUI *)> updater;
  };
  std::vector<CommandEntry> commands_;
};

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd &) = delete;
  CWnd &operator=(const CWnd &) = delete;

  HWND m_hWnd = 0;
  operator HWND() const { return m_hWnd; }  // NOLINT: as the platform's classes do
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object attached to a handle; FromHandle makes a temporary one (kept
  // by the calling thread) for a handle that has none.
  static CWnd *FromHandle(HWND hwnd);
  static CWnd *FromHandlePermanent(HWND hwnd);
  BOOL Attach(HWND hwnd);
  HWND Detach();
  // Routes an existing window's messages through this object first.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd *parent);
  HWND UnsubclassWindow();

  BOOL CreateEx(DWORD exStyle, const char *className, const char *name, DWORD style, const RECT &rect, CWnd *parent,
                UINT id);
  virtual BOOL DestroyWindow();

  CWnd *GetDlgItem(int id) const;
  CWnd *GetParent() const;
  int GetDlgCtrlID() const;
  DWORD GetStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add);
  void SetWindowText(const char *text);
  int GetWindowText(char *out, int size) const;
  void GetWindowText(CString &out) const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  BOOL SetWindowPos(const CWnd *insertAfter, int x, int y, int cx, int cy, UINT flags);
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void GetWindowRect(RECT *out) const;
  void GetClientRect(RECT *out) const;
  void CenterWindow(CWnd *alternateOwner = nullptr);
  void Invalidate(BOOL erase = TRUE);
  void UpdateWindow();
  CWnd *SetFocus();
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  int MessageBox(const char *text, const char *caption = nullptr, UINT type = MB_OK);
  // The window's own scroll bars (SB_HORZ, SB_VERT; SB_BOTH to show or
  // hide); their requests reach OnHScroll and OnVScroll with no bar object.
  void ShowScrollBar(UINT bar, BOOL show = TRUE);
  void SetScrollRange(int bar, int minPos, int maxPos, BOOL redraw = TRUE);
  void GetScrollRange(int bar, int *minPos, int *maxPos) const;
  int SetScrollPos(int bar, int pos, BOOL redraw = TRUE);  // the previous position
  int GetScrollPos(int bar) const;
  BOOL SetScrollInfo(int bar, SCROLLINFO *info, BOOL redraw = TRUE);
  BOOL GetScrollInfo(int bar, SCROLLINFO *info, UINT mask = SIF_ALL) const;

  // The map: commands as CCmdTarget's, a handler per (code, id) of
  // WM_NOTIFY, and per private message. A later entry for the same key
  // replaces the earlier. A notification that the parent does not handle
  // is reflected to the control's own object, whose MapNotifyReflect
  // entries take it.
  void MapNotify(UINT code, UINT id, std::function<void(NMHDR *, LRESULT *)> handler);
  void MapNotifyReflect(UINT code, std::function<void(NMHDR *, LRESULT *)> handler);
  void MapMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler);
  // The message being handled, for Default.
  LRESULT Default();

  // The modal loop: runs this thread's messages until EndModalLoop or until
  // ContinueModal answers FALSE; the result given to EndModalLoop.
  int RunModalLoop(DWORD flags = 0);
  virtual BOOL ContinueModal();
  virtual void EndModalLoop(int result);
  BOOL InModalLoop() const { return inModalLoop_; }

  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL PreTranslateMessage(MSG *msg);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT *result);
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnHScroll(UINT code, UINT pos, CWnd *bar);
  virtual void OnVScroll(UINT code, UINT pos, CWnd *bar);
  virtual void OnClose();
  virtual void OnDestroy();
  // After the window is gone (WM_NCDESTROY); objects that own themselves
  // delete themselves here.
  virtual void PostNcDestroy() {}

 protected:
  WNDPROC m_pfnSuper = nullptr;
  int m_nModalResult = -1;

 private:
  friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  friend BOOL AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
  struct MapEntry {
    UINT message, code, id;
    std::function<void(NMHDR *, LRESULT *)> notify;
    std::function<LRESULT(WPARAM, LPARAM)> handler;
  };
  std::vector<MapEntry> map_;
  MSG current_{};
  bool continueModal_ = false;
  bool inModalLoop_ = false;
};

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- Dialogs ------------------------------------------------------------------------------

class CDataExchange {
 public:
  CDataExchange(CWnd *dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd *m_pDlgWnd;
};

// Attaches a control object to the dialog's item the first time.
void DDX_Control(CDataExchange *dx, int id, CWnd &control);
void DDX_Text(CDataExchange *dx, int id, CString &value);
void DDX_Text(CDataExchange *dx, int id, int &value);
void DDX_CBIndex(CDataExchange *dx, int id, int &index);
void DDX_Check(CDataExchange *dx, int id, int &state);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId = 0, CWnd *parent = nullptr) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

  // Modeless: the window from the template, hidden unless it says visible.
  virtual BOOL Create(UINT templateId, CWnd *parent = nullptr);
  BOOL CreateIndirect(const DialogResource &dialog, CWnd *parent);
  // Modal: the owner is disabled while the dialog's loop runs. -1 when the
  // template is missing or the window cannot be made.
  virtual INT_PTR DoModal();
  void EndDialog(int result);

  BOOL OnInitDialog() override;
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange *) {}
  BOOL UpdateData(BOOL save = TRUE);

  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG *msg) override;
  void OnClose() override;

  UINT m_nIDTemplate;
  CWnd *m_pParentWnd;

 protected:
  // Makes the window from a template under the given owner or parent.
  BOOL CreateFromResource(const DialogResource &dialog, HWND owner, DWORD forceStyle, DWORD dropStyle);
  // Runs the dialog made from the record as a modal one over the owner
  // (disabled meanwhile), centred; `shown` runs once it shows, before its
  // loop. The result, or -1 when the window cannot be made.
  INT_PTR RunModalFromResource(const DialogResource &dialog, HWND owner, const std::function<void()> &shown);
};

// --- Controls ----------------------------------------------------------------------------------

class CEdit : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CreateEx(0, kEditClass, "", style, rect, parent, id);
  }
  void SetReadOnly(BOOL on = TRUE) { SendMessage(EM_SETREADONLY, on); }
  void SetSel(int start, int end) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
  void LimitText(int n) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(n)); }
};

class CComboBox : public CWnd {
 public:
  int AddString(const char *text) { return SendMessage(CB_ADDSTRING, 0, Ptr(text)); }
  int InsertString(int i, const char *text) { return SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(i), Ptr(text)); }
  int DeleteString(int i) { return SendMessage(CB_DELETESTRING, static_cast<WPARAM>(i)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return SendMessage(CB_GETCOUNT); }
  int GetCurSel() const { return SendMessage(CB_GETCURSEL); }
  int SetCurSel(int i) { return SendMessage(CB_SETCURSEL, static_cast<WPARAM>(i)); }
  void GetLBText(int i, CString &out) const;
  DWORD GetItemData(int i) const { return static_cast<DWORD>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(i))); }
  int SetItemData(int i, DWORD data) { return SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(data)); }
  int FindStringExact(int start, const char *text) const {
    return SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(start), Ptr(text));
  }

 protected:
  static LPARAM Ptr(const void *p) { return static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(p)); }
};

class CListBox : public CWnd {
 public:
  int AddString(const char *text) { return SendMessage(LB_ADDSTRING, 0, Ptr(text)); }
  int InsertString(int i, const char *text) { return SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(i), Ptr(text)); }
  int DeleteString(int i) { return SendMessage(LB_DELETESTRING, static_cast<WPARAM>(i)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  int GetCount() const { return SendMessage(LB_GETCOUNT); }
  int GetCurSel() const { return SendMessage(LB_GETCURSEL); }
  int SetCurSel(int i) { return SendMessage(LB_SETCURSEL, static_cast<WPARAM>(i)); }
  void GetText(int i, CString &out) const;
  DWORD GetItemData(int i) const { return static_cast<DWORD>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(i))); }
  int SetItemData(int i, DWORD data) { return SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(data)); }

 private:
  static LPARAM Ptr(const void *p) { return static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(p)); }
};

class CButton : public CWnd {
 public:
  BOOL Create(const char *text, DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CreateEx(0, kButtonClass, text, style, rect, parent, id);
  }
  int GetCheck() const { return SendMessage(BM_GETCHECK); }
  void SetCheck(int state) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(state)); }
};

class CStatic : public CWnd {
 public:
  // The previous picture, which stays the caller's.
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return static_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(bitmap)));
  }
  HBITMAP GetBitmap() const { return static_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP)); }
};

class CSliderCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CreateEx(0, kTrackbarClass, "", style, rect, parent, id);
  }
  void SetRange(int lo, int hi, BOOL redraw = FALSE) {
    SendMessage(TBM_SETRANGEMIN, FALSE, lo);
    SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), hi);
  }
  int GetRangeMin() const { return SendMessage(TBM_GETRANGEMIN); }
  int GetRangeMax() const { return SendMessage(TBM_GETRANGEMAX); }
  int GetPos() const { return SendMessage(TBM_GETPOS); }
  void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
  int SetLineSize(int size) { return SendMessage(TBM_SETLINESIZE, 0, size); }
  int SetPageSize(int size) { return SendMessage(TBM_SETPAGESIZE, 0, size); }
  int GetLineSize() const { return SendMessage(TBM_GETLINESIZE); }
  int GetPageSize() const { return SendMessage(TBM_GETPAGESIZE); }
  BOOL SetTic(int pos) { return SendMessage(TBM_SETTIC, 0, pos); }
  void SetTicFreq(int freq) { SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(freq)); }
  void ClearTics(BOOL redraw = FALSE) { SendMessage(TBM_CLEARTICS, static_cast<WPARAM>(redraw)); }
  int GetNumTics() const { return SendMessage(TBM_GETNUMTICS); }
};

class CSpinButtonCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CreateEx(0, kUpDownClass, "", style, rect, parent, id);
  }
  void SetRange(short lower, short upper) { SendMessage(UDM_SETRANGE, 0, MakeLong(upper, lower)); }
  void SetRange32(int lower, int upper) { SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
  // The position in the low 16 bits; the high half is non-zero when the
  // buddy's text is no number in range.
  int GetPos() const { return SendMessage(UDM_GETPOS); }
  int SetPos(int pos) { return SendMessage(UDM_SETPOS, 0, MakeLong(pos, 0)); }
  CWnd *SetBuddy(CWnd *buddy) {
    return CWnd::FromHandle(static_cast<HWND>(SendMessage(UDM_SETBUDDY, buddy ? buddy->m_hWnd : 0)));
  }
  CWnd *GetBuddy() const { return CWnd::FromHandle(static_cast<HWND>(SendMessage(UDM_GETBUDDY))); }
  BOOL SetAccel(int count, const UDACCEL *accel) {
    return SendMessage(UDM_SETACCEL, static_cast<WPARAM>(count), static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(accel)));
  }
};

class CTabCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CreateEx(0, kTabClass, "", style, rect, parent, id);
  }
  int InsertItem(int i, const char *text);
  BOOL DeleteItem(int i) { return SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(i)); }
  int GetItemCount() const { return SendMessage(TCM_GETITEMCOUNT); }
  int GetCurSel() const { return SendMessage(TCM_GETCURSEL); }
  int SetCurSel(int i) { return SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(i)); }
  void AdjustRect(BOOL larger, RECT *r) { SendMessage(TCM_ADJUSTRECT, static_cast<WPARAM>(larger), static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(r))); }
};

// --- Drawing objects ---------------------------------------------------------------------------

class CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject() { DeleteObject(); }
  CGdiObject(const CGdiObject &) = delete;
  CGdiObject &operator=(const CGdiObject &) = delete;
  HGDIOBJ m_hObject = 0;
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  BOOL Attach(HGDIOBJ object);
  HGDIOBJ Detach();
  BOOL DeleteObject();
};

// Counts its live objects, so that a page that loses a bitmap shows in tests.
class CBitmap : public CGdiObject {
 public:
  CBitmap() { live_.fetch_add(1); }
  ~CBitmap() override { live_.fetch_sub(1); }
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }  // NOLINT
  // The bitmap resource of that id along the resource chain.
  BOOL LoadBitmap(UINT id);
  BOOL CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void *bits);
  static int LiveObjects() { return live_.load(); }

 private:
  static std::atomic<int> live_;
};

// --- Threads and the application -----------------------------------------------------------------

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread : public CCmdTarget {
 public:
  CWinThread() = default;
  CWinThread(AFX_THREADPROC proc, LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}
  ~CWinThread() override;

  HANDLE m_hThread = 0;
  DWORD m_nThreadID = 0;
  BOOL m_bAutoDelete = TRUE;
  CWnd *m_pMainWnd = nullptr;
  AFX_THREADPROC m_pfnThreadProc = nullptr;
  LPVOID m_pThreadParams = nullptr;

  // Starts the thread (held with CREATE_SUSPENDED until ResumeThread).
  BOOL CreateThread(DWORD flags = 0, UINT stackSize = 0);
  DWORD ResumeThread();
  BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);

  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance();
  // The message loop of a user-interface thread: until WM_QUIT, which comes
  // when the thread's main window is destroyed or PostQuitMessage is called.
  // While the queue is empty OnIdle runs with a growing count until it
  // answers FALSE.
  virtual int Run();
  // Count 0 sends the main window WM_IDLEUPDATECMDUI (its frame updates its
  // bars); answers FALSE (no more idle work).
  virtual BOOL OnIdle(LONG count);
  virtual BOOL PreTranslateMessage(MSG *msg);
};

// Worker form: proc(param) on a new thread.
CWinThread *AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = 0, UINT stackSize = 0, DWORD flags = 0,
                           const void *security = nullptr);
// User-interface form: the caller's thread object (made with new), whose
// InitInstance and Run the new thread calls.
CWinThread *AfxBeginThread(CWinThread *thread, int priority = 0, UINT stackSize = 0, DWORD flags = 0,
                           const void *security = nullptr);
CWinThread *AfxGetThread();

class CWinApp : public CWinThread {
 public:
  explicit CWinApp(const char *appName = nullptr);
  ~CWinApp() override;
  std::string m_strAppName;
  const char *m_pszAppName = nullptr;
  HINSTANCE m_hInstance = 0;
  BOOL InitInstance() override { return TRUE; }
  // Writes the recent-file list back when LoadStdProfileSettings read it.
  int ExitInstance() override;
  void BeginWaitCursor();
  void EndWaitCursor();

  // The profile: "<program name>.ini" in the Windows folder (WindowsFolderText,
  // a setting of the host path layer), read and written through the INI
  // library at every call, as the platform's profile calls do: keys and
  // sections match without regard to case, everything else in the file is
  // kept. The program name is the application's name unless the program
  // sets m_strExeName before the first call.
  std::string m_strExeName;
  // The profile file's path text ("C:\WINDOWS\VyraConfig.ini").
  std::string ProfilePath() const;
  // The entry's text, or the default (empty for null) when the file, the
  // section or the entry is missing.
  CString GetProfileString(const char *section, const char *entry, const char *defaultValue = nullptr);
  // The entry's leading decimal number ("-" allowed; 0 when the text does
  // not start with one), or the default when the entry is missing.
  UINT GetProfileInt(const char *section, const char *entry, int defaultValue);
  // A null value removes the entry. FALSE when the file cannot be written
  // or a name is missing.
  BOOL WriteProfileString(const char *section, const char *entry, const char *value);
  BOOL WriteProfileInt(const char *section, const char *entry, int value);
  // Reads the recent-file list ("Recent File List", "File1".."FileN", at
  // most `maxRecent` names) from the profile.
  void LoadStdProfileSettings(UINT maxRecent = 4);
  // Puts a file at the head of the recent-file list (once, compared
  // without case), dropping the oldest beyond the list's size.
  void AddToRecentFileList(const char *path);
  const std::vector<std::string> &RecentFiles() const { return recentFiles_; }

  // Documents: the application owns the templates it is given.
  void AddDocTemplate(CDocTemplate *docTemplate);
  void ParseCommandLine(CCommandLineInfo &info);
  BOOL ProcessShellCommand(CCommandLineInfo &info);
  // The first template's new document.
  void OnFileNew();
  // The print setup dialog over the main window (afxprint.h).
  void OnFilePrintSetup();

 private:
  std::vector<std::string> recentFiles_;
  UINT maxRecent_ = 0;
};

// The folder for temporary files as the platform gives it: engine text with
// a trailing backslash; the length copied (without the terminating zero),
// or the size needed (with it) when the buffer is too small; 0 on failure.
DWORD GetTempPathA(DWORD size, char *buffer);

CWinApp *AfxGetApp();
CWnd *AfxGetMainWnd();
constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;

// InitInstance, then Run (or ExitInstance when it refused): the program's
// life of the application object.
int AfxWinMain();

// Message boxes. When the window server presents its screen under X11 a box
// is a modal window (CMessageBox) that answers with the button pressed;
// headless they go to the window server's box sink: text, style and the
// scripted answer. CWnd::MessageBox takes the same way.
int AfxMessageBox(const char *text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
// The way both take: the window under X11 (the sink when it cannot be
// made), else the sink.
int AfxShowMessageBox(HWND owner, const char *text, const char *caption, UINT type);
bool AfxMessageBoxesAreWindows();
// The box as a window whatever the presenter: the answer, or 0 when the
// window could not be made.
int AfxRunMessageBoxWindow(HWND owner, const char *text, const char *caption, UINT type);

// A message box as a dialog: its text a line an item (long lines broken at
// a blank), the icon of the style's kind (error, question, warning,
// information), the buttons of its set (OK; OK Cancel; Abort Retry Ignore;
// Yes No Cancel; Yes No; Retry Cancel) with the style's default button.
// A click answers with its button, Enter with the default button, Escape
// and the close box with Cancel (OK on a box with OK alone; nothing on a
// box with neither).
class CMessageBox : public CDialog {
 public:
  CMessageBox(const char *text, const char *caption, UINT type);
  // Modal under the owner (disabled meanwhile); 0 when the window cannot be
  // made.
  int Run(HWND owner);
  DialogResource Layout() const;
  int DefaultButton() const;
  // Escape's answer; 0 when Escape does nothing.
  int EscapeAnswer() const;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;
  void OnCancel() override;

  std::string m_strText, m_strCaption;
  UINT m_nType;

 private:
  CBitmap m_icon;
};

// Called on the box's thread with its window once it shows and is painted,
// before its loop runs (tests read it and press its buttons); empty: none.
using MessageBoxObserver = std::function<void(HWND)>;
void SetMessageBoxObserver(MessageBoxObserver observer);

// The wait cursor: shown while an object lives; every begin and end is
// recorded for tests ("begin", "end").
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor &) = delete;
  CWaitCursor &operator=(const CWaitCursor &) = delete;
  void Restore();
};
std::vector<std::string> WaitCursorRecords();
void ClearWaitCursorRecords();

}  // namespace kxmfc
