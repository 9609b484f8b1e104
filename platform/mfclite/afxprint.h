// Printing and print preview of views.
//
// The printer is a device of this layer: a page-sized 32-bit surface in
// memory. Each page ended is kept in a list (PrintedPageList) and, when the
// host setting KX_PRINT_DIR names a folder, written there as a PNG file of
// its own ("job<J>-page<N>.png", N counting the job's sheets, copies
// included; through the platform's replace helper).
// The printer's name, page size and resolution come from KX_PRINTER
// ("name;WIDTHxHEIGHT;DPI", the size in inches, for instance
// "Page Printer;8.5x11;100", which is also the default).
//
// A view prints on ID_FILE_PRINT (the print dialog first), ID_FILE_PRINT_DIRECT
// (no dialog) and shows the print preview on ID_FILE_PRINT_PREVIEW; the
// application's ID_FILE_PRINT_SETUP shows the print dialog's setup form.
// The print loop: OnPreparePrinting (DoPreparePrinting runs the dialog),
// OnBeginPrinting, then for each page OnPrepareDC and OnPrint (which draws
// OnDraw) between the page's start and end, then OnEndPrinting.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "afxext.h"
#include "winserver.h"

namespace kxmfc {

constexpr UINT ID_FILE_PRINT_SETUP = 57606, ID_FILE_PRINT = 57607, ID_FILE_PRINT_DIRECT = 57608,
               ID_FILE_PRINT_PREVIEW = 57609;
// The print preview's commands.
constexpr UINT AFX_ID_PREVIEW_CLOSE = 0xE300, AFX_ID_PREVIEW_NUMPAGE = 0xE301, AFX_ID_PREVIEW_NEXT = 0xE302,
               AFX_ID_PREVIEW_PREV = 0xE303, AFX_ID_PREVIEW_PRINT = 0xE304, AFX_ID_PREVIEW_ZOOMIN = 0xE305,
               AFX_ID_PREVIEW_ZOOMOUT = 0xE306;

// --- The printer ------------------------------------------------------------------------------

struct PrinterSetting {
  std::string name = "Page Printer";
  double widthInches = 8.5, heightInches = 11;
  int dpi = 100;
  bool landscape = false;
  // The page in printer pixels (the sides swapped for landscape).
  SIZE PageSize() const;
};
// Parses "name;WIDTHxHEIGHT;DPI" (sizes 1 to 100 inches, 10 to 1200 dots
// per inch, at most 10,000 pixels a side); false for anything else.
bool ParsePrinterSetting(const std::string &text, PrinterSetting *out);
// KX_PRINTER when it parses, else the default; with the orientation the
// last print setup chose.
PrinterSetting CurrentPrinter();

struct PrintedPageRecord {
  std::string document;  // the document's name
  int job = 0;           // the print job, counted from 1
  int page = 0;          // the document's page number printed
  std::string file;      // "job<J>-page<N>.png", N counting the job's sheets ("" when none)
  kxplat::Image image;
};
std::vector<PrintedPageRecord> PrintedPageList();
void ClearPrintedPages();

// A device context on the printer: page-sized memory surfaces, white at the
// start of each page.
class CPrinterDC : public CDC {
 public:
  explicit CPrinterDC(const PrinterSetting &printer);
  ~CPrinterDC() override;
  // HORZRES and VERTRES are the page's pixels, LOGPIXELSX/Y its resolution.
  int GetDeviceCaps(int index) const override;
  // A job number (> 0), or SP_ERROR when a document is already started.
  int StartDoc(const char *documentName);
  // A white page; `pageNumber` is the document's page it holds (0: the
  // count of pages started in this document).
  int StartPage(int pageNumber = 0);
  // Keeps the page and writes its file; SP_ERROR without an open page or
  // when the file cannot be written (the page is still kept).
  int EndPage();
  int EndDoc();
  int AbortDoc();
  // The open page's pixels (false without one).
  bool PageImage(kxplat::Image *out) const;
  const PrinterSetting &Printer() const { return printer_; }
  // The error text of the last failed page file ("" when none failed).
  const std::string &LastError() const { return error_; }

 private:
  PrinterSetting printer_;
  HBITMAP page_ = 0;
  HGDIOBJ oldBitmap_ = 0;
  std::string document_, error_;
  int job_ = 0;
  int sheets_ = 0;
  int pageNumber_ = 0;
};

// --- The print dialog -------------------------------------------------------------------------

constexpr DWORD PD_ALLPAGES = 0x0, PD_SELECTION = 0x1, PD_PAGENUMS = 0x2, PD_NOSELECTION = 0x4,
                PD_NOPAGENUMS = 0x8, PD_PRINTSETUP = 0x40, PD_RETURNDEFAULT = 0x400;
// The items of the dialog.
constexpr UINT kPrintNameText = 1093, kPrintAllRadio = 1056, kPrintPagesRadio = 1058, kPrintFromEdit = 1152,
               kPrintToEdit = 1153, kPrintCopiesEdit = 1154, kPrintPortraitRadio = 1088,
               kPrintLandscapeRadio = 1089, kPrintPaperText = 1094;

struct PRINTDLGA {
  DWORD Flags = PD_ALLPAGES;
  WORD nFromPage = 1, nToPage = 1, nMinPage = 1, nMaxPage = 0xFFFF, nCopies = 1;
};

// What a print dialog offered, for tests and records.
struct PrintDialogOffer {
  bool setup = false;
  std::string printer, title;
  WORD minPage = 1, maxPage = 0xFFFF, fromPage = 1, toPage = 1;
  bool pageNumbers = true;  // the page range can be given
};
// Called on the dialog's thread with its window once it shows, before its
// loop runs (tests type the answer and press its buttons); empty: none.
using PrintDialogObserver = std::function<void(HWND dialog, const PrintDialogOffer &offer)>;
void SetPrintDialogObserver(PrintDialogObserver observer);
std::vector<PrintDialogOffer> PrintDialogOffers();
void ClearPrintDialogOffers();

class CPrintDialog : public CDialog {
 public:
  explicit CPrintDialog(BOOL printSetupOnly, DWORD flags = PD_ALLPAGES | PD_NOSELECTION, CWnd *parent = nullptr);
  // IDOK, IDCANCEL, or -1 when the window cannot be made. With
  // PD_RETURNDEFAULT nothing shows: IDOK with the default printer.
  INT_PTR DoModal() override;
  BOOL GetDefaults();
  BOOL PrintAll() const { return !(m_pd.Flags & (PD_PAGENUMS | PD_SELECTION)); }
  BOOL PrintRange() const { return (m_pd.Flags & PD_PAGENUMS) != 0; }
  int GetFromPage() const { return m_pd.nFromPage; }
  int GetToPage() const { return m_pd.nToPage; }
  int GetCopies() const { return m_pd.nCopies; }
  CString GetDeviceName() const { return CString(printer_.name); }
  const PrinterSetting &Printer() const { return printer_; }

  BOOL OnInitDialog() override;
  void OnOK() override;

  PRINTDLGA m_pd;

 private:
  bool setup_;
  PrinterSetting printer_;
};

// The print setup of the application: the setup form of the print dialog;
// the orientation chosen holds for later printing.
void AfxPrintSetup(CWnd *owner);

// --- Printing ---------------------------------------------------------------------------------

class CPrintInfo {
 public:
  CPrintInfo();
  void SetMinPage(UINT page) { m_pPD->m_pd.nMinPage = static_cast<WORD>(page); }
  void SetMaxPage(UINT page) { m_pPD->m_pd.nMaxPage = static_cast<WORD>(page); }
  UINT GetMinPage() const { return m_pPD->m_pd.nMinPage; }
  UINT GetMaxPage() const { return m_pPD->m_pd.nMaxPage; }
  // The range to print: the dialog's pages, else all.
  UINT GetFromPage() const;
  UINT GetToPage() const;

  std::unique_ptr<CPrintDialog> m_pPD;
  BOOL m_bDirect = FALSE;   // no print dialog
  BOOL m_bPreview = FALSE;  // drawn for the preview, not printed
  BOOL m_bContinuePrinting = TRUE;
  UINT m_nCurPage = 1;
  UINT m_nNumPreviewPages = 1;  // 1 or 2 side by side
  RECT m_rectDraw{};            // the page's drawing area in printer pixels
  CString m_strPageDesc = "Page %u";
};

// Prints the view (its print loop): FALSE when preparation was refused
// (a cancelled dialog) or the printer failed.
BOOL AfxPrintView(CView *view, BOOL direct);
// Shows the print preview of the view; FALSE when preparation was refused.
BOOL AfxPrintPreview(CView *view);

// The preview: a frame of its own over the view's frame, a row of buttons
// (Print, Next Page, Prev Page, Two Page, Zoom In, Zoom Out, Close) above
// the pages drawn scaled to fit (or, zoomed, at one printer pixel a screen
// pixel from the page's top left). The view's frame owns it and is disabled
// while it shows; closing it enables the view's frame again, and it goes
// with that frame.
class CPreviewFrame : public CFrameWnd {
 public:
  CPreviewFrame(CView *view, std::unique_ptr<CPrintInfo> info);
  ~CPreviewFrame() override;
  // Makes the window over the view's frame and shows the first page.
  BOOL Start();
  UINT CurrentPage() const { return shown_; }  // the first page shown
  UINT PageCount() const;  // the pages the document has, as far as known
  BOOL Zoomed() const { return zoomed_; }
  UINT PagesShown() const { return info_->m_nNumPreviewPages; }
  HWND PagesWindow() const { return pages_; }
  // The page's rectangle in the pages window (the first or second shown).
  RECT PageRect(int which) const;
  CView *View() const { return view_; }

  BOOL OnCmdMsg(UINT id, int code, CCmdUI *ui, bool probe = false) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void PostNcDestroy() override;
  // Draws the pages window (its paint handler).
  void PaintPages(HDC dc, RECT client);

 private:
  void Close(bool thenPrint);
  void Show(UINT page);
  void UpdateButtons();
  const kxplat::Image *Page(UINT page);
  CView *view_;
  CFrameWnd *viewFrame_;
  std::unique_ptr<CPrintInfo> info_;
  std::unique_ptr<CPrinterDC> dc_;
  std::vector<std::pair<UINT, kxplat::Image>> rendered_;
  UINT shown_ = 1;
  UINT lastPage_ = 0;  // the last page known to exist (0: not known yet)
  BOOL zoomed_ = FALSE;
  HWND pages_ = 0;
  std::vector<HWND> buttons_;
};
// The preview open over this frame (null when none).
CPreviewFrame *AfxPreviewOf(CFrameWnd *viewFrame);

}  // namespace kxmfc
