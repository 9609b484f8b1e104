// Message boxes as windows: a modal dialog made from a template built for
// the box (its text line by line, the icon of its kind, the buttons of its
// style), answered by a click, Enter (the default button) or Escape (Cancel,
// or OK on a box with OK alone). Shown so when the window server presents
// its screen under X11; headless, boxes go to the window server's sink,
// where tests script their answers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "afxwin.h"
#include "winserver.h"

namespace kxmfc {

namespace {

constexpr UINT kMbTypeMask = 0xF, kMbIconMask = 0xF0, kMbDefMask = 0xF00;
constexpr int IDABORT = 3, IDRETRY = 4, IDIGNORE = 5;
constexpr WORD kIdIcon = 0xFF00, kIdFirstLine = 0xFF10;

struct ButtonSet {
  int ids[3];
  int count;
};
// The button sets by the low four bits of the style; an unknown set is OK.
constexpr ButtonSet kButtonSets[6] = {
    {{IDOK, 0, 0}, 1},                  // MB_OK
    {{IDOK, IDCANCEL, 0}, 2},           // MB_OKCANCEL
    {{IDABORT, IDRETRY, IDIGNORE}, 3},  // MB_ABORTRETRYIGNORE
    {{IDYES, IDNO, IDCANCEL}, 3},       // MB_YESNOCANCEL
    {{IDYES, IDNO, 0}, 2},              // MB_YESNO
    {{IDRETRY, IDCANCEL, 0}, 2},        // MB_RETRYCANCEL
};

const char *ButtonText(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "";
  }
}

ButtonSet SetOf(UINT type) {
  const UINT set = type & kMbTypeMask;
  return set < 6 ? kButtonSets[set] : kButtonSets[0];
}

// Lines of the text, long ones broken at a blank before 80 characters.
std::vector<std::string> LinesOf(const std::string &text) {
  constexpr std::size_t kWidth = 80;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (line.size() > kWidth) {
      std::size_t cut = line.rfind(' ', kWidth);
      if (cut == std::string::npos || cut == 0) cut = kWidth;
      lines.push_back(line.substr(0, cut));
      line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
    }
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The icon of a kind, 32 by 32 pixels: a red disc with a white cross
// (error), a blue disc with a white question mark (question), a yellow
// triangle with a black exclamation mark (warning), a blue disc with a
// white "i" (information).
std::vector<std::uint32_t> IconPixels(UINT kind) {
  constexpr int kSide = 32;
  const std::uint32_t face = GetSysColor(COLOR_BTNFACE);
  auto rgb = [](int r, int g, int b) { return std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b); };
  std::vector<std::uint32_t> px(kSide * kSide, rgb(face & 0xFF, (face >> 8) & 0xFF, (face >> 16) & 0xFF));
  std::uint32_t ground = rgb(0x20, 0x40, 0xC0), mark = rgb(0xFF, 0xFF, 0xFF);
  static const char *const kCross[7] = {"X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X"};
  static const char *const kQuestion[7] = {".XXX.", "X...X", "....X", "..XX.", "..X..", ".....", "..X.."};
  static const char *const kBang[7] = {"..X..", "..X..", "..X..", "..X..", "..X..", ".....", "..X.."};
  static const char *const kInfo[7] = {"..X..", ".....", ".XX..", "..X..", "..X..", "..X..", ".XXX."};
  const char *const *glyph = kInfo;
  const bool triangle = kind == 0x30;
  switch (kind) {
    case 0x10: ground = rgb(0xD0, 0x10, 0x10), glyph = kCross; break;
    case 0x20: glyph = kQuestion; break;
    case 0x30: ground = rgb(0xF0, 0xD0, 0x00), mark = rgb(0, 0, 0), glyph = kBang; break;
    default: break;
  }
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const int dx = 2 * x - 31, dy = 2 * y - 31;
      const bool inside = triangle ? (y >= 2 && y <= 30 && 2 * std::abs(x - 15) <= y - 1) : dx * dx + dy * dy <= 30 * 30;
      if (inside) px[std::size_t(y) * kSide + std::size_t(x)] = ground;
    }
  // The mark: the 5 by 7 glyph at three pixels a dot, centred (lower in the
  // triangle).
  const int left = 16 - 7, top = triangle ? 10 : 6;
  for (int gy = 0; gy < 7; ++gy)
    for (int gx = 0; gx < 5; ++gx)
      if (glyph[gy][gx] == 'X')
        for (int py = 0; py < 3; ++py)
          for (int pxx = 0; pxx < 3; ++pxx) {
            const int x = left + gx * 3 + pxx, y = top + gy * 3 + py;
            if (x >= 0 && x < kSide && y >= 0 && y < kSide) px[std::size_t(y) * kSide + std::size_t(x)] = mark;
          }
  return px;
}

std::mutex observerLock;
MessageBoxObserver &Observer() {
  static auto *o = new MessageBoxObserver;
  return *o;
}

}  // namespace

CMessageBox::CMessageBox(const char *text, const char *caption, UINT type)
    : m_strText(text ? text : ""), m_strCaption(caption ? caption : "Error"), m_nType(type) {}

DialogResource CMessageBox::Layout() const {
  // Dialog units: a character is 4 wide and 8 high.
  constexpr short kMargin = 7, kIconSide = 22, kButtonWidth = 50, kButtonHeight = 14, kButtonGap = 4, kLine = 8;
  const std::vector<std::string> lines = LinesOf(m_strText);
  const bool icon = (m_nType & kMbIconMask) >= 0x10 && (m_nType & kMbIconMask) <= 0x40;
  std::size_t longest = 0;
  for (const std::string &l : lines) longest = std::max(longest, l.size());
  const short textLeft = icon ? kMargin + kIconSide + kMargin : kMargin;
  const short textWidth = static_cast<short>(std::min<std::size_t>(longest, 120) * 4 + 4);
  const short textHeight = static_cast<short>(std::max<std::size_t>(lines.size() * kLine, icon ? kIconSide : 0));
  const ButtonSet set = SetOf(m_nType);
  const short buttonsWidth = static_cast<short>(set.count * kButtonWidth + (set.count - 1) * kButtonGap);
  const short cx = std::max<short>(static_cast<short>(textLeft + textWidth + kMargin),
                                   static_cast<short>(buttonsWidth + 2 * kMargin));
  const short buttonsTop = static_cast<short>(kMargin + textHeight + 10);

  DialogResource d;
  d.caption = m_strCaption;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  d.cx = cx;
  d.cy = static_cast<short>(buttonsTop + kButtonHeight + kMargin);
  if (icon) d.items.push_back({kIdIcon, kStaticClass, "", SS_BITMAP, kMargin, kMargin, kIconSide, kIconSide});
  // One line a static item: the static control draws one line.
  const short textTop = static_cast<short>(kMargin + (icon && lines.size() * kLine < kIconSide
                                                           ? (kIconSide - short(lines.size() * kLine)) / 2
                                                           : 0));
  for (std::size_t i = 0; i < lines.size() && i < 0xEF; ++i)
    d.items.push_back({static_cast<WORD>(kIdFirstLine + i), kStaticClass, lines[i], 0, textLeft,
                       static_cast<short>(textTop + short(i) * kLine), textWidth, kLine});
  const UINT def = (m_nType & kMbDefMask) >> 8;
  short x = static_cast<short>((cx - buttonsWidth) / 2);
  for (int i = 0; i < set.count; ++i) {
    const DWORD style = (UINT(i) == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP | (i == 0 ? WS_GROUP : 0);
    d.items.push_back({static_cast<WORD>(set.ids[i]), kButtonClass, ButtonText(set.ids[i]), style, x, buttonsTop,
                       kButtonWidth, kButtonHeight});
    x = static_cast<short>(x + kButtonWidth + kButtonGap);
  }
  return d;
}

int CMessageBox::DefaultButton() const {
  const ButtonSet set = SetOf(m_nType);
  const UINT def = (m_nType & kMbDefMask) >> 8;
  return set.ids[def < UINT(set.count) ? def : 0];
}

int CMessageBox::EscapeAnswer() const {
  const ButtonSet set = SetOf(m_nType);
  for (int i = 0; i < set.count; ++i)
    if (set.ids[i] == IDCANCEL) return IDCANCEL;
  return set.count == 1 ? IDOK : 0;
}

int CMessageBox::Run(HWND owner) {
  const DialogResource d = Layout();
  const bool disabled = owner && ::kxplat::IsWindowEnabled(owner);
  if (disabled) ::kxplat::EnableWindow(owner, FALSE);
  m_nModalResult = 0;
  if (!CreateFromResource(d, owner, 0, WS_VISIBLE)) {
    if (disabled) ::kxplat::EnableWindow(owner, TRUE);
    return 0;
  }
  ShowWindow(SW_SHOWNORMAL);
  ::kxplat::SetForegroundWindow(m_hWnd);
  MessageBoxObserver observer;
  {
    std::lock_guard<std::mutex> g(observerLock);
    observer = Observer();
  }
  if (observer) {
    // The box as it shows: painted first.
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    observer(m_hWnd);
  }
  const int result = RunModalLoop();
  if (disabled) ::kxplat::EnableWindow(owner, TRUE);
  if (m_hWnd) DestroyWindow();
  return result;
}

BOOL CMessageBox::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CWnd *icon = GetDlgItem(kIdIcon)) {
    const std::vector<std::uint32_t> px = IconPixels(m_nType & kMbIconMask);
    if (m_icon.CreateBitmap(32, 32, 1, 32, px.data()))
      icon->SendMessage(STM_SETIMAGE, IMAGE_BITMAP, static_cast<LPARAM>(static_cast<HBITMAP>(m_icon)));
  }
  if (CWnd *button = GetDlgItem(DefaultButton())) button->SetFocus();
  return FALSE;  // the focus is set
}

BOOL CMessageBox::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HiWord(wParam) == static_cast<int>(BN_CLICKED)) {
    const int id = LoWord(wParam);
    const ButtonSet set = SetOf(m_nType);
    for (int i = 0; i < set.count; ++i)
      if (set.ids[i] == id) {
        // Cancel and Escape arrive as IDCANCEL: only a box that can answer
        // so takes it.
        if (id == IDCANCEL) {
          OnCancel();
        } else {
          EndDialog(id);
        }
        return TRUE;
      }
    if (id == IDCANCEL) {
      OnCancel();
      return TRUE;
    }
    if (id == IDOK) return TRUE;  // Enter with no OK button: the default button is pressed instead
  }
  return CWnd::OnCommand(wParam, lParam);
}

void CMessageBox::OnCancel() {
  // Escape and the close box answer Cancel, or OK on a box with OK alone;
  // a box without either (Yes/No, Abort/Retry/Ignore) waits for a button.
  if (const int answer = EscapeAnswer()) EndDialog(answer);
}

void CMessageBox::OnOK() { EndDialog(DefaultButton()); }

void SetMessageBoxObserver(MessageBoxObserver observer) {
  std::lock_guard<std::mutex> g(observerLock);
  Observer() = std::move(observer);
}

bool AfxMessageBoxesAreWindows() { return CurrentPresenter() == PresenterKind::X11; }

int AfxRunMessageBoxWindow(HWND owner, const char *text, const char *caption, UINT type) {
  CMessageBox box(text, caption, type);
  return box.Run(owner);
}

int AfxShowMessageBox(HWND owner, const char *text, const char *caption, UINT type) {
  if (AfxMessageBoxesAreWindows())
    if (const int answer = AfxRunMessageBoxWindow(owner, text, caption, type)) return answer;
  return MessageBoxA(owner, text, caption, type);
}

}  // namespace kxmfc
