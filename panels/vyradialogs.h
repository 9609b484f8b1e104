// The utility dialogs of VyraPanels and their one exported holder,
// CVyraDialogs: the diagnostics dialog (CDiagDlg), which loads a board
// model's diagnostic library and runs its tests; the maximum-buffers dialog
// (CMaxBufDlg), which edits the driver's QVVYRABUFS; and the histogram
// window (CHGraph), a modeless dialog that plots the histogram of the images
// a frame window hands it and that owns itself and its holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "afxwin.h"
#include "diaginterface.h"
#include "histogram.h"
#include "pfgraph.h"
#include "ringctrl.h"

namespace vyrapanels {

using kxmfc::BOOL;

using kxmfc::HANDLE;
using kxmfc::HWND;

enum UtilityDiag : std::int32_t { kUtilityDiagnostics = 0, kUtilityMaxBuffers = 1, kUtilityHistogram = 2 };

// Dialog templates and controls.
constexpr kxmfc::UINT IDD_DIAGNOSTICS = 149, IDD_MAXBUFFERS = 159, IDD_HISTOGRAM = 175;
constexpr int IDC_DIAG_RUN = 400, IDC_DIAG_STANDARD = 401, IDC_DIAG_INDEPTH = 402, IDC_DIAG_RESULTS = 403,
              IDC_DIAG_DETAILS = 404;
constexpr int IDC_MAXBUF_EDIT = 2515, IDC_MAXBUF_SPIN = 2516;
constexpr int IDC_HGRAPH_GRAPH = 2900, IDC_HGRAPH_LOG = 2901;
// WM_USER+11: an image or the log switch for the histogram window.
constexpr kxmfc::UINT WM_HISTOGRAM = kxmfc::WM_USER + 11;
enum HistogramBits : std::uint32_t { kHistogramLog = 0x01, kHistogramImage = 0x02 };

constexpr char kMaxBuffersWarning[] =
    "Warning :  For the \"Max Buffers\" change to take effect,  you must reboot your computer.";
constexpr char kProductKey[] = "SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT";
constexpr char kServiceKey[] = "System\\CurrentControlSet\\Services\\pcivyra";
constexpr std::uint32_t kDefaultMaxBuffers = 50;

// The words callers fill, in the order of the holder's layout after its
// table of virtual operations.
struct VyraDialogWords {
  std::uint32_t m_nSerialNumber = 0;  // the board's, for the diagnostics
  std::uint32_t m_nPciId = 0;         // device id << 16 | vendor id: the library
  std::uint32_t m_nBoard = 0;         // handed to the diagnostics, not used
  HWND m_hFrameWnd = 0;               // receives the histogram's close notice
  HANDLE m_hMutex = 0;                // guards the histogram and its holder
  kxmfc::CDialog *m_pDialog = nullptr;
  std::int32_t m_nKind = 0;           // UtilityDiag
};
static_assert(sizeof(VyraDialogWords) == 28);
static_assert(offsetof(VyraDialogWords, m_nPciId) == 4);
static_assert(offsetof(VyraDialogWords, m_nBoard) == 8);
static_assert(offsetof(VyraDialogWords, m_hFrameWnd) == 12);
static_assert(offsetof(VyraDialogWords, m_hMutex) == 16);
static_assert(offsetof(VyraDialogWords, m_pDialog) == 20);
static_assert(offsetof(VyraDialogWords, m_nKind) == 24);

// The holder: 32 bytes, the table of virtual operations at 0 and the words
// from 4. A copy shares the dialog; the last holder of a modal dialog
// deletes it, and a histogram deletes its own holder when it closes.
class CVyraDialogs : public VyraDialogWords {
 public:
  explicit CVyraDialogs(UtilityDiag kind);
  CVyraDialogs(const CVyraDialogs &other);
  CVyraDialogs &operator=(const CVyraDialogs &other);
  virtual ~CVyraDialogs();

  // Hands the words to the held dialog: the serial number, PCI id and board
  // word to the diagnostics, the frame and mutex to the histogram.
  void UpdateMembers();
  // The modal dialog's result (kinds 0 and 1); -1 for any other holder.
  int DoModal();
  // Moves the window to (x, y) inside the screen (0) or centres it (1), then
  // shows it; 1 without a dialog.
  long CoerceWndPos(int x, int y);
  HWND GetFrameHandle() const { return m_hFrameWnd; }
  void SetFrameHandle(HWND frame) { m_hFrameWnd = frame; }
};
static_assert(sizeof(CVyraDialogs) == 32);

// The prompt handed to a diagnostic library: the text with Yes and No; 1
// only for Yes when the low byte of kind is 1.
extern "C" std::int32_t DIAG_STDCALL DiagnosticPrompt(std::int32_t kind, const char *text);

// The board text and library path (below the installation root) of a PCI
// id; empty texts for an id not in the table.
struct DiagnosticBoard {
  std::string board;
  std::string library;
};
DiagnosticBoard DiagnosticBoardOf(std::uint32_t pciId);

class CDiagDlg : public kxmfc::CDialog {
 public:
  explicit CDiagDlg(kxmfc::CWnd *parent = nullptr);
  ~CDiagDlg() override;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnClose() override;

  void OnStandard();
  void OnInDepth();
  void OnRunTests();
  void OnDetails();

  std::uint32_t m_nSerialNumber = 0, m_nPciId = 0, m_nBoard = 0;
  std::vector<std::string> m_details;  // one per result line
  void *m_hLibrary = nullptr;
  TEST_ENTRY *m_pStandard = nullptr, *m_pInDepth = nullptr;
  TestInitializeProc m_pTestInitialize = nullptr;
  IsBoardSupportedProc m_pIsBoardSupported = nullptr;
  CameraAttachedAndActiveProc m_pCameraAttachedAndActive = nullptr;
  TestStopProc m_pTestStop = nullptr;
  TestCleanupProc m_pTestCleanup = nullptr;
  kxmfc::CListBox m_results;

 private:
  // TestCleanup and the library's unload, once.
  void Release();
  void Check(int id, bool on);
  void Enable(int id, bool on);
};

class CMaxBufDlg : public kxmfc::CDialog {
 public:
  explicit CMaxBufDlg(kxmfc::CWnd *parent = nullptr);

  BOOL OnInitDialog() override;
  void OnOK() override;

  // The key QVVYRABUFS lives in on this platform: the driver's service key
  // on the NT family, else the product key.
  static const char *BufferKey();
  // QVVYRABUFS as the driver takes it: a 4-byte REG_DWORD of 1 to 32767,
  // else 50.
  static std::uint32_t ReadMaxBuffers();

  std::uint32_t m_nValue = kDefaultMaxBuffers;
  CRingCtrlVal m_spin;
};

class CHGraph : public kxmfc::CDialog {
 public:
  CHGraph();
  ~CHGraph() override;

  BOOL OnInitDialog() override;
  void OnClose() override;
  void OnDestroy() override;
  void PostNcDestroy() override;
  void OnOK() override {}
  void OnCancel() override;

  // WM_USER+11.
  kxmfc::LRESULT OnHistogram(kxmfc::WPARAM wparam, kxmfc::LPARAM lparam);
  void OnLog();
  void SetLog(bool on);

  CPFGraph m_graph;
  HistogramBins m_bins{};
  kxplat::SAFEARRAY *m_arrays[3] = {nullptr, nullptr, nullptr};
  bool m_bLog = false;
  HWND m_hFrameWnd = 0;
  HANDLE m_hMutex = 0;
  CVyraDialogs *m_pHolder = nullptr;

 private:
  // -1 when the pixels cannot be read or the arrays not made; 0 after a plot.
  int Plot(const HistogramImage &image);
  bool Arrays(int count);
  void Copy(int channel);
  bool ownsMutex_ = false;  // the close took the holder's mutex
  std::int32_t closedAt_ = 0;
};

// The histogram's holder, taken under the holders' lock as the window goes:
// no holder reaches the window after this.
CVyraDialogs *ForgetHistogram(CHGraph *window);

// Registers the three templates under the library's module.
bool RegisterUtilityResources(kxmfc::HINSTANCE module);

}  // namespace vyrapanels
