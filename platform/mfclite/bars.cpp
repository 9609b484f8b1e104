// Control bars: the tool bar ("ToolbarWindow32") with its buttons, images,
// check buttons and pressed states, and the status bar with its panes and
// key indicators; both update their elements through CCmdUI.
#include <algorithm>
#include <cstring>

#include "afxext.h"
#include "drawkit.h"

namespace kxmfc {

using namespace drawkit;  // NOLINT: the bars draw with the shared helpers

namespace {

// The offset of the first button from the bar's top left corner.
constexpr int kBarTop = 3, kBarLeft = 4;
// The grey of tool-bar bitmaps shows the bar's face.
constexpr COLORREF kToolMask = RGB(192, 192, 192);

// The state of one tool bar window, created and freed by ToolProc. The images handle is borrowed:
// CToolBar keeps the list alive in images_.
struct ToolState {
  std::vector<TBBUTTON> buttons;
  HIMAGELIST images = 0;
  int tracking = -1;  // the button the left button went down on
};

// Reads the pointer kept in the window's extra bytes. It is null before WM_NCCREATE and again
// after WM_NCDESTROY.
ToolState *ToolOf(HWND hwnd) {
  return reinterpret_cast<ToolState *>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(GetWindowLongA(hwnd, 0))));
}

// Lays the buttons out from left to right, starting at x = 4, y = 3. The result has one rectangle
// per button, so indexes match s->buttons.
std::vector<RECT> ButtonRects(const ToolState *s) {
  std::vector<RECT> out;
  int x = kBarLeft;
  for (const TBBUTTON &b : s->buttons) {
    // A hidden button gets an empty rectangle and doesn't move x, so its neighbours close up and
    // no click can hit it.
    if (b.fsState & TBSTATE_HIDDEN) {
      out.push_back(RECT{x, kBarTop, x, kBarTop + kToolButtonHeight});
      continue;
    }
    const int w = (b.fsStyle & TBSTYLE_SEP) ? kToolSeparatorWidth : kToolButtonWidth;
    out.push_back(RECT{x, kBarTop, x + w, kBarTop + kToolButtonHeight});
    x += w;
  }
  return out;
}

// Returns the first button with this command, or -1. Separators are skipped because their
// idCommand is no real command: LoadToolBar leaves it at 0.
int IndexOfCommand(const ToolState *s, int id) {
  for (std::size_t i = 0; i < s->buttons.size(); ++i)
    if (!(s->buttons[i].fsStyle & TBSTYLE_SEP) && s->buttons[i].idCommand == id) return static_cast<int>(i);
  return -1;
}

void DrawButton(HWND hwnd, const ToolState *s, HDC dc, const TBBUTTON &b, const RECT &r) {
  // A separator is two lines side by side in the middle. For r.left 10 and r.right 18 the shadow
  // is at x = 13 and the highlight at 14.
  if (b.fsStyle & TBSTYLE_SEP) {
    const int x = (r.left + r.right) / 2 - 1;
    Line(dc, x, r.top + 1, x, r.bottom - 1, GetSysColor(COLOR_BTNSHADOW));
    Line(dc, x + 1, r.top + 1, x + 1, r.bottom - 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    return;
  }
  const bool down = b.fsState & (TBSTATE_PRESSED | TBSTATE_CHECKED);
  // A checked button that isn't being pressed gets a lighter face, which tells it apart from one
  // held down.
  if ((b.fsState & TBSTATE_CHECKED) && !(b.fsState & TBSTATE_PRESSED)) {
    RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    Fill(dc, inner, GetSysColor(COLOR_BTNHIGHLIGHT));
  }
  Edge(dc, r, !down);
  const SIZE sz = ImageListSize(s->images);
  // Centres the image and moves it one pixel right and down while the button is down. A 16-pixel
  // image in a 24-pixel button starts 4 pixels in, or 5 when down.
  const int x = r.left + (r.right - r.left - sz.cx) / 2 + (down ? 1 : 0);
  const int y = r.top + (r.bottom - r.top - sz.cy) / 2 + (down ? 1 : 0);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  ImageListDraw(s->images, b.iBitmap, dc, x, y, ILD_TRANSPARENT);
  if (!(b.fsState & TBSTATE_ENABLED)) {
    // A disabled button shows its image's shape in the shadow colour.
    const COLORREF face = GetPixel(dc, r.left + 2, r.top + 2), shadow = GetSysColor(COLOR_BTNSHADOW);
    // The face colour was sampled inside the button after the fill, so for a checked button it is
    // the highlight colour. Each pixel that differs from it counts as part of the image.
    for (int j = 0; j < sz.cy; ++j)
      for (int i = 0; i < sz.cx; ++i)
        if (GetPixel(dc, x + i, y + j) != face) SetPixelV(dc, x + i, y + j, shadow);
  }
  (void)hwnd;
}

// The window procedure of the tool bar. Enable, check, press and state messages carry a command id
// in w, while delete, insert, get-button and item-rectangle messages carry a button index.
LRESULT ToolProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  // The state must exist before any other message needs it. WM_NCCREATE then goes on to
  // DefWindowProcA, whose result decides whether the window is created.
  if (message == WM_NCCREATE) SetWindowLongA(hwnd, 0, static_cast<LONG>(reinterpret_cast<std::uintptr_t>(new ToolState)));
  ToolState *s = ToolOf(hwnd);
  // Clearing the slot after the delete makes ToolOf() return null for anything that arrives later.
  if (message == WM_NCDESTROY) {
    delete s;
    SetWindowLongA(hwnd, 0, 0);
    return DefWindowProcA(hwnd, message, w, l);
  }
  if (!s) return DefWindowProcA(hwnd, message, w, l);
  const int id = static_cast<int>(w);
  // Sets or clears state bits of one button. Index -1, from an unknown command, gives FALSE; an
  // unchanged state still gives TRUE.
  auto setBits = [&](int index, BYTE bits, bool on) {
    if (index < 0) return FALSE;
    BYTE &state = s->buttons[std::size_t(index)].fsState;
    const BYTE before = state;
    state = on ? BYTE(state | bits) : BYTE(state & ~bits);
    // Idle updates set the same states again and again: only a change redraws.
    if (state != before) Redraw(hwnd);
    return TRUE;
  };
  switch (message) {
    case TB_ENABLEBUTTON:
      return setBits(IndexOfCommand(s, id), TBSTATE_ENABLED, l != 0);
    case TB_CHECKBUTTON:
      return setBits(IndexOfCommand(s, id), TBSTATE_CHECKED, l != 0);
    case TB_PRESSBUTTON:
      return setBits(IndexOfCommand(s, id), TBSTATE_PRESSED, l != 0);
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONPRESSED: {
      const int index = IndexOfCommand(s, id);
      const BYTE bit = message == TB_ISBUTTONENABLED ? TBSTATE_ENABLED
                       : message == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                                                       : TBSTATE_PRESSED;
      return index >= 0 && (s->buttons[std::size_t(index)].fsState & bit) ? TRUE : FALSE;
    }
    case TB_GETSTATE: {
      const int index = IndexOfCommand(s, id);
      // -1 marks an unknown command, since 0 is a valid state: a button that is disabled and has
      // no other bits set.
      return index < 0 ? -1 : s->buttons[std::size_t(index)].fsState;
    }
    case TB_SETSTATE: {
      const int index = IndexOfCommand(s, id);
      if (index < 0) return FALSE;
      // Replaces the whole state byte, so each bit not given in l is cleared, TBSTATE_ENABLED
      // included.
      s->buttons[std::size_t(index)].fsState = static_cast<BYTE>(l);
      Redraw(hwnd);
      return TRUE;
    }
    case TB_DELETEBUTTON:
      if (id < 0 || id >= static_cast<int>(s->buttons.size())) return FALSE;
      s->buttons.erase(s->buttons.begin() + id);
      // The buttons after this one have moved, so an index kept from a mouse press could now name
      // another button or none.
      s->tracking = -1;
      Redraw(hwnd);
      return TRUE;
    case TB_INSERTBUTTONA: {
      const auto *b = reinterpret_cast<const TBBUTTON *>(static_cast<std::intptr_t>(l));
      if (!b) return FALSE;
      // An index past the end appends: with 3 buttons, w = 10 inserts at 3.
      const std::size_t at = std::min<std::size_t>(w, s->buttons.size());
      s->buttons.insert(s->buttons.begin() + static_cast<std::ptrdiff_t>(at), *b);
      s->tracking = -1;
      Redraw(hwnd);
      return TRUE;
    }
    case TB_GETBUTTON: {
      auto *b = reinterpret_cast<TBBUTTON *>(static_cast<std::intptr_t>(l));
      if (!b || id < 0 || id >= static_cast<int>(s->buttons.size())) return FALSE;
      *b = s->buttons[std::size_t(id)];
      return TRUE;
    }
    case TB_BUTTONCOUNT:
      return static_cast<LRESULT>(s->buttons.size());
    case TB_COMMANDTOINDEX:
      return IndexOfCommand(s, id);
    case TB_GETITEMRECT: {
      auto *r = reinterpret_cast<RECT *>(static_cast<std::intptr_t>(l));
      if (!r || id < 0 || id >= static_cast<int>(s->buttons.size())) return FALSE;
      *r = ButtonRects(s)[std::size_t(id)];
      return TRUE;
    }
    case TB_SETIMAGELIST:
      // Only the handle is stored. The sender must keep the list alive while the bar uses it.
      s->images = static_cast<HIMAGELIST>(l);
      Redraw(hwnd);
      return TRUE;
    // Starts a press on the button under the pointer. Nothing is sent yet; the command waits for
    // WM_LBUTTONUP.
    case WM_LBUTTONDOWN: {
      const POINT p{MouseX(l), MouseY(l)};
      const std::vector<RECT> rects = ButtonRects(s);
      for (std::size_t i = 0; i < rects.size(); ++i) {
        const TBBUTTON &b = s->buttons[i];
        const RECT &r = rects[i];
        if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom) continue;
        // A click on a separator or a disabled button ends the search without starting a press.
        if ((b.fsStyle & TBSTYLE_SEP) || !(b.fsState & TBSTATE_ENABLED)) break;
        s->tracking = static_cast<int>(i);
        s->buttons[i].fsState |= TBSTATE_PRESSED;
        // With the capture, the bar gets the moves and the release even when the pointer has left
        // it.
        SetCapture(hwnd);
        Redraw(hwnd);
        break;
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->tracking >= 0) {
        const POINT p{MouseX(l), MouseY(l)};
        const RECT r = ButtonRects(s)[std::size_t(s->tracking)];
        const bool in = p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
        // The button pops up when the pointer leaves it and goes down again when it returns.
        // WM_LBUTTONUP reads this bit to decide whether the click counts.
        setBits(s->tracking, TBSTATE_PRESSED, in);
      }
      return 0;
    case WM_LBUTTONUP: {
      if (s->tracking < 0) return 0;
      const std::size_t i = std::size_t(s->tracking);
      // Tracking ends before the capture is released and the command sent, so messages arriving
      // meanwhile no longer see a press in progress.
      s->tracking = -1;
      ReleaseCapture();
      TBBUTTON &b = s->buttons[i];
      const bool in = b.fsState & TBSTATE_PRESSED;
      b.fsState &= ~TBSTATE_PRESSED;
      // A check button flips before the command is sent, so the handler already reads the new
      // state.
      if (in && (b.fsStyle & TBSTYLE_CHECK)) b.fsState ^= TBSTATE_CHECKED;
      Redraw(hwnd);
      // Sent last, because the handler may change the buttons or destroy the bar; neither s nor b
      // is used after it.
      if (in)
        SendMessageA(GetParent(hwnd), WM_COMMAND, MakeWParam(b.idCommand, BN_CLICKED), static_cast<LPARAM>(hwnd));
      return 0;
    }
    // WM_PAINT fills the whole client area, so erasing first would only add flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) {
        Fill(dc, r, GetSysColor(COLOR_BTNFACE));
        Line(dc, r.left, r.top, r.right, r.top, GetSysColor(COLOR_BTNHIGHLIGHT));
        const std::vector<RECT> rects = ButtonRects(s);
        for (std::size_t i = 0; i < rects.size(); ++i)
          if (!(s->buttons[i].fsState & TBSTATE_HIDDEN)) DrawButton(hwnd, s, dc, s->buttons[i], rects[i]);
      });
    default:
      return DefWindowProcA(hwnd, message, w, l);
  }
}

// Only default handling here: the status bar paints itself in CStatusBar::WindowProc.
LRESULT StatusProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) { return DefWindowProcA(hwnd, message, w, l); }

bool RegisterBar(const char *name, WNDPROC proc, int extra) {
  return RegisterClassOnce(name, proc, 0, extra, COLOR_BTNFACE);
}

// Update requests for a tool-bar button and a status-bar pane.
class ToolCmdUI : public CCmdUI {
 public:
  // Addresses the button by command id through the control. m_pOther must be the CToolBar, as
  // OnUpdateCmdUI sets it.
  void Enable(BOOL on) override {
    m_bEnableChanged = TRUE;
    auto *bar = static_cast<CToolBar *>(m_pOther);
    bar->GetToolBarCtrl().EnableButton(static_cast<int>(m_nID), on);
  }
  // Any value but 0 shows as checked, so an indeterminate 2 looks the same as 1.
  void SetCheck(int check) override {
    auto *bar = static_cast<CToolBar *>(m_pOther);
    bar->GetToolBarCtrl().CheckButton(static_cast<int>(m_nID), check != 0);
  }
  void SetText(const char *) override {}
};

class StatusCmdUI : public CCmdUI {
 public:
  // Panes are addressed by index, not by id, because several panes may share an id such as
  // ID_SEPARATOR.
  void Enable(BOOL on) override {
    m_bEnableChanged = TRUE;
    static_cast<CStatusBar *>(m_pOther)->EnablePane(static_cast<int>(m_nIndex), on);
  }
  void SetCheck(int) override {}
  void SetText(const char *text) override { static_cast<CStatusBar *>(m_pOther)->SetPaneText(static_cast<int>(m_nIndex), text); }
};

}  // namespace

bool RegisterBarClasses() {
  // The tool bar class asks for 4 extra window bytes, the slot in which ToolProc keeps its state.
  // The status bar keeps its panes in the CStatusBar object and needs none.
  return RegisterBar(kToolBarClass, ToolProc, 4) && RegisterBar(kStatusBarClass, StatusProc, 0);
}

// --- CToolBar ----------------------------------------------------------------------------

BOOL CToolBar::CreateEx(CWnd *parent, DWORD, DWORD style, UINT id) {
  if (!parent) return FALSE;
  // Keeps only the docking side and tool tip bits; the rest of style is dropped or goes to the
  // window style below.
  m_dwStyle = style & (CBRS_TOP | CBRS_BOTTOM | CBRS_TOOLTIPS | CBRS_FLYBY);
  RECT parentRect;
  parent->GetClientRect(&parentRect);
  const DWORD windowStyle = (style & (WS_VISIBLE | WS_DISABLED)) | WS_CHILD;
  if (!CWnd::CreateEx(0, kToolBarClass, "", windowStyle, RECT{0, 0, parentRect.right, CalcHeight()}, parent, id))
    return FALSE;
  // The control wrapper shares this window's handle, so calls through ctrl_ reach the same
  // ToolProc.
  ctrl_.m_hWnd = m_hWnd;
  // Only a frame window takes the bar into its list of control bars; under any other parent it is
  // just a child window.
  if (auto *frame = dynamic_cast<CFrameWnd *>(parent)) frame->AddControlBar(this);
  return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT id) {
  ToolBarResource bar;
  std::vector<std::uint8_t> dib;
  // Both resources are found, and the image list built, before the first button is removed, so a
  // failed load leaves the present buttons as they were.
  if (!m_hWnd || !AfxFindToolBarResource(id, &bar) || !AfxFindBitmapResource(id, &dib)) return FALSE;
  auto images = std::make_unique<CImageList>();
  if (!images->CreateFromDib(dib, bar.imageWidth, kToolMask)) return FALSE;
  while (ctrl_.GetButtonCount() > 0) ctrl_.DeleteButton(0);
  // Counts images apart from buttons, since the bitmap has no image for a separator. The ids A,
  // ID_SEPARATOR, B give A image 0 and B image 1.
  int image = 0;
  for (UINT command : bar.ids) {
    TBBUTTON b{};
    if (command == ID_SEPARATOR) {
      b.fsStyle = TBSTYLE_SEP;
    } else {
      b.iBitmap = image++;
      b.idCommand = static_cast<int>(command);
      b.fsState = TBSTATE_ENABLED;
    }
    ctrl_.InsertButton(ctrl_.GetButtonCount(), &b);
  }
  // The member keeps the list alive, because the control stores only its handle.
  images_ = std::move(images);
  SendMessage(TB_SETIMAGELIST, 0, static_cast<LPARAM>(images_->m_hImageList));
  return TRUE;
}

// Returns 0 for an index out of range. Separators report ID_SEPARATOR whatever their idCommand
// holds.
UINT CToolBar::GetItemID(int index) const {
  TBBUTTON b{};
  if (!ctrl_.GetButton(index, &b)) return 0;
  return (b.fsStyle & TBSTYLE_SEP) ? ID_SEPARATOR : static_cast<UINT>(b.idCommand);
}

namespace {
// Button styles as the class layer gives them: the style in the low byte,
// the state above it.
constexpr UINT TBBS_CHECKED = 0x0100, TBBS_PRESSED = 0x0200, TBBS_DISABLED = 0x0400;
// Joins style and state in one value. Disabled is the inverse of TBSTATE_ENABLED: a button with
// style 0x02 that is checked and not enabled gives 0x02 + 0x0100 + 0x0400 = 0x0502.
UINT StyleOf(const TBBUTTON &b) {
  UINT s = b.fsStyle;
  if (b.fsState & TBSTATE_CHECKED) s |= TBBS_CHECKED;
  if (b.fsState & TBSTATE_PRESSED) s |= TBBS_PRESSED;
  if (!(b.fsState & TBSTATE_ENABLED)) s |= TBBS_DISABLED;
  return s;
}
// The reverse of StyleOf(): 0x0502 gives style 0x02, checked and not enabled. The hidden bit has
// no flag in style, so it is carried over from the old state.
void ApplyStyle(TBBUTTON *b, UINT style) {
  b->fsStyle = static_cast<BYTE>(style & 0xFF);
  b->fsState = static_cast<BYTE>(((style & TBBS_CHECKED) ? TBSTATE_CHECKED : 0) |
                                 ((style & TBBS_PRESSED) ? TBSTATE_PRESSED : 0) |
                                 ((style & TBBS_DISABLED) ? 0 : TBSTATE_ENABLED) | (b->fsState & TBSTATE_HIDDEN));
}
}  // namespace

void CToolBar::GetButtonInfo(int index, UINT &id, UINT &style, int &image) const {
  TBBUTTON b{};
  if (!ctrl_.GetButton(index, &b)) {
    // A bad index yields zeros rather than leaving the caller's variables untouched.
    id = style = 0;
    image = 0;
    return;
  }
  id = (b.fsStyle & TBSTYLE_SEP) ? ID_SEPARATOR : static_cast<UINT>(b.idCommand);
  style = StyleOf(b);
  image = b.iBitmap;
}

// Reads the button, changes the copy and puts it back at the same index. A bad index changes
// nothing.
void CToolBar::SetButtonInfo(int index, UINT id, UINT style, int image) {
  TBBUTTON b{};
  if (!ctrl_.GetButton(index, &b)) return;
  b.idCommand = static_cast<int>(id);
  b.iBitmap = image;
  ApplyStyle(&b, style);
  // The bar has no message here to change a button in place. Replacing the last one works too:
  // with 3 buttons, deleting index 2 leaves 2, and inserting at 2 appends. Both messages also end
  // a mouse press in progress.
  ctrl_.DeleteButton(index);
  ctrl_.InsertButton(index, &b);
}

UINT CToolBar::GetButtonStyle(int index) const {
  TBBUTTON b{};
  return ctrl_.GetButton(index, &b) ? StyleOf(b) : 0;
}

// Changes style and state but keeps the command and the image. The style replaces the old one
// whole, so a flag left out is cleared.
void CToolBar::SetButtonStyle(int index, UINT style) {
  TBBUTTON b{};
  if (!ctrl_.GetButton(index, &b)) return;
  ApplyStyle(&b, style);
  ctrl_.DeleteButton(index);
  ctrl_.InsertButton(index, &b);
}

// Runs one update per command button, with a single ToolCmdUI that is pointed at each in turn. The
// handlers' answers come back through its Enable and SetCheck.
void CToolBar::OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler) {
  ToolCmdUI ui;
  ui.m_pOther = this;
  ui.m_nIndexMax = static_cast<UINT>(GetCount());
  for (int i = 0; i < GetCount(); ++i) {
    const UINT id = GetItemID(i);
    // Separators have no command to update.
    if (id == ID_SEPARATOR) continue;
    ui.m_nIndex = static_cast<UINT>(i);
    ui.m_nID = id;
    ui.DoUpdate(target, disableIfNoHandler);
  }
}

// --- CStatusBar ------------------------------------------------------------------------------

BOOL CStatusBar::Create(CWnd *parent, DWORD style, UINT id) {
  if (!parent) return FALSE;
  // Without a docking side in style, the bar goes to the bottom.
  m_dwStyle = (style & (CBRS_TOP | CBRS_BOTTOM)) ? (style & (CBRS_TOP | CBRS_BOTTOM)) : CBRS_BOTTOM;
  RECT parentRect;
  parent->GetClientRect(&parentRect);
  const DWORD windowStyle = (style & (WS_VISIBLE | WS_DISABLED)) | WS_CHILD;
  if (!CWnd::CreateEx(0, kStatusBarClass, "", windowStyle, RECT{0, 0, parentRect.right, CalcHeight()}, parent, id))
    return FALSE;
  if (auto *frame = dynamic_cast<CFrameWnd *>(parent)) frame->AddControlBar(this);
  return TRUE;
}

// Replaces all panes. Each id other than ID_SEPARATOR gives a pane of fixed width with its string;
// a separator has width 0, and the first pane is stretched when painting.
BOOL CStatusBar::SetIndicators(const UINT *ids, int count) {
  if (!ids || count <= 0) return FALSE;
  panes_.clear();
  const HDC dc = GetDC(m_hWnd);
  for (int i = 0; i < count; ++i) {
    Pane p{ids[i], "", 0, true};
    if (ids[i] != ID_SEPARATOR) {
      std::string text;
      if (!AfxFindStringResource(ids[i], &text)) {
        // Key indicators have built-in texts for when the string resource is missing. Any other id
        // without a string gets an empty pane.
        text = ids[i] == ID_INDICATOR_CAPS ? "CAP" : ids[i] == ID_INDICATOR_NUM ? "NUM" : ids[i] == ID_INDICATOR_SCRL ? "SCRL" : "";
      }
      p.text = text;
      // Adds 10 pixels of room and keeps at least 30: a text of 18 pixels gives 30, one of 25
      // gives 35.
      p.width = std::max<int>(Measure(dc, text).cx + 10, 30);
    } else if (i == 0) {
      p.text = "Ready";
    }
    panes_.push_back(std::move(p));
  }
  ReleaseDC(m_hWnd, dc);
  Invalidate();
  return TRUE;
}

// A null text clears the pane. With update FALSE the text is stored but shows only at the next
// repaint.
BOOL CStatusBar::SetPaneText(int index, const char *text, BOOL update) {
  if (index < 0 || index >= GetCount()) return FALSE;
  const std::string fresh = text ? text : "";
  // Command updates set the same text repeatedly; returning early avoids a repaint each time.
  if (panes_[std::size_t(index)].text == fresh) return TRUE;
  panes_[std::size_t(index)].text = fresh;
  if (update) Invalidate();
  return TRUE;
}

CString CStatusBar::GetPaneText(int index) const {
  if (index < 0 || index >= GetCount()) return CString();
  return CString(panes_[std::size_t(index)].text);
}

// Gives 0 for an index out of range.
UINT CStatusBar::GetItemID(int index) const {
  return index < 0 || index >= GetCount() ? 0 : panes_[std::size_t(index)].id;
}

// Returns the first pane with this id, or -1. Separators are not skipped, so ID_SEPARATOR finds
// the first of them.
int CStatusBar::CommandToIndex(UINT id) const {
  for (std::size_t i = 0; i < panes_.size(); ++i)
    if (panes_[i].id == id) return static_cast<int>(i);
  return -1;
}

BOOL CStatusBar::IsPaneEnabled(int index) const {
  return index >= 0 && index < GetCount() && panes_[std::size_t(index)].enabled;
}

void CStatusBar::EnablePane(int index, BOOL on) {
  // The cast to bool makes any nonzero BOOL equal to true, so a value such as 2 isn't taken for a
  // change.
  if (index < 0 || index >= GetCount() || panes_[std::size_t(index)].enabled == bool(on)) return;
  panes_[std::size_t(index)].enabled = on;
  Invalidate();
}

// Unlike the tool bar, this visits separator panes too, so a handler can set their text.
void CStatusBar::OnUpdateCmdUI(CFrameWnd *target, BOOL) {
  StatusCmdUI ui;
  ui.m_pOther = this;
  ui.m_nIndexMax = static_cast<UINT>(GetCount());
  for (int i = 0; i < GetCount(); ++i) {
    ui.m_nIndex = static_cast<UINT>(i);
    ui.m_nID = panes_[std::size_t(i)].id;
    // Panes are never disabled for want of a handler.
    ui.DoUpdate(target, FALSE);
  }
}

LRESULT CStatusBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The paint below fills the whole client area, so erasing is skipped to avoid flicker.
  if (message == WM_ERASEBKGND) return 1;
  if (message != WM_PAINT) return CControlBar::WindowProc(message, wParam, lParam);
  return Paint(m_hWnd, [&](HDC dc, RECT r) {
    Fill(dc, r, GetSysColor(COLOR_BTNFACE));
    // Fixed panes from the right; the first separator pane takes the rest.
    int right = r.right - 2;
    std::vector<RECT> rects(panes_.size());
    // Runs from the last pane down to index 1, leaving 2 pixels between panes. With r from 0 to
    // 200 and widths 0, 40 and 30, pane 2 spans 168 to 198, pane 1 spans 126 to 166, and pane 0
    // gets 2 to 124.
    for (std::size_t k = panes_.size(); k-- > 1;) {
      rects[k] = RECT{right - panes_[k].width, r.top + 2, right, r.bottom - 1};
      right -= panes_[k].width + 2;
    }
    // Pane 0 takes the space left over, whatever its own width. The max keeps it from turning
    // negative when the window is too narrow for the fixed panes.
    if (!panes_.empty()) rects[0] = RECT{r.left + 2, r.top + 2, std::max<LONG>(right, r.left + 2), r.bottom - 1};
    for (std::size_t k = 0; k < panes_.size(); ++k) {
      ThinEdge(dc, rects[k], false);
      // A disabled pane keeps its frame but shows no text, which is how a key indicator looks when
      // its key is off.
      if (!panes_[k].enabled) continue;
      RECT t{rects[k].left + 3, rects[k].top, rects[k].right - 3, rects[k].bottom};
      Text(dc, t, panes_[k].text, k == 0 ? 0 : 1, GetSysColor(COLOR_BTNTEXT));
    }
  });
}

}  // namespace kxmfc
