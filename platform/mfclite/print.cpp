// Printing and print preview of views: the printer device of this layer,
// the print dialog, the views' print loop and the preview frame.
#include "afxprint.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "png.h"
#include "replacefile.h"

namespace kxmfc {

namespace {

constexpr char kPagesClass[] = "KxPreviewPages";
// The buttons start at y 3 and are 22 high, so they end at 25, inside the bar; the pages window
// begins right below it.
constexpr int kPreviewBarHeight = 28, kPreviewMargin = 8;

// Guards everything in State(). The mutex is not recursive, so no observer or view code may be
// called while it is held.
std::mutex printLock;
struct PrintState {
  std::vector<PrintedPageRecord> pages;
  std::vector<PrintDialogOffer> offers;
  PrintDialogObserver observer;
  int nextJob = 1;
  bool landscape = false;
  std::map<CFrameWnd *, CPreviewFrame *> previews;
};
// Allocated at first use and never freed, so no static destructor can take it away from a late
// caller.
PrintState &State() {
  static auto *s = new PrintState;
  return *s;
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// The whole text has to be one finite number: " 8.5 " gives 8.5, while "8.5in", "inf" and an empty
// text fail. On failure the target keeps its old value.
bool ParseNumber(std::string text, double *out) {
  text = Trim(text);
  if (text.empty()) return false;
  char *end = nullptr;
  // strtod sets errno on a range error but doesn't clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno || !end || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A 32-bit top-down bitmap header for an image's pixels.
BITMAPINFO ImageHeader(const kxplat::Image &image) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = image.width;
  // A negative height says that the first row in memory is the top one; a positive one would draw
  // the page upside down.
  info.bmiHeader.biHeight = -image.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  return info;
}

// The whole image stretched into the rectangle.
void DrawImage(HDC dc, const RECT &to, const kxplat::Image &image) {
  const BITMAPINFO info = ImageHeader(image);
  ::kxplat::StretchDIBits(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, 0, 0, image.width, image.height,
                          image.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

// Reads a control as a whole number from 0 to 0xFFFF, the range of the WORD fields it ends up in.
// "12" gives 12; "12a", "-1" and an empty field clear the ok flag and return 0, so callers must
// look at the flag and not at the number.
int DialogNumber(HWND dialog, UINT id, bool *ok) {
  char text[32] = {};
  GetWindowTextA(::kxplat::GetDlgItem(dialog, static_cast<int>(id)), text, sizeof text);
  const std::string t = Trim(text);
  char *end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  *ok = !t.empty() && end && !*end && v >= 0 && v <= 0xFFFF;
  return *ok ? static_cast<int>(v) : 0;
}

void SetDialogNumber(HWND dialog, UINT id, int value) {
  SetWindowTextA(::kxplat::GetDlgItem(dialog, static_cast<int>(id)), std::to_string(value).c_str());
}

bool Checked(HWND dialog, UINT id) {
  return SendMessageA(::kxplat::GetDlgItem(dialog, static_cast<int>(id)), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Check(HWND dialog, UINT id, bool on) {
  SendMessageA(::kxplat::GetDlgItem(dialog, static_cast<int>(id)), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

LRESULT PagesProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    // PaintPages fills the whole client area itself, so erasing first would only add flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      RECT client;
      GetClientRect(hwnd, &client);
      // The window keeps no pointer to its preview but finds it through its parent. If the cast
      // gives null, nothing is drawn, yet BeginPaint and EndPaint still validate the window, so
      // WM_PAINT doesn't come again without end.
      if (auto *frame = dynamic_cast<CPreviewFrame *>(CWnd::FromHandlePermanent(::kxplat::GetParent(hwnd))))
        frame->PaintPages(dc, client);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, w, l);
  }
}

bool RegisterPagesClass() { return RegisterClassOnce(kPagesClass, PagesProc, 0, 0, COLOR_APPWORKSPACE); }

}  // namespace

// --- The printer ------------------------------------------------------------------------------

SIZE PrinterSetting::PageSize() const {
  // Size in printer pixels: 8.5 by 11 inches at 100 dpi is 850 by 1100, and landscape swaps this
  // to 1100 by 850.
  const int w = static_cast<int>(std::lround(widthInches * dpi)), h = static_cast<int>(std::lround(heightInches * dpi));
  return landscape ? SIZE{h, w} : SIZE{w, h};
}

// Reads "name;WIDTHxHEIGHT;dpi" with the size in inches, for example "Office;8.5x11;150". There
// must be exactly two semicolons, a name that isn't blank and a whole dpi. The result is written
// only when all checks pass, so a caller's defaults survive a bad text.
bool ParsePrinterSetting(const std::string &text, PrinterSetting *out) {
  const std::size_t a = text.find(';'), b = a == std::string::npos ? a : text.find(';', a + 1);
  if (b == std::string::npos || text.find(';', b + 1) != std::string::npos) return false;
  PrinterSetting p;
  p.name = Trim(text.substr(0, a));
  const std::string size = Trim(text.substr(a + 1, b - a - 1)), dpi = Trim(text.substr(b + 1));
  const std::size_t x = size.find_first_of("xX");
  double w = 0, h = 0, d = 0;
  if (p.name.empty() || x == std::string::npos || !ParseNumber(size.substr(0, x), &w) ||
      !ParseNumber(size.substr(x + 1), &h) || !ParseNumber(dpi, &d))
    return false;
  if (w < 1 || w > 100 || h < 1 || h > 100 || d < 10 || d > 1200 || d != std::floor(d)) return false;
  p.widthInches = w, p.heightInches = h, p.dpi = static_cast<int>(d);
  // The limits above still allow 100 inches at 1200 dpi, which is 120000 pixels a side, so the
  // size in pixels, which decides how large the page bitmap gets, has its own limit.
  const SIZE page = p.PageSize();
  if (page.cx > 10000 || page.cy > 10000) return false;
  *out = p;
  return true;
}

PrinterSetting CurrentPrinter() {
  PrinterSetting p;
  // A malformed setting is ignored and the default printer stays, because the parser leaves p
  // alone on failure.
  if (const char *env = std::getenv("KX_PRINTER"); env && *env) ParsePrinterSetting(env, &p);
  std::lock_guard<std::mutex> g(printLock);
  // The orientation comes from the last Print Setup, not from the setting's text.
  p.landscape = State().landscape;
  return p;
}

std::vector<PrintedPageRecord> PrintedPageList() {
  std::lock_guard<std::mutex> g(printLock);
  return State().pages;
}

void ClearPrintedPages() {
  std::lock_guard<std::mutex> g(printLock);
  State().pages.clear();
}

CPrinterDC::CPrinterDC(const PrinterSetting &printer) : printer_(printer) {
  m_bPrinting = TRUE;
  CreateCompatibleDC(nullptr);
}

CPrinterDC::~CPrinterDC() {
  // AbortDoc also releases an open page and clears both handles, so the two lines after it act
  // only on a page begun without a job, as the preview does. The bitmap has to leave the DC before
  // it can be deleted.
  if (job_) AbortDoc();
  if (oldBitmap_) ::kxplat::SelectObject(m_hDC, oldBitmap_);
  if (page_) ::kxplat::DeleteObject(page_);
  DeleteDC();
}

// The DC is a memory DC, so the page size and resolution must come from the printer setting; views
// that scale by these values would otherwise lay out for the screen.
int CPrinterDC::GetDeviceCaps(int index) const {
  switch (index) {
    case HORZRES: return printer_.PageSize().cx;
    case VERTRES: return printer_.PageSize().cy;
    case LOGPIXELSX:
    case LOGPIXELSY: return printer_.dpi;
    default: return CDC::GetDeviceCaps(index);
  }
}

// Opens a job and returns its number, which is unique within the process. It fails while another
// job is open on this DC or when the DC could not be created.
int CPrinterDC::StartDoc(const char *documentName) {
  if (job_ || !m_hDC) return SP_ERROR;
  document_ = documentName ? documentName : "";
  std::lock_guard<std::mutex> g(printLock);
  job_ = State().nextJob++;
  sheets_ = 0;
  return job_;
}

// Puts a new white bitmap into the DC for the view to draw on. No job is needed, which is how the
// preview renders pages, but the last page must have been ended first.
int CPrinterDC::StartPage(int pageNumber) {
  if (!m_hDC || page_) return SP_ERROR;
  const SIZE size = printer_.PageSize();
  page_ = ::kxplat::CreateBitmap(size.cx, size.cy, 1, 32, nullptr);
  if (!page_) return SP_ERROR;
  oldBitmap_ = ::kxplat::SelectObject(m_hDC, page_);
  FillSolidRect(RECT{0, 0, size.cx, size.cy}, RGB(255, 255, 255));
  // Sheets count on through the copies while page numbers start again: two copies of three pages
  // are sheets 1 to 6 with pages 1, 2, 3, 1, 2, 3. The file names use the sheet, so the second
  // copy doesn't overwrite the first.
  ++sheets_;
  pageNumber_ = pageNumber > 0 ? pageNumber : sheets_;
  return 1;
}

bool CPrinterDC::PageImage(kxplat::Image *out) const { return page_ && kxplat::CopyDcImage(m_hDC, out); }

int CPrinterDC::EndPage() {
  if (!page_) return SP_ERROR;
  PrintedPageRecord record;
  record.document = document_;
  record.job = job_;
  record.page = pageNumber_;
  // The pixels are copied while the bitmap is still selected; after the next lines they are gone.
  PageImage(&record.image);
  ::kxplat::SelectObject(m_hDC, oldBitmap_);
  ::kxplat::DeleteObject(page_);
  page_ = 0, oldBitmap_ = 0;
  if (!job_) return 1;  // a previewed page: nothing is printed
  int result = 1;
  // Without a folder the page is kept in the list in memory only, and that counts as success.
  if (const char *folder = std::getenv("KX_PRINT_DIR"); folder && *folder) {
    record.file = std::string(folder) + "/job" + std::to_string(job_) + "-page" + std::to_string(sheets_) + ".png";
    const std::vector<std::uint8_t> bytes = kxplat::EncodePng(record.image);
    if (const int err = kxplat::ReplaceFileContents(record.file, bytes.data(), bytes.size(), 0666); err != 0) {
      // A failed write still records the page below, with its image but an empty file name. The
      // error result is what makes AfxPrintView abort the job.
      error_ = record.file + ": " + std::strerror(err);
      record.file.clear();
      result = SP_ERROR;
    }
  }
  std::lock_guard<std::mutex> g(printLock);
  State().pages.push_back(std::move(record));
  return result;
}

// A page still open is finished and recorded first, and its failure becomes the result of the
// whole call.
int CPrinterDC::EndDoc() {
  if (!job_) return SP_ERROR;
  const int result = page_ ? EndPage() : 1;
  job_ = 0;
  return result;
}

// Drops an open page without recording it. Pages that EndPage has already recorded or written
// stay.
int CPrinterDC::AbortDoc() {
  if (page_) {
    ::kxplat::SelectObject(m_hDC, oldBitmap_);
    ::kxplat::DeleteObject(page_);
    page_ = 0, oldBitmap_ = 0;
  }
  const bool had = job_ != 0;
  job_ = 0;
  return had ? 1 : SP_ERROR;
}

// --- The print dialog -------------------------------------------------------------------------

void SetPrintDialogObserver(PrintDialogObserver observer) {
  std::lock_guard<std::mutex> g(printLock);
  State().observer = std::move(observer);
}

std::vector<PrintDialogOffer> PrintDialogOffers() {
  std::lock_guard<std::mutex> g(printLock);
  return State().offers;
}

void ClearPrintDialogOffers() {
  std::lock_guard<std::mutex> g(printLock);
  State().offers.clear();
}

CPrintDialog::CPrintDialog(BOOL printSetupOnly, DWORD flags, CWnd *parent)
    : CDialog(0, parent), setup_(printSetupOnly), printer_(CurrentPrinter()) {
  m_pd.Flags = flags | (printSetupOnly ? PD_PRINTSETUP : 0);
}

BOOL CPrintDialog::GetDefaults() {
  printer_ = CurrentPrinter();
  // Without a dialog nobody chooses pages, so a range or selection left in the flags must not
  // limit the job.
  m_pd.Flags &= ~(PD_PAGENUMS | PD_SELECTION);
  return TRUE;
}

INT_PTR CPrintDialog::DoModal() {
  // In this case no window opens, so no offer is recorded and no observer is called.
  if (m_pd.Flags & PD_RETURNDEFAULT) return GetDefaults() ? IDOK : IDCANCEL;
  printer_ = CurrentPrinter();
  char paper[64];
  // %g drops trailing zeros, giving a text such as "8.5 x 11 in, 100 dpi".
  std::snprintf(paper, sizeof paper, "%g x %g in, %d dpi", printer_.widthInches, printer_.heightInches, printer_.dpi);
  DialogResource d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  d.cx = 230;
  d.items = {
      {0xFFFF, kStaticClass, "Printer:", 0, 6, 8, 40, 9},
      {static_cast<WORD>(kPrintNameText), kStaticClass, printer_.name, 0, 50, 8, 170, 9},
      {0xFFFF, kStaticClass, "Paper:", 0, 6, 20, 40, 9},
      {static_cast<WORD>(kPrintPaperText), kStaticClass, paper, 0, 50, 20, 170, 9},
  };
  if (setup_) {
    d.caption = "Print Setup";
    d.cy = 80;
    d.items.push_back({static_cast<WORD>(kPrintPortraitRadio), kButtonClass, "P&ortrait",
                       BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 6, 36, 70, 10});
    d.items.push_back({static_cast<WORD>(kPrintLandscapeRadio), kButtonClass, "L&andscape", BS_AUTORADIOBUTTON, 6, 50, 70, 10});
  } else {
    d.caption = "Print";
    d.cy = 104;
    // Disables the whole group for choosing pages, both number fields included; the number of
    // copies stays open.
    const DWORD pages = (m_pd.Flags & PD_NOPAGENUMS) ? WS_DISABLED : 0;
    d.items.push_back({static_cast<WORD>(kPrintAllRadio), kButtonClass, "&All", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 6, 36, 60, 10});
    d.items.push_back({static_cast<WORD>(kPrintPagesRadio), kButtonClass, "Pa&ges", BS_AUTORADIOBUTTON | pages, 6, 50, 40, 10});
    d.items.push_back({0xFFFF, kStaticClass, "&from:", pages, 50, 51, 20, 9});
    d.items.push_back({static_cast<WORD>(kPrintFromEdit), kEditClass, "", WS_BORDER | WS_TABSTOP | pages, 72, 49, 30, 12});
    d.items.push_back({0xFFFF, kStaticClass, "&to:", pages, 108, 51, 14, 9});
    d.items.push_back({static_cast<WORD>(kPrintToEdit), kEditClass, "", WS_BORDER | WS_TABSTOP | pages, 124, 49, 30, 12});
    d.items.push_back({0xFFFF, kStaticClass, "&Copies:", 0, 6, 68, 40, 9});
    d.items.push_back({static_cast<WORD>(kPrintCopiesEdit), kEditClass, "", WS_BORDER | WS_TABSTOP, 50, 66, 30, 12});
  }
  // OK and Cancel sit 20 units above the bottom in both forms: at 60 in the setup dialog (height
  // 80) and at 84 in the print dialog (height 104).
  const short buttonsAt = static_cast<short>(d.cy - 20);
  d.items.push_back({static_cast<WORD>(IDOK), kButtonClass, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 118, buttonsAt, 50, 14});
  d.items.push_back({static_cast<WORD>(IDCANCEL), kButtonClass, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 174, buttonsAt, 50, 14});

  CWnd *parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  const HWND owner = parent ? parent->m_hWnd : 0;
  return RunModalFromResource(d, owner, [this, caption = d.caption] {
    PrintDialogOffer offer;
    offer.setup = setup_;
    offer.printer = printer_.name;
    offer.title = caption;
    offer.minPage = m_pd.nMinPage, offer.maxPage = m_pd.nMaxPage;
    offer.fromPage = m_pd.nFromPage, offer.toPage = m_pd.nToPage;
    offer.pageNumbers = !(m_pd.Flags & PD_NOPAGENUMS);
    // The observer is copied under the lock and called after it is released. It may well call
    // PrintDialogOffers or another function here that takes the same lock, which would otherwise
    // hang.
    PrintDialogObserver observer;
    {
      std::lock_guard<std::mutex> g(printLock);
      State().offers.push_back(offer);
      observer = State().observer;
    }
    if (observer) observer(m_hWnd, offer);
  });
}

BOOL CPrintDialog::OnInitDialog() {
  if (setup_) {
    Check(m_hWnd, kPrintPortraitRadio, !printer_.landscape);
    Check(m_hWnd, kPrintLandscapeRadio, printer_.landscape);
    return TRUE;
  }
  Check(m_hWnd, kPrintAllRadio, !(m_pd.Flags & PD_PAGENUMS));
  Check(m_hWnd, kPrintPagesRadio, (m_pd.Flags & PD_PAGENUMS) != 0);
  // The numbers are filled in before EN_CHANGE is mapped below. The other way round, setting these
  // texts could itself switch the choice from All to Pages.
  SetDialogNumber(m_hWnd, kPrintFromEdit, m_pd.nFromPage);
  SetDialogNumber(m_hWnd, kPrintToEdit, m_pd.nToPage);
  SetDialogNumber(m_hWnd, kPrintCopiesEdit, std::max<int>(m_pd.nCopies, 1));
  // Typing a page number chooses the page range.
  for (UINT id : {kPrintFromEdit, kPrintToEdit})
    MapCommand(EN_CHANGE, id, [this] {
      Check(m_hWnd, kPrintAllRadio, false);
      Check(m_hWnd, kPrintPagesRadio, true);
    });
  return TRUE;
}

// Checks everything before it writes to m_pd. A refused value shows a message and returns without
// EndDialog, so the dialog stays open and m_pd keeps its old contents.
void CPrintDialog::OnOK() {
  if (setup_) {
    const bool landscape = Checked(m_hWnd, kPrintLandscapeRadio);
    {
      std::lock_guard<std::mutex> g(printLock);
      // Stored for the whole process, so each later CurrentPrinter call uses this orientation.
      State().landscape = landscape;
    }
    printer_.landscape = landscape;
    EndDialog(IDOK);
    return;
  }
  bool ok = false;
  const int copies = DialogNumber(m_hWnd, kPrintCopiesEdit, &ok);
  if (!ok || copies < 1 || copies > 999) {
    MessageBox("The number of copies must be between 1 and 999.", "Print", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  DWORD flags = m_pd.Flags & ~(PD_PAGENUMS | PD_SELECTION);
  // When All is chosen, the old from and to values are written back unchanged; only the
  // PD_PAGENUMS flag tells whether they count.
  WORD from = m_pd.nFromPage, to = m_pd.nToPage;
  if (Checked(m_hWnd, kPrintPagesRadio)) {
    bool fromOk = false, toOk = false;
    const int f = DialogNumber(m_hWnd, kPrintFromEdit, &fromOk), t = DialogNumber(m_hWnd, kPrintToEdit, &toOk);
    // For a document of pages 1 to 5, the range 2 to 4 passes, while 0 to 3, 3 to 6 and 4 to 2 are
    // refused.
    if (!fromOk || !toOk || f < m_pd.nMinPage || t > m_pd.nMaxPage || f > t) {
      char text[128];
      std::snprintf(text, sizeof text, "This value is not within the page range.\nPlease enter a value between %u and %u.",
                    unsigned(m_pd.nMinPage), unsigned(m_pd.nMaxPage));
      MessageBox(text, "Print", MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    flags |= PD_PAGENUMS;
    from = static_cast<WORD>(f), to = static_cast<WORD>(t);
  }
  m_pd.Flags = flags;
  m_pd.nFromPage = from, m_pd.nToPage = to;
  m_pd.nCopies = static_cast<WORD>(copies);
  EndDialog(IDOK);
}

void AfxPrintSetup(CWnd *owner) {
  CPrintDialog dialog(TRUE, PD_ALLPAGES, owner);
  dialog.DoModal();
}

void CWinApp::OnFilePrintSetup() { AfxPrintSetup(AfxGetMainWnd()); }

// --- Print information and the views' printing ------------------------------------------------

CPrintInfo::CPrintInfo() : m_pPD(std::make_unique<CPrintDialog>(FALSE)) {}

// Without a chosen range the whole document is meant, from the lowest to the highest page.
UINT CPrintInfo::GetFromPage() const { return m_pPD->PrintRange() ? m_pPD->m_pd.nFromPage : GetMinPage(); }
UINT CPrintInfo::GetToPage() const { return m_pPD->PrintRange() ? m_pPD->m_pd.nToPage : GetMaxPage(); }

CView::CView() {
  MapCommand(0, ID_FILE_PRINT, [this] { OnFilePrint(FALSE); });
  MapCommand(0, ID_FILE_PRINT_DIRECT, [this] { OnFilePrint(TRUE); });
  MapCommand(0, ID_FILE_PRINT_PREVIEW, [this] { OnFilePrintPreview(); });
  MapCommand(0, ID_FILE_PRINT_SETUP, [this] { AfxPrintSetup(GetParentFrame()); });
}

BOOL CView::OnPreparePrinting(CPrintInfo *info) { return DoPreparePrinting(info); }

BOOL CView::DoPreparePrinting(CPrintInfo *info) {
  if (!info) return FALSE;
  CPrintDialog &pd = *info->m_pPD;
  // Preview and direct printing ask nothing and take the current printer with the full range.
  if (info->m_bPreview || info->m_bDirect) return pd.GetDefaults();
  pd.m_pParentWnd = GetParentFrame();
  pd.m_pd.nFromPage = pd.m_pd.nMinPage;
  // 0xFFFF stands for an unknown length. Offering it as the last page would make no sense to the
  // user, so the range then starts out as the first page alone.
  pd.m_pd.nToPage = pd.m_pd.nMaxPage == 0xFFFF ? pd.m_pd.nMinPage : pd.m_pd.nMaxPage;
  return pd.DoModal() == IDOK;
}

void CView::OnBeginPrinting(CDC *, CPrintInfo *) {}
void CView::OnEndPrinting(CDC *, CPrintInfo *) {}

// Decides through m_bContinuePrinting whether the current page exists. The print loop and the
// preview both ask this before they start a page: with a highest page of 3, page 4 clears the flag
// and ends the run.
void CView::OnPrepareDC(CDC *, CPrintInfo *info) {
  if (!info) return;
  // A document of unknown length prints its first page only.
  info->m_bContinuePrinting =
      info->GetMaxPage() == 0xFFFF ? info->m_nCurPage == 1 : info->m_nCurPage <= info->GetMaxPage();
}

void CView::OnPrint(CDC *dc, CPrintInfo *) {
  // A control's view has the control draw its client area.
  if (m_pfnSuper) SendMessage(WM_PRINTCLIENT, static_cast<WPARAM>(dc->m_hDC), PRF_CLIENT);
  else OnDraw(dc);
}

void CView::OnFilePrint(BOOL direct) { AfxPrintView(this, direct); }
void CView::OnFilePrintPreview() { AfxPrintPreview(this); }

// Runs a whole job: prepare, begin, then for each copy and page prepare the DC, start, draw and
// end. The order is a contract with views that override these methods, which may allocate in
// OnBeginPrinting and free in OnEndPrinting.
BOOL AfxPrintView(CView *view, BOOL direct) {
  if (!view) return FALSE;
  CPrintInfo info;
  info.m_bDirect = direct;
  // A cancelled dialog leaves here, before OnBeginPrinting, so OnEndPrinting isn't owed.
  if (!view->OnPreparePrinting(&info)) return FALSE;
  CPrinterDC dc(info.m_pPD->Printer());
  if (!dc.m_hDC) return FALSE;
  view->OnBeginPrinting(&dc, &info);
  std::string title = "Untitled";
  if (CDocument *doc = view->GetDocument()) title = doc->GetTitle().str();
  BOOL ok = dc.StartDoc(title.c_str()) > 0;
  const int copies = std::max(info.m_pPD->GetCopies(), 1);
  for (int copy = 0; ok && copy < copies; ++copy) {
    // The copy before may have ended by clearing the flag, and a view's own OnPrepareDC may only
    // ever clear it, so each copy starts with it set.
    info.m_bContinuePrinting = TRUE;
    for (UINT page = info.GetFromPage(); ok && page <= info.GetToPage(); ++page) {
      info.m_nCurPage = page;
      view->OnPrepareDC(&dc, &info);
      // Ends this copy only; the next one starts again at the first page.
      if (!info.m_bContinuePrinting) break;
      if (dc.StartPage(static_cast<int>(page)) <= 0) {
        ok = FALSE;
        break;
      }
      // Set anew for each page, since a view may shrink the rectangle, for example to make room
      // for a header.
      info.m_rectDraw = RECT{0, 0, dc.GetDeviceCaps(HORZRES), dc.GetDeviceCaps(VERTRES)};
      view->OnPrint(&dc, &info);
      if (dc.EndPage() <= 0) ok = FALSE;
    }
  }
  if (ok) dc.EndDoc();
  else dc.AbortDoc();
  // Also called after a failure, to match OnBeginPrinting, and before the message box, so the view
  // has let go of its printing resources while the user reads.
  view->OnEndPrinting(&dc, &info);
  if (!ok && !dc.LastError().empty()) AfxMessageBox(("The page could not be printed.\n" + dc.LastError()).c_str(), MB_OK | MB_ICONEXCLAMATION);
  return ok;
}

// Opens the document, or a new one when no file is named, prints it without a dialog and takes its
// frame down again. Each path returns FALSE, the successful one too, so the result doesn't tell
// whether anything was printed.
BOOL AfxPrintShellCommand(CCommandLineInfo &info) {
  const auto &templates = AfxDocTemplates();
  if (templates.empty()) return FALSE;
  CDocTemplate *docTemplate = templates.front().get();
  CDocument *doc =
      docTemplate->OpenDocumentFile(info.m_strFileName.IsEmpty() ? nullptr : static_cast<const char *>(info.m_strFileName), FALSE);
  if (!doc || doc->Views().empty()) return FALSE;
  CFrameWnd *frame = doc->Views().front()->GetParentFrame();
  if (!frame) return FALSE;
  // SendMessage returns only when the command has been handled, so the frame isn't destroyed under
  // a running job.
  frame->SendMessage(WM_COMMAND, ID_FILE_PRINT_DIRECT, 0);
  frame->DestroyWindow();
  // The main window pointer must not go on naming the destroyed frame. Only the pointer's value is
  // compared here; the frame itself isn't touched.
  if (CWinThread *thread = AfxGetThread(); thread && thread->m_pMainWnd == frame) thread->m_pMainWnd = nullptr;
  return FALSE;
}

// --- Print preview ----------------------------------------------------------------------------

BOOL AfxPrintPreview(CView *view) {
  // A frame has at most one preview at a time; a second request is turned down.
  if (!view || !view->GetParentFrame() || AfxPreviewOf(view->GetParentFrame())) return FALSE;
  auto info = std::make_unique<CPrintInfo>();
  info->m_bPreview = TRUE;
  if (!view->OnPreparePrinting(info.get())) return FALSE;
  auto *preview = new CPreviewFrame(view, std::move(info));
  if (!preview->Start()) {
    delete preview;
    return FALSE;
  }
  return TRUE;
}

CPreviewFrame *AfxPreviewOf(CFrameWnd *viewFrame) {
  std::lock_guard<std::mutex> g(printLock);
  const auto it = State().previews.find(viewFrame);
  return it == State().previews.end() ? nullptr : it->second;
}

CPreviewFrame::CPreviewFrame(CView *view, std::unique_ptr<CPrintInfo> info)
    : view_(view), viewFrame_(view->GetParentFrame()), info_(std::move(info)) {
  // Keeps the count at 1 or 2. PageRect divides by it, so it must never be 0.
  info_->m_nNumPreviewPages = std::clamp<UINT>(info_->m_nNumPreviewPages, 1, 2);
  info_->m_nCurPage = std::max<UINT>(info_->GetMinPage(), 1);
  MapCommand(0, AFX_ID_PREVIEW_CLOSE, [this] { Close(false); });
  MapCommand(0, AFX_ID_PREVIEW_PRINT, [this] { Close(true); });
  MapCommand(0, AFX_ID_PREVIEW_NEXT, [this] {
    // Looks for the first page after those on show but moves on by one: with 1 and 2 showing, page
    // 3 must exist, and then 2 and 3 are shown.
    if (Page(info_->m_nCurPage + info_->m_nNumPreviewPages)) Show(info_->m_nCurPage + 1);
  });
  MapCommand(0, AFX_ID_PREVIEW_PREV, [this] {
    if (info_->m_nCurPage > info_->GetMinPage()) Show(info_->m_nCurPage - 1);
  });
  MapCommand(0, AFX_ID_PREVIEW_NUMPAGE, [this] {
    info_->m_nNumPreviewPages = info_->m_nNumPreviewPages == 1 ? 2 : 1;
    Show(info_->m_nCurPage);
  });
  MapCommand(0, AFX_ID_PREVIEW_ZOOMIN, [this] {
    zoomed_ = TRUE;
    Show(info_->m_nCurPage);
  });
  MapCommand(0, AFX_ID_PREVIEW_ZOOMOUT, [this] {
    zoomed_ = FALSE;
    Show(info_->m_nCurPage);
  });
}

CPreviewFrame::~CPreviewFrame() {
  std::lock_guard<std::mutex> g(printLock);
  // Close has already removed the entry, and another preview may have been entered for the same
  // frame since then, so only an entry that points to this object is erased.
  if (const auto it = State().previews.find(viewFrame_); it != State().previews.end() && it->second == this)
    State().previews.erase(it);
}

BOOL CPreviewFrame::Start() {
  if (!viewFrame_ || !RegisterPagesClass()) return FALSE;
  dc_ = std::make_unique<CPrinterDC>(info_->m_pPD->Printer());
  if (!dc_->m_hDC) return FALSE;
  // Close makes the matching OnEndPrinting call with the same DC and info. StartDoc isn't called
  // on this DC, so its pages never reach the list of printed pages.
  view_->OnBeginPrinting(dc_.get(), info_.get());
  RECT r;
  viewFrame_->GetWindowRect(&r);
  std::string title;
  char text[256] = {};
  viewFrame_->GetWindowText(text, sizeof text);
  title = text;
  m_bAutoDelete = TRUE;
  // Owned by the view's frame: it goes when that frame goes.
  if (!Create(nullptr, title.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN, r,
              viewFrame_)) {
    m_bAutoDelete = FALSE;
    view_->OnEndPrinting(dc_.get(), info_.get());
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(printLock);
    State().previews[viewFrame_] = this;
  }
  struct Button {
    UINT id;
    const char *text;
    int width;
  };
  static const Button buttons[] = {{AFX_ID_PREVIEW_PRINT, "Print...", 60},   {AFX_ID_PREVIEW_NEXT, "Next Page", 70},
                                   {AFX_ID_PREVIEW_PREV, "Prev Page", 70},    {AFX_ID_PREVIEW_NUMPAGE, "Two Page", 70},
                                   {AFX_ID_PREVIEW_ZOOMIN, "Zoom In", 60},    {AFX_ID_PREVIEW_ZOOMOUT, "Zoom Out", 60},
                                   {AFX_ID_PREVIEW_CLOSE, "Close", 60}};
  // Each button starts 4 pixels after the one before it ends: the left edges run 4, 68, 142 and so
  // on.
  int x = 4;
  for (const Button &b : buttons) {
    buttons_.push_back(CreateWindowExA(0, kButtonClass, b.text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, x, 3, b.width, 22,
                                       m_hWnd, static_cast<HMENU>(b.id), 0, nullptr));
    x += b.width + 4;
  }
  RECT client;
  GetClientRect(&client);
  pages_ = CreateWindowExA(0, kPagesClass, "", WS_CHILD | WS_VISIBLE, 0, kPreviewBarHeight, client.right,
                           std::max<int>(client.bottom - kPreviewBarHeight, 0), m_hWnd, 0, 0, nullptr);
  if (!pages_) {
    DestroyWindow();
    return FALSE;
  }
  // The document must not change while its rendered pages are on show, as they are drawn once and
  // kept. Close enables the frame again.
  viewFrame_->EnableWindow(FALSE);
  Show(info_->m_nCurPage);
  ShowWindow(SW_SHOW);
  UpdateWindow();
  return TRUE;
}

// Returns a page's image, from the store or by having the view draw it now, and null if the page
// doesn't exist or can't be started. The callers here use the result only as a test for null; a
// later call can add to the store, so don't hold on to the pointer.
const kxplat::Image *CPreviewFrame::Page(UINT page) {
  for (const auto &[number, image] : rendered_)
    if (number == page) return &image;
  if (page < info_->GetMinPage() || page > info_->GetMaxPage() || (lastPage_ && page > lastPage_)) return nullptr;
  info_->m_nCurPage = page;
  info_->m_bContinuePrinting = TRUE;
  view_->OnPrepareDC(dc_.get(), info_.get());
  const UINT shown = shown_;
  // m_nCurPage is only borrowed while a page is prepared and drawn. It goes back to the page on
  // show because the Next and Prev commands count from it.
  info_->m_nCurPage = shown;
  if (!info_->m_bContinuePrinting) {
    // The view has revealed where the document ends: if it declines page 4, the last page is 3,
    // and further requests beyond that return early without asking it. 0 means the end isn't known
    // yet.
    lastPage_ = page - 1;
    return nullptr;
  }
  if (dc_->StartPage(static_cast<int>(page)) <= 0) return nullptr;
  info_->m_nCurPage = page;
  info_->m_rectDraw = RECT{0, 0, dc_->GetDeviceCaps(HORZRES), dc_->GetDeviceCaps(VERTRES)};
  view_->OnPrint(dc_.get(), info_.get());
  info_->m_nCurPage = shown;
  kxplat::Image image;
  // The image has to be taken before EndPage, which deletes the bitmap. With no job open, EndPage
  // then returns without recording the page.
  dc_->PageImage(&image);
  dc_->EndPage();
  rendered_.emplace_back(page, std::move(image));
  return &rendered_.back().second;
}

// For a document of unknown length this is 0 until Page has run into the end.
UINT CPreviewFrame::PageCount() const {
  if (info_->GetMaxPage() != 0xFFFF) return info_->GetMaxPage();
  return lastPage_;
}

void CPreviewFrame::Show(UINT page) {
  // Set before any call to Page, which restores m_nCurPage from shown_. Both visible pages are
  // rendered here because PaintPages draws only what is already stored.
  shown_ = page;
  info_->m_nCurPage = page;
  Page(page);
  if (info_->m_nNumPreviewPages > 1) Page(page + 1);
  UpdateButtons();
  if (pages_) InvalidateRect(pages_, nullptr, TRUE);
}

void CPreviewFrame::UpdateButtons() {
  const UINT page = shown_;
  auto enable = [&](UINT id, bool on) {
    if (const HWND b = ::kxplat::GetDlgItem(m_hWnd, static_cast<int>(id))) ::kxplat::EnableWindow(b, on);
  };
  // This test renders the page after those on show, if there is one, so a following Next finds it
  // stored; for a document of unknown length it is also how the end is found.
  enable(AFX_ID_PREVIEW_NEXT, Page(page + info_->m_nNumPreviewPages) != nullptr);
  enable(AFX_ID_PREVIEW_PREV, page > info_->GetMinPage());
  enable(AFX_ID_PREVIEW_ZOOMIN, !zoomed_);
  enable(AFX_ID_PREVIEW_ZOOMOUT, zoomed_);
  enable(AFX_ID_PREVIEW_NUMPAGE, !zoomed_);
  // The label names what a click will switch to, not the present state.
  if (const HWND b = ::kxplat::GetDlgItem(m_hWnd, static_cast<int>(AFX_ID_PREVIEW_NUMPAGE)))
    SetWindowTextA(b, info_->m_nNumPreviewPages == 1 ? "Two Page" : "One Page");
}

// Gives the place of the first (0) or second (1) visible page within the pages window, or an empty
// rectangle when it has none. PaintPages skips empty ones.
RECT CPreviewFrame::PageRect(int which) const {
  RECT client{};
  if (pages_) ::kxplat::GetClientRect(pages_, &client);
  const SIZE page = dc_ ? dc_->Printer().PageSize() : SIZE{1, 1};
  if (zoomed_) {
    // One printer pixel a screen pixel, the page's top left at the margin.
    return which == 0 ? RECT{kPreviewMargin, kPreviewMargin, kPreviewMargin + page.cx, kPreviewMargin + page.cy} : RECT{};
  }
  // There is one margin more than there are pages: two pages in a window 624 wide get (624 - 3 *
  // 8) / 2 = 300 each.
  const int n = static_cast<int>(info_->m_nNumPreviewPages);
  if (which >= n) return RECT{};
  // Each page fitted into its share of the window, keeping its shape.
  const int cellWidth = (client.right - kPreviewMargin * (n + 1)) / n;
  const int cellHeight = client.bottom - 2 * kPreviewMargin;
  if (cellWidth <= 0 || cellHeight <= 0) return RECT{};
  // Fits the width first and falls back to the height. An 850 by 1100 page in a cell of 600 by 392
  // would be 776 high, so the height becomes 392 and the width 303.
  int w = cellWidth, h = static_cast<int>(std::lround(double(cellWidth) * page.cy / page.cx));
  if (h > cellHeight) h = cellHeight, w = static_cast<int>(std::lround(double(cellHeight) * page.cx / page.cy));
  const int left = kPreviewMargin + which * (cellWidth + kPreviewMargin) + (cellWidth - w) / 2;
  const int top = kPreviewMargin + (cellHeight - h) / 2;
  return RECT{left, top, left + w, top + h};
}

// Draws from stored images alone and never calls the view, so a repaint is cheap and can't start
// rendering. A page that isn't stored is left out.
void CPreviewFrame::PaintPages(HDC dc, RECT client) {
  ::kxplat::FillRect(dc, &client, GetSysColorBrush(COLOR_APPWORKSPACE));
  const int n = zoomed_ ? 1 : static_cast<int>(info_->m_nNumPreviewPages);
  for (int i = 0; i < n; ++i) {
    const kxplat::Image *image = nullptr;
    for (const auto &[number, img] : rendered_)
      if (number == shown_ + static_cast<UINT>(i)) image = &img;
    const RECT r = PageRect(i);
    if (!image || r.right <= r.left) continue;
    // A black outline and a shadow around the page.
    const RECT shadow{r.left + 3, r.top + 3, r.right + 3, r.bottom + 3};
    ::kxplat::FillRect(dc, &shadow, GetSysColorBrush(COLOR_BTNSHADOW));
    // The order matters, as each fill covers most of the one before: what stays visible is a one
    // pixel frame around the image and two pixels of shadow at the right and bottom.
    const RECT outline{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
    ::kxplat::FillRect(dc, &outline, GetSysColorBrush(COLOR_WINDOWFRAME));
    DrawImage(dc, r, *image);
  }
}

BOOL CPreviewFrame::OnCmdMsg(UINT id, int code, CCmdUI *ui, bool probe) {
  // The preview's own commands only: the view's and the application's wait.
  return CWnd::OnCmdMsg(id, code, ui, probe);
}

void CPreviewFrame::Close(bool thenPrint) {
  // DestroyWindow below frees this object and its members, so what is needed afterwards is copied
  // to locals first.
  CView *view = view_;
  CFrameWnd *frame = viewFrame_;
  // Must come before DestroyWindow, while the DC and the print information still exist.
  view_->OnEndPrinting(dc_.get(), info_.get());
  {
    std::lock_guard<std::mutex> g(printLock);
    State().previews.erase(frame);
  }
  // Enabled before the preview goes away. If its owner were still disabled then, the system would
  // activate some other window, perhaps one of another program.
  frame->EnableWindow(TRUE);
  DestroyWindow();  // deletes this
  ::kxplat::SetActiveWindow(frame->m_hWnd);
  view->Invalidate();
  // Sent last, when the preview is gone and its entry erased, so the print dialog opens over an
  // enabled frame. The view handles it as an ordinary print command, not a direct one.
  if (thenPrint) view->SendMessage(WM_COMMAND, ID_FILE_PRINT, 0);
}

LRESULT CPreviewFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // The close box takes the same way as the Close button; destroying the window directly would
      // leave the view's frame disabled.
      Close(false);
      return 0;
    case WM_SIZE: {
      const LRESULT r = CFrameWnd::WindowProc(message, wParam, lParam);
      RECT client;
      GetClientRect(&client);
      // WM_SIZE can arrive while the frame is being created, before the pages window exists.
      if (pages_)
        ::kxplat::MoveWindow(pages_, 0, kPreviewBarHeight, client.right, std::max<int>(client.bottom - kPreviewBarHeight, 0), TRUE);
      return r;
    }
    default:
      return CFrameWnd::WindowProc(message, wParam, lParam);
  }
}

void CPreviewFrame::PostNcDestroy() {
  if (m_bAutoDelete) delete this;
}

}  // namespace kxmfc
