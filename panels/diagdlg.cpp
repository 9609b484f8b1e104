// CDiagDlg: loads the diagnostic library of the board's model from the
// installation's BIN folder, binds its five entry points and runs its
// standard or in-depth tests, one result line and one detail text a test.
#include <cstdio>
#include <cstring>
#include <new>

#include "hostpath.h"
#include "module.h"
#include "registry.h"
#include "vyradialogs.h"
#include "vyrapanels.h"

namespace vyrapanels {

using namespace kxplat;

namespace {

// Runs the hardware tests that a board-specific library supplies and lists their results. When the
// dialog opens, the board's PCI id selects a library below the installation root; the library is
// loaded, its entry points are bound and it hands over a standard and an in-depth test table. A
// run walks the chosen table and keeps m_details in step with the result lines, so that a selected
// line leads to its text. The caller has to set the PCI id and the serial number before the dialog
// opens. Release ends the use of the library, after which its tables and functions must not be
// touched.
struct PciRow {
  std::uint32_t pciId;
  const char *board;
  const char *library;
};
// Several boards share a library. The paths begin with a backslash because they are appended
// directly to the installation root.
constexpr PciRow kPciRows[] = {
    {0x6A051E3D, "VYRA PCI-2852", "\\bin\\test2852.dll"}, {0x6A151E3D, "VYRA PXI-2852", "\\bin\\test2852.dll"},
    {0x6A251E3D, "VYRA PCI-2874", "\\bin\\test2874.dll"}, {0x6A351E3D, "VYRA PCI-2863", "\\bin\\test2863.dll"},
    {0x6A451E3D, "VYRA PCI-2851", "\\bin\\test2851.dll"}, {0x6A551E3D, "VYRA PXI-2851", "\\bin\\test2851.dll"},
    {0x6A651E3D, "VYRA PCI-2861", "\\bin\\test2861.dll"}, {0x6A751E3D, "VYRA PCI-2872", "\\bin\\test2874.dll"},
    {0x6A851E3D, "VYRA PXI-2872", "\\bin\\test2874.dll"}, {0x6A951E3D, "VYRA PXI-2861", "\\bin\\test2861.dll"},
};

// The installation root, QVVYRAPATH of the product key; empty when the key
// or the value is missing.
std::string InstallRoot() {
  RegKey key = 0;
  if (RegOpenKeyEx(kRegLocalMachine, kProductKey, 0, kRegRead, &key) != kRegSuccess) return {};
  char root[261] = {};
  // The size passed is one less than the zeroed buffer, so the string stays terminated even if the
  // stored value has no terminating zero.
  std::uint32_t size = 260, type = 0;
  const bool ok = RegQueryValueEx(key, "QVVYRAPATH", &type, reinterpret_cast<std::uint8_t *>(root), &size) ==
                      kRegSuccess &&
                  (type == kRegSz || type == kRegExpandSz);
  RegCloseKey(key);
  return ok ? std::string(root) : std::string();
}

// The library's host path: only an absolute path under a root that is
// itself absolute, never one the current folder or the search path would
// complete. Empty when there is none.
std::string LibraryPath(const std::string &root, const char *library) {
  std::string host;
  // The empty root has to be ruled out before the parts are joined, or "\bin\test2852.dll" alone
  // would be looked up. The null check on library likewise has to come before the concatenation.
  if (root.empty() || !library || !HostPathOf(root + library, &host) || host.empty() || host[0] != '/') return {};
  return host;
}

const char *Suffix(std::int32_t result) {
  switch (result) {
    case diag::kPassed: return ": Passed";
    case diag::kFailed: return ": Failed";
    case diag::kFailedCritically: return ": Failed Critical";
    case diag::kSkipped: return ": Skipped";
    default: return ": Unknown result";
  }
}

// A table ends with an entry whose test is null, so a table that starts with one holds no tests.
bool Empty(const TEST_ENTRY *table) { return !table || !table->test; }

}  // namespace

DiagnosticBoard DiagnosticBoardOf(std::uint32_t pciId) {
  for (const PciRow &r : kPciRows)
    if (r.pciId == pciId) return {r.board, r.library};
  // An unknown id yields an empty library name, which OnInitDialog reports as a test DLL that was
  // not found.
  return {};
}

extern "C" std::int32_t DIAG_STDCALL DiagnosticPrompt(std::int32_t kind, const char *text) {
  const int answer = ShowMessage(text ? text : "", MB_YESNO);
  // Only the low byte of kind counts. With kind 1, Yes returns 1 and No returns 0; any other kind
  // returns 0 whichever button is pressed.
  return (kind & 0xFF) == 1 && answer == IDYES ? 1 : 0;
}

CDiagDlg::CDiagDlg(kxmfc::CWnd *parent) : CDialog(IDD_DIAGNOSTICS, parent) {}

CDiagDlg::~CDiagDlg() { Release(); }

void CDiagDlg::Check(int id, bool on) {
  if (const HWND b = ::kxplat::GetDlgItem(m_hWnd, id))
    SendMessageA(b, kxmfc::BM_SETCHECK, on ? kxmfc::BST_CHECKED : kxmfc::BST_UNCHECKED, 0);
}

void CDiagDlg::Enable(int id, bool on) {
  if (const HWND w = ::kxplat::GetDlgItem(m_hWnd, id)) ::kxplat::EnableWindow(w, on);
}

BOOL CDiagDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // A dialog run again gets a new list; the old one went with its window.
  m_results.Detach();
  m_results.Attach(::kxplat::GetDlgItem(m_hWnd, IDC_DIAG_RESULTS));
  MapCommand(kxmfc::BN_CLICKED, IDC_DIAG_STANDARD, [this] { OnStandard(); });
  MapCommand(kxmfc::BN_CLICKED, IDC_DIAG_INDEPTH, [this] { OnInDepth(); });
  MapCommand(kxmfc::BN_CLICKED, IDC_DIAG_RUN, [this] { OnRunTests(); });
  MapCommand(kxmfc::BN_CLICKED, IDC_DIAG_DETAILS, [this] { OnDetails(); });
  MapCommand(kxmfc::LBN_DBLCLK, IDC_DIAG_RESULTS, [this] { OnDetails(); });
  Check(IDC_DIAG_STANDARD, true);
  Check(IDC_DIAG_INDEPTH, false);

  const DiagnosticBoard board = DiagnosticBoardOf(m_nPciId);
  const std::string path = board.library.empty() ? std::string() : LibraryPath(InstallRoot(), board.library.c_str());
  if (!path.empty()) {
    int error = 0;
    m_hLibrary = ModuleLoad(path, &error);
  }
  char serial[64];
  // The serial number is shown in hexadecimal: 255 appears as "ff".
  std::snprintf(serial, sizeof serial, "Serial Number : %x", static_cast<unsigned>(m_nSerialNumber));
  m_results.AddString(board.board.c_str());
  m_results.AddString(serial);
  // The dialog still opens without a library and shows the board and serial number, but nothing
  // can be run.
  if (!m_hLibrary) {
    ShowMessage("Test DLL not found", MB_OK);
    Enable(IDC_DIAG_RUN, false);
    return TRUE;
  }

  // The names carry the 32-bit stdcall decoration, in which the number after @ is the size of the
  // arguments in bytes: the three 4-byte arguments of TestInitialize make 12. A changed signature
  // therefore changes the name to look up.
  struct Entry {
    const char *name, *missing;
    void **slot;
  } const entries[] = {
      {"_TestInitialize@12", "TestInitialize not found in Test DLL", reinterpret_cast<void **>(&m_pTestInitialize)},
      {"_IsBoardSupported@4", "IsBoardSupported not found in Test DLL", reinterpret_cast<void **>(&m_pIsBoardSupported)},
      {"_CameraAttachedAndActive@8", "CameraAttachedAndActive not found in Test DLL",
       reinterpret_cast<void **>(&m_pCameraAttachedAndActive)},
      {"_TestStop@4", "TestStop not found in Test DLL", reinterpret_cast<void **>(&m_pTestStop)},
      {"_TestCleanup@0", "TestCleanup not found in Test DLL", reinterpret_cast<void **>(&m_pTestCleanup)},
  };
  // Each missing function gets its own message, but only TestInitialize is required to go on;
  // TestStop and TestCleanup are checked for null before they are called.
  for (const Entry &e : entries) {
    int error = 0;
    *e.slot = ModuleSymbol(m_hLibrary, e.name, &error);
    if (!*e.slot) ShowMessage(e.missing, MB_OK);
  }
  if (!m_pTestInitialize) {
    Enable(IDC_DIAG_RUN, false);
    return TRUE;
  }
  m_pTestInitialize(&m_pStandard, &m_pInDepth, DiagnosticPrompt);
  // If both tables are empty, this block selects In-Depth and the next one switches back to
  // Standard, leaving both choices disabled. A run then finds no test and adds no result.
  if (Empty(m_pStandard)) {
    Check(IDC_DIAG_INDEPTH, true);
    Check(IDC_DIAG_STANDARD, false);
    Enable(IDC_DIAG_STANDARD, false);
  }
  if (Empty(m_pInDepth)) {
    Check(IDC_DIAG_STANDARD, true);
    Check(IDC_DIAG_INDEPTH, false);
    Enable(IDC_DIAG_INDEPTH, false);
  }
  return TRUE;
}

void CDiagDlg::OnStandard() {
  // The two choices exclude each other only because each handler sets both.
  Check(IDC_DIAG_STANDARD, true);
  Check(IDC_DIAG_INDEPTH, false);
}

void CDiagDlg::OnInDepth() {
  Check(IDC_DIAG_INDEPTH, true);
  Check(IDC_DIAG_STANDARD, false);
}

void CDiagDlg::OnRunTests() {
  kxmfc::CWaitCursor wait;
  // A test can open a message box through DiagnosticPrompt, and that box dispatches messages; with
  // Run disabled, a second run cannot start inside the first.
  Enable(IDC_DIAG_RUN, false);
  Enable(IDC_DIAG_RESULTS, true);
  const HWND standard = ::kxplat::GetDlgItem(m_hWnd, IDC_DIAG_STANDARD);
  const TEST_ENTRY *table =
      standard && SendMessageA(standard, kxmfc::BM_GETCHECK, 0, 0) == kxmfc::BST_CHECKED ? m_pStandard : m_pInDepth;
  m_results.ResetContent();
  m_results.AddString("Please be patient...");
  m_details.clear();
  char *buffer = new (std::nothrow) char[diag::kMessageSize];
  if (!buffer) {
    ShowMessage("Out of memory", MB_OK);
    return;
  }
  for (std::size_t i = 0; table && table[i].test; ++i) {
    // The tests run on this thread and block its message loop, so the list has to be painted here
    // to show the lines added so far.
    m_results.UpdateWindow();
    // A fresh buffer for each test, and a text that ends inside it however
    // the library left it.
    std::memset(buffer, 0, diag::kMessageSize);
    // The library receives the address of this copy, so it cannot change the pointer that is read
    // and deleted below.
    char *message = buffer;
    const std::int32_t result = table[i].test(m_nSerialNumber, &message);
    buffer[diag::kMessageSize - 1] = '\0';
    m_details.emplace_back(buffer);
    m_results.AddString((std::string(table[i].name ? table[i].name : "") + Suffix(result)).c_str());
    // Checked after the text and the line are stored, so the critical failure itself is listed: if
    // the second of three tests fails critically, two lines remain.
    if (result == diag::kFailedCritically) break;
  }
  m_results.DeleteString(0);
  delete[] buffer;
  // Called once per run, also after a critical failure has cut it short.
  if (m_pTestStop) m_pTestStop(m_nSerialNumber);
  Enable(IDC_DIAG_DETAILS, true);
  m_results.SetCurSel(0);
  Enable(IDC_DIAG_RUN, true);
}

void CDiagDlg::OnDetails() {
  const int line = m_results.m_hWnd ? m_results.GetCurSel() : -1;
  // Before the first run m_details is empty, so a double click on the board or serial line does
  // nothing. No selection gives a negative line and ends here too.
  if (line < 0 || static_cast<std::size_t>(line) >= m_details.size()) return;
  ShowMessage(m_details[static_cast<std::size_t>(line)].c_str(), MB_ICONASTERISK);
}

void CDiagDlg::Release() {
  // The cleanup function lives in the library and has to run before the library is unloaded.
  // Setting every pointer to null afterwards makes a second call harmless, which matters because
  // the destructor calls Release again after OnOK or OnCancel.
  if (m_pTestCleanup) m_pTestCleanup();
  if (m_hLibrary) ModuleFree(m_hLibrary, nullptr);
  m_hLibrary = nullptr;
  m_pStandard = m_pInDepth = nullptr;
  m_pTestInitialize = nullptr;
  m_pIsBoardSupported = nullptr;
  m_pCameraAttachedAndActive = nullptr;
  m_pTestStop = nullptr;
  m_pTestCleanup = nullptr;
}

void CDiagDlg::OnOK() {
  Release();
  EndDialog(IDOK);
}

void CDiagDlg::OnCancel() {
  Release();
  EndDialog(IDCANCEL);
}

void CDiagDlg::OnClose() { OnCancel(); }

}  // namespace vyrapanels
