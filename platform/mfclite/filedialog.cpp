// The file dialogs: a small modal dialog on the window server with the
// folder, its files by the chosen filter, the file name and the file type;
// OK checks the name against the dialog's flags (must exist, overwrite
// prompt) before it ends.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "afxext.h"
#include "hostfile.h"
#include "hostsys.h"

namespace kxmfc {

namespace {

// Runs a modal Open or Save As dialog whose settings live in m_ofn, which points into the dialog
// object's own strings and is read again when the dialog runs. DoModal lays out the controls,
// OnInitDialog fills and connects them, and picking a file only copies its name to the edit, the
// one place OnOK reads. An accepted name goes to path_ and file_, and the name getters cut their
// parts from path_. Each run also records a snapshot of the dialog in a process-wide list and
// hands it to an observer; observerLock guards both.
std::mutex observerLock;
// The object is never deleted, so it can still be used while other statics are torn down at exit.
// Callers hold observerLock while they use the reference.
FileDialogObserver &Observer() {
  static auto *o = new FileDialogObserver;
  return *o;
}
std::vector<FileDialogOffer> &Offers() {
  static auto *v = new std::vector<FileDialogOffer>;
  return *v;
}

// Empty pieces are dropped and only leading blanks are trimmed: "*.txt; *.log;" gives "*.txt" and
// "*.log".
std::vector<std::string> SplitPatterns(const std::string &patterns) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= patterns.size()) {
    const std::size_t semi = patterns.find(';', start);
    std::string one = patterns.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    while (!one.empty() && one.front() == ' ') one.erase(one.begin());
    if (!one.empty()) out.push_back(one);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

// A colon in second place or a leading separator is enough; such a name is not joined to the
// dialog's folder.
bool IsAbsolute(const std::string &name) {
  return (name.size() >= 2 && name[1] == ':') || (!name.empty() && (name[0] == '\\' || name[0] == '/'));
}

// The file part of a path text (after the last separator).
std::string FilePart(const std::string &path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SetItemText(HWND dialog, UINT id, const char *text) { SetWindowTextA(::kxplat::GetDlgItem(dialog, static_cast<int>(id)), text); }

// A text with no host path never reaches StatHost, and the default HostStat goes back.
HostStat StatOf(const std::string &text) {
  HostStat st;
  std::string host;
  if (HostPathOf(text, &host)) StatHost(host, &st);
  return st;
}

}  // namespace

void SetFileDialogObserver(FileDialogObserver observer) {
  std::lock_guard<std::mutex> g(observerLock);
  Observer() = std::move(observer);
}

// Returns a copy, so the caller can walk it without the lock while other dialogs add to the list.
std::vector<FileDialogOffer> FileDialogOffers() {
  std::lock_guard<std::mutex> g(observerLock);
  return Offers();
}

void ClearFileDialogOffers() {
  std::lock_guard<std::mutex> g(observerLock);
  Offers().clear();
}

// m_ofn receives raw pointers into filter_, defExt_ and file_, so these members must stay in place
// and keep their buffers as long as m_ofn is used.
CFileDialog::CFileDialog(BOOL open, const char *defaultExtension, const char *fileName, DWORD flags,
                         const char *filter, CWnd *parent)
    : CDialog(0, parent), open_(open) {
  // "text|pattern|text|pattern||" becomes the zero-separated pairs.
  if (filter) {
    filter_ = filter;
    std::replace(filter_.begin(), filter_.end(), '|', '\0');
    // Offer stops at an empty text, so the list must end in two zeros. "Text|*.txt||" already
    // does; "Text|*.txt" gets them added here.
    if (filter_.size() < 2 || filter_[filter_.size() - 1] != '\0' || filter_[filter_.size() - 2] != '\0')
      filter_.append(2, '\0');
  }
  if (defaultExtension) defExt_ = defaultExtension;
  if (fileName) std::strncpy(file_, fileName, sizeof file_ - 1);
  title_ = open ? "Open" : "Save As";
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.lpstrFilter = filter_.empty() ? nullptr : filter_.c_str();
  m_ofn.nFilterIndex = 1;
  m_ofn.lpstrFile = file_;
  m_ofn.nMaxFile = sizeof file_;
  m_ofn.Flags = flags;
  m_ofn.lpstrDefExt = defExt_.empty() ? nullptr : defExt_.c_str();
}

// Reads m_ofn rather than the constructor's arguments, so changes a caller makes to it before
// DoModal count.
FileDialogOffer CFileDialog::Offer() const {
  FileDialogOffer o;
  o.open = open_;
  o.title = m_ofn.lpstrTitle ? m_ofn.lpstrTitle : title_;
  // Each round takes one text and the pattern after it, stepping over both terminators; an empty
  // text ends the list.
  for (const char *p = m_ofn.lpstrFilter; p && *p;) {
    const std::string text = p;
    p += text.size() + 1;
    const std::string pattern = p;
    p += pattern.size() + 1;
    o.filters.emplace_back(text, pattern);
  }
  o.filterIndex = static_cast<int>(m_ofn.nFilterIndex);
  o.defaultExtension = m_ofn.lpstrDefExt ? m_ofn.lpstrDefExt : "";
  o.initialName = m_ofn.lpstrFile ? m_ofn.lpstrFile : "";
  o.initialFolder = m_ofn.lpstrInitialDir ? m_ofn.lpstrInitialDir : "";
  o.flags = m_ofn.Flags;
  return o;
}

INT_PTR CFileDialog::DoModal() {
  // The trimming below stops at three characters, so "C:\" keeps its separator while "C:\docs\"
  // becomes "C:\docs".
  folder_ = m_ofn.lpstrInitialDir ? m_ofn.lpstrInitialDir : "";
  if (folder_.empty()) CurrentFolderText(&folder_);
  while (folder_.size() > 3 && (folder_.back() == '\\' || folder_.back() == '/')) folder_.pop_back();
  const std::string okText = open_ ? "&Open" : "&Save";
  DialogResource d;
  d.caption = m_ofn.lpstrTitle ? m_ofn.lpstrTitle : title_;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  d.cx = 264;
  d.cy = 150;
  d.items = {
      {0xFFFF, kStaticClass, "Look in:", 0, 6, 8, 40, 9},
      {static_cast<WORD>(kFileFolderText), kStaticClass, folder_, 0, 48, 8, 210, 9},
      {static_cast<WORD>(kFileList), kListClass, "", LBS_NOTIFY | WS_BORDER | WS_TABSTOP, 6, 22, 252, 70},
      {0xFFFF, kStaticClass, "File &name:", 0, 6, 100, 50, 9},
      {static_cast<WORD>(kFileNameEdit), kEditClass, "", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 98, 140, 12},
      {0xFFFF, kStaticClass, "Files of &type:", 0, 6, 118, 52, 9},
      {static_cast<WORD>(kFileTypeCombo), kComboClass, "", CBS_DROPDOWNLIST | WS_TABSTOP, 60, 116, 140, 60},
      {static_cast<WORD>(IDOK), kButtonClass, okText, BS_DEFPUSHBUTTON | WS_TABSTOP, 208, 97, 50, 14},
      {static_cast<WORD>(IDCANCEL), kButtonClass, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 208, 115, 50, 14},
  };
  CWnd *parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  // An owner given in m_ofn wins over the parent window, which in turn wins over the main window;
  // with none of them the owner is 0.
  const HWND owner = m_ofn.hwndOwner ? m_ofn.hwndOwner : parent ? parent->m_hWnd : 0;
  return RunModalFromResource(d, owner, [this] {
    FileDialogOffer offer = Offer();
    // The snapshot reports the folder in use, which may be the current one when m_ofn names none.
    offer.initialFolder = folder_;
    const HWND list = ::kxplat::GetDlgItem(m_hWnd, static_cast<int>(kFileList));
    for (int i = 0; i < SendMessageA(list, LB_GETCOUNT, 0, 0); ++i) {
      char name[260] = {};
      // The length must leave room for the terminator. A name that does not fit is reported as an
      // empty string, so positions in the snapshot still match the list rows.
      if (SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) < static_cast<int>(sizeof name))
        SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(name)));
      offer.files.push_back(name);
    }
    // The observer is copied under the lock but called after it is released: std::mutex is not
    // recursive, so an observer that asks for the offers would otherwise deadlock.
    FileDialogObserver observer;
    {
      std::lock_guard<std::mutex> g(observerLock);
      Offers().push_back(offer);
      observer = Observer();
    }
    if (observer) observer(m_hWnd, offer);
  });
}

BOOL CFileDialog::OnInitDialog() {
  SetItemText(m_hWnd, kFileNameEdit, file_);
  const HWND combo = ::kxplat::GetDlgItem(m_hWnd, static_cast<int>(kFileTypeCombo));
  for (const auto &[text, pattern] : Offer().filters)
    SendMessageA(combo, CB_ADDSTRING, 0, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(text.c_str())));
  // nFilterIndex counts from 1 and combo rows from 0: index 2 selects row 1, and 0 is treated as
  // the first row.
  SendMessageA(combo, CB_SETCURSEL, m_ofn.nFilterIndex > 0 ? m_ofn.nFilterIndex - 1 : 0, 0);
  FillList();
  MapCommand(LBN_SELCHANGE, kFileList, [this] {
    const HWND list = ::kxplat::GetDlgItem(m_hWnd, static_cast<int>(kFileList));
    const int i = SendMessageA(list, LB_GETCURSEL, 0, 0);
    char name[260] = {};
    if (i >= 0 && SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) < static_cast<int>(sizeof name)) {
      SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(name)));
      SetItemText(m_hWnd, kFileNameEdit, name);
    }
  });
  // OnOK takes the name from the edit, so a double click depends on the selection handler above
  // having copied it there.
  MapCommand(LBN_DBLCLK, kFileList, [this] { OnOK(); });
  MapCommand(CBN_SELCHANGE, kFileTypeCombo, [this] {
    const int i = SendMessageA(::kxplat::GetDlgItem(m_hWnd, static_cast<int>(kFileTypeCombo)), CB_GETCURSEL, 0, 0);
    // Stored back one-based, so FillList lists by the new filter and the caller can see the chosen
    // type afterwards.
    if (i >= 0) m_ofn.nFilterIndex = static_cast<DWORD>(i + 1);
    FillList();
  });
  return TRUE;
}

void CFileDialog::FillList() {
  const HWND list = ::kxplat::GetDlgItem(m_hWnd, static_cast<int>(kFileList));
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  const FileDialogOffer o = Offer();
  std::string patterns = "*.*";
  if (!o.filters.empty()) {
    // An index out of range falls back to the nearest filter: 9 with three filters gives 8, cut to
    // row 2. The test for an empty list must come first, since size() - 1 would wrap around.
    const std::size_t i = std::clamp<std::size_t>(m_ofn.nFilterIndex ? m_ofn.nFilterIndex - 1 : 0, 0, o.filters.size() - 1);
    patterns = o.filters[i].second;
  }
  std::vector<std::string> names;
  for (const std::string &pattern : SplitPatterns(patterns)) {
    std::vector<std::string> found;
    FindFiles(folder_, pattern, &found);
    names.insert(names.end(), found.begin(), found.end());
  }
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  // unique drops only neighbouring equals, so it relies on the sort before it; a file can be found
  // by more than one pattern.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string &n : names)
    SendMessageA(list, LB_ADDSTRING, 0, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(n.c_str())));
}

// Each refused name returns without EndDialog, so the dialog stays open for another try. path_,
// file_ and the offsets are written only after the last check has passed.
void CFileDialog::OnOK() {
  char typed[260] = {};
  GetWindowTextA(::kxplat::GetDlgItem(m_hWnd, static_cast<int>(kFileNameEdit)), typed, sizeof typed);
  std::string name = typed;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  if (name.empty()) return;
  // A folder that already ends in a backslash gets no second one: "C:\" and "a.txt" give
  // "C:\a.txt".
  std::string path = IsAbsolute(name) ? name : folder_ + (folder_.empty() || folder_.back() == '\\' ? "" : "\\") + name;
  // The default extension goes on only when the file part has no dot, and before the checks below,
  // so that they look at the final name: "notes" with "txt" is checked as "notes.txt".
  if (!defExt_.empty() && FilePart(path).find('.') == std::string::npos) path += "." + defExt_;
  const std::string caption = m_ofn.lpstrTitle ? m_ofn.lpstrTitle : title_;
  const HostStat st = StatOf(path);
  if (st.isFolder) {
    MessageBox((path + "\nThis is a folder.\nPlease give a file name.").c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if ((m_ofn.Flags & OFN_FILEMUSTEXIST) && !st.exists) {
    MessageBox((FilePart(path) + "\nFile not found.\nPlease verify the correct file name was given.").c_str(),
               caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (!open_ && (m_ofn.Flags & OFN_OVERWRITEPROMPT) && st.exists &&
      MessageBox((path + " already exists.\nDo you want to replace it?").c_str(), caption.c_str(),
                 MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
    return;
  // The terminator counts too; this test keeps the memcpy below within file_.
  if (path.size() + 1 > sizeof file_) {
    MessageBox((FilePart(path) + "\nThe file name is too long.").c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  path_ = path;
  std::memcpy(file_, path.c_str(), path.size() + 1);
  const std::size_t fileAt = path.size() - FilePart(path).size();
  const std::size_t dot = path.find_last_of('.');
  m_ofn.nFileOffset = static_cast<WORD>(fileAt);
  // For "C:\docs\a.txt" the file starts at 8, the dot is at 9 and the extension offset is 10. A
  // dot in a folder name, or one that starts the file name, gives 0.
  m_ofn.nFileExtension = static_cast<WORD>(dot != std::string::npos && dot > fileAt ? dot + 1 : 0);
  EndDialog(IDOK);
}

CString CFileDialog::GetFileName() const { return CString(FilePart(path_)); }

// Takes what follows the last dot, without the dot itself: "a.tar.gz" gives "gz", and a name with
// no dot gives an empty string.
CString CFileDialog::GetFileExt() const {
  const std::string file = FilePart(path_);
  const std::size_t dot = file.find_last_of('.');
  return CString(dot == std::string::npos ? std::string() : file.substr(dot + 1));
}

CString CFileDialog::GetFileTitle() const {
  const std::string file = FilePart(path_);
  // With no dot find_last_of returns npos, and substr then keeps the whole name; "a.tar.gz" gives
  // "a.tar".
  return CString(file.substr(0, file.find_last_of('.')));
}

}  // namespace kxmfc
