// The gallery module: templates, curve bitmaps and the classes that fill
// them.
#include "gallery.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace kxmfc {

namespace {

// Builds dialog templates and curve bitmaps in memory, registers them under one module handle, and
// fills the controls of the dialogs made from them. RegisterGallery has to run before a gallery
// dialog or page is created, because the classes name their templates and bitmaps by number alone.
// The dialog and the picture page then load curves from the range that starts at
// kGalleryCurveFirst. The sheet creates its four pages in its constructor and owns them until its
// destructor.
constexpr DWORD kEditStyle = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

// Low opens a radio group with WS_GROUP and High follows without it, so the two exclude each
// other. kIdSpin has no entry here because OnInitDialog makes that control.
DialogResource GalleryTemplate() {
  DialogResource d;
  d.caption = "Every control";
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  d.cx = 262;
  d.cy = 172;
  d.items = {
      {1000, kStaticClass, "Name:", 0, 7, 9, 40, 8},
      {kIdName, kEditClass, "Camera 1", kEditStyle, 50, 7, 80, 12},
      {1001, kStaticClass, "Serial:", 0, 7, 25, 40, 8},
      {kIdSerial, kEditClass, "0x1A2B", kEditStyle | ES_READONLY, 50, 23, 80, 12},
      {1002, kStaticClass, "Table:", 0, 7, 41, 40, 8},
      {kIdTable, kComboClass, "", CBS_DROPDOWNLIST | WS_TABSTOP, 50, 39, 80, 60},
      {kIdList, kListClass, "", LBS_NOTIFY | WS_TABSTOP, 140, 7, 115, 48},
      {kIdGroup, kButtonClass, "Options", BS_GROUPBOX, 7, 58, 125, 46},
      {kIdCheck, kButtonClass, "Enabled", BS_AUTOCHECKBOX | WS_TABSTOP, 14, 70, 60, 10},
      {kIdLow, kButtonClass, "Low", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 14, 86, 40, 10},
      {kIdHigh, kButtonClass, "High", BS_AUTORADIOBUTTON, 60, 86, 40, 10},
      {1003, kStaticClass, "Threshold:", 0, 140, 64, 40, 8},
      {kIdNumber, kEditClass, "128", kEditStyle | ES_NUMBER, 185, 62, 50, 12},
      {kIdSlider, kTrackbarClass, "", WS_TABSTOP, 140, 80, 115, 22},
      {kIdPicture, kStaticClass, "", SS_BITMAP, 7, 110, 45, 45},
      {kIdTabs, kTabClass, "", WS_TABSTOP, 60, 110, 195, 36},
      {IDOK, kButtonClass, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 150, 152, 50, 14},
      {IDCANCEL, kButtonClass, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 205, 152, 50, 14},
  };
  return d;
}

// The index must be 0 to 3, since it subscripts the captions before the switch; the default branch
// is page 3. CGalleryPage::OnInitDialog repeats the control ids as plain numbers, so the two
// change together.
DialogResource PageTemplate(int index) {
  static const char *const captions[4] = {"General", "Mode", "Levels", "Picture"};
  DialogResource d;
  d.caption = captions[index];
  d.style = WS_CHILD;
  d.cx = 200;
  d.cy = 110;
  switch (index) {
    case 0:
      d.items = {{1100, kStaticClass, "Name:", 0, 7, 9, 50, 8},
                 {1101, kEditClass, "Board 0", kEditStyle, 60, 7, 100, 12},
                 {1102, kStaticClass, "Frame tmo/ms:", 0, 7, 27, 50, 8},
                 {1103, kEditClass, "1000", kEditStyle | ES_NUMBER, 60, 25, 60, 12}};
      break;
    case 1:
      d.items = {{1200, kStaticClass, "Slave Acquisition Mode", 0, 7, 9, 100, 8},
                 {1201, kComboClass, "", CBS_DROPDOWNLIST | WS_TABSTOP, 7, 20, 100, 60},
                 {1202, kButtonClass, "Signal Polarity", BS_GROUPBOX, 7, 40, 120, 40},
                 {1203, kButtonClass, "Low", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 14, 54, 40, 10},
                 {1204, kButtonClass, "High", BS_AUTORADIOBUTTON, 60, 54, 40, 10}};
      break;
    case 2:
      d.items = {{1300, kStaticClass, "Black level", 0, 7, 9, 100, 8},
                 {1301, kTrackbarClass, "", WS_TABSTOP, 7, 20, 180, 22},
                 {1302, kButtonClass, "Automatic", BS_AUTOCHECKBOX | WS_TABSTOP, 7, 50, 80, 10}};
      break;
    default:
      d.items = {{1400, kStaticClass, "", SS_BITMAP, 7, 7, 45, 45},
                 {1401, kListClass, "", LBS_NOTIFY | WS_TABSTOP, 70, 7, 120, 60}};
      break;
  }
  return d;
}

// The order is that of the curve numbers in CurveBitmap, because the picture page adds the list's
// selected index to kGalleryCurveFirst: Log is entry 2 and loads bitmap 302.
constexpr const char *kTables[6] = {"Normal", "Inverse", "Log", "Inverse Log", "Binary", "Inverse Binary"};

}  // namespace

// The buffer starts as all 0xFF, a white ground, so just the axes and the curve are drawn. A table
// number outside 1 to 5 gives the straight normal curve.
std::vector<std::uint8_t> CurveBitmap(int table) {
  // A row is 64 * 3 = 192 bytes, already a multiple of four as the bitmap format demands. A side
  // of 63 would give 189 and need padding.
  constexpr int kSide = 64, kStride = kSide * 3;
  std::vector<std::uint8_t> dib(sizeof(BITMAPINFOHEADER) + std::size_t(kStride) * kSide, 0xFF);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = kSide;
  h.biHeight = kSide;  // bottom-up: row 0 is the curve's zero
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  std::memcpy(dib.data(), &h, sizeof h);
  std::uint8_t *rows = dib.data() + sizeof h;
  // Writes one pixel, blue byte first as 24-bit bitmaps store it, and ignores points outside the
  // square.
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || y < 0 || x >= kSide || y >= kSide) return;
    std::uint8_t *p = rows + std::size_t(y) * kStride + std::size_t(x) * 3;
    p[0] = b, p[1] = g, p[2] = r;
  };
  for (int i = 0; i < kSide; ++i) put(i, 0, 0x80, 0x80, 0x80), put(0, i, 0x80, 0x80, 0x80);
  int last = -1;
  for (int x = 0; x < kSide; ++x) {
    // Dividing by 63 rather than 64 lets the last column reach exactly 1.
    const double in = x / double(kSide - 1);
    double out = in;
    switch (table) {
      case 1: out = 1 - in; break;
      // Maps 0 to 0 and 1 to 1. Column 21 has in = 1/3, so ln(86) / ln(256) is about 0.803 and the
      // point lands in row 51.
      case 2: out = std::log1p(in * 255) / std::log(256.0); break;
      case 3: out = 1 - std::log1p(in * 255) / std::log(256.0); break;
      // The step falls between column 31 (0.492) and column 32 (0.508), where the joining line
      // spans the full height.
      case 4: out = in >= 0.5 ? 1 : 0; break;
      case 5: out = in >= 0.5 ? 0 : 1; break;
      default: break;
    }
    const int y = static_cast<int>(std::lround(out * (kSide - 1)));
    // Joined to the previous column, so steps show as lines.
    const int from = last < 0 ? y : std::min(last, y), to = last < 0 ? y : std::max(last, y);
    for (int v = from; v <= to; ++v) put(x, v, 0x00, 0x00, 0xC0);
    last = y;
  }
  return dib;
}

// The dialog template is added first and is also the sign that registration was done, so the lock
// covers the whole run. Without it a second thread could return while pages and bitmaps are still
// being added.
HINSTANCE RegisterGallery() {
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  const HINSTANCE module = AfxRegisterModule("MfcGallery.dll");
  if (!module || AfxFindDialogResource(kGalleryDialog)) return module;
  AfxAddDialogResource(module, kGalleryDialog, GalleryTemplate());
  for (int i = 0; i < 4; ++i) AfxAddDialogResource(module, kGalleryPages[i], PageTemplate(i));
  for (int t = 0; t < 6; ++t) AfxAddBitmapResource(module, kGalleryCurveFirst + UINT(t), CurveBitmap(t));
  AfxAddStringResource(module, 1, "Gallery");
  // An extension library's start: its resources join every program's search.
  static AFX_EXTENSION_MODULE extension;
  if (AfxInitExtensionModule(extension, module)) new CDynLinkLibrary(extension);  // lives with the process
  return module;
}

// The spin control is left out because its window does not exist yet when the members are bound.
void CGalleryDialog::DoDataExchange(CDataExchange *dx) {
  DDX_Control(dx, kIdName, m_name);
  DDX_Control(dx, kIdNumber, m_number);
  DDX_Control(dx, kIdTable, m_table);
  DDX_Control(dx, kIdList, m_list);
  DDX_Control(dx, kIdCheck, m_check);
  DDX_Control(dx, kIdSlider, m_slider);
  DDX_Control(dx, kIdPicture, m_picture);
  DDX_Control(dx, kIdTabs, m_tabs);
}

BOOL CGalleryDialog::OnInitDialog() {
  // The base call comes first because it runs the data exchange; the control members have no
  // windows before that.
  CDialog::OnInitDialog();
  for (const char *t : kTables) m_table.AddString(t);
  // Entry 2 is Log, the same curve that is loaded into the picture below.
  m_table.SetCurSel(2);
  for (const char *t : {"RS-170", "CCIR", "NTSC", "PAL", "Digital"}) m_list.AddString(t);
  m_list.SetCurSel(0);
  m_check.SetCheck(BST_CHECKED);
  SendMessageA(::kxplat::GetDlgItem(m_hWnd, kIdLow), BM_SETCHECK, BST_CHECKED, 0);
  // The spin control is made at run time beside its edit, as the pages do.
  RECT r{0, 0, 16, 0};
  if (m_spin.Create(WS_CHILD | WS_VISIBLE | m_spinStyle, r, this, kIdSpin)) {
    m_spin.SetRange(0, 255);
    m_spin.SetBuddy(&m_number);
    m_spin.SetPos(128);
  }
  m_slider.SetRange(0, 100);
  m_slider.SetLineSize(1);
  m_slider.SetPageSize(10);
  m_slider.SetTicFreq(25);
  m_slider.SetPos(40);
  // The picture control shows the bitmap by handle, so the bitmap is held in a member that lasts
  // as long as the dialog object.
  if (m_curve.LoadBitmap(kGalleryCurveFirst + 2)) m_picture.SetBitmap(m_curve);
  for (const char *t : {"Channel 0", "Channel 1", "Channel 2"}) m_tabs.InsertItem(m_tabs.GetItemCount(), t);
  return TRUE;
}

// Filling an edit can raise the same change notice as typing does. m_ready is therefore still 0
// while the controls are set up, and the handlers ignore what arrives until then.
BOOL CGalleryPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  auto item = [&](int id) { return ::kxplat::GetDlgItem(m_hWnd, id); };
  auto changed = [this] {
    if (m_ready) SetModified(TRUE);
  };
  switch (m_index) {
    case 0:
      if (m_spin.Create(WS_CHILD | WS_VISIBLE | 0xAA, RECT{0, 0, 16, 0}, this, 1104)) {
        m_spin.SetRange(1, 32767);
        // This edit has no member object, so it is wrapped from its handle.
        m_spin.SetBuddy(CWnd::FromHandle(item(1103)));
        m_spin.SetPos(1000);
      }
      MapCommand(EN_CHANGE, 1101, changed);
      MapCommand(EN_CHANGE, 1103, changed);
      break;
    case 1:
      for (const char *t : {"Standard", "CSYNC External", "External Lock"})
        SendMessageA(item(1201), CB_ADDSTRING, 0, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(t)));
      SendMessageA(item(1201), CB_SETCURSEL, 0, 0);
      SendMessageA(item(1204), BM_SETCHECK, BST_CHECKED, 0);
      MapCommand(CBN_SELCHANGE, 1201, changed);
      MapCommand(BN_CLICKED, 1203, changed);
      MapCommand(BN_CLICKED, 1204, changed);
      break;
    case 2:
      // The range is set without a redraw, since setting the position with TRUE redraws the slider
      // anyway.
      SendMessageA(item(1301), TBM_SETRANGEMAX, FALSE, 255);
      SendMessageA(item(1301), TBM_SETTICFREQ, 32, 0);
      SendMessageA(item(1301), TBM_SETPOS, TRUE, 64);
      MapCommand(BN_CLICKED, 1302, changed);
      break;
    default:
      if (m_curve.LoadBitmap(kGalleryCurveFirst)) SendMessageA(item(1400), STM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(static_cast<HBITMAP>(m_curve)));
      for (const char *t : kTables) SendMessageA(item(1401), LB_ADDSTRING, 0, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(t)));
      SendMessageA(item(1401), LB_SETCURSEL, 0, 0);
      // The handler runs long after this method has returned, so the two local helpers are
      // captured by copy.
      MapCommand(LBN_SELCHANGE, 1401, [this, item, changed] {
        // The picture follows the chosen table; the old bitmap goes.
        const int table = SendMessageA(item(1401), LB_GETCURSEL, 0, 0);
        // The control lets go of the bitmap before it is deleted, or it would be left with a dead
        // handle; the next curve is then loaded into the emptied object.
        SendMessageA(item(1400), STM_SETIMAGE, IMAGE_BITMAP, 0);
        m_curve.DeleteObject();
        if (m_curve.LoadBitmap(kGalleryCurveFirst + UINT(table)))
          SendMessageA(item(1400), STM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(static_cast<HBITMAP>(m_curve)));
        changed();
      });
      break;
  }
  // The flag is raised last, and the modified mark is then cleared so that the page starts
  // unchanged.
  m_ready = 1;
  SetModified(FALSE);
  return TRUE;
}

CGallerySheet::CGallerySheet(CWnd *parent) : CPropertySheet("Gallery sheet", parent) {
  for (int i = 0; i < 4; ++i) {
    m_pages[i] = new CGalleryPage(i);
    AddPage(m_pages[i]);
  }
}

CGallerySheet::~CGallerySheet() {
  // The window goes while the page objects still exist, because the pages' windows belong to it.
  // Each page then leaves the sheet's list before it is deleted, so the base destructor meets no
  // dead pointer.
  if (m_hWnd) DestroyWindow();
  for (CGalleryPage *p : m_pages) {
    RemovePage(p);
    delete p;
  }
}

}  // namespace kxmfc
