// Printing and print preview of views: the printer setting, the print loop
// through the commands and the command line ("/p"), page ranges and the
// print dialog answered by scripted input, and the preview frame driven by
// its buttons with its pixels read back.
#include <cstdlib>
#include <filesystem>

#include "afxprint.h"
#include "mfctest.h"
#include "pngfile.h"
#include "sample.h"
#include "testenv.h"

using namespace mfctest;

namespace {

// Each page is filled with its own colour; the view records the hooks.
COLORREF PageColour(UINT page) {
  // Pages count from 1 and the five colours repeat, so page 6 looks like page 1. Neighbouring
  // pages differ, which is enough to tell them apart.
  static const COLORREF colours[] = {RGB(200, 0, 0), RGB(0, 160, 0), RGB(0, 0, 220), RGB(200, 200, 0), RGB(0, 200, 200)};
  return colours[(page - 1) % 5];
}
// The colour as an image's pixel (0x00RRGGBB).
std::uint32_t PagePixel(UINT page) {
  // A COLORREF keeps red in its low byte, so the channels are put together anew: page 1, RGB(200,
  // 0, 0), becomes 0xC80000.
  const COLORREF c = PageColour(page);
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

class PagedView : public CView {
 public:
  // Read each time a print or a preview is prepared, so a test can set it after the view has been
  // created. 0xFFFF stands for an unknown length.
  UINT pages = 3;
  std::vector<std::string> calls;
  std::vector<UINT> printed;
  // The page count is set before DoPreparePrinting, which needs it for the dialog and the range
  // check. A cancelled dialog makes the result false, and the begin and end hooks are then not
  // called.
  BOOL OnPreparePrinting(CPrintInfo *info) override {
    calls.push_back("prepare");
    info->SetMaxPage(pages);
    return DoPreparePrinting(info);
  }
  void OnBeginPrinting(CDC *dc, CPrintInfo *) override {
    calls.push_back("begin");
    EXPECT_TRUE(dc->IsPrinting());
  }
  void OnEndPrinting(CDC *, CPrintInfo *) override { calls.push_back("end"); }
  void OnPrint(CDC *dc, CPrintInfo *info) override {
    // Previewed pages are drawn through this same hook but left out of the list, so printed holds
    // real output alone.
    if (!info->m_bPreview) printed.push_back(info->m_nCurPage);
    // The whole drawing area is filled, so a single pixel from the middle of a page tells which
    // page it is.
    dc->FillSolidRect(info->m_rectDraw, PageColour(info->m_nCurPage));
  }
};

class Printing : public MfcTest {
 protected:
  // The records of pages, dialogs and message boxes are kept outside the fixture, so they are
  // emptied to let each test count from zero.
  void SetUp() override {
    MfcTest::SetUp();
    ClearPrintedPages();
    ClearPrintDialogOffers();
    ClearMessageBoxes();
  }
  void TearDown() override {
    SetPrintDialogObserver(nullptr);
    // A test that destroys its frame itself sets the pointer to null, because the object may be
    // deleted along with its window. The remaining frames go before the document templates are
    // cleared.
    if (frame_ && frame_->m_hWnd) frame_->DestroyWindow();
    if (paged_ && paged_->m_hWnd) paged_->DestroyWindow();
    AfxClearDocTemplates();
    MfcTest::TearDown();
  }
  // A click on the dialog's or window's child of that id.
  static void Press(HWND parent, UINT id) {
    const HWND b = GetDlgItem(parent, static_cast<int>(id));
    ASSERT_TRUE(b) << id;
    const POINT p = CentreOf(b);
    // This only queues the input. Inside a dialog the dialog's own loop picks it up; with the
    // preview window the caller has to call Pump afterwards.
    QueueInput({MoveAt(0, p.x, p.y), ButtonAt(0, 1, true, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y)});
  }
  // When the print dialog shows: the range (from 0: all pages; typed only,
  // or chosen with its button as well), the copies, then each button in turn.
  static void Answer(int from, int to, int copies, std::vector<UINT> buttons, bool typedOnly = false) {
    // The dialog appears later, inside the print command, so everything is captured by value and
    // Answer must be called before the command is sent.
    SetPrintDialogObserver([=](HWND dialog, const PrintDialogOffer &) {
      if (from > 0) {
        if (!typedOnly) {
          // BM_SETCHECK changes just the button it is sent to, so the old choice is cleared by
          // hand. With typedOnly this is skipped, and the dialog itself has to switch to the page
          // range once numbers are typed.
          SendMessageA(GetDlgItem(dialog, static_cast<int>(kPrintAllRadio)), BM_SETCHECK, BST_UNCHECKED, 0);
          SendMessageA(GetDlgItem(dialog, static_cast<int>(kPrintPagesRadio)), BM_SETCHECK, BST_CHECKED, 0);
        }
        SetWindowTextA(GetDlgItem(dialog, static_cast<int>(kPrintFromEdit)), std::to_string(from).c_str());
        SetWindowTextA(GetDlgItem(dialog, static_cast<int>(kPrintToEdit)), std::to_string(to).c_str());
      }
      SetWindowTextA(GetDlgItem(dialog, static_cast<int>(kPrintCopiesEdit)), std::to_string(copies).c_str());
      // The order matters: with IDOK then IDCANCEL the first press is refused with a message, and
      // the second closes the dialog that stayed open.
      for (UINT id : buttons) Press(dialog, id);
    });
  }
  void StartSample() {
    frame_ = StartSampleProgram(TRUE);
    ASSERT_NE(frame_, nullptr);
    Pump();
  }
  // A plain frame holding a paged view.
  void StartPaged(UINT pages) {
    paged_ = new CFrameWnd;
    // The frame deletes itself when its window is destroyed, so paged_ must not be used after
    // DestroyWindow.
    paged_->m_bAutoDelete = TRUE;
    CCreateContext context;
    // The frame creates the view through this function, and the test then finds the view again by
    // its pane id.
    context.m_pNewViewClass = [] { return new PagedView; };
    ASSERT_TRUE(paged_->Create(nullptr, "Paged", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{20, 20, 520, 420}, nullptr, 0,
                               &context));
    view_ = dynamic_cast<PagedView *>(paged_->GetDlgItem(static_cast<int>(AFX_IDW_PANE_FIRST)));
    ASSERT_NE(view_, nullptr);
    view_->pages = pages;
    // The print commands go to the active view, so the view has to be made active before any of
    // them is sent.
    paged_->SetActiveView(view_);
    Pump();
  }
  static std::vector<UINT> PrintedNumbers() {
    std::vector<UINT> out;
    for (const PrintedPageRecord &p : PrintedPageList()) out.push_back(static_cast<UINT>(p.page));
    return out;
  }

  CWinApp app_{"PrintTest"};
  kxtest::TempFolder out_{"kxprint"};
  // Paper of 4 by 4.5 inches at 100 dots per inch gives pages of 400 by 450 pixels, the size the
  // tests below rely on.
  kxtest::ScopedEnv printer_{"KX_PRINTER", "Test Printer;4x4.5;100"};
  // out_ is declared above this member and so is built first, which the path used here requires.
  // Both variables are put back when the fixture goes.
  kxtest::ScopedEnv folder_{"KX_PRINT_DIR", out_.Path()};
  CSampleFrame *frame_ = nullptr;
  CFrameWnd *paged_ = nullptr;
  PagedView *view_ = nullptr;
};

TEST(PrinterSettings, ParsedAsATable) {
  // The accepted texts show that blanks around the fields and a capital X are fine. Refused are an
  // empty name, a missing or extra field, another sign between the sizes, a width of half an inch,
  // a resolution of 5 or one with a fraction, and a size that is not a number.
  struct Case {
    const char *text;
    bool ok;
    int width, height, dpi;
  } cases[] = {
      {"Page Printer;8.5x11;100", true, 850, 1100, 100},
      {" Laser ; 11 X 8.5 ; 300 ", true, 3300, 2550, 300},
      {"A;4x4.5;100", true, 400, 450, 100},
      {";8.5x11;100", false, 0, 0, 0},
      {"P;8.5x11", false, 0, 0, 0},
      {"P;8.5x11;100;x", false, 0, 0, 0},
      {"P;8.5*11;100", false, 0, 0, 0},
      {"P;0.5x11;100", false, 0, 0, 0},
      {"P;8.5x11;5", false, 0, 0, 0},
      {"P;8.5x11;100.5", false, 0, 0, 0},
      {"P;100x100;1200", false, 0, 0, 0},  // 120,000 pixels a side
      {"P;nanx11;100", false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    PrinterSetting p;
    EXPECT_EQ(ParsePrinterSetting(c.text, &p), c.ok) << c.text;
    // A refused text has no page size to compare, so the row ends here.
    if (!c.ok) continue;
    // The page size is inches times dots per inch: 8.5 by 11 at 100 gives 850 by 1100.
    EXPECT_EQ(p.PageSize().cx, c.width) << c.text;
    EXPECT_EQ(p.PageSize().cy, c.height) << c.text;
    EXPECT_EQ(p.dpi, c.dpi) << c.text;
  }
  PrinterSetting landscape;
  // Landscape swaps the two sides. A setting that was not parsed starts with a page of 850 by
  // 1100, so it turns into 1100 by 850.
  landscape.landscape = true;
  EXPECT_EQ(landscape.PageSize().cx, 1100);
  EXPECT_EQ(landscape.PageSize().cy, 850);
}

TEST_F(Printing, TheSampleViewPrintsItsDrawingThroughTheCommand) {
  StartSample();
  // Printing follows the active view, so the drawing view is chosen explicitly; otherwise another
  // pane of the frame could be the one printed.
  frame_->SetActiveView(frame_->m_pView);
  Answer(0, 0, 1, {IDOK});
  // SendMessage returns once the dialog has been answered and the page is done, so the records can
  // be read at once.
  frame_->SendMessage(WM_COMMAND, ID_FILE_PRINT);
  ASSERT_EQ(PrintDialogOffers().size(), 1u);
  EXPECT_EQ(PrintDialogOffers()[0].printer, "Test Printer");
  EXPECT_FALSE(PrintDialogOffers()[0].setup);
  const std::vector<PrintedPageRecord> pages = PrintedPageList();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].document, "Untitled");
  EXPECT_EQ(pages[0].page, 1);
  ASSERT_EQ(pages[0].image.width, 400);
  ASSERT_EQ(pages[0].image.height, 450);
  // The file holds the page.
  ASSERT_FALSE(pages[0].file.empty());
  EXPECT_EQ(std::filesystem::path(pages[0].file).parent_path(), std::filesystem::path(out_.Path()));
  const Image file = ReadPngFile(pages[0].file);
  EXPECT_EQ(file.pixels, pages[0].image.pixels);
  // The view's drawing at the page's top left, white beyond it.
  Image shown;
  ASSERT_TRUE(CopyClientImage(frame_->m_pView->m_hWnd, &shown));
  // The view must be smaller than the page: the loop below reads the page at every view position,
  // and the checks after it look at the paper beyond.
  ASSERT_LT(shown.width, 400);
  ASSERT_LT(shown.height, 450);
  int differ = 0, dark = 0;
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      // Each comparison adds 0 or 1, so differ counts the pixels that do not match. The count of
      // black pixels guards against two blank images passing as equal.
      differ += shown.At(x, y) != pages[0].image.At(x, y);
      dark += pages[0].image.At(x, y) == 0;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(dark, 50);  // the text
  EXPECT_EQ(pages[0].image.At(shown.width + 5, 5), 0xFFFFFFu);
  EXPECT_EQ(pages[0].image.At(5, shown.height + 5), 0xFFFFFFu);
}

TEST_F(Printing, PageRangesCopiesAndTheDialogAsATable) {
  // Besides the pages expected, each case states how many print dialogs and how many message boxes
  // must have appeared. A range of 2 to 9 in a document of three pages gives one of each and
  // prints nothing.
  struct Case {
    const char *what;
    UINT pages;
    int from, to, copies;
    std::vector<UINT> buttons;
    UINT command;
    std::vector<UINT> printed;
    std::size_t offers, boxes;
    bool typedOnly = false;
  } cases[] = {
      {"all", 3, 0, 0, 1, {IDOK}, ID_FILE_PRINT, {1, 2, 3}, 1, 0},
      {"a range", 5, 2, 4, 1, {IDOK}, ID_FILE_PRINT, {2, 3, 4}, 1, 0},
      {"a range typed: the page button follows", 5, 3, 3, 1, {IDOK}, ID_FILE_PRINT, {3}, 1, 0, true},
      {"two copies", 2, 0, 0, 2, {IDOK}, ID_FILE_PRINT, {1, 2, 1, 2}, 1, 0},
      {"cancelled", 3, 0, 0, 1, {IDCANCEL}, ID_FILE_PRINT, {}, 1, 0},
      {"range past the end, then cancelled", 3, 2, 9, 1, {IDOK, IDCANCEL}, ID_FILE_PRINT, {}, 1, 1},
      {"no copies, then cancelled", 3, 0, 0, 0, {IDOK, IDCANCEL}, ID_FILE_PRINT, {}, 1, 1},
      {"direct: no dialog, every page", 4, 0, 0, 1, {}, ID_FILE_PRINT_DIRECT, {1, 2, 3, 4}, 0, 0},
      {"unknown length: the first page", 0xFFFF, 0, 0, 1, {}, ID_FILE_PRINT_DIRECT, {1}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new frame and view, so the recorded calls start empty.
    StartPaged(c.pages);
    ClearPrintedPages();
    ClearPrintDialogOffers();
    ClearMessageBoxes();
    Answer(c.from, c.to, c.copies, c.buttons, c.typedOnly);
    paged_->SendMessage(WM_COMMAND, c.command);
    EXPECT_EQ(PrintedNumbers(), c.printed);
    // The view's own list and the printer's records must agree. Two copies of two pages come out
    // as 1, 2, 1, 2: the whole set is repeated, not each page.
    EXPECT_EQ(view_->printed, c.printed);
    EXPECT_EQ(PrintDialogOffers().size(), c.offers);
    EXPECT_EQ(MessageBoxes().size(), c.boxes);
    const bool ran = !c.printed.empty();
    // When nothing was printed the sequence stops after "prepare", because the dialog was
    // cancelled before the job began.
    const std::vector<std::string> calls = ran ? std::vector<std::string>{"prepare", "begin", "end"} : std::vector<std::string>{"prepare"};
    EXPECT_EQ(view_->calls, calls);
    for (const PrintedPageRecord &p : PrintedPageList()) {
      EXPECT_EQ(p.image.At(200, 200), PagePixel(static_cast<UINT>(p.page)));
      EXPECT_TRUE(std::filesystem::exists(p.file)) << p.file;
    }
    // The frame must be usable again whichever way the dialog ended.
    EXPECT_TRUE(paged_->IsWindowEnabled());
    paged_->DestroyWindow();
    // Cleared so that TearDown does not touch a frame that has already deleted itself.
    paged_ = nullptr;
  }
}

TEST_F(Printing, TheCommandLinePrintsTheDocumentsViewAndEnds) {
  // The same program printed directly, hidden, for the reference page.
  RegisterSample();
  // Builds and registers a template for the sample program; the caller decides whether its frame
  // is shown. It is used twice, so the direct print and the command line start from the same
  // state.
  auto startHidden = [] {
    auto *t = new CSingleDocTemplate(
        kSampleResource, [] { return new CSampleDoc; }, [] { return new CSampleFrame; },
        [] { return static_cast<CView *>(nullptr); });
    AfxAddDocTemplate(t);
    return t;
  };
  CSingleDocTemplate *reference = startHidden();
  ASSERT_NE(reference->OpenDocumentFile(nullptr, FALSE), nullptr);
  reference->Frame()->SendMessage(WM_COMMAND, ID_FILE_PRINT_DIRECT);
  reference->Frame()->DestroyWindow();
  // The first template is removed so that the command line below finds only the one registered
  // after it.
  AfxClearDocTemplates();
  ASSERT_EQ(PrintedPageList().size(), 1u);
  // The image is copied out, since clearing the list on the next line drops the record it belongs
  // to.
  const Image expected = PrintedPageList()[0].image;
  ClearPrintedPages();

  startHidden();
  AfxSetCommandLine({"/p"});
  CCommandLineInfo info;
  AfxParseCommandLine(info);
  ASSERT_EQ(info.m_nShellCommand, CCommandLineInfo::FilePrint);
  // False tells the caller not to go on into the message loop, as the work was done by the command
  // itself.
  EXPECT_FALSE(AfxProcessShellCommand(info));  // the program ends
  // The command line is shared state, so it is emptied again for what runs after this.
  AfxSetCommandLine({});
  const std::vector<PrintedPageRecord> pages = PrintedPageList();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(PrintDialogOffers().empty());
  EXPECT_EQ(pages[0].document, "Untitled");
  EXPECT_EQ(pages[0].image.pixels, expected.pixels);
  EXPECT_EQ(ReadPngFile(pages[0].file).pixels, expected.pixels);
  if (const char *keep = std::getenv("KX_KEEP_PRINTED_PNG"))
    std::filesystem::copy_file(pages[0].file, keep, std::filesystem::copy_options::overwrite_existing);
  // The tree (the active view) drew its rows: the computer image's screen.
  int screen = 0;
  // Counts exact matches of one colour. A blank page would also equal a blank reference, so this
  // shows that something was really drawn.
  for (std::uint32_t p : pages[0].image.pixels) screen += p == 0x0080C0;
  EXPECT_GT(screen, 20);
  // The hidden frame opened for printing must be gone from the template once the command is done.
  EXPECT_EQ(static_cast<CSingleDocTemplate *>(AfxDocTemplates().front().get())->Frame(), nullptr);
}

TEST_F(Printing, AFolderThatCannotBeWrittenFailsThePrintWithAMessage) {
  // This overrides the folder set by the fixture until the test ends. The path lies inside the
  // temporary folder but is not created.
  kxtest::ScopedEnv missing("KX_PRINT_DIR", out_.File("missing"));
  StartPaged(2);
  paged_->SendMessage(WM_COMMAND, ID_FILE_PRINT_DIRECT);
  // Two pages were due, but the job stops at the first one that cannot be written. That page is
  // still recorded, with an empty file name.
  ASSERT_EQ(PrintedNumbers(), (std::vector<UINT>{1}));
  EXPECT_TRUE(PrintedPageList()[0].file.empty());
  ASSERT_EQ(MessageBoxes().size(), 1u);
  // The message has to name the folder, whose last part is "missing".
  EXPECT_NE(MessageBoxes()[0].text.find("missing"), std::string::npos);
}

TEST_F(Printing, PrintSetupTurnsThePage) {
  StartPaged(1);
  SetPrintDialogObserver([](HWND dialog, const PrintDialogOffer &offer) {
    EXPECT_TRUE(offer.setup);
    SendMessageA(GetDlgItem(dialog, static_cast<int>(kPrintPortraitRadio)), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageA(GetDlgItem(dialog, static_cast<int>(kPrintLandscapeRadio)), BM_SETCHECK, BST_CHECKED, 0);
    Press(dialog, IDOK);
  });
  paged_->SendMessage(WM_COMMAND, ID_FILE_PRINT_SETUP);
  // The orientation is kept by the current printer and not by the dialog, so the print that
  // follows uses it without asking again.
  EXPECT_TRUE(CurrentPrinter().landscape);
  SetPrintDialogObserver(nullptr);
  paged_->SendMessage(WM_COMMAND, ID_FILE_PRINT_DIRECT);
  ASSERT_EQ(PrintedPageList().size(), 1u);
  // The 400 by 450 page is now 450 wide and 400 high.
  EXPECT_EQ(PrintedPageList()[0].image.width, 450);
  EXPECT_EQ(PrintedPageList()[0].image.height, 400);
  // Back to portrait for the tests after this one.
  SetPrintDialogObserver([](HWND dialog, const PrintDialogOffer &) {
    SendMessageA(GetDlgItem(dialog, static_cast<int>(kPrintLandscapeRadio)), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageA(GetDlgItem(dialog, static_cast<int>(kPrintPortraitRadio)), BM_SETCHECK, BST_CHECKED, 0);
    Press(dialog, IDOK);
  });
  app_.OnFilePrintSetup();  // the application's own handler
  EXPECT_FALSE(CurrentPrinter().landscape);
}

TEST_F(Printing, PreviewShowsStepsPrintsAndCloses) {
  StartPaged(3);
  paged_->SendMessage(WM_COMMAND, ID_FILE_PRINT_PREVIEW);
  Pump();
  CPreviewFrame *preview = AfxPreviewOf(paged_);
  ASSERT_NE(preview, nullptr);
  EXPECT_FALSE(paged_->IsWindowEnabled());
  EXPECT_TRUE(PrintDialogOffers().empty());
  EXPECT_TRUE(PrintedPageList().empty());  // previewed pages are not printed
  // There is no "end" yet: the preview holds its print job open for as long as it shows.
  EXPECT_EQ(view_->calls, (std::vector<std::string>{"prepare", "begin"}));
  // The page's colour in the middle of its rectangle, the work space around.
  auto shows = [&](int which) -> std::uint32_t {
    Pump();
    Image img;
    EXPECT_TRUE(CopyClientImage(preview->PagesWindow(), &img));
    const RECT r = preview->PageRect(which);
    if (r.right <= r.left) return 0xFFFFFFFFu;
    return img.At((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  auto enabled = [&](UINT id) { return IsWindowEnabled(GetDlgItem(preview->m_hWnd, static_cast<int>(id))) != 0; };
  EXPECT_EQ(preview->CurrentPage(), 1u);
  EXPECT_EQ(shows(0), PagePixel(1));
  {
    // Fitted: the whole page shows with its shape, inside the window.
    const RECT r = preview->PageRect(0);
    RECT client;
    GetClientRect(preview->PagesWindow(), &client);
    EXPECT_GT(r.left, 0);
    EXPECT_LT(r.bottom, client.bottom);
    // The paper is 450 by 400, a ratio of 1.125. The tolerance covers the rounding to whole
    // pixels.
    EXPECT_NEAR(double(r.bottom - r.top) / (r.right - r.left), 450.0 / 400.0, 0.02);
    Image img;
    ASSERT_TRUE(CopyClientImage(preview->PagesWindow(), &img));
    EXPECT_NE(img.At(2, 2), PagePixel(1));
  }
  EXPECT_FALSE(enabled(AFX_ID_PREVIEW_PREV));
  EXPECT_TRUE(enabled(AFX_ID_PREVIEW_NEXT));
  // Press only queues the click, so the Pump after it is needed before the page number can change.
  Press(preview->m_hWnd, AFX_ID_PREVIEW_NEXT);
  Pump();
  EXPECT_EQ(preview->CurrentPage(), 2u);
  EXPECT_EQ(shows(0), PagePixel(2));
  Press(preview->m_hWnd, AFX_ID_PREVIEW_NEXT);
  Pump();
  EXPECT_EQ(shows(0), PagePixel(3));
  EXPECT_FALSE(enabled(AFX_ID_PREVIEW_NEXT));  // the last page
  EXPECT_TRUE(enabled(AFX_ID_PREVIEW_PREV));
  Press(preview->m_hWnd, AFX_ID_PREVIEW_PREV);
  Pump();
  EXPECT_EQ(shows(0), PagePixel(2));
  // Two pages side by side, then one page zoomed to printer pixels.
  Press(preview->m_hWnd, AFX_ID_PREVIEW_NUMPAGE);
  Pump();
  EXPECT_EQ(preview->PagesShown(), 2u);
  EXPECT_EQ(shows(0), PagePixel(2));
  EXPECT_EQ(shows(1), PagePixel(3));
  // Showing two pages from page 2 on already includes the last one, so there is nothing to step
  // to.
  EXPECT_FALSE(enabled(AFX_ID_PREVIEW_NEXT));
  Press(preview->m_hWnd, AFX_ID_PREVIEW_ZOOMIN);
  Pump();
  EXPECT_TRUE(preview->Zoomed());
  // Zoomed in, one printer pixel takes one window pixel, so the page is as wide as the paper: 400.
  EXPECT_EQ(preview->PageRect(0).right - preview->PageRect(0).left, 400);
  EXPECT_EQ(shows(0), PagePixel(2));
  EXPECT_FALSE(enabled(AFX_ID_PREVIEW_ZOOMIN));
  Press(preview->m_hWnd, AFX_ID_PREVIEW_ZOOMOUT);
  Pump();
  EXPECT_FALSE(preview->Zoomed());
  // Print from the preview: it closes, and the print dialog prints.
  Answer(0, 0, 1, {IDOK});
  Press(preview->m_hWnd, AFX_ID_PREVIEW_PRINT);
  Pump();
  // The preview closes before the pages are printed, which leaves the frame enabled again.
  EXPECT_EQ(AfxPreviewOf(paged_), nullptr);
  EXPECT_TRUE(paged_->IsWindowEnabled());
  EXPECT_EQ(PrintDialogOffers().size(), 1u);
  EXPECT_EQ(PrintedNumbers(), (std::vector<UINT>{1, 2, 3}));
  // The first three calls belong to the preview, whose job ends when it closes; the other three
  // are a separate job that starts over with "prepare".
  EXPECT_EQ(view_->calls, (std::vector<std::string>{"prepare", "begin", "end", "prepare", "begin", "end"}));
}

TEST_F(Printing, TheSampleViewsPreviewClosesBackToTheView) {
  StartSample();
  frame_->SetActiveView(frame_->m_pView);
  frame_->SendMessage(WM_COMMAND, ID_FILE_PRINT_PREVIEW);
  Pump();
  CPreviewFrame *preview = AfxPreviewOf(frame_);
  ASSERT_NE(preview, nullptr);
  // A document of unknown length has one page.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(preview->m_hWnd, static_cast<int>(AFX_ID_PREVIEW_NEXT))));
  EXPECT_EQ(preview->PageCount(), 1u);
  // The page: white, with the view's text scaled down on it.
  Image img;
  ASSERT_TRUE(CopyClientImage(preview->PagesWindow(), &img));
  // The counts are taken inside the page's rectangle, so the work space around the page does not
  // enter into them.
  const RECT r = preview->PageRect(0);
  int white = 0, dark = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      white += img.At(x, y) == 0xFFFFFF;
      dark += img.At(x, y) == 0;
    }
  // More than nine tenths of the page must be pure white. The rest leaves room for the text, whose
  // scaled strokes may blend into grey.
  EXPECT_GT(white, (r.right - r.left) * (r.bottom - r.top) * 9 / 10);
  EXPECT_GT(dark, 5);
  kxtest::TempFolder dir("kxpreview");
  ASSERT_TRUE(SaveWindowPng(preview->m_hWnd, dir.File("preview.png")));
  // When the variable names a path, the picture is copied there and replaces an older one, because
  // the temporary folder does not outlast the test.
  if (const char *keep = std::getenv("KX_KEEP_PREVIEW_PNG"))
    std::filesystem::copy_file(dir.File("preview.png"), keep, std::filesystem::copy_options::overwrite_existing);
  // Closing by the window's close request leaves the view as it was.
  preview->SendMessage(WM_CLOSE);
  Pump();
  EXPECT_EQ(AfxPreviewOf(frame_), nullptr);
  EXPECT_TRUE(frame_->IsWindowEnabled());
  EXPECT_TRUE(PrintedPageList().empty());
  // The preview must hand the frame back with the same view active as before it opened.
  EXPECT_EQ(frame_->GetActiveView(), frame_->m_pView);
  // A preview goes with the frame it shows over.
  frame_->SendMessage(WM_COMMAND, ID_FILE_PRINT_PREVIEW);
  ASSERT_NE(AfxPreviewOf(frame_), nullptr);
  // The window handle is saved first, because the preview can no longer be asked for it after the
  // frame is destroyed.
  const HWND previewWindow = AfxPreviewOf(frame_)->m_hWnd;
  CFrameWnd *gone = frame_;
  frame_->DestroyWindow();
  // TearDown would otherwise try to destroy the same frame a second time.
  frame_ = nullptr;
  EXPECT_FALSE(IsWindow(previewWindow));
  EXPECT_EQ(AfxPreviewOf(gone), nullptr);
}

}  // namespace
