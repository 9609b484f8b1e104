// Threads and the application: CWinThread, AfxBeginThread, CWinApp, the
// message boxes and the wait cursor.
#include <mutex>

#include "afxwin.h"
#include "thread.h"

namespace kxmfc {

namespace {

// The application object, set by the CWinApp constructor and cleared by its destructor. A second
// CWinApp would replace the first here.
CWinApp *gApp = nullptr;
// The CWinThread running on the current thread. ThreadEntry and AfxWinMain set it; it stays null
// on threads started any other way.
thread_local CWinThread *tThread = nullptr;

std::mutex waitLock;
// Callers hold waitLock. The vector is never freed, so a wait cursor destroyed during static
// destruction can still write to it.
std::vector<std::string> &WaitLog() {
  static auto *log = new std::vector<std::string>;
  return *log;
}

DWORD ThreadEntry(void *param) {
  auto *thread = static_cast<CWinThread *>(param);
  tThread = thread;
  DWORD code;
  // A thread with a procedure runs only that. Otherwise Run() calls ExitInstance() itself, so it
  // is called here only when InitInstance() fails.
  if (thread->m_pfnThreadProc) {
    code = thread->m_pfnThreadProc(thread->m_pThreadParams);
  } else if (thread->InitInstance()) {
    code = static_cast<DWORD>(thread->Run());
  } else {
    code = static_cast<DWORD>(thread->ExitInstance());
  }
  tThread = nullptr;
  // The object ends here when m_bAutoDelete is set, so other code must not use its pointer once
  // the thread may have finished.
  if (thread->m_bAutoDelete) delete thread;
  return code;
}

}  // namespace

CWinThread::~CWinThread() {
  if (m_hThread) CloseObjectHandle(m_hThread);
  // Clears the pointer of the calling thread only, since tThread is thread-local.
  if (tThread == this) tThread = nullptr;
}

BOOL CWinThread::CreateThread(DWORD flags, UINT) {
  if (m_hThread) return FALSE;
  // Held until its handle and id are stored: an auto-deleting thread that
  // ends at once must not free the object while this still writes to it.
  DWORD id = 0;
  const HANDLE h = CreateThreadHandle(ThreadEntry, this, CREATE_SUSPENDED, &id);
  if (!h) return FALSE;
  m_hThread = h;
  m_nThreadID = id;
  // The thread starts only now, with handle and id in place, unless the caller asked for it
  // suspended.
  if (!(flags & CREATE_SUSPENDED)) ::kxplat::ResumeThread(h);
  return TRUE;
}

DWORD CWinThread::ResumeThread() { return ::kxplat::ResumeThread(m_hThread); }

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageA(m_nThreadID, message, wParam, lParam);
}

int CWinThread::ExitInstance() { return 0; }

// Offers the message to its target window and then to each parent; the first CWnd that returns
// TRUE stops it. A message without a window gives FALSE at once.
BOOL CWinThread::PreTranslateMessage(MSG *msg) {
  for (HWND h = msg->hwnd; h; h = ::kxplat::GetParent(h))
    if (CWnd *w = CWnd::FromHandlePermanent(h); w && w->PreTranslateMessage(msg)) return TRUE;
  return FALSE;
}

// Returning FALSE ends the idle loop in Run(), so command states refresh once each time the queue
// runs empty.
BOOL CWinThread::OnIdle(LONG count) {
  if (count == 0 && m_pMainWnd && m_pMainWnd->m_hWnd) SendMessageA(m_pMainWnd->m_hWnd, WM_IDLEUPDATECMDUI, TRUE, 0);
  return FALSE;
}

int CWinThread::Run() {
  MSG msg{};
  for (;;) {
    LONG idle = 0;
    // Peeking leaves the message queued for GetMessageA. The idle count restarts at 0 after each
    // message.
    while (!PeekMessageA(&msg, 0, 0, 0, PM_NOREMOVE) && OnIdle(idle++)) {
    }
    const BOOL got = GetMessageA(&msg, 0, 0, 0);
    // Zero means WM_QUIT and -1 an error; both end the loop.
    if (got <= 0) break;
    if (!PreTranslateMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  return ExitInstance();
}

CWinThread *AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD flags,
                           const void *) {
  if (!proc) return nullptr;
  auto *thread = new CWinThread(proc, param);
  // Always created suspended, so the thread cannot run before the caller's own flags are looked at
  // below.
  if (!thread->CreateThread(flags | CREATE_SUSPENDED, stackSize)) {
    delete thread;
    return nullptr;
  }
  (void)priority;  // threads run at the normal priority here
  if (!(flags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}

// Takes over the object: if the thread can't be created, it is deleted and the caller's pointer is
// dead.
CWinThread *AfxBeginThread(CWinThread *thread, int, UINT stackSize, DWORD flags, const void *) {
  if (!thread) return nullptr;
  if (!thread->CreateThread(flags, stackSize)) {
    delete thread;
    return nullptr;
  }
  return thread;
}

// Threads without a CWinThread of their own fall back to the application, and so to its main
// window.
CWinThread *AfxGetThread() { return tThread ? tThread : gApp; }

CWinApp::CWinApp(const char *appName) : m_strAppName(appName ? appName : "") {
  // Points into m_strAppName's buffer, so that string must not change while this pointer is in
  // use.
  m_pszAppName = m_strAppName.c_str();
  m_bAutoDelete = FALSE;
  gApp = this;
  // A name such as "Demo" registers the module "Demo.exe"; an empty name registers none.
  if (!m_strAppName.empty()) m_hInstance = AfxRegisterModule((m_strAppName + ".exe").c_str());
}

CWinApp::~CWinApp() {
  if (gApp == this) gApp = nullptr;
  if (m_hInstance) AfxUnregisterModule(m_hInstance);
}

void CWinApp::BeginWaitCursor() {
  {
    std::lock_guard<std::mutex> g(waitLock);
    WaitLog().push_back("begin");
  }
  SetCursor(LoadCursorA(0, reinterpret_cast<const char *>(IDC_WAIT)));
}

void CWinApp::EndWaitCursor() {
  {
    std::lock_guard<std::mutex> g(waitLock);
    WaitLog().push_back("end");
  }
  SetCursor(LoadCursorA(0, reinterpret_cast<const char *>(IDC_ARROW)));
}

CWinApp *AfxGetApp() { return gApp; }

CWnd *AfxGetMainWnd() {
  CWinThread *t = AfxGetThread();
  return t ? t->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() { return gApp ? gApp->m_hInstance : 0; }

int AfxWinMain() {
  CWinApp *app = AfxGetApp();
  if (!app) return -1;
  tThread = app;
  // ExitInstance() runs on both paths, since Run() ends with it.
  const int code = app->InitInstance() ? app->Run() : app->ExitInstance();
  tThread = nullptr;
  return code;
}

int AfxMessageBox(const char *text, UINT type, UINT) {
  CWnd *main = AfxGetMainWnd();
  const CWinApp *app = AfxGetApp();
  return AfxShowMessageBox(main ? main->m_hWnd : 0, text ? text : "", app ? app->m_pszAppName : "", type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
  std::string text;
  AfxFindStringResource(stringId, &text);
  return AfxMessageBox(text.c_str(), type, helpId);
}

CWaitCursor::CWaitCursor() {
  if (CWinApp *app = AfxGetApp()) {
    app->BeginWaitCursor();
  } else {
    std::lock_guard<std::mutex> g(waitLock);
    WaitLog().push_back("begin");
  }
}

CWaitCursor::~CWaitCursor() {
  if (CWinApp *app = AfxGetApp()) {
    app->EndWaitCursor();
  } else {
    std::lock_guard<std::mutex> g(waitLock);
    WaitLog().push_back("end");
  }
}

// Sets the cursor again without adding a record, so begin and end entries stay paired.
void CWaitCursor::Restore() { SetCursor(LoadCursorA(0, reinterpret_cast<const char *>(IDC_WAIT))); }

std::vector<std::string> WaitCursorRecords() {
  std::lock_guard<std::mutex> g(waitLock);
  return WaitLog();
}

void ClearWaitCursorRecords() {
  std::lock_guard<std::mutex> g(waitLock);
  WaitLog().clear();
}

}  // namespace kxmfc
