// CVyraDialogs: the holder of a utility dialog. Copies share the dialog, so
// a table counts the holders of each dialog: the last holder of a modal
// dialog deletes it; a histogram window owns itself and deletes the one
// holder it was made with, unless that holder went first.
#include <map>
#include <mutex>
#include <utility>

#include "vyradialogs.h"

namespace vyrapanels {

using namespace kxplat;

namespace {

std::mutex holdersLock;
std::map<kxmfc::CDialog *, int> holders;  // guarded by holdersLock; live dialogs only

void Share(kxmfc::CDialog *dialog) {
  if (!dialog) return;
  std::lock_guard<std::mutex> g(holdersLock);
  ++holders[dialog];
}

// True when the caller was the dialog's last holder.
bool Unshare(kxmfc::CDialog *dialog) {
  if (!dialog) return false;
  std::lock_guard<std::mutex> g(holdersLock);
  const auto it = holders.find(dialog);
  if (it == holders.end()) return false;
  if (--it->second > 0) return false;
  holders.erase(it);
  return true;
}

}  // namespace

CVyraDialogs *ForgetHistogram(CHGraph *window) {
  std::lock_guard<std::mutex> g(holdersLock);
  holders.erase(window);
  CVyraDialogs *holder = window->m_pHolder;
  window->m_pHolder = nullptr;
  return holder;
}

CVyraDialogs::CVyraDialogs(UtilityDiag kind) {
  m_nKind = kind;
  switch (kind) {
    case kUtilityDiagnostics: m_pDialog = new CDiagDlg; break;
    case kUtilityMaxBuffers: m_pDialog = new CMaxBufDlg; break;
    case kUtilityHistogram: {
      auto *graph = new CHGraph;
      graph->m_pHolder = this;
      Share(graph);
      if (!graph->Create(IDD_HISTOGRAM, nullptr)) {
        Unshare(graph);
        graph->m_pHolder = nullptr;
        delete graph;
        return;
      }
      m_pDialog = graph;
      SetForegroundWindow(graph->m_hWnd);
      return;
    }
    default: return;
  }
  Share(m_pDialog);
}

CVyraDialogs::CVyraDialogs(const CVyraDialogs &other) : VyraDialogWords(other) { Share(m_pDialog); }

CVyraDialogs &CVyraDialogs::operator=(const CVyraDialogs &other) {
  // The copy takes this holder's old dialog away and lets go of it.
  CVyraDialogs copy(other);
  std::swap(static_cast<VyraDialogWords &>(*this), static_cast<VyraDialogWords &>(copy));
  return *this;
}

CVyraDialogs::~CVyraDialogs() {
  if (!m_pDialog) return;
  if (m_nKind == kUtilityHistogram) {
    HWND window = 0;
    {
      std::lock_guard<std::mutex> g(holdersLock);
      const auto it = holders.find(m_pDialog);
      if (it == holders.end()) return;  // the window is gone
      auto *graph = static_cast<CHGraph *>(m_pDialog);
      // A holder deleted while its window is open must not be deleted again
      // by the window.
      if (graph->m_pHolder == this) graph->m_pHolder = nullptr;
      window = graph->m_hWnd;
    }
    if (window) SendMessageA(window, WM_CLOSE, 0, 0);
    return;
  }
  if (Unshare(m_pDialog)) delete m_pDialog;
}

void CVyraDialogs::UpdateMembers() {
  if (!m_pDialog) return;
  if (m_nKind == kUtilityDiagnostics) {
    auto *d = static_cast<CDiagDlg *>(m_pDialog);
    d->m_nSerialNumber = m_nSerialNumber;
    d->m_nPciId = m_nPciId;
    d->m_nBoard = m_nBoard;
  } else if (m_nKind == kUtilityHistogram) {
    auto *h = static_cast<CHGraph *>(m_pDialog);
    h->m_hFrameWnd = m_hFrameWnd;
    h->m_hMutex = m_hMutex;
  }
}

int CVyraDialogs::DoModal() {
  if (!m_pDialog || (m_nKind != kUtilityDiagnostics && m_nKind != kUtilityMaxBuffers)) return -1;
  return static_cast<int>(m_pDialog->DoModal());
}

long CVyraDialogs::CoerceWndPos(int x, int y) {
  if (!m_pDialog) return 1;
  long result = 1;
  if (x >= 0 && x <= GetSystemMetrics(SM_CXSCREEN) && y >= 0 && y <= GetSystemMetrics(SM_CYSCREEN)) {
    m_pDialog->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    m_pDialog->Invalidate();
    m_pDialog->UpdateWindow();
    result = 0;
  } else {
    m_pDialog->CenterWindow();
  }
  m_pDialog->ShowWindow(SW_SHOW);
  return result;
}

}  // namespace vyrapanels
